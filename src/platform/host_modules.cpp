/*
 * Answers which loaded module covers an address in two ways, both built on walking the dynamic
 * linker's list with dl_iterate_phdr. One walks the list at the moment of asking and stops at the
 * first loaded segment that holds the address. The other copies the segment ranges into a static
 * table beforehand, so a later lookup is an atomic load and a plain scan. SnapshotHostModules has
 * to run first, or that scan finds nothing.
 */
#include "platform/host_modules.h"

#include <link.h>

#include <atomic>
#include <cstring>
#include <mutex>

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
    // Subtracting after the start check avoids computing start + p_memsz, which could wrap.
    // p_memsz also counts zero-filled data that has no bytes in the file.
    if (s->address >= start && s->address - start < ph.p_memsz) {
      s->out->path = info->dlpi_name ? info->dlpi_name : "";
      s->out->base = info->dlpi_addr;
      s->found = true;
      return 1;
    }
  }
  return 0;
}

// Two tables: a snapshot is written into the one readers do not use, then
// published; a reader keeps to the table it picked.
struct SnapshotTable {
  SnapshotRange ranges[kMaxSnapshotRanges];
  size_t count = 0;
};
SnapshotTable g_tables[2];
std::atomic<int> g_published{-1};
std::mutex g_snapshot_lock;  // one writer at a time

int RecordRanges(dl_phdr_info* info, size_t, void* data) {
  auto* table = static_cast<SnapshotTable*>(data);
  std::string name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "";
  if (name.empty()) name = ExecutablePath();
  name = ModuleFileName(name);
  for (int i = 0; i < info->dlpi_phnum && table->count < kMaxSnapshotRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    SnapshotRange& r = table->ranges[table->count++];
    r.start = info->dlpi_addr + ph.p_vaddr;
    r.end = r.start + ph.p_memsz;
    r.base = info->dlpi_addr;
    std::memset(r.name, 0, sizeof r.name);
    // Copies at most 63 bytes into the cleared field, so a longer name is cut and still ends in a
    // zero byte.
    std::memcpy(r.name, name.data(), name.size() < sizeof r.name - 1 ? name.size() : sizeof r.name - 1);
  }
  return 0;
}

}  // namespace

void SnapshotHostModules() {
  std::lock_guard lock(g_snapshot_lock);
  // With nothing published (-1) or table 1 published this picks table 0; with table 0 published it
  // picks table 1.
  const int target = g_published.load(std::memory_order_acquire) == 0 ? 1 : 0;
  SnapshotTable& table = g_tables[target];
  table.count = 0;
  dl_iterate_phdr(RecordRanges, &table);
  g_published.store(target, std::memory_order_release);
}

const SnapshotRange* FindSnapshotModule(uintptr_t address) {
  const int published = g_published.load(std::memory_order_acquire);
  if (published < 0) return nullptr;
  const SnapshotTable& table = g_tables[published];
  for (size_t i = 0; i < table.count; ++i)
    if (address >= table.ranges[i].start && address < table.ranges[i].end) return &table.ranges[i];
  return nullptr;
}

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
