// The memory library's resolver and its installation in the registry.
#include "runtime/memory/memory_install.h"

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime::memory {
namespace {

// Rows expanded from the .def list feed a lookup table that the resolver searches by key; the
// registry receives that resolver as a function pointer.
const ExportRow kMemoryExports[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/memory/memory_exports.def"
#undef KS_EXPORT
};

}  // namespace
}  // namespace dovo4::runtime::memory

void* runtime_memory_resolve(const char* key) {
  // Built on the first lookup, exactly once even if several threads arrive together; later calls
  // reuse it.
  static const dovo4::runtime::ExportTable table(dovo4::runtime::memory::kMemoryExports);
  return table.find(key);
}

void runtime_memory_install() {
  // The resolver is passed uncalled, so the table still waits for its first lookup.
  runtime_install_library(RuntimeLibrary::memory, runtime_memory_resolve, runtime_memory_report);
}
