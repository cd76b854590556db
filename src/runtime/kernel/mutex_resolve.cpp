// The mutex library's import table.
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/import_table.h"

namespace dovo4::runtime {
namespace {

const ImportRow kMutexRows[] = {
#define KS_IMPORT(symbol, codes, function) {#symbol, codes, reinterpret_cast<void*>(&function)},
#include "runtime/kernel/mutex_imports.def"
#undef KS_IMPORT
};

}  // namespace
}  // namespace dovo4::runtime

void* runtime_mutex_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kMutexRows, std::size(kMutexRows));
    return table.find(import_name);
}
