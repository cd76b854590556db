/*
 * Feeds manifest text to parse_link_manifest() and compares the entries it returns, in order, with
 * the expected numbers. Besides well-formed text, the cases fix how missing keys, unreadable or
 * overlong numbers, empty text and too many entries are handled. Each of these still gives a list
 * rather than an error.
 */
#include <gtest/gtest.h>

#include "loader/boot/link_manifest.h"

namespace ks::loader {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ManifestEntry and outside the unnamed one.
void PrintTo(const ManifestEntry& e, std::ostream* os) {
    *os << "{" << e.preinit << ", " << e.preinit_count << ", " << e.init_array << ", "
        << e.init_count << "}";
}

namespace {

struct ManifestCase {
    const char* name;
    std::string text;
    std::vector<ManifestEntry> want;
};

class LinkManifest : public ::testing::TestWithParam<ManifestCase> {};

// Comparing whole vectors checks the number of entries and their order as well as their values.
TEST_P(LinkManifest, Scan) { EXPECT_EQ(parse_link_manifest(GetParam().text), GetParam().want); }

// Adds neither a comma nor the array brackets; callers supply them where a case wants them.
std::string block(const std::string& file, const std::string& body) {
    return "  {\n    \"file\": \"" + file + "\",\n" + body + "  }";
}

// Expected values are in the order preinit, preinit_count, init_array, init_count. In the missing
// key case the first entry must read preinit as 0, not as the 7 of the second. A lone
// preinit_count of 8 must leave preinit at 0, so a key has to match in full. The 23-digit number
// exceeds 64 bits and stops at UINT64_MAX instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkManifest,
    ::testing::Values(
        ManifestCase{"AsThePreparationWritesIt",
                     "[\n" +
                         block("libc.prx", "    \"preinit\": 16,\n    \"preinit_count\": 8,\n"
                                           "    \"init_array\": 4096,\n    \"init_count\": 24\n") +
                         ",\n" +
                         block("libSceFios2.prx", "    \"preinit\": 0,\n    \"preinit_count\": 0,\n"
                                                  "    \"init_array\": 32,\n    \"init_count\": 8\n") +
                         "\n]\n",
                     {{16, 8, 4096, 24}, {0, 0, 32, 8}}},
        // The preparation's record of the eboot.bin it read comes first; it
        // has no "file" key and changes nothing the modules read.
        ManifestCase{"ThePreparedFromRecordIsPassedOver",
                     "[\n  {\n    \"prepared_from\": \"eboot.bin\",\n    \"eboot_size\": 4096,\n"
                     "    \"eboot_sha256\": \"" + std::string(64, 'a') + "\"\n  },\n" +
                         block("libc.prx", "    \"preinit\": 16,\n    \"preinit_count\": 8,\n"
                                           "    \"init_array\": 4096,\n    \"init_count\": 24\n") +
                         ",\n" +
                         block("libSceFios2.prx", "    \"preinit\": 0,\n    \"preinit_count\": 0,\n"
                                                  "    \"init_array\": 32,\n    \"init_count\": 8\n") +
                         "\n]\n",
                     {{16, 8, 4096, 24}, {0, 0, 32, 8}}},
        ManifestCase{"MissingKeyIsZeroNotTheNextEntrys",
                     "[" + block("a", "\"init_array\": 5, \"init_count\": 8\n") + "," +
                         block("b", "\"preinit\": 7, \"preinit_count\": 16, \"init_array\": 9, "
                                    "\"init_count\": 8\n") + "]",
                     {{0, 0, 5, 8}, {7, 16, 9, 8}}},
        ManifestCase{"CountKeyIsNotTakenForItsPrefix",
                     "[" + block("a", "\"preinit_count\": 8, \"init_count\": 16\n") + "]",
                     {{0, 8, 0, 16}}},
        ManifestCase{"OverlongNumberSaturates",
                     "[" + block("a", "\"init_array\": 99999999999999999999999\n") + "]",
                     {{0, 0, UINT64_MAX, 0}}},
        ManifestCase{"NoDigitsReadsZero", "[" + block("a", "\"preinit\": x\n") + "]",
                     {{0, 0, 0, 0}}},
        ManifestCase{"Empty", "", {}},
        ManifestCase{"SixteenEntriesAtMost",
                     [] {
                         // Joins twenty blocks without commas or brackets; the first sixteen are
                         // still expected as entries and the other four are dropped.
                         std::string t;
                         for (int i = 0; i < 20; ++i) t += block("m", "\"init_array\": 8\n");
                         return t;
                     }(),
                     std::vector<ManifestEntry>(16, ManifestEntry{0, 0, 8, 0})}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::loader
