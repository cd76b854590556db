// Seeded mutations of a sound patch file and a sound binary patch file: no
// input crashes the engine or writes a byte outside the image (the guard
// bytes around it), and a binary patch never writes outside its segments.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "loader/patches/binary_patch_file.h"
#include "loader/patches/patch_document.h"
#include "loader/patches/toml_patches.h"
#include "test_image.h"

namespace ks::test {
namespace {

// Feeds damaged copies of two working patch files to the engine, and after each round checks that
// the bytes that must not change are intact. In each round a fresh TestImage is patched by text
// from mutate or by an edited binary file. Rejecting a file is a valid outcome, so the final
// counts make sure that enough inputs got through for the checks to mean something. This constant
// sets the rounds per test, and the required counts are fractions of it.
constexpr int kIterations = 1500;

// The rules cover a pattern with a negative offset, a fixed address and an offset alone. The first
// finds its bytes at 0x1100 and steps back to 0x10FE, so its expect text covers two zero bytes and
// then 48. Address 16376 is 0x3FF8, where an eight-byte value ends exactly at 0x4000, so small
// edits can push it over.
const std::string kSeedToml = R"([meta]
title = "seed"
[param.fov]
type = "preset"
value = "wide"
[param.fov.options.wide.constants]
scale = 1.5
[param.n]
default = 0x3ff8

[[patch]]
name = "pattern"
pattern = "48 8B ?? 11"
offset = -2
expect = "00 00 48"
write = { hex = "90 {n}", f32 = "{fov.scale} * (2 + 1) << 1" }

[[patch]]
address = 16376
write = { u64 = "~0 >> 8", u32_pair = ["1", "{n} % 7"] }

[[patch]]
offset = 0x3ff0
write = "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
)";

// Byte-level edits that keep most of the text, biased toward the characters
// the grammars care about.
std::string mutate(std::string text, std::mt19937_64& random) {
    static const std::string kInteresting = "0x{}()[]=\"'?-+~<>|&^%*/.fF9 \n#,";
    const int edits = 1 + static_cast<int>(random() % 4);
    // The check for empty text matters because an erase can remove everything, and the next edit
    // would then take a remainder by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 5) {
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text[at] = kInteresting[random() % kInteresting.size()]; break;
        case 2: text.insert(at, 1, kInteresting[random() % kInteresting.size()]); break;
        case 3: text.erase(at, 1 + random() % 8); break;
        // substr returns a separate copy, so inserting a piece of the text into itself is well
        // defined. Repeated pieces can double keys, brackets or whole operators.
        default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 16)); break;
        }
    }
    return text;
}

TEST(PatchMutation, PatchFilesNeverWriteOutsideTheImage) {
    std::mt19937_64 random(0x5eed);
    std::ostringstream sink;
    int written = 0, failed = 0;
    for (int i = 0; i < kIterations; ++i) {
        const std::string text = mutate(kSeedToml, random);
        const patch::PatchFileRead read = patch::ParsePatchText(text, "m.toml");
        // Text that is no longer valid TOML has no rules to apply. Such rounds count neither as
        // written nor as failed.
        if (read.status != patch::PatchFileRead::Status::Ok) continue;
        TestImage image;
        // Places the bytes the first rule searches for, with 05 under its wildcard.
        image.put(0x1100, {0x48, 0x8B, 0x05, 0x11});
        for (const patch::PatchRule& rule : read.document.rules) {
            const bool wrote =
                patch::ApplyPatchRule(rule, read.document.variables, image.view(), {sink, sink});
            ++(wrote ? written : failed);
        }
        ASSERT_TRUE(image.guards_intact()) << text;
        // Empties the log so that it does not grow over all rounds.
        sink.str("");
    }
    // The mutations reach the rules, both ways.
    EXPECT_GT(written, kIterations / 4);
    // With 1500 rounds, more than 375 rules must write and more than 150 must fail. Otherwise the
    // guard check could pass simply because nothing was applied.
    EXPECT_GT(failed, kIterations / 10);
}

TEST(PatchMutation, BinaryPatchFilesStayInsideTheirSegments) {
    BinaryPatch seed;
    seed.base = 0x400000;
    std::vector<uint8_t> with_pointer(8, 0x11);
    const auto pointer = le64(0x400000 + 0x3000);
    // The record starts at 0x1008, so after eight filler bytes the pointer lands at 0x1010, the
    // place of the first relocation below. Its value is the base plus 0x3000, the same 0x3000 that
    // the relocation carries.
    with_pointer.insert(with_pointer.end(), pointer.begin(), pointer.end());
    seed.records = {
        {0x10, {1, 2, 3}}, {0x1008, with_pointer}, {0x3FF0, std::vector<uint8_t>(16, 7)}};
    const std::string seed_bytes = seed.bytes();

    std::mt19937_64 random(0xb1a5);
    std::ostringstream sink;
    int sound = 0;
    uint64_t records = 0;
    for (int i = 0; i < kIterations; ++i) {
        std::string bytes = seed_bytes;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0: bytes[at] = static_cast<char>(random()); break;
            case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
            // Cuts the file short at a random place, which can leave it empty.
            case 2: bytes.resize(at); break;
            default: bytes.insert(at, 1, static_cast<char>(random())); break;
            }
            // Keeps one byte so that the next edit has a place to act on, and because fmemopen may
            // refuse a size of zero.
            if (bytes.empty()) bytes = "K";
        }
        TestImage image;
        loader::BootImage boot;
        boot.image = image.bytes();
        boot.image_size = TestImage::kSize;
        boot.segments = image.segments;
        boot.relocs = {{0x1010, loader::kRelocImage, 0x3000, 0},
                       {0x1020, loader::kRelocFunction, 0, 0}};
        patch::BinaryPatchTotals totals;
        // The stream reads directly from the string's buffer, so bytes must stay alive and
        // unchanged until fclose.
        std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        if (patch::ApplyBinaryPatchFile(file, boot, &totals, sink) == loader::BootMessage::Ok)
            ++sound;
        // Adds the writes of files that ended in an error as well, since records before the fault
        // may already have been applied.
        records += totals.writes;
        std::fclose(file);
        // The checks come after fclose because a failed ASSERT leaves the function at once and
        // would leave the file open.
        ASSERT_TRUE(image.guards_intact()) << i;
        // No round may change the range from 0x2000 to 0x2FFF, even though it lies inside the
        // image, where the guard bytes would not notice a write.
        ASSERT_EQ(image.read(0x2000, 0x1000), std::vector<uint8_t>(0x1000, 0)) << i;
        // The eight bytes at the function relocation must stay zero, whatever a damaged record
        // holds for them.
        ASSERT_EQ(image.read(0x1020, 8), std::vector<uint8_t>(8, 0)) << i;
    }
    // More than 75 files must still be accepted and more than 750 writes made, so the mutations do
    // not just break the file at its start.
    EXPECT_GT(sound, kIterations / 20);
    EXPECT_GT(records, uint64_t{kIterations} / 2);
}

} // namespace
} // namespace ks::test
