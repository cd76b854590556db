// The memory library's resolver and its installation in the registry.
#include "runtime/memory/memory_install.h"

#include <array>
#include <string>

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/kernel_memory_table.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/registry.h"
#include "tools/ks_prepare/nid.h"

namespace {

using namespace dovo4::runtime::memory;

// Codes of libkernel in the whole keys.
constexpr const char* kLibkernelCodes = "#p#J";

const runtime_entry kByName[] = {
#define KS_MEMORY_ROW(name, function) {name, reinterpret_cast<void*>(&function)},
    KS_KERNEL_MEMORY_FUNCTIONS(KS_MEMORY_ROW)
#undef KS_MEMORY_ROW
};

struct WholeKey {
  const char* symbol;
  void* function;
};
const WholeKey kWholeKeys[] = {
#define KS_MEMORY_KEY(name, function) {name, reinterpret_cast<void*>(&function)},
    KS_KERNEL_MEMORY_WHOLE_KEYS(KS_MEMORY_KEY)
#undef KS_MEMORY_KEY
};

// "NID#p#J" of each whole-key row, computed once.
const std::array<std::string, std::size(kWholeKeys)>& whole_keys() {
  static const auto keys = [] {
    std::array<std::string, std::size(kWholeKeys)> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = ks::compute_nid(kWholeKeys[i].symbol) + kLibkernelCodes;
    return out;
  }();
  return keys;
}

}  // namespace

void* runtime_memory_resolve(const char* key) {
  if (!key) return nullptr;
  const auto& keys = whole_keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return kWholeKeys[i].function;
  return runtime_lookup(kByName, std::size(kByName), key);
}

void runtime_memory_install() {
  runtime_install_library(RuntimeLibrary::memory, runtime_memory_resolve, runtime_memory_report);
}
