/*
 * Copies host bytes or words into buffers keyed by guest start address, and serves reads from the
 * buffer with the nearest start at or below the address.
 */
#include "shader_records/guest_memory.h"

#include <algorithm>
#include <cstring>

namespace Shader::Testing {

void FakeGuestMemory::Map(u64 address, std::span<const u8> bytes) {
    regions[address].assign(bytes.begin(), bytes.end());
}

void FakeGuestMemory::Map(u64 address, std::span<const u32> words) {
    std::vector<u8> bytes(words.size_bytes());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    regions[address] = std::move(bytes);
}

bool FakeGuestMemory::Read(u64 address, std::span<u8> out) const {
    auto it = regions.upper_bound(address);
    if (it == regions.begin()) {
        return false;
    }
    --it;
    const u64 offset = address - it->first;
    // Comparing against the remaining size avoids overflow in offset + size. An empty read exactly
    // at the end succeeds.
    if (offset > it->second.size() || out.size() > it->second.size() - offset) {
        return false;
    }
    std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

} // namespace Shader::Testing
