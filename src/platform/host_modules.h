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

}  // namespace ks::platform
