// The stored form of the shader description: a restore gives back what was
// stored, and a damaged or truncated entry is rejected without touching the
// record it was to fill.

#include <cstddef>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"

namespace Shader {
namespace {

// Fills the index slots of a resource that reads no user-data word.
constexpr u16 X = NO_UD_INDEX;

// Holds a filled-in record, source, and a second one, target, whose stage and hash differ. A
// successful restore must therefore overwrite target visibly, and a rejected one must leave its
// own values in place.
class InfoStorage : public ::testing::Test {
protected:
    InfoStorage() {
        // 16 registers and 4 gathered words.
        source.flattened_ud_buf = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                   100, 101, 102, 103};
        // The view points into flattened_ud_buf, whose storage may have moved with the assignment
        // above, so it must be renewed.
        source.RefreshFlatView();
        // Must equal the number of flat words, 16 + 4. An entry where the two disagree is
        // rejected.
        source.srt_info.flattened_bufsize_dw = 20;
        source.srt_info.walker_func_size = code.size();
        source.srt_info.walker_func = 0x7FFF'1234'0000; // this process's address only
        // Reads the four gathered words. Index 19 is the last valid one, which lets a damage case
        // step past the end by setting it to 20.
        EXPECT_TRUE(source.buffers.push_back({.sharp = {SharpFetchKind::Assembled, {}, {16, 17, 18, 19}, 0xF},
                                              .used_types = IR::Type::U32 | IR::Type::F32,
                                              .buffer_type = BufferType::Guest,
                                              .is_written = true,
                                              .adjust = BufferAdjust::OrDword1,
                                              .adjust_value = 0x80000000}));
        // Has no indices to check. A restore must accept these marker values, although they are
        // not positions in the flat buffer.
        EXPECT_TRUE(source.buffers.push_back({.sharp = {SharpFetchKind::Assembled, {}, {X, X, X, X}, 0},
                                              .used_types = IR::Type::U32,
                                              .buffer_type = BufferType::Flatbuf}));
        // The indices run from 4 to 11 without a gap, so a restore can mark this image as a direct
        // read even though its kind is Assembled.
        EXPECT_TRUE(source.images.push_back(
            {.sharp = {SharpFetchKind::Assembled, {}, {4, 5, 6, 7, 8, 9, 10, 11}, 0xFF},
             .is_storage = true,
             .storage_mip_level = 2,
             .storage_mip_kind = StorageMipKind::Constant}));
        // The fixup takes its own word, 19, besides the four of the sampler. Both ranges are
        // checked on restore.
        EXPECT_TRUE(source.samplers.push_back({.sharp = {SharpFetchKind::Direct, {}, {0, 1, 2, 3}, 0xF},
                                               .fixup = SamplerFixup::AnisoFromUserData,
                                               .fixup_ud_index = 19,
                                               .is_depth = true}));
        EXPECT_TRUE(source.sharp_locations.push_back(16));
        source.tess_consts_dword_offset = 4;
        source.mrt_mask = 0x5;
        source.uses_dma = true;
    }

    std::vector<u8> Stored() const {
        std::vector<u8> bytes;
        source.Serialize(bytes, code);
        return bytes;
    }

