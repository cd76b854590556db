// Binary patch files against a loaded image: records land inside one
// segment, kind-0 slots they rewrite are rebased, and every defect has its
// message with nothing written past it.
#include <gtest/gtest.h>

#include <sstream>

#include "loader/patches/binary_patch_file.h"
#include "temp_dir/temp_dir.h"
#include "test_image.h"

namespace ks::test {
namespace {

using loader::BootMessage;

// Writes patch files into a temporary folder and applies them to a small in-memory image with
// guard areas around it. The patch bytes come from a BinaryPatch description, Loaded supplies the
// image with its segments and two relocated slots, and apply_binary returns the message, printed
// text and totals. Pointers in a patch file are written relative to the file's own base, here
// 0x400000, and have to be turned into addresses in the loaded image.
constexpr uint64_t kBase = 0x400000;
constexpr uint64_t kPointerSlot = 0x1010; // kind 0
constexpr uint64_t kImportSlot = 0x1020;  // kind 1

struct Loaded {
    TestImage image;
    loader::BootImage boot;

    // boot points into the memory of image, so both live in one object and the patcher's writes
    // can be read back through image. One slot of each relocation kind is set up: an image
    // pointer, which a patch may replace, and an import, which it may not.
    Loaded() {
        boot.image = image.bytes();
        boot.image_size = TestImage::kSize;
        boot.segments = image.segments;
        boot.relocs = {{kPointerSlot, loader::kRelocImage, 0x3000, 0},
                       {kImportSlot, loader::kRelocFunction, 0, 0}};
    }
    // The real address of an image offset, which is what a rebased pointer must hold.
    uint64_t address(uint64_t offset) const {
        return reinterpret_cast<uintptr_t>(boot.image) + offset;
    }
};

struct Outcome {
    BootMessage message;
    std::string out;
    patch::BinaryPatchTotals totals;
};

// The folder lives until the function returns, so the file exists while it is being applied. The
// totals are handed back on failure too, which lets a test see how far the patcher got.
Outcome apply_binary(Loaded& loaded, const std::string& bytes) {
    const testing::TempDir folder("ks_binary_patch");
    const auto file = folder.Write("fix.bin", bytes);
    std::ostringstream out;
    Outcome o;
    o.message = patch::ApplyBinaryPatchFile(file.string(), loaded.boot, &o.totals, out);
    o.out = out.str();
    return o;
}

using Record = BinaryPatch::Record;

struct BinaryCase {
    const char* name;
    BinaryPatch file;
    BootMessage message;
    // The defaults append nothing and cut nothing, so a row names only what it needs.
    std::string extra = {};         // appended to the file
    size_t cut = std::string::npos; // the file is cut to this length
};

class BinaryPatchDefect : public ::testing::TestWithParam<BinaryCase> {};

// A defective row has at most one record, and that record is the bad one, so the whole image must
// equal the snapshot taken beforehand. The summary line must not be printed either.
TEST_P(BinaryPatchDefect, EndsStartUpWithItsMessageAndWritesNothingMore) {
    const BinaryCase& c = GetParam();
    Loaded loaded;
    const std::vector<uint8_t> before = loaded.image.read(0, TestImage::kSize);
    // The extra bytes are appended before the cut is applied.
    const Outcome o = apply_binary(loaded, (c.file.bytes() + c.extra).substr(0, c.cut));
    EXPECT_EQ(o.message, c.message) << loader::boot_message_text(o.message);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(loaded.image.read(0, TestImage::kSize), before);
    EXPECT_TRUE(loaded.image.guards_intact());
}

BinaryPatch with(std::vector<Record> records) {
    BinaryPatch p;
    p.base = kBase;
    p.records = std::move(records);
    return p;
}

BinaryPatch with_magic(const char* magic) {
    BinaryPatch p;
    p.magic = magic;
    return p;
}

// Sets the count independently of the records; with none present, a count of 1 promises data the
// file does not have.
BinaryPatch with_count(uint64_t count) {
    BinaryPatch p;
    p.count = count;
    return p;
}

// The cuts fall inside a field: 5 in the magic, 20 in the count, 36 in the first record's length.
// A short magic counts as an invalid file, the other two as truncated. TargetWrapsAround starts 16
// bytes below 2^64 and is 32 long, so its end wraps to 0x10 and would look as if it lay inside the
// image. ImportSlot touches just the last byte of the slot, which is already an overlap.
INSTANTIATE_TEST_SUITE_P(
    Table, BinaryPatchDefect,
    ::testing::Values(
        BinaryCase{"WrongMagic", with_magic("KSPATCH1"), BootMessage::InvalidPatchFile},
        BinaryCase{"ShortMagic", with({}), BootMessage::InvalidPatchFile, "", 5},
        BinaryCase{"TruncatedCount", with({}), BootMessage::Truncated, "", 20},
        BinaryCase{"TruncatedRecordLength", with({{0x10, {1}}}), BootMessage::Truncated, "", 36},
        BinaryCase{"CountBeyondTheRecords", with_count(1), BootMessage::Truncated},
        BinaryCase{"LengthZero", with({{0x10, {}}}), BootMessage::BadPatchEntry},
        BinaryCase{"Length4097", with({{0x10, std::vector<uint8_t>(4097)}}),
                   BootMessage::BadPatchEntry},
        BinaryCase{"AcrossAdjacentSegments", with({{0x0FFC, std::vector<uint8_t>(8)}}),
                   BootMessage::BadPatchEntry},
        BinaryCase{"InTheGap", with({{0x2000, {1}}}), BootMessage::BadPatchEntry},
        BinaryCase{"PastTheImage", with({{0x4000, {1}}}), BootMessage::BadPatchEntry},
        BinaryCase{"TargetWrapsAround", with({{0xFFFFFFFFFFFFFFF0, std::vector<uint8_t>(0x20)}}),
                   BootMessage::BadPatchEntry},
        BinaryCase{"ShortData", with({{0x10, {1, 2}, 4}}), BootMessage::BadPatchEntry},
        BinaryCase{"HalfAPointerSlot", with({{kPointerSlot + 4, {1, 2, 3, 4}}}),
                   BootMessage::PatchOverlapsRelocation},
        BinaryCase{"ImportSlot", with({{kImportSlot + 7, {1}}}),
                   BootMessage::PatchOverlapsRelocation},
        BinaryCase{"PointerBelowBase", with({{kPointerSlot, le64(kBase - 1)}}),
                   BootMessage::PatchPointerOutsideImage},
        BinaryCase{"PointerIntoTheGap", with({{kPointerSlot, le64(kBase + 0x2000)}}),
                   BootMessage::PatchPointerOutsideImage},
        BinaryCase{"PointerPastTheImage", with({{kPointerSlot, le64(kBase + 0x4000)}}),
                   BootMessage::PatchPointerOutsideImage},
        BinaryCase{"TrailingByte", with({}), BootMessage::PatchTrailingData, "x"}),
    [](const auto& info) { return info.param.name; });

TEST(BinaryPatch, NoRecordsPrintsAllCountersZero) {
    Loaded loaded;
    const Outcome o = apply_binary(loaded, BinaryPatch{}.bytes());
    EXPECT_EQ(o.message, BootMessage::Ok);
    EXPECT_EQ(o.out, "Patches: 0 writes, 0 bytes applied, 0 pointers rebased\n");
}

// The second record starts at 0x1008, so its eight filler bytes come before the slot and its last
// eight replace the slot completely. That is the allowed way to patch a pointer: whole, and with a
// target inside a segment.
TEST(BinaryPatch, WritesRecordsAndRebasesPointersToTheLoadedImage) {
    Loaded loaded;
    BinaryPatch file = with({{0x10, {0xAA, 0xBB}},
                             {kPointerSlot - 8,
                              [] {
                                  std::vector<uint8_t> data(8, 0xCC);
                                  const auto pointer = le64(kBase + 0x1000);
                                  data.insert(data.end(), pointer.begin(), pointer.end());
                                  return data;
                              }()},
                             {0x3FFF, {0xDD}}});
    // This magic is accepted too.
    file.magic = "DHPATCH2";
    const Outcome o = apply_binary(loaded, file.bytes());
    ASSERT_EQ(o.message, BootMessage::Ok) << loader::boot_message_text(o.message);
    // 2 + 16 + 1 bytes make 19; the pointer counts as written bytes and as a rebase.
    EXPECT_EQ(o.out, "Patches: 3 writes, 19 bytes applied, 1 pointers rebased\n");
    EXPECT_EQ(loaded.image.read(0x10, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(loaded.image.read(kPointerSlot - 8, 8), std::vector<uint8_t>(8, 0xCC));
    // The file said kBase + 0x1000; the slot must now hold the loaded image's address plus 0x1000.
    EXPECT_EQ(loaded.image.read(kPointerSlot, 8), le64(loaded.address(0x1000)));
    // 0x3FFF is the last byte of the image, so the intact guards show that nothing went past it.
    EXPECT_EQ(loaded.image.read(0x3FFF, 1), std::vector<uint8_t>{0xDD});
    EXPECT_TRUE(loaded.image.guards_intact());
}

TEST(BinaryPatch, ABaseNearTheTopDoesNotWrapIntoTheImage) {
    Loaded loaded;
    BinaryPatch file = with({{kPointerSlot, le64(0x1000)}});
    file.base = 0xFFFFFFFFFFFFF000; // 0x1000 - base wraps to 0x2000 in 64 bits
    EXPECT_EQ(apply_binary(loaded, file.bytes()).message, BootMessage::PatchPointerOutsideImage);
}

// Records are applied one after another without rollback: the first stays written and counted
// although the second, aimed at the gap, ends the pass.
TEST(BinaryPatch, RecordsBeforeADefectStay) {
    Loaded loaded;
    const Outcome o = apply_binary(loaded, with({{0x10, {0xAA}}, {0x2000, {0xBB}}}).bytes());
    EXPECT_EQ(o.message, BootMessage::BadPatchEntry);
    EXPECT_EQ(o.totals.writes, 1u);
    EXPECT_EQ(loaded.image.read(0x10, 1), std::vector<uint8_t>{0xAA});
}

} // namespace
} // namespace ks::test
