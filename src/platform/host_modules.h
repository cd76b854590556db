#pragma once
// Which loaded host module (the program or a shared library) holds an
// address, for crash reports.

#include <cstdint>
#include <string>

namespace ks::platform {

struct HostModule {
  std::string path;     // as the dynamic linker knows it ("" for the program on some systems)
  uintptr_t base = 0;   // load address
};

// False when no loaded module contains `address`.
bool FindHostModule(uintptr_t address, HostModule* out);

// Path's last component ("libc.so.6", "dovo4-probe").
std::string ModuleFileName(const std::string& path);

// A view of the loaded modules for fault handlers, which may neither lock nor
// allocate: SnapshotHostModules() records every loaded segment range with its
// module's file name and base (call it while nothing can fault in it, before
// the game runs and again after libraries were loaded); FindSnapshotModule
// only reads that record. A snapshot holds at most kMaxSnapshotRanges ranges.
struct SnapshotRange {
  uintptr_t start = 0, end = 0;  // [start, end) of one loaded segment
  uintptr_t base = 0;            // the module's load address
  char name[64] = {};            // the module file's name, cut to fit
};
inline constexpr size_t kMaxSnapshotRanges = 512;
void SnapshotHostModules();
// The range holding `address` in the latest snapshot, or null.
const SnapshotRange* FindSnapshotModule(uintptr_t address);

}  // namespace ks::platform
