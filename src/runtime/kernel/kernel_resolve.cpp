// The kernel table (looked up by the import's NID) and the time library
// (the whole gettimeofday key only).
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/import_table.h"
#include "runtime/kernel/kernel_calls.h"

namespace dovo4::runtime {
namespace {

const ImportRow kKernelRows[] = {
#define KS_IMPORT(symbol, codes, function) {#symbol, codes, reinterpret_cast<void*>(&function)},
#include "runtime/kernel/kernel_imports.def"
#undef KS_IMPORT
};

const ImportRow kTimeRows[] = {
    {"gettimeofday", "#I#J", reinterpret_cast<void*>(&guest_gettimeofday)},
};

}  // namespace
}  // namespace dovo4::runtime

void* runtime_kernel_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kKernelRows, std::size(kKernelRows));
    return table.find_by_nid(import_name);
}

void* runtime_time_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kTimeRows, std::size(kTimeRows));
    return table.find(import_name);
}
