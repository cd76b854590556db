// Joins the clock, time and real-time clock libraries to the resolver chain
// and gives the import routes this library's host functions.
#include "runtime/clock/clock_install.h"

#include "runtime/clock/kernel_calls.h"
#include "runtime/clock/kernel_small_calls.h"
#include "runtime/clock/rtc.h"
#include "runtime/imports/host_functions.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

const HostProvision kHostFunctions[] = {
#define KS_PROVIDE KS_HOST_PROVISION_ROW
#include "runtime/clock/clock_host_functions.def"
#undef KS_PROVIDE
};

} // namespace
} // namespace dovo4::runtime

void runtime_clock_install() {
    runtime_install_library(RuntimeLibrary::time, runtime_time_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::kernel, runtime_kernel_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::rtc, runtime_rtc_resolve, nullptr);
    dovo4::runtime::imports_provide_hosts(dovo4::runtime::kHostFunctions);
}
