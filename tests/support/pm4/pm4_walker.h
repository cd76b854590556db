// Reads PM4 streams back for tests of packet writers: a header codec, a
// walker over type-3 packets and buffers with canary words around the space
// a writer may touch.
//
//   CanaryBuffer buf(10);                           // 10 writable dwords, canaries around
//   sceGnmDrawIndex(buf.data(), 10, ...);
//   EXPECT_TRUE(buf.CanariesIntact());
//   auto packets = WalkPackets(buf.Words());        // lengths add up to 10
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "gpu/shim/types.h"

namespace ks::test {

struct Pm4Header {
    u32 type = 0;
    u32 count = 0; // body dwords minus one
    u32 opcode = 0;
    bool shader_type_compute = false;
    bool predicate = false;
    u32 Dwords() const {
        return count + 2;
    }
};

Pm4Header DecodePm4Header(u32 word);

struct WalkedPacket {
    u32 offset = 0; // dword index of the header
    Pm4Header header;
};

/// The type-3 packets of words from the start; nullopt when a header is not
/// type 3 or a packet runs past the end.
std::optional<std::vector<WalkedPacket>> WalkPackets(std::span<const u32> words);

/// Dwords with kCanaryWords guard words on both sides and a fill pattern in
/// the usable part, so tests can see untouched words and overruns.
class CanaryBuffer {
public:
    static constexpr u32 kCanaryWords = 8;
    static constexpr u32 kCanary = 0xDEADC0DE;
    static constexpr u32 kFill = 0x5A5A5A5A;

    explicit CanaryBuffer(u32 dwords);
    u32* data() {
        return storage.data() + kCanaryWords;
    }
    std::span<const u32> Words() const {
        return {storage.data() + kCanaryWords, size};
    }
    bool CanariesIntact() const;
    /// True when every usable word still holds the fill pattern.
    bool Untouched() const;

private:
    u32 size;
    std::vector<u32> storage;
};

} // namespace ks::test
