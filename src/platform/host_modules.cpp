#include "platform/host_modules.h"

#include <link.h>

#include "platform/process.h"

namespace ks::platform {
namespace {

struct Search {
  uintptr_t address;
  HostModule* out;
  bool found;
};

int Visit(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= start && s->address - start < ph.p_memsz) {
      s->out->path = info->dlpi_name ? info->dlpi_name : "";
      s->out->base = info->dlpi_addr;
      s->found = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool FindHostModule(uintptr_t address, HostModule* out) {
  Search s{address, out, false};
  dl_iterate_phdr(Visit, &s);
  if (s.found && s.out->path.empty()) s.out->path = ExecutablePath();  // the program itself
  return s.found;
}

std::string ModuleFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ks::platform
