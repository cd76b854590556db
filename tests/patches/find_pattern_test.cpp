// Pattern search: segments in array order clipped to the image, the lowest
// place inside one segment, never across a segment's end; and the same
// answers as a plain byte-by-byte search on seeded random images.
#include <gtest/gtest.h>

#include <random>

#include "loader/patches/find_pattern.h"

namespace ks::patch {
namespace {

// Turns pattern text into the BytePattern that FindPattern takes, and reports a bad token by name
// as a test failure. A small fixed image with named cases pins down each search rule, and then
// random images and patterns are searched by both FindPattern and plain_search, whose answers must
// agree. Places are offsets from the start of the image, and std::nullopt means not found.
BytePattern pattern(const char* text) {
    BytePattern p;
    std::string bad;
    EXPECT_TRUE(ParsePattern(text, &p, &bad)) << bad;
    return p;
}

// Every segment in array order, every start from lowest, flagged bytes only.
std::optional<uint64_t> plain_search(const PatchImage& image, const BytePattern& p) {
    // Without this an empty pattern would match at the start of the first segment inside the
    // image.
    if (p.bytes.empty()) return std::nullopt;
    for (const loader::LoaderSegment& s : image.segments) {
        // Must come before the subtraction below, which is unsigned and would wrap for a segment
        // that starts past the end.
        if (s.vaddr >= image.size) continue;
        // Clips without adding vaddr and memsz, a sum that could overflow. With 64 image bytes, a
        // segment at 0x30 of size 0x1000 keeps 0x10 bytes.
        const uint64_t length = std::min(s.memsz, image.size - s.vaddr);
        // The pattern size is added on the left because length minus size would wrap when the
        // segment is shorter than the pattern.
        for (uint64_t at = 0; at + p.bytes.size() <= length; ++at) {
            bool match = true;
            for (size_t i = 0; i < p.bytes.size() && match; ++i)
                match = !p.must_match[i] || image.bytes[s.vaddr + at + i] == p.bytes[i];
            if (match) return s.vaddr + at;
        }
    }
    return std::nullopt;
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits or underscores.
struct SearchCase {
    const char* name;
    std::vector<loader::LoaderSegment> segments;
    const char* pattern;
    std::optional<uint64_t> found;
};

class FindPatternCase : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindPatternCase, FindsTheFirstPlaceInsideOneSegment) {
    // 64 bytes: 00 01 02 ... 3F, with AA BB at 0x1E and 0x30.
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    // The pair replaces the counting values at its places, so AA BB occurs exactly twice and the
    // low or the high hit tells which segment was searched first.
    bytes[0x1E] = bytes[0x30] = 0xAA;
    bytes[0x1F] = bytes[0x31] = 0xBB;
    const PatchImage image{bytes.data(), bytes.size(), GetParam().segments};
    EXPECT_EQ(FindPattern(image, pattern(GetParam().pattern)), GetParam().found);
}

// "ArrayOrder" expects 0x30 although 0x1E is lower, because the segment holding 0x30 is listed
// first. "NotAcrossTheSegmentEnd" splits the first pair between two adjoining segments, so only
// the second pair counts. Wildcards need real bytes too: four pattern bytes cannot fit in a
// segment of three.
INSTANTIATE_TEST_SUITE_P(
    Table, FindPatternCase,
    ::testing::Values(
        SearchCase{"Lowest", {{0, 64, 5}}, "AA BB", 0x1E},
        SearchCase{"ArrayOrder", {{0x20, 0x20, 5}, {0, 0x20, 5}}, "AA BB", 0x30},
        SearchCase{"NotAcrossTheSegmentEnd", {{0, 0x1F, 5}, {0x1F, 0x21, 5}}, "AA BB", 0x30},
        SearchCase{"EndsAtTheSegmentEnd", {{0, 0x20, 5}}, "AA BB", 0x1E},
        SearchCase{"StartsAtTheSegmentStart", {{0x1E, 2, 5}}, "AA BB", 0x1E},
        SearchCase{"WildcardsAroundTheRun", {{0, 64, 5}}, "?? AA BB ??", 0x1D},
        SearchCase{"WildcardsMustStillFit", {{0x1E, 3, 5}}, "AA BB ?? ??", std::nullopt},
        SearchCase{"AllWildcards", {{0x10, 8, 5}}, "?? ??", 0x10},
        SearchCase{"AllWildcardsTooLong", {{0x10, 1, 5}}, "?? ??", std::nullopt},
        SearchCase{"ClippedToTheImage", {{0x30, 0x1000, 5}}, "3E 3F", 0x3E},
        SearchCase{"BeyondTheImage", {{0x40, 0x10, 5}, {0, 64, 5}}, "00 01", 0},
        SearchCase{"EmptySegment", {{0x1E, 0, 5}}, "AA", std::nullopt},
        SearchCase{"NotFound", {{0, 64, 5}}, "BB AA", std::nullopt},
        SearchCase{"EmptyPattern", {{0, 64, 5}}, "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(FindPatternRandom, AgreesWithAPlainSearch) {
    // The fixed seed makes a failing round repeatable by its number.
    std::mt19937 random(20240);
    for (int round = 0; round < 400; ++round) {
        // Few distinct byte values, so partial matches are common.
        std::vector<uint8_t> bytes(256 + random() % 256);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 3);
        std::vector<loader::LoaderSegment> segments;
        for (int i = 0, n = 1 + random() % 3; i < n; ++i) {
            // Starts reach up to 15 bytes past the end and lengths run from 0 to 199, so segments
            // may be empty, overlap, overrun the image or lie outside it.
            const uint64_t start = random() % (bytes.size() + 16);
            segments.push_back({start, random() % 200, 5});
        }
        BytePattern p;
        for (int i = 0, n = 1 + random() % 7; i < n; ++i) {
            // About two bytes in three must match; a pattern made of wildcards alone can occur as
            // well.
            const bool fixed = random() % 3 != 0;
            p.bytes.push_back(fixed ? static_cast<uint8_t>(random() % 3) : 0);
            p.must_match.push_back(fixed);
        }
        const PatchImage image{bytes.data(), bytes.size(), segments};
        ASSERT_EQ(FindPattern(image, p), plain_search(image, p)) << "round " << round;
    }
}

} // namespace
} // namespace ks::patch
