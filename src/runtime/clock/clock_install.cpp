// Joins the clock, time and real-time clock libraries to the resolver chain.
#include "runtime/clock/clock_install.h"

#include "runtime/clock/kernel_calls.h"
#include "runtime/clock/rtc.h"
#include "runtime/registry/registry.h"

void runtime_clock_install() {
    runtime_install_library(RuntimeLibrary::time, runtime_time_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::kernel, runtime_kernel_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::rtc, runtime_rtc_resolve, nullptr);
}
