// The shader description record: rebuilding descriptors from the flattened
// user data, their adjustments and null substitutes, direct reads, the
// tessellation constants and the bounded resource lists.

#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "shader_records/descriptors.h"
#include "shader_records/guest_memory.h"

namespace Shader {
namespace {

using namespace Testing;
using AmdGpu::DataFormat;

// Fills index slots that name no dword of the flattened user data: dwords given as constants,
// samplers without a fixup source, and the slots of a direct fetch after the first.
constexpr u16 X = NO_UD_INDEX;

/// An Info over `words` as its flattened user data (the first 16 are the registers).
class ShaderInfo : public ::testing::Test {
protected:
    // Order matters here: the registers are copied before the words are moved away, the record's
    // view is renewed because the vector was reassigned, and the flat view is refreshed last
    // because its buffer was replaced. The registers are padded to 16, but the flat buffer keeps
    // the length given, so eight words leave index 8 out of range.
    void SetUserData(std::vector<u32> words) {
        registers.assign(words.begin(), words.begin() + std::min<size_t>(words.size(), 16));
        registers.resize(16);
        info.user_data = registers;
        info.flattened_ud_buf = std::move(words);
        info.RefreshFlatView();
    }
    // Bit k of the mask decides where dword k comes from: set, it is read at indices[k]; clear, it
    // is constants[k].
    template <size_t N>
    static SharpFetch<N> Assembled(std::array<u16, N> indices, u8 mask,
                                   std::array<u32, N> constants = {}) {
        return {SharpFetchKind::Assembled, constants, indices, mask};
    }
    // Fills in the first index alone and leaves the mask at zero. The other slots hold the
    // no-index mark, so a fetch that looked at them instead of counting up from the first would go
    // out of range.
    template <size_t N>
    static SharpFetch<N> Direct(u16 first) {
        SharpFetch<N> sharp{};
        sharp.kind = SharpFetchKind::Direct;
        sharp.indices.fill(X);
        sharp.indices[0] = first;
        return sharp;
    }

