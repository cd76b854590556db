// The kernel library's and the time library's export tables.
#include "runtime/clock/kernel_calls.h"
#include "runtime/clock/kernel_small_calls.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/export_table.h"

namespace dovo4::runtime {
namespace {

// Turns import keys into host functions through two tables whose rows come from .def files. Each
// resolver builds its lookup table on its first call, which C++ guards against racing threads, and
// reuses it afterwards.
const ExportRow kKernelExports[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/clock/kernel_exports.def"
};

// Relies on KS_EXPORT from the table above, so it must stay between that table and the #undef.
const ExportRow kTimeExports[] = {
#include "runtime/clock/time_exports.def"
#undef KS_EXPORT
};

} // namespace
} // namespace dovo4::runtime

void* runtime_kernel_resolve(const char* key) {
    static const dovo4::runtime::ExportTable table(dovo4::runtime::kKernelExports);
    return table.find(key);
}

void* runtime_time_resolve(const char* key) {
    static const dovo4::runtime::ExportTable table(dovo4::runtime::kTimeExports);
    return table.find(key);
}
