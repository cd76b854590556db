// The shader store's pipeline and profile records: golden bytes, round trips
// and a corpus of damaged records that must all be refused as stale.
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/archive.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_records.h"

namespace {

using Vulkan::DecodePipelineRecord;
using Vulkan::GraphicsPipelineKey;
using Vulkan::GraphicsSerialization;
using Vulkan::PipelineRecord;

// The mask passed to the decoder as the sample counts the device supports, here 1 and 4. With
// these two bits 0x5 names only supported counts yet is still refused, because a record must hold
// exactly one bit, while 8 is a single bit outside the mask.
constexpr VkSampleCountFlags kSamples = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;

// The smallest key the tests rely on being accepted: one colour attachment, with bit 0 of the
// target mask set to agree with it, and one sample throughout. It has to stay decodable, or the
// damage tests would pass for the wrong reason.
GraphicsPipelineKey SampleKey() {
    GraphicsPipelineKey key;
    // The record holds the key's bytes as they lie in memory, padding included, and a nonzero
    // padding byte makes a record stale, so the clear must come before the fields are set.
    key.Clear();
    key.stage_hashes[0] = 0x1111;
    key.stage_hashes[3] = 0x3333;
    key.num_color_attachments = 1;
    key.mrt_mask = 1;
    key.num_samples = 1;
    key.depth_samples = 1;
    key.color_samples[0] = 1;
    key.write_masks[0] = 0xF;
    key.raster_state = 0x11;   // rect list
    return key;
}

// One entry in each vertex input array, plus a tessellation control module that is just the
// five-word SPIR-V header. The evaluation module stays empty, so the round trip also covers a
// module of length zero.
GraphicsSerialization SampleSupport() {
    GraphicsSerialization s;
    s.attributes.push_back({0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0});
    s.bindings.push_back({0, 16, VK_VERTEX_INPUT_RATE_VERTEX});
    s.divisors.push_back({0, 1});
    s.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    s.tcs_spirv = {0x07230203, 0x00010000, 0, 1, 0};
    return s;
}

/// Offsets of the graphics record's fields.
constexpr size_t kKeyAt = 8;
// Each vertex input array takes its full 32 slots whatever its count, and the count follows the
// array. That keeps every offset up to the first module's length constant: attributes at 352,
// their count at 864, the binding count at 1256, the divisor count at 1520, the multisample state
// at 1528 and the module length at 1576.
constexpr size_t kAttributesAt = kKeyAt + 344;
constexpr size_t kAttributeCountAt = kAttributesAt + 32 * 16;
constexpr size_t kBindingCountAt = kAttributeCountAt + 8 + 32 * 12;
constexpr size_t kDivisorCountAt = kBindingCountAt + 8 + 32 * 8;
constexpr size_t kMultisampleAt = kDivisorCountAt + 8;
constexpr size_t kTcsCountAt = kMultisampleAt + 48;

// Overwrites sizeof(T) bytes in place, so callers name T to fix the field's width. memcpy allows
// any alignment, but nothing checks the offset: it must lie inside the vector.
template <typename T>
void Put(std::vector<u8>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST(PipelineRecords, ComputeRecordGoldenBytes) {
    const std::vector<u8> bytes = Vulkan::EncodeComputeRecord({0x0123456789ABCDEFull});
    // Version 3, kind 1, then the hash with its lowest byte first. A change to these bytes means
    // that records already stored no longer read back the same.
    const std::vector<u8> golden{3, 0, 0, 0, 1, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(bytes, golden);
    const auto record = DecodePipelineRecord(bytes, kSamples, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, PipelineRecord::Kind::Compute);
    EXPECT_EQ(record->compute.program_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(Vulkan::ComputeRecordName(0xAB), "c_0x00000000000000ab");
    EXPECT_EQ(Vulkan::GraphicsRecordName(0xAB), "g_0x00000000000000ab");
    EXPECT_EQ(Vulkan::SpirvRecordName(0xAB, 2), "0x00000000000000ab_2");
}

TEST(PipelineRecords, GraphicsRecordLayoutAndRoundTrip) {
    const GraphicsPipelineKey key = SampleKey();
    const std::vector<u8> bytes = Vulkan::EncodeGraphicsRecord(key, SampleSupport());
    // 1576 + 8 + 20 + 8 = 1612 bytes: the control module's length and five words, then only the
    // length of the empty evaluation module.
    ASSERT_EQ(bytes.size(), kTcsCountAt + 8 + 5 * 4 + 8);
    EXPECT_EQ(std::memcmp(bytes.data() + kKeyAt, &key, sizeof(key)), 0);
    u64 count = 0;
    std::memcpy(&count, bytes.data() + kAttributeCountAt, 8);
    EXPECT_EQ(count, 1u);
    u32 ms_type = 0;
    // SampleSupport never sets sType itself, yet the record must carry the right value, since the
    // decoder refuses any other.
    std::memcpy(&ms_type, bytes.data() + kMultisampleAt, 4);
    EXPECT_EQ(ms_type, u32{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO});

    const auto record = DecodePipelineRecord(bytes, kSamples, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->graphics, key);
    EXPECT_EQ(record->support.attributes.size(), 1u);
    EXPECT_EQ(record->support.bindings[0].stride, 16u);
    EXPECT_EQ(record->support.tcs_spirv.size(), 5u);
    EXPECT_TRUE(record->support.tes_spirv.empty());
}

// The undamaged record is not decoded here; the round trip test above shows that it is accepted.
TEST(PipelineRecords, DamagedRecordsAreStale) {
    const std::vector<u8> good = Vulkan::EncodeGraphicsRecord(SampleKey(), SampleSupport());
    // Every truncation.
    for (size_t length = 0; length < good.size(); ++length) {
        // A view of the first bytes, from empty up to one byte short, so a cut falls inside every
        // field and on every boundary.
        const std::span<const u8> cut{good.data(), length};
        EXPECT_FALSE(DecodePipelineRecord(cut, kSamples, nullptr)) << length;
    }
    struct Edit {
        const char* what;
        void (*apply)(std::vector<u8>&);
    };
    // Each edit breaks one rule. 33 is one past the 32 slots, and ~0 elements of 16 bytes would
    // wrap in 64-bit arithmetic, so a count needs checking before it is multiplied. Offsets such
    // as kMultisampleAt + 20 follow the 64-bit layout of the Vulkan structure.
    const Edit edits[] = {
        {"old version", [](std::vector<u8>& b) { Put<u32>(b, 0, 2); }},
        {"unknown kind", [](std::vector<u8>& b) { Put<u32>(b, 4, 7); }},
        {"33 attributes", [](std::vector<u8>& b) { Put<u64>(b, kAttributeCountAt, 33); }},
        {"huge attribute count", [](std::vector<u8>& b) { Put<u64>(b, kAttributeCountAt, ~0ull); }},
        {"huge binding count", [](std::vector<u8>& b) { Put<u64>(b, kBindingCountAt, 1ull << 40); }},
        {"huge divisor count", [](std::vector<u8>& b) { Put<u64>(b, kDivisorCountAt, 99); }},
        {"attribute location 40", [](std::vector<u8>& b) { Put<u32>(b, kAttributesAt, 40); }},
        {"attribute format past the table",
         [](std::vector<u8>& b) { Put<u32>(b, kAttributesAt + 8, 0x7FFFFFFF); }},
        {"binding rate 2",
         [](std::vector<u8>& b) { Put<u32>(b, kAttributeCountAt + 8 + 8, 2); }},
        {"multisample sType", [](std::vector<u8>& b) { Put<u32>(b, kMultisampleAt, 1); }},
        {"multisample sType outside the enumeration",
         [](std::vector<u8>& b) { Put<u32>(b, kMultisampleAt, 0xFFFFFFFF); }},
        {"sample bits outside the enumeration",
         [](std::vector<u8>& b) { Put<u32>(b, kMultisampleAt + 20, 0x80000000); }},
        {"attribute format outside the enumeration",
         [](std::vector<u8>& b) { Put<u32>(b, kAttributesAt + 8, 0x80000000); }},
        {"two sample bits",
         [](std::vector<u8>& b) { Put<u32>(b, kMultisampleAt + 20, 0x5); }},
        {"unsupported sample bit",
         [](std::vector<u8>& b) { Put<u32>(b, kMultisampleAt + 20, VK_SAMPLE_COUNT_8_BIT); }},
        {"huge SPIR-V length", [](std::vector<u8>& b) { Put<u64>(b, kTcsCountAt, 1ull << 62); }},
        {"SPIR-V without magic", [](std::vector<u8>& b) { Put<u32>(b, kTcsCountAt + 8, 0); }},
        {"nine attachments", [](std::vector<u8>& b) { Put<u32>(b, kKeyAt + 180, 9); }},
        {"padding set", [](std::vector<u8>& b) { Put<u8>(b, kKeyAt + 330, 1); }},
        {"three samples", [](std::vector<u8>& b) { Put<u8>(b, kKeyAt + 320, 3); }},
        {"compute stage in a graphics key", [](std::vector<u8>& b) { Put<u64>(b, kKeyAt + 40, 5); }},
        {"trailing byte", [](std::vector<u8>& b) { b.push_back(0); }},
    };
    for (const Edit& edit : edits) {
        // A fresh copy for each edit, so that no earlier damage can cause the refusal.
        std::vector<u8> bytes = good;
        edit.apply(bytes);
        std::string why;
        EXPECT_FALSE(DecodePipelineRecord(bytes, kSamples, &why)) << edit.what;
        // A refusal must also give its reason when the caller passes a string; the truncation loop
        // shows that null is accepted too.
        EXPECT_FALSE(why.empty()) << edit.what;
    }
}

// An address from a file means nothing in the process that reads it. Such a record is still
// accepted, but both pointers come back null.
TEST(PipelineRecords, MultisamplePointersFromTheFileAreNeverKept) {
    std::vector<u8> bytes = Vulkan::EncodeGraphicsRecord(SampleKey(), SampleSupport());
    Put<u64>(bytes, kMultisampleAt + 8, 0xDEADBEEF);    // pNext
    Put<u64>(bytes, kMultisampleAt + 32, 0xDEADBEEF);   // pSampleMask
    const auto record = DecodePipelineRecord(bytes, kSamples, nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->support.multisample.pNext, nullptr);
    EXPECT_EQ(record->support.multisample.pSampleMask, nullptr);
}

TEST(PipelineRecords, StoredProfileAgainstTheCurrentOne) {
    Shader::Profile profile{};
    profile.subgroup_size = 64;
    profile.supports_int8 = true;
    const std::vector<u8> stored = Vulkan::EncodeProfile(profile);
    ASSERT_EQ(stored.size(), 64u);
    EXPECT_EQ(stored[16], 64u);   // subgroup size
    EXPECT_EQ(stored[24], 1u);    // int8
    EXPECT_EQ(Vulkan::CheckStoredProfile(stored, profile), Vulkan::ProfileCheck::Matches);
    // Empty input counts as no stored profile, not as one of the wrong size.
    EXPECT_EQ(Vulkan::CheckStoredProfile({}, profile), Vulkan::ProfileCheck::Missing);
    EXPECT_EQ(Vulkan::CheckStoredProfile(std::span{stored}.first(63), profile),
              Vulkan::ProfileCheck::WrongSize);
    // The last byte belongs to no field, so comparing all 64 bytes at once would wrongly report a
    // difference here.
    std::vector<u8> padded = stored;
    padded[63] = 0xFF;   // padding is not compared
    EXPECT_EQ(Vulkan::CheckStoredProfile(padded, profile), Vulkan::ProfileCheck::Matches);
    profile.supports_int8 = false;
    EXPECT_EQ(Vulkan::CheckStoredProfile(stored, profile), Vulkan::ProfileCheck::Differs);
}

TEST(Archive, ReadsNeverPassTheEnd) {
    Vulkan::ArchiveWriter w;
    w.Write(u32{7});
    EXPECT_EQ(w.Bytes().size(), 4u);
    w.WriteString("");
    // An empty string still takes eight bytes for its length: 4 + 8 = 12.
    EXPECT_EQ(w.Bytes().size(), 12u);
    const std::vector<u8> bytes = w.Take();

    Vulkan::ArchiveReader r{bytes};
    u32 value = 0;
    // Starts non-empty, so the check below proves that reading an empty string overwrites the old
    // text.
    std::string text = "x";
    ASSERT_TRUE(r.Read(value));
    ASSERT_TRUE(r.ReadString(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(r.Read(value));
    EXPECT_TRUE(r.Failed());

    // A u64 with seven bytes left, a string longer than what remains, a
    // count whose elements cannot fit: refused before anything is copied.
    const std::vector<u8> seven(7, 0xFF);
    // Each case gets its own reader, so an earlier failure cannot account for a later refusal.
    Vulkan::ArchiveReader short_reader{seven};
    u64 wide = 0;
    EXPECT_FALSE(short_reader.Read(wide));
    // The source bytes are all 0xFF, so even a partial copy would show.
    EXPECT_EQ(wide, 0u);
    std::vector<u8> long_string(16, 0);
    // The length's low byte comes first, so this claims 100 characters where only 8 bytes follow.
    long_string[0] = 100;
    Vulkan::ArchiveReader string_reader{long_string};
    EXPECT_FALSE(string_reader.ReadString(text));
    Vulkan::ArchiveReader array_reader{long_string};
    std::vector<u32> words;
    EXPECT_FALSE((array_reader.ReadArray<u32>(words, 1000)));
    // The vector must not have been grown to the claimed count before the refusal.
    EXPECT_TRUE(words.empty());
}

} // namespace