    // Declared before the two Info members because members are constructed in declaration order
    // and both constructors take it.
    const std::vector<u32> registers = std::vector<u32>(16);
    const std::vector<u8> code{0xC3, 0x90, 0x90, 0x90, 0xCC};
    Info source{HwStage::Fragment, SwStage::Fragment, 0xABCD, 0x1000, registers};
    // Starts with the 16 flat words that come from registers, not the 20 of source, so the size
    // shows whether a restore has touched it.
    Info target{HwStage::Vertex, SwStage::Vertex, 0x5555, 0, registers};
};

// Checks the round trip in both directions: the fields read back from the bytes, then the bytes
// written again from the restored record.
TEST_F(InfoStorage, RestoreGivesBackWhatWasStored) {
    const std::vector<u8> bytes = Stored();
    std::span<const u8> walker_code;
    ASSERT_TRUE(target.Deserialize(bytes, &walker_code));

    EXPECT_EQ(target.pgm_hash, 0xABCDu);
    EXPECT_EQ(target.stage, HwStage::Fragment);
    EXPECT_EQ(target.buffers.size(), 2u);
    EXPECT_EQ(target.buffers[0].adjust_value, 0x80000000u);
    EXPECT_EQ(target.images[0].storage_mip_kind, StorageMipKind::Constant);
    EXPECT_EQ(target.samplers[0].fixup_ud_index, 19u);
    EXPECT_EQ(target.flattened_ud_buf, source.flattened_ud_buf);
    // The view must refer to the target's own buffer, not to that of source or to the stored
    // bytes.
    EXPECT_EQ(target.flattened_ud_data.data(), target.flattened_ud_buf.data());
    EXPECT_EQ(target.flattened_ud_data.size(), 20u);
    EXPECT_TRUE(std::ranges::equal(walker_code, code));
    // The routine's address is never taken from storage; the caller registers the code.
    EXPECT_EQ(target.srt_info.walker_func, 0u);
    EXPECT_EQ(target.srt_info.walker_func_size, code.size());
    // Direct reads are resolved on restore.
    EXPECT_TRUE(target.buffers[1].direct == false && target.images[0].direct);
    EXPECT_FALSE(target.samplers[0].direct); // it has a fixup

    // Storing the restored record gives the same bytes.
    std::vector<u8> again;
    target.images[0].direct = false; // restore resolved it; the source had not
    target.Serialize(again, walker_code);
    // The source held a routine address and the restored record holds zero, so equal bytes also
    // show that the address has no influence on the stored form.
    EXPECT_EQ(again, bytes);
}

// Each row breaks one thing in an otherwise good entry. A row damages either the record before it
// is stored, which gives well-formed bytes with a bad value, or the bytes afterwards, which covers
// flags, lengths and truncation.
TEST_F(InfoStorage, DamagedEntriesAreRejected) {
    using RecordDamage = std::function<void(Info&)>;
    using ByteDamage = std::function<void(std::vector<u8>&)>;
    // The callback a row leaves as {} is an empty std::function, which tests false in the loop and
    // is skipped.
    struct Case {
        const char* name;
        RecordDamage record;
        ByteDamage bytes;
    };
    const auto set_byte = [](size_t offset, u8 value) {
        // Captures by copy because the returned callback outlives this call and its parameters.
        return [=](std::vector<u8>& bytes) { bytes[offset] = value; };
    };
    const auto truncate = [](size_t size) {
        return [=](std::vector<u8>& bytes) { bytes.resize(size); };
    };
    const size_t prefix = sizeof(InfoPersistent);
    // Eight bytes after the persistent part hold the number of flat words, and the words
    // themselves follow.
    const size_t flat_words = prefix + 8;
    // The routine header starts after 20 words of four bytes, 80 bytes past flat_words.
    const size_t header = flat_words + 20 * 4;
    // Counts are written straight into the field without adding entries. Index rows use 20, the
    // first position past the flat words. The direct sampler fails already at 17, since its four
    // consecutive words would be 17 to 20. The flat count row sets the last byte of the eight-byte
    // count, which on a little-endian host turns 20 into 0x1000000000000014.
    const Case cases[] = {
        {"57 buffers", [](Info& i) { i.buffers.count = 57; }, {}},
        {"65 images", [](Info& i) { i.images.count = 65; }, {}},
        {"17 samplers", [](Info& i) { i.samplers.count = 17; }, {}},
        {"9 locations", [](Info& i) { i.sharp_locations.count = 9; }, {}},
        {"buffer type 9", [](Info& i) { i.buffers[0].buffer_type = BufferType{9}; }, {}},
        {"fetch kind 3", [](Info& i) { i.images[0].sharp.kind = SharpFetchKind{3}; }, {}},
        {"adjustment 4", [](Info& i) { i.buffers[0].adjust = BufferAdjust{4}; }, {}},
        {"fixup 4", [](Info& i) { i.samplers[0].fixup = SamplerFixup{4}; }, {}},
        {"fixup 9", [](Info& i) { i.samplers[0].fixup = SamplerFixup{9}; }, {}},
        {"storage mip kind 3", [](Info& i) { i.images[0].storage_mip_kind = StorageMipKind{3}; },
         {}},
        {"hardware stage 7", [](Info& i) { i.stage = HwStage{7}; }, {}},
        {"logical stage 6", [](Info& i) { i.l_stage = SwStage{6}; }, {}},
        {"index past the flat size", [](Info& i) { i.buffers[0].sharp.indices[3] = 20; }, {}},
        {"direct record past the flat size", [](Info& i) { i.samplers[0].sharp.indices[0] = 17; },
         {}},
        {"fixup index past the flat size", [](Info& i) { i.samplers[0].fixup_ud_index = 20; }, {}},
        {"location past the flat size", [](Info& i) { i.sharp_locations[0] = 20; }, {}},
        {"flat size disagrees", [](Info& i) { i.srt_info.flattened_bufsize_dw = 16; }, {}},
        {"flag byte 2", {}, set_byte(offsetof(InfoPersistent, uses_dma), 2)},
        {"flag byte of a resource", {},
         set_byte(offsetof(InfoPersistent, buffers) + offsetof(BufferResource, is_written), 0xFF)},
        {"flat count past the bytes", {}, set_byte(flat_words - 1, 0x10)},
        {"truncated in the persistent part", {}, truncate(100)},
        {"truncated in the flat count", {}, truncate(prefix + 4)},
        {"truncated in the flat words", {}, truncate(flat_words + 10)},
        {"truncated in the routine header", {}, truncate(header + 10)},
        {"truncated routine code", {}, [](std::vector<u8>& b) { b.pop_back(); }},
        {"trailing bytes", {}, [](std::vector<u8>& b) { b.push_back(0); }},
        {"empty", {}, truncate(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the good record; damage the record before storing or the stored bytes.
        Info damaged{HwStage::Fragment, SwStage::Fragment, 0xABCD, 0x1000, registers};
        // Stops the test if the undamaged entry fails to restore; otherwise a row could pass
        // without its damage being the cause.
        ASSERT_TRUE(damaged.Deserialize(Stored()));
        if (c.record) {
            c.record(damaged);
        }
        std::vector<u8> bytes;
        damaged.Serialize(bytes, code);
        if (c.bytes) {
            c.bytes(bytes);
        }
        // The same target serves all rows, so anything a rejected entry left behind would also
        // show up in the rows after it.
        EXPECT_FALSE(target.Deserialize(bytes));
        EXPECT_EQ(target.pgm_hash, 0x5555u);
        EXPECT_TRUE(target.buffers.empty());
        // Still the 16 words from registers. A size of 20 would mean that the flat words were
        // stored before the entry had been fully checked.
        EXPECT_EQ(target.flattened_ud_buf.size(), 16u);
    }
}

// A guest resource no fetch plan can stand for (kind None) is no longer made
// by the translator, which fails such a shader; a stored record holding one
// comes from a translator that bound it as a null descriptor, so restoring it
// would bind null again without the refusal. Fails now: the stored kind None
// is restored (and the translator's version stayed 3 across the change).
TEST_F(InfoStorage, DISABLED_Atk11ResourcesNoFetchCanStandForAreRejected) {
    struct Case {
        const char* name;
        std::function<void(Info&)> damage;
    };
    // Only the kind is changed; the indices stay valid, so no range check applies. The buffer row
    // uses entry 0, the guest buffer, because entry 1 is the Flatbuf one.
    const Case cases[] = {
        {"guest buffer of kind None", [](Info& i) { i.buffers[0].sharp.kind = SharpFetchKind::None; }},
        {"image of kind None", [](Info& i) { i.images[0].sharp.kind = SharpFetchKind::None; }},
        {"sampler of kind None", [](Info& i) { i.samplers[0].sharp.kind = SharpFetchKind::None; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Info damaged{HwStage::Fragment, SwStage::Fragment, 0xABCD, 0x1000, registers};
        ASSERT_TRUE(damaged.Deserialize(Stored()));
        // Applied before storing, so the bytes are complete and consistent and the kind is the
        // only difference from a good entry.
        c.damage(damaged);
        std::vector<u8> bytes;
        damaged.Serialize(bytes, code);
        EXPECT_FALSE(target.Deserialize(bytes));
    }
}

} // namespace
} // namespace Shader
