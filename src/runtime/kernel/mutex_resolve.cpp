// The mutex library's import table.
#include "runtime/kernel/guest_mutex.h"
#include "runtime/registry/export_table.h"

namespace dovo4::runtime {
namespace {

// Builds export rows from a shared definition list and answers import lookups by name, through a
// table constructed once, on the first call.
const ExportRow kMutexRows[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/kernel/mutex_exports.def"
#undef KS_EXPORT
};

}  // namespace
}  // namespace dovo4::runtime

void* runtime_mutex_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ExportTable table(kMutexRows);
    return table.find(import_name);
}
