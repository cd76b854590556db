// The shader recompiler's guest-memory reader over the memory emulation: a
// range is read only when it is mapped whole, under the map lock.
#pragma once

#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {

class ShaderMemoryReader final : public Shader::GuestMemoryReader {
 public:
  bool Read(u64 address, std::span<u8> out) const override {
    return runtime_memory_read_checked(address, out.data(), out.size()) != 0;
  }
};

}  // namespace dovo4::runtime::memory
