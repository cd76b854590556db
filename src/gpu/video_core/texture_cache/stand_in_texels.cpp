#include "gpu/video_core/texture_cache/stand_in_texels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

struct StandInRow {
    vk::Format guest;
    vk::Format host;
    StandIn stand_in;
};

using Kind = StandInKind;

// Every format the format table may hold in place of another, and its depth
// formats one for another. A pair not listed is Unconvertible.
constexpr StandInRow kStandIns[] = {
    {vk::Format::eR8Srgb, vk::Format::eR8Unorm, {Kind::Same, 1, 1}},
    {vk::Format::eR8G8Srgb, vk::Format::eR8G8Unorm, {Kind::Same, 2, 2}},
    // Bits for bits; the copies move bits.
    {vk::Format::eA2B10G10R10SnormPack32, vk::Format::eA2B10G10R10UnormPack32,
     {Kind::Same, 4, 4}},
    {vk::Format::eA2B10G10R10SnormPack32, vk::Format::eR16G16B16A16Sfloat,
     {Kind::Unconvertible, 4, 8}},
    {vk::Format::eD16UnormS8Uint, vk::Format::eD24UnormS8Uint, {Kind::D16InD24, 2, 4}},
    {vk::Format::eD16UnormS8Uint, vk::Format::eD32SfloatS8Uint, {Kind::D16InD32Float, 2, 4}},
    {vk::Format::eD16Unorm, vk::Format::eX8D24UnormPack32, {Kind::D16InD24, 2, 4}},
    {vk::Format::eD16Unorm, vk::Format::eD24UnormS8Uint, {Kind::D16InD24, 2, 4}},
    {vk::Format::eD16Unorm, vk::Format::eD32Sfloat, {Kind::D16InD32Float, 2, 4}},
    {vk::Format::eD16Unorm, vk::Format::eD32SfloatS8Uint, {Kind::D16InD32Float, 2, 4}},
    // Only for a stencil-only target, whose depth has no guest bytes; a
    // float depth in 24 unorm bits would not come back.
    {vk::Format::eD32SfloatS8Uint, vk::Format::eD24UnormS8Uint, {Kind::Unconvertible, 4, 4}},
};

template <typename From, typename To, typename Convert>
bool ConvertTexels(std::span<const u8> from, std::span<u8> to, u64 texels, Convert convert) {
    if (from.size() / sizeof(From) < texels || to.size() / sizeof(To) < texels) {
        return false;
    }
    for (u64 i = 0; i < texels; ++i) {
        From value;
        std::memcpy(&value, from.data() + i * sizeof(From), sizeof(From));
        const To converted = convert(value);
        std::memcpy(to.data() + i * sizeof(To), &converted, sizeof(To));
    }
    return true;
}

} // namespace

StandIn StandInOf(vk::Format guest, vk::Format host) {
    if (guest == host || host == vk::Format::eUndefined) {
        return {};
    }
    for (const StandInRow& row : kStandIns) {
        if (row.guest == guest && row.host == host) {
            return row.stand_in;
        }
    }
    return {.kind = Kind::Unconvertible};
}

StandIn PlaneStandIn(const ImageInfo& layout, vk::Format host_format) {
    if (layout.stencil_only) {
        return {};
    }
    return StandInOf(layout.format, host_format);
}

u32 D24FromD16(u16 d16) {
    return static_cast<u32>((u64{d16} * 0xFFFFFF + 0x7FFF) / 0xFFFF);
}

u16 D16FromD24(u32 d24) {
    return static_cast<u16>(((u64{d24} & 0xFFFFFF) * 0xFFFF + 0x7FFFFF) / 0xFFFFFF);
}

float D32FloatFromD16(u16 d16) {
    return static_cast<float>(d16) / 65535.0f;
}

u16 D16FromD32Float(float depth) {
    // NaN lands on 0, as the clamp of a unorm conversion takes it.
    // The product in double is exact: a depth by a hair over half a step
    // rounds up, as the guest's conversion of the float.
    const float clamped = depth > 0.0f ? std::min(depth, 1.0f) : 0.0f;
    return static_cast<u16>(std::lround(static_cast<double>(clamped) * 65535.0));
}

namespace {

/// `texels` texels of `from` converted into `to`: the guest's to the host's
/// (`to_host`), or back.
bool ConvertStandIn(const StandIn& stand_in, bool to_host, std::span<const u8> from,
                    std::span<u8> to, u64 texels) {
    switch (stand_in.kind) {
    case Kind::Same: {
        const u64 bytes = texels * stand_in.guest_bytes;
        if (from.size() < bytes || to.size() < bytes) {
            return false;
        }
        std::copy_n(from.begin(), bytes, to.begin());
        return true;
    }
    case Kind::D16InD24:
        return to_host ? ConvertTexels<u16, u32>(from, to, texels, D24FromD16)
                       : ConvertTexels<u32, u16>(from, to, texels, D16FromD24);
    case Kind::D16InD32Float:
        return to_host ? ConvertTexels<u16, float>(from, to, texels, D32FloatFromD16)
                       : ConvertTexels<float, u16>(from, to, texels, D16FromD32Float);
    case Kind::Unconvertible:
        break;
    }
    return false;
}

} // namespace

bool ToHostTexels(const StandIn& stand_in, std::span<const u8> guest, std::span<u8> host,
                  u64 texels) {
    return ConvertStandIn(stand_in, true, guest, host, texels);
}

bool ToGuestTexels(const StandIn& stand_in, std::span<const u8> host, std::span<u8> guest,
                   u64 texels) {
    return ConvertStandIn(stand_in, false, host, guest, texels);
}

} // namespace VideoCore
