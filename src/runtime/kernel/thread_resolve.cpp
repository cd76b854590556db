// The thread library's import table.
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/export_table.h"

namespace dovo4::runtime {
namespace {

// Expands the rows of thread_exports.def into an array; the first lookup builds an ExportTable
// over it, and each lookup searches that table by import name.
const ExportRow kThreadRows[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/kernel/thread_exports.def"
#undef KS_EXPORT
};

}  // namespace
}  // namespace dovo4::runtime

void* runtime_thread_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ExportTable table(kThreadRows);
    return table.find(import_name);
}
