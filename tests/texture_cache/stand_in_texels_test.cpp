// Texels held in a format standing in for the guest's: every pair the format
// table may pick is known, and the depth conversions are the hardware's
// over every 16-bit value, both ways.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/format_table.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/stand_in_texels.h"

namespace {

using namespace VideoCore;

TEST(StandInTexels, EveryReplacementTheFormatTablePicksIsKnown) {
    const auto pairs = Vulkan::ReplacementPairs();
    ASSERT_FALSE(pairs.empty());
    for (const auto& [guest, host] : pairs) {
        SCOPED_TRACE(Vulkan::FormatName(guest) + " held as " + Vulkan::FormatName(host));
        const StandIn stand_in = StandInOf(guest, host);
        // A listed pair names its texels' sizes; an unknown one does not.
        EXPECT_NE(stand_in.guest_bytes, 0u);
        EXPECT_NE(stand_in.host_bytes, 0u);
        EXPECT_EQ(stand_in.kind == StandInKind::Same, stand_in.guest_bytes == stand_in.host_bytes &&
                                                          stand_in.kind != StandInKind::Unconvertible);
    }
}

struct RelationRow {
    vk::Format guest;
    vk::Format host;
    StandInKind kind;
    u32 guest_bytes;
    u32 host_bytes;
};

TEST(StandInTexels, RelationsByValue) {
    using enum StandInKind;
    const RelationRow rows[] = {
        {vk::Format::eD16UnormS8Uint, vk::Format::eD16UnormS8Uint, Same, 0, 0},
        {vk::Format::eD16UnormS8Uint, vk::Format::eUndefined, Same, 0, 0},
        {vk::Format::eD16UnormS8Uint, vk::Format::eD24UnormS8Uint, D16InD24, 2, 4},
        {vk::Format::eD16UnormS8Uint, vk::Format::eD32SfloatS8Uint, D16InD32Float, 2, 4},
        {vk::Format::eD32SfloatS8Uint, vk::Format::eD24UnormS8Uint, Unconvertible, 4, 4},
        {vk::Format::eR8Srgb, vk::Format::eR8Unorm, Same, 1, 1},
        {vk::Format::eA2B10G10R10SnormPack32, vk::Format::eR16G16B16A16Sfloat, Unconvertible, 4,
         8},
        // Never a replacement: unknown, so never converted.
        {vk::Format::eR32Uint, vk::Format::eR16Uint, Unconvertible, 0, 0},
    };
    for (const RelationRow& row : rows) {
        SCOPED_TRACE(Vulkan::FormatName(row.guest) + " held as " + Vulkan::FormatName(row.host));
        const StandIn stand_in = StandInOf(row.guest, row.host);
        EXPECT_EQ(stand_in.kind, row.kind);
        EXPECT_EQ(stand_in.guest_bytes, row.guest_bytes);
        EXPECT_EQ(stand_in.host_bytes, row.host_bytes);
    }
    // A stencil plane is bytes in any format; the depth plane is not.
    ImageInfo info{};
    info.format = vk::Format::eD16UnormS8Uint;
    info.is_depth = true;
    info.has_stencil = true;
    EXPECT_EQ(PlaneStandIn(info, vk::Format::eD24UnormS8Uint).kind, D16InD24);
    info.stencil_only = true;
    EXPECT_EQ(PlaneStandIn(info, vk::Format::eD24UnormS8Uint).kind, Same);
}

TEST(StandInTexels, EverySixteenBitDepthWidensAndComesBackExact) {
    for (u32 d16 = 0; d16 <= 0xFFFF; ++d16) {
        const u32 d24 = D24FromD16(static_cast<u16>(d16));
        const double exact = static_cast<double>(d16) * 0xFFFFFF / 0xFFFF;
        ASSERT_EQ(d24, static_cast<u32>(std::llround(exact))) << "d16 " << d16;
        ASSERT_EQ(D16FromD24(d24), d16) << "d16 " << d16;
        const float f = D32FloatFromD16(static_cast<u16>(d16));
        ASSERT_EQ(f, static_cast<float>(d16) / 65535.0f) << "d16 " << d16;
        ASSERT_EQ(D16FromD32Float(f), d16) << "d16 " << d16;
    }
    EXPECT_EQ(D24FromD16(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(D16FromD32Float(-0.5f), 0u);
    EXPECT_EQ(D16FromD32Float(2.0f), 0xFFFFu);
    EXPECT_EQ(D16FromD32Float(std::nanf("")), 0u);
}

TEST(StandInTexels, EveryTwentyFourBitDepthNarrowsToTheNearest) {
    // d24 * 0xFFFF / 0xFFFFFF = d24 * 257 / 65793, 65793 odd: never half-way
    // between two d16 steps, one nearest for each.
    for (u32 d24 = 0; d24 <= 0xFFFFFF; ++d24) {
        const double exact = static_cast<double>(d24) * 0xFFFF / 0xFFFFFF;
        ASSERT_EQ(D16FromD24(d24), static_cast<u16>(std::llround(exact))) << "d24 " << d24;
    }
    // The word's top byte (stencil or undefined in a copy) is not depth.
    EXPECT_EQ(D16FromD24(0xAB000000u | D24FromD16(0x1234)), 0x1234u);
}

TEST(StandInTexels, TexelSpansConvertBothWays) {
    std::vector<u8> guest(0x10000 * 2);
    for (u32 d16 = 0; d16 <= 0xFFFF; ++d16) {
        const u16 value = static_cast<u16>(d16);
        std::memcpy(guest.data() + d16 * 2, &value, 2);
    }
    for (const vk::Format host : {vk::Format::eD24UnormS8Uint, vk::Format::eD32SfloatS8Uint}) {
        SCOPED_TRACE(Vulkan::FormatName(host));
        const StandIn stand_in = StandInOf(vk::Format::eD16UnormS8Uint, host);
        ASSERT_TRUE(stand_in.Converts());
        std::vector<u8> held(0x10000 * 4);
        ASSERT_TRUE(ToHostTexels(stand_in, guest, held, 0x10000));
        for (u32 d16 = 0; d16 <= 0xFFFF; d16 += 0x101) {
            u32 word = 0;
            std::memcpy(&word, held.data() + d16 * 4, 4);
            const u32 expected = host == vk::Format::eD24UnormS8Uint
                                     ? D24FromD16(static_cast<u16>(d16))
                                     : std::bit_cast<u32>(D32FloatFromD16(static_cast<u16>(d16)));
            ASSERT_EQ(word, expected) << "d16 " << d16;
        }
        if (host == vk::Format::eD24UnormS8Uint) {
            // A download leaves the top byte of each word undefined.
            for (u32 i = 0; i < 0x10000; ++i) {
                held[i * 4 + 3] = 0xA5;
            }
        }
        std::vector<u8> back(guest.size(), 0xCD);
        ASSERT_TRUE(ToGuestTexels(stand_in, held, back, 0x10000));
        EXPECT_EQ(back, guest);
        // Spans too short are refused, nothing written.
        std::vector<u8> short_guest(10, 0xEE);
        EXPECT_FALSE(ToGuestTexels(stand_in, held, short_guest, 0x10000));
        EXPECT_EQ(short_guest, std::vector<u8>(10, 0xEE));
    }
    const StandIn unconvertible =
        StandInOf(vk::Format::eA2B10G10R10SnormPack32, vk::Format::eR16G16B16A16Sfloat);
    std::vector<u8> out(64);
    EXPECT_FALSE(ToHostTexels(unconvertible, guest, out, 8));
    EXPECT_FALSE(ToGuestTexels(unconvertible, out, guest, 8));
}

} // namespace
