#pragma once
// Where the served game keeps its occlusion buffer: image offsets of the two
// functions the hook needs and the field offsets of the objects it edits.

#include <array>
#include <cstdint>

namespace ks::loader::occlusion {

// OcclusionBuffer::Init and the prologue the supported build has there.
inline constexpr uint64_t kInitOffset = 0x175CAB0;
inline constexpr std::array<uint8_t, 6> kInitPrologue = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
// The game's memory-release function (one argument, the block).
inline constexpr uint64_t kReleaseOffset = 0x184B560;

// The occlusion buffer object.
inline constexpr uint64_t kTex0Width = 0x0, kTex0Height = 0x4;
inline constexpr uint64_t kTex12Width = 0x8, kTex12Height = 0xC;
inline constexpr uint64_t kTex0 = 0x2E0, kTex0CpuData = 0x2E8;
inline constexpr uint64_t kTex1 = 0x2F8, kTex1View = 0x300;
inline constexpr uint64_t kTex2 = 0x310, kTex2View = 0x318;

// A texture object: flags word, data pointer, descriptor word; a view
// object's descriptor word. The descriptors' low 38 bits hold base / 256.
inline constexpr uint64_t kTextureFlags = 0x0E;
inline constexpr uint64_t kTextureData = 0x10;
inline constexpr uint64_t kTextureDescriptor = 0x18;
inline constexpr uint64_t kViewDescriptor = 0x38;
inline constexpr uint64_t kBaseFieldMask = (uint64_t{1} << 38) - 1;

// The arena and its three slots.
inline constexpr uint64_t kArenaSize = 4 << 20;
struct Slot {
    uint64_t offset, size;
};
inline constexpr std::array<Slot, 3> kSlots = {{{0, 1 << 20}, {0x100000, 512 << 10},
                                                {0x180000, 512 << 10}}};

} // namespace ks::loader::occlusion
