#pragma once

// A guest-memory reader over host buffers registered at guest addresses.
// A read succeeds only when the whole range lies inside one registered buffer.
//
//   FakeGuestMemory memory;
//   memory.Map(0x10000, words);        // copies the bytes of `words`
//   info.ReadTessConstantBuffer(memory, constants);

#include <map>
#include <span>
#include <vector>

#include "gpu/shader_recompiler/guest_memory_reader.h"

namespace Shader::Testing {

class FakeGuestMemory final : public GuestMemoryReader {
public:
    void Map(u64 address, std::span<const u8> bytes);
    void Map(u64 address, std::span<const u32> words);

    bool Read(u64 address, std::span<u8> out) const override;

private:
    std::map<u64, std::vector<u8>> regions;
};

} // namespace Shader::Testing
