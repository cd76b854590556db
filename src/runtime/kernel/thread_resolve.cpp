// The thread library's import table.
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/import_table.h"

namespace dovo4::runtime {
namespace {

const ImportRow kThreadRows[] = {
#define KS_IMPORT(symbol, codes, function) {#symbol, codes, reinterpret_cast<void*>(&function)},
#include "runtime/kernel/thread_imports.def"
#undef KS_IMPORT
};

}  // namespace
}  // namespace dovo4::runtime

void* runtime_thread_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kThreadRows, std::size(kThreadRows));
    return table.find(import_name);
}
