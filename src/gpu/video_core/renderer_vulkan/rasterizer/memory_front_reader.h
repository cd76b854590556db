// Guest memory for the recompiler and the vertex fetch, read through the
// memory front: a range is read only when every byte of it is backed; for
// program code, what GPU work wrote there (a program a dispatch or a DMA
// copy placed) comes back before it is read.
//
//   const Vulkan::MemoryFrontReader reader;            // the running front
//   if (reader.Read(address, std::span{bytes})) ...
#pragma once

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"

namespace Vulkan {

class MemoryFrontReader final : public Shader::GuestMemoryReader {
public:
    /// Without a front, the one running when a read comes.
    explicit MemoryFrontReader(Core::MemoryManager* memory_ = nullptr) : memory{memory_} {}

    bool Read(u64 address, std::span<u8> out) const override {
        Core::MemoryManager* front = Front();
        if (!Readable(front, address, out)) {
            return false;
        }
        front->CopySparseMemory(address, out.data(), out.size());
        return true;
    }

    bool ReadCode(u64 address, std::span<u8> out) const override {
        Core::MemoryManager* front = Front();
        if (!Readable(front, address, out)) {
            return false;
        }
        front->CopyNewestMemory(address, out.data(), out.size());
        return true;
    }

private:
    Core::MemoryManager* Front() const {
        return memory != nullptr ? memory : Core::MemoryManager::Instance();
    }
    static bool Readable(Core::MemoryManager* front, u64 address, std::span<u8> out) {
        return !out.empty() && front->ClampRangeSize(address, out.size()) == out.size();
    }

    Core::MemoryManager* memory;
};

} // namespace Vulkan