    // Has to be declared before the record, which is constructed over it; members are initialised
    // in declaration order.
    std::vector<u32> registers = std::vector<u32>(16);
    Info info{HwStage::Compute, SwStage::Compute, 0x1234, 0, registers};
};

TEST_F(ShaderInfo, CreatedAsThePipelineCacheExpects) {
    EXPECT_TRUE(info.buffers.empty() && info.images.empty() && info.samplers.empty());
    // -1 means that no location has been set. Reading the constants in that state asserts, as the
    // death test at the end checks.
    EXPECT_EQ(info.tess_consts_dword_offset, -1);
    // With this default the offset indexes the user-data registers directly. The smaller bases
    // used in the tessellation test name the register pair that holds a pointer.
    EXPECT_EQ(info.tess_consts_ptr_base, 104u);
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 16u);
    EXPECT_EQ(info.flattened_ud_data.size(), 16u);
    EXPECT_EQ(info.pgm_hash, 0x1234u);
}

TEST_F(ShaderInfo, SharpFetchKinds) {
    // Each word is its index plus 10, so the expected values show which index was read. There are
    // eight words, so 8 is the first index out of range.
    SetUserData({10, 11, 12, 13, 14, 15, 16, 17});
    struct Case {
        const char* name;
        SharpFetch<4> sharp;
        bool fetched;
        std::array<u32, 4> words;
    };
    // A direct fetch from 5 needs words 5 to 8 and fails on the last one. In the row with
    // constants, mask 0x5 takes dwords 0 and 2 from indices 0 and 7, giving 10 and 17, and dwords
    // 1 and 3 from the constants.
    const Case cases[] = {
        {"direct from 2", Direct<4>(2), true, {12, 13, 14, 15}},
        {"direct past the end", Direct<4>(5), false, {}},
        {"assembled from 4..7", Assembled<4>({4, 5, 6, 7}, 0xF), true, {14, 15, 16, 17}},
        {"assembled with constants", Assembled<4>({0, X, 7, X}, 0x5, {0, 0xA, 0, 0xB}), true,
         {10, 0xA, 17, 0xB}},
        {"assembled index past the end", Assembled<4>({0, 1, 2, 8}, 0xF), false, {}},
        {"none", SharpFetch<4>{}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed fetch must leave the output as it was, not half filled; the row with index 8
        // has three readable dwords before the bad one.
        const std::array<u32, 4> untouched{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
        std::array<u32, 4> out = untouched;
        EXPECT_EQ(c.sharp.Fetch(info.flattened_ud_data, out), c.fetched);
        EXPECT_EQ(out, c.fetched ? c.words : untouched);
    }
}

TEST_F(ShaderInfo, BufferDescriptorsWithAdjustmentsAndNullSubstitute) {
    const AmdGpu::Buffer v = PackBuffer({.base = 0xFF'FFFF'F000, .stride = 16, .num_records = 3,
                                         .dfmt = DataFormat::Format32});
    std::vector<u32> words(16);
    // The descriptor lies at indices 4-7, clear of words 1 and 2, which rows below swap in for a
    // single dword.
    std::copy(v.words.begin(), v.words.end(), words.begin() + 4);
    words[1] = 0x40000000; // a dword 3 of another descriptor type
    words[2] = 0xFF0000FF; // a dword 1 with upper bits and base bits 32-39 set
    SetUserData(words);
    info.pgm_base = 0x2000;

    struct Case {
        const char* name;
        BufferResource resource;
        std::array<u32, 4> expected;
    };
    BufferResource plain{.sharp = Assembled<4>({4, 5, 6, 7}, 0xF)};
    BufferResource or_dword1 = plain;
    or_dword1.adjust = BufferAdjust::OrDword1;
    or_dword1.adjust_value = 0x80000000;
    BufferResource wrap = plain;
    wrap.adjust = BufferAdjust::AddProgramBase;
    // Takes dword 1 from word 2, whose base bits 32-39 are 0xFF. The addition carries out of bit
    // 39, so those bits become 0, while 0xFF000000 above them must neither change nor receive the
    // carry.
    BufferResource wrap_upper{.sharp = Assembled<4>({4, 2, 6, 7}, 0xF),
                              .adjust = BufferAdjust::AddProgramBase};
    BufferResource shift = plain;
    shift.adjust = BufferAdjust::ClearStride;
    // The effective shift of 2 turns the 3 records into 12. The stride goes as well, and the
    // expected mask 0xC000FFFF keeps the base bits and the top two bits of dword 1.
    shift.adjust_shift = 34; // modulo 32: 2
    // Dword 3 comes from word 1, whose type bits are not those of a buffer, so the whole
    // descriptor is replaced by the null one even though its other dwords are good.
    BufferResource other_type{.sharp = Assembled<4>({4, 5, 6, 1}, 0xF)};
    BufferResource failed{};
    BufferResource direct{.sharp = Direct<4>(4), .direct = true};

    const Case cases[] = {
        {"plain", plain, v.words},
        {"or dword 1", or_dword1, {v.words[0], v.words[1] | 0x80000000, 3, v.words[3]}},
        // 0xFF'FFFF'F000 + 0x2000 wraps to 0x1000 within 40 bits.
        {"program base wraps", wrap, {0x1000, (v.words[1] & 0xFFFFFF00), 3, v.words[3]}},
        {"program base keeps upper bits", wrap_upper, {0x1000, 0xFF000000, 3, v.words[3]}},
        {"stride cleared, records shifted", shift, {v.words[0], v.words[1] & 0xC000FFFF, 12,
                                                    v.words[3]}},
        {"other descriptor type", other_type, AmdGpu::Buffer::Null().words},
        {"no source", failed, AmdGpu::Buffer::Null().words},
        {"direct", direct, v.words},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.resource.GetSharp(info).words, c.expected);
    }
}

TEST_F(ShaderInfo, ImageDescriptorsWithCubeRewriteAndNullImages) {
    const AmdGpu::Image color = PackImage({.type = 9, .pitch = 256});
    const AmdGpu::Image cube = PackImage({.type = 11, .depth = 2}); // depth field 1
    const AmdGpu::Image depth32 = PackImage({.dfmt = DataFormat::Format32, .type = 9});
    const AmdGpu::Image depth_rgba = PackImage({.dfmt = DataFormat::Format8_8_8_8, .type = 9});
    const AmdGpu::Image buffer_typed = PackImage({.type = 0});
    std::vector<u32> words(16);
    // The images follow the 16 register words, eight dwords apiece, so slot 1 starts at index 24
    // and slot 4 at index 48.
    for (const AmdGpu::Image& image : {color, cube, depth32, depth_rgba, buffer_typed}) {
        words.insert(words.end(), image.words.begin(), image.words.end());
    }
    SetUserData(words);
    const auto at = [](u16 slot) {
        std::array<u16, 8> indices{};
        for (u16 k = 0; k < 8; ++k) {
            indices[k] = static_cast<u16>(16 + slot * 8 + k);
        }
        return indices;
    };

    // A cube bound as an array has to become type 13 with faces counted as layers. The field
    // stores the depth minus one: 1 means two cubes, so 2 * 6 = 12 layers, stored as 11.
    AmdGpu::Image cube_as_array = cube;
    cube_as_array.SetType(13);
    cube_as_array.SetDepthField(11);

    struct Case {
        const char* name;
        ImageResource resource;
        AmdGpu::Image expected;
    };
    // The null image depends on the use: a depth binding gets the depth variant, both for a colour
    // format and for a descriptor that is no image at all.
    const Case cases[] = {
        {"color", {.sharp = Assembled<8>(at(0), 0xFF)}, color},
        {"cube bound as array", {.sharp = Assembled<8>(at(1), 0xFF), .bound_type = 4},
         cube_as_array},
        {"depth R32", {.sharp = Assembled<8>(at(2), 0xFF), .is_depth = true}, depth32},
        {"depth of a colour format",
         {.sharp = Assembled<8>(at(3), 0xFF), .is_depth = true},
         AmdGpu::Image::Null(true)},
        {"not an image type", {.sharp = Assembled<8>(at(4), 0xFF)}, AmdGpu::Image::Null(false)},
        {"not an image type, depth",
         {.sharp = Assembled<8>(at(4), 0xFF), .is_depth = true},
         AmdGpu::Image::Null(true)},
        {"no source", {}, AmdGpu::Image::Null(false)},
        {"direct", {.sharp = Direct<8>(16), .direct = true}, color},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.resource.GetSharp(info).words, c.expected.words);
    }

    // A 128-bit descriptor takes only its first four dwords.
    ImageResource r128{.sharp = Assembled<8>(at(0), 0xFF), .is_r128 = true};
    AmdGpu::Image half = color;
    // The fetch plan covers all eight dwords, yet the upper four must come out as zero.
    std::fill(half.words.begin() + 4, half.words.end(), 0);
    EXPECT_EQ(r128.GetSharp(info).words, half.words);
}

TEST_F(ShaderInfo, SamplerFixups) {
    // Word 0: all clamp and anisotropy bits set; word 1 (fixup source): bits 12-19 clear / set.
    SetUserData({0x001FFFFF, 0x000000FF, 0x00010000});
    struct Case {
        const char* name;
        SamplerFixup fixup;
        u16 ud_index;
        u32 expected_word0;
    };
    // The aniso bits are 9-11. The user-data fixup clears them when bits 12-19 of the source word
    // are clear, giving 0x001FF1FF, and leaves word 0 alone when one of those is set. Clearing the
    // clamp drops bits 0-8, the last-texel fixup then puts 0x12 there, and clearing aniso drops
    // bits 9-11 and 16-18.
    const Case cases[] = {
        {"none", SamplerFixup::None, X, 0x001FFFFF},
        {"aniso from user data, clear bits", SamplerFixup::AnisoFromUserData, 1, 0x001FF1FF},
        {"aniso from user data, set bits", SamplerFixup::AnisoFromUserData, 2, 0x001FFFFF},
        {"clear clamp", SamplerFixup::ClearClamp, X, 0x001FFE00},
        {"clamp last texel", SamplerFixup::ClampLastTexelXY, X, 0x001FFE12},
        {"clear aniso", SamplerFixup::ClearAniso, X, 0x0018F1FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dwords 1-3 are the constants 7, 8 and 9, which have to pass through unchanged because
        // the fixups touch word 0 alone.
        const SamplerResource sampler{.sharp = Assembled<4>({0, X, X, X}, 0x1, {0, 7, 8, 9}),
                                      .fixup = c.fixup,
                                      .fixup_ud_index = c.ud_index};
        EXPECT_EQ(sampler.GetSharp(info).words,
                  (std::array<u32, 4>{c.expected_word0, 7, 8, 9}));
    }
    // A failed fetch gives zeros, still fixed up.
    SamplerResource failed{};
    failed.fixup = SamplerFixup::ClampLastTexelXY;
    EXPECT_EQ(failed.GetSharp(info).words, (std::array<u32, 4>{0x12, 0, 0, 0}));
}

TEST_F(ShaderInfo, DirectReadsResolvedOnlyForPlainConsecutiveRecords) {
    struct Case {
        const char* name;
        SharpFetch<4> sharp;
        BufferAdjust adjust;
        bool direct;
    };
    // A direct read copies a run of user data as it stands, so a gap, a constant or an adjustment
    // rules it out. Four no-index marks are no run, since they repeat, and 0xFFFB to 0xFFFE is a
    // run but starts too high.
    const Case buffers[] = {
        {"consecutive", Assembled<4>({4, 5, 6, 7}, 0xF), BufferAdjust::None, true},
        {"consecutive from 0", Assembled<4>({0, 1, 2, 3}, 0xF), BufferAdjust::None, true},
        {"gap", Assembled<4>({4, 5, 7, 8}, 0xF), BufferAdjust::None, false},
        {"one constant", Assembled<4>({4, 5, 6, 7}, 0x7), BufferAdjust::None, false},
        {"adjusted", Assembled<4>({4, 5, 6, 7}, 0xF), BufferAdjust::AddProgramBase, false},
        {"no source", Assembled<4>({X, X, X, X}, 0xF), BufferAdjust::None, false},
        {"first index too high", Assembled<4>({0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE}, 0xF),
         BufferAdjust::None, false},
        {"kind none", SharpFetch<4>{SharpFetchKind::None, {}, {4, 5, 6, 7}, 0xF},
         BufferAdjust::None, false},
    };
    for (const Case& c : buffers) {
        // The flag starts as the opposite of the expected result, so the pass has to write it in
        // both directions.
        ASSERT_TRUE(info.buffers.push_back({.sharp = c.sharp, .direct = !c.direct, .adjust = c.adjust}));
    }
    // The three images share one run of indices. The second and third stay indirect because their
    // words are changed after the fetch: the upper half is zeroed, or a cube is rewritten as an
    // array.
    ASSERT_TRUE(info.images.push_back({.sharp = Assembled<8>({8, 9, 10, 11, 12, 13, 14, 15}, 0xFF)}));
    ASSERT_TRUE(info.images.push_back(
        {.sharp = Assembled<8>({8, 9, 10, 11, 12, 13, 14, 15}, 0xFF), .is_r128 = true}));
    ASSERT_TRUE(info.images.push_back(
        {.sharp = Assembled<8>({8, 9, 10, 11, 12, 13, 14, 15}, 0xFF), .bound_type = 4}));
    ASSERT_TRUE(info.samplers.push_back({.sharp = Assembled<4>({0, 1, 2, 3}, 0xF)}));
    ASSERT_TRUE(info.samplers.push_back(
        {.sharp = Assembled<4>({0, 1, 2, 3}, 0xF), .fixup = SamplerFixup::ClearClamp}));

    info.ResolveDirectReads();
    for (size_t i = 0; i < std::size(buffers); ++i) {
        EXPECT_EQ(info.buffers[i].direct, buffers[i].direct) << buffers[i].name;
    }
    EXPECT_TRUE(info.images[0].direct);
    EXPECT_FALSE(info.images[1].direct);
    EXPECT_FALSE(info.images[2].direct);
    EXPECT_TRUE(info.samplers[0].direct);
    EXPECT_FALSE(info.samplers[1].direct);
}

TEST_F(ShaderInfo, FullResourceListsRefuseMoreEntries) {
    for (size_t i = 0; i < InfoPersistent::MAX_BUFFERS; ++i) {
        ASSERT_TRUE(info.buffers.push_back({}));
    }
    EXPECT_FALSE(info.buffers.push_back({}));
    // The refused entry has not been counted. With 56 entries the last binding is 55, the highest
    // one that PushData accepts below.
    EXPECT_EQ(info.buffers.size(), 56u);
    for (size_t i = 0; i < InfoPersistent::MAX_IMAGES; ++i) {
        ASSERT_TRUE(info.images.push_back({}));
    }
    EXPECT_FALSE(info.images.push_back({}));
    for (size_t i = 0; i < InfoPersistent::MAX_SAMPLERS; ++i) {
        ASSERT_TRUE(info.samplers.push_back({}));
    }
    EXPECT_FALSE(info.samplers.push_back({}));
    for (u16 i = 0; i < InfoPersistent::MAX_SHARP_LOCATIONS; ++i) {
        ASSERT_TRUE(info.sharp_locations.push_back(i));
    }
    EXPECT_FALSE(info.sharp_locations.push_back(9));
    EXPECT_EQ(info.sharp_locations.size(), 8u);
}

TEST_F(ShaderInfo, TessellationConstantsThroughUserDataOrPointer) {
    // Dword 0 is the local stride, dword 1 the control-point stride and dword 3 the output base;
    // these are the values compared at the end.
    const std::vector<u32> constants{0x30, 0x40, 7, 0x1000, 0, 0x2000, 0, 0, 0};
    FakeGuestMemory memory;
    memory.Map(0xAB'0000'0100, std::span<const u32>(constants));
    // A V# behind a pointer at 0x5000, 2 dwords in; the pointer's upper 16 bits are ignored.
    const AmdGpu::Buffer v = PackBuffer({.base = 0xAB'0000'0100});
    // The two leading zeros put the descriptor 8 bytes into the table, at 0x5008, so a reader that
    // ignored the offset would find a null base.
    const std::vector<u32> table{0, 0, v.words[0], v.words[1], v.words[2], v.words[3]};
    memory.Map(0x5000, std::span<const u32>(table));

    std::vector<u32> words(16);
    words[3] = v.words[0];
    words[4] = v.words[1];
    words[8] = 0x5000;
    words[9] = 0xFFFF0000; // above bit 47
    SetUserData(words);

    struct Case {
        const char* name;
        s32 offset;
        u32 ptr_base;
        bool readable;
    };
    // With base 104 the offset is a register number, and with a lower base it counts dwords from
    // the pointer. Offset 40 gives 0x5000 + 160 = 0x50A0, past the 24 mapped bytes. A descriptor
    // at register 15 would need registers 15-18 and a pointer there 15-16, but 16 registers exist.
    const Case cases[] = {
        {"in user data", 3, 104, true},
        {"behind a pointer", 2, 8, true},
        {"pointer to unmapped memory", 40, 8, false},
        {"descriptor past the registers", 15, 104, false},
        {"pointer past the registers", 0, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info.tess_consts_dword_offset = c.offset;
        info.tess_consts_ptr_base = c.ptr_base;
        TessellationDataConstantBuffer out{};
        ASSERT_EQ(info.ReadTessConstantBuffer(memory, out), c.readable);
        if (c.readable) {
            EXPECT_EQ(out.ls_stride, 0x30u);
            EXPECT_EQ(out.hs_cp_stride, 0x40u);
            EXPECT_EQ(out.hs_output_base, 0x1000u);
        }
    }
}

TEST(PushData, OffsetsPerBinding) {
    PushData push{};
    push.AddOffset(0, 16);
    // The highest binding and the highest offset that are accepted; one more of either asserts.
    push.AddOffset(55, 255);
    EXPECT_EQ(push.buf_offsets[0], 16u);
    EXPECT_EQ(push.buf_offsets[55], 255u);
    EXPECT_DEATH(push.AddOffset(56, 0), "Assertion Failed!");
    EXPECT_DEATH(push.AddOffset(0, 256), "Assertion Failed!");
}

TEST(ShaderInfoDeathTest, TessellationConstantsNeedALocation) {
    const std::vector<u32> registers(16);
    const Info info{HwStage::Hull, SwStage::TessellationControl, 0, 0, registers};
    FakeGuestMemory memory;
    TessellationDataConstantBuffer out{};
    // An unset location is a caller's mistake and asserts, whereas unreadable memory is reported
    // by returning false.
    EXPECT_DEATH((void)info.ReadTessConstantBuffer(memory, out), "Assertion Failed!");
}

} // namespace
} // namespace Shader
