/*
 * Splits a PM4 stream into type-3 packets by hopping from header to header, and builds buffers
 * that show where a writer has written. The length decoded from one header places the next, so a
 * single wrong count derails the rest of the walk.
 */
#include "pm4/pm4_walker.h"

#include <algorithm>

namespace ks::test {

Pm4Header DecodePm4Header(u32 word) {
    return {word >> 30, (word >> 16) & 0x3FFF, (word >> 8) & 0xFF, (word & 2) != 0,
            (word & 1) != 0};
}

std::optional<std::vector<WalkedPacket>> WalkPackets(std::span<const u32> words) {
    std::vector<WalkedPacket> packets;
    u32 offset = 0;
    while (offset < words.size()) {
        const Pm4Header header = DecodePm4Header(words[offset]);
        // A count of 0 still means two dwords, so the offset always moves forward and the loop
        // ends.
        if (header.type != 3 || offset + header.Dwords() > words.size()) return std::nullopt;
        packets.push_back({offset, header});
        offset += header.Dwords();
    }
    return packets;
}

// For 10 dwords the storage has 26 words: 8 to 17 get the fill, the rest stay canaries.
CanaryBuffer::CanaryBuffer(u32 dwords) : size(dwords), storage(dwords + 2 * kCanaryWords, kCanary) {
    std::fill_n(storage.begin() + kCanaryWords, dwords, kFill);
}

bool CanaryBuffer::CanariesIntact() const {
    return std::all_of(storage.begin(), storage.begin() + kCanaryWords,
                       [](u32 w) { return w == kCanary; }) &&
           std::all_of(storage.end() - kCanaryWords, storage.end(),
                       [](u32 w) { return w == kCanary; });
}

bool CanaryBuffer::Untouched() const {
    const std::span<const u32> words = Words();
    return std::all_of(words.begin(), words.end(), [](u32 w) { return w == kFill; });
}

} // namespace ks::test
