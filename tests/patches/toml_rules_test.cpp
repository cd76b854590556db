// Rules of one patch file applied to an image of three segments: where each
// lands, the exact line it prints, and that a failing rule writes nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "loader/patches/toml_patches.h"
#include "temp_dir/temp_dir.h"
#include "test_image.h"

namespace ks::test {
namespace {

// The same 7 bytes at 0x100 (second segment of the array), 0x1100 and 0x1200
// (first segment), and once in the gap outside every segment.
const std::vector<uint8_t> kCode = {0x48, 0x8B, 0x05, 0x11, 0x22, 0x33, 0x44};

// The offsets and bytes are tied to the numbers in the case tables, so a change here shifts
// expected targets and messages. `put` copies without a range check, so each block must fit inside
// the image.
void lay_out(TestImage& image) {
    // This sequence sits at offset 0, so a pattern match there with offset -8 lands before the
    // image. The unsigned result wraps to 0xfffffffffffffff8, which the rule must reject.
    image.put(0x0000, {0xC3, 0xC3, 0xC3, 0xC7});
    image.put(0x0100, kCode);
    image.put(0x1100, kCode);
    image.put(0x1200, kCode);
    // These bytes lie in the gap from 0x2000 to 0x3000, which belongs to no segment. A pattern
    // search must miss them although they are inside the image.
    image.put(0x2100, {0x77, 0x66, 0x55, 0x44});
    image.put(0x3010, {0x0A, 0x0B, 0x0C, 0x0D});
}

// An empty `bytes` marks a rule that must fail, so failing rows leave out the last two fields.
// `out` and `err` are compared whole, so each must hold the exact text, line break included.
struct RuleCase {
    const char* name;
    const char* rule; // keys of one [[patch]] table
    const char* out;  // after the "Loading patch" line
    const char* err;
    uint64_t at = 0;
    std::vector<uint8_t> bytes = {}; // expected at `at` when the rule writes
};

struct Applied {
    int count;
    std::string out, err;
};

// Runs the rules through a real file, whose name gives the 'rules' (rules.toml) in the loading
// line. The view points into `image`, so writes show up in the caller's object; the texts are
// copied out before the streams go away.
Applied apply_rules(TestImage& image, const std::string& toml) {
    const testing::TempDir folder("ks_patch_rules");
    const auto file = folder.Write("rules.toml", toml);
    std::ostringstream out, err;
    const int count = patch::ApplySinglePatchFile(file, image.view(), {out, err});
    return {count, out.str(), err.str()};
}

class PatchRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PatchRule, LandsWhereTheFileSaysOrFailsWritingNothing) {
    const RuleCase& c = GetParam();
    TestImage image;
    lay_out(image);
    // Taken after the layout and over the full image, so a failing rule is caught even if it
    // writes somewhere other than its target.
    const std::vector<uint8_t> before = image.read(0, TestImage::kSize);
    // The case's keys are appended to the table opened here, so they belong to the rule named r. A
    // case must not set `name` again, because TOML forbids duplicate keys.
    const Applied r = apply_rules(image, std::string("[[patch]]\nname = \"r\"\n") + c.rule + "\n");
    EXPECT_EQ(r.out, std::string("[Patch Engine] Loading patch 'rules' (rules.toml)\n") + c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.bytes.empty()) {
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(image.read(0, TestImage::kSize), before);
    } else {
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(image.read(c.at, c.bytes.size()), c.bytes);
    }
    // Checked for failing and succeeding rules alike, since the snapshot covers only the image
    // itself and would not show a write just before or after it.
    EXPECT_TRUE(image.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchRule,
    ::testing::Values(
        // Finding the target.
        RuleCase{"FirstSegmentOfTheArrayLowestPlace",
                 R"(pattern = "48 8B 05 11"
offset = 3
write = "90 90")",
                 "  [OK] Applied rule 'r' at +0x1103 (2 bytes)\n",
                 "",
                 0x1103,
                 {0x90, 0x90}},
        RuleCase{"LeadingWildcard",
                 R"(pattern = "?? 05 11 22"
write = "CC")",
                 "  [OK] Applied rule 'r' at +0x1101 (1 bytes)\n",
                 "",
                 0x1101,
                 {0xCC}},
        RuleCase{"NegativeOffset",
                 R"(pattern = "48 8B 05"
offset = -4
write = "CC")",
                 "  [OK] Applied rule 'r' at +0x10fc (1 bytes)\n",
                 "",
                 0x10FC,
                 {0xCC}},
        RuleCase{"FloatOffset",
                 R"(pattern = "48 8B 05"
offset = 2.0
write = "CC")",
                 "  [OK] Applied rule 'r' at +0x1102 (1 bytes)\n",
                 "",
                 0x1102,
                 {0xCC}},
        RuleCase{"NotFoundFallsBackToAddress",
                 R"(pattern = "77 66 55 44"
address = 0x3010
write = "01")",
                 "  [OK] Applied rule 'r' at +0x3010 (1 bytes)\n",
                 "",
                 0x3010,
                 {0x01}},
        RuleCase{"OffsetAloneIsTheTarget",
                 R"(offset = 0x1800
write = "01 02")",
                 "  [OK] Applied rule 'r' at +0x1800 (2 bytes)\n",
                 "",
                 0x1800,
                 {0x01, 0x02}},
        RuleCase{"NotFoundWithOffsetOnly", R"(pattern = "77 66 55 44"
offset = 4
write = "01")",
                 "", "  [FAIL] Rule 'r': target address/pattern not found!\n"},
        RuleCase{"AddressZero", "address = 0\nwrite = \"01\"", "",
                 "  [FAIL] Rule 'r': target address/pattern not found!\n"},
        RuleCase{"AddressNotAnInteger", "address = \"0x10\"\nwrite = \"01\"", "",
                 "  [FAIL] Rule 'r': target address/pattern not found!\n"},
        RuleCase{"NoTarget", "write = \"01\"", "",
                 "  [FAIL] Rule 'r': target address/pattern not found!\n"},
        RuleCase{"PastTheImage", "address = 0x4000\nwrite = \"01\"", "",
                 "  [FAIL] Rule 'r': offset +0x4000 is outside image boundary!\n"},
        RuleCase{"NegativeAddress", "address = -1\nwrite = \"01\"", "",
                 "  [FAIL] Rule 'r': offset +0xffffffffffffffff is outside image boundary!\n"},
        RuleCase{"BeforeTheImage", R"(pattern = "C3 C3 C3 C7"
offset = -8
write = "01")",
                 "", "  [FAIL] Rule 'r': offset +0xfffffffffffffff8 is outside image boundary!\n"},
        // Checking the bytes there.
        RuleCase{"ExpectHolds",
                 R"(address = 0x3010
expect = "0a 0B 0x0C"
write = "EE")",
                 "  [OK] Applied rule 'r' at +0x3010 (1 bytes)\n",
                 "",
                 0x3010,
                 {0xEE}},
        RuleCase{"ExpectDiffers", R"(address = 0x3010
expect = "0a 0b 0e"
write = "EE")",
                 "",
                 "  [SAFETY ABORT] Rule 'r' at +0x3010: expected [0a 0b 0e] but memory contains "
                 "[0A 0B 0C]!\n"},
        RuleCase{"ExpectCrossesTheEnd", R"(address = 0x3ffe
expect = "00 00 00"
write = "EE")",
                 "", "  [FAIL] Rule 'r': expected range overflows image!\n"},
        RuleCase{"ExpectBadToken", R"(address = 0x3010
expect = "0a 0g"
write = "EE")",
                 "", "  [FAIL] Rule 'r': invalid hex token '0g' in 'expect'!\n"},
        // The payload.
        RuleCase{"MissingWrite", "address = 0x3010", "",
                 "  [FAIL] Rule 'r': missing 'write' field!\n"},
        RuleCase{"EmptyWrite", "address = 0x3010\nwrite = \"\"", "",
                 "  [FAIL] Rule 'r': payload is empty or invalid!\n"},
        RuleCase{"WriteOfAnotherType", "address = 0x3010\nwrite = 5", "",
                 "  [FAIL] Rule 'r': payload is empty or invalid!\n"},
        RuleCase{"WriteCrossesTheEnd", "address = 0x3ffe\nwrite = \"01 02 03\"", "",
                 "  [FAIL] Rule 'r': write payload exceeds image boundary!\n"},
        RuleCase{"WriteEndsAtTheEnd",
                 "address = 0x3ffd\nwrite = \"01 02 03\"",
                 "  [OK] Applied rule 'r' at +0x3ffd (3 bytes)\n",
                 "",
                 0x3FFD,
                 {1, 2, 3}},
        RuleCase{"BadPatternToken", R"(pattern = "48 zz 05"
address = 0x3010
write = "01")",
                 "", "  [FAIL] Rule 'r': invalid hex token 'zz' in 'pattern'!\n"},
        RuleCase{"BadWriteToken", "address = 0x3010\nwrite = \"90 9G 90\"", "",
                 "  [FAIL] Rule 'r': invalid hex token '9G' in 'write'!\n"},
        RuleCase{"TypedValueNotAString", "address = 0x3010\nwrite = { u32 = 5 }", "",
                 "  [FAIL] Rule 'r': 'u32' value is not a string expression!\n"},
        RuleCase{"ExpressionFails", "address = 0x3010\nwrite = { u8 = \"1 +\" }", "",
                 "  [FAIL] Rule 'r': 'u8' expression '1 +': missing operand at position 3!\n"}),
    [](const auto& info) { return info.param.name; });

// Three rules share one file to show that each sees the image as the earlier ones left it, and
// that a failure neither undoes them nor adds to the count.
TEST(PatchRules, AreAppliedInOrderAndCountedWhenTheyWrite) {
    TestImage image;
    lay_out(image);
    // The first rule computes 0x3010 - 0x300F = 1 and stores it over the 0A from the layout. The
    // second finds its 0B untouched at 0x3011 and writes 02. The third expects 02 at 0x3010, where
    // the first rule has just put 01, so it aborts and 03 is never written.
    const Applied r = apply_rules(image, R"(
[param.target]
value = 0x3010

[[patch]]
write = { u8 = "{target} - 0x300F" }
offset = 0x3010

[[patch]]
name = "second"
address = 0x3011
expect = "0b"
write = "02"

[[patch]]
name = "checks what the first wrote"
address = 0x3010
expect = "02"
write = "03"
)");
    EXPECT_EQ(r.count, 2);
    // The first rule has no name and is reported as 'unnamed_rule'. The aborted third rule leaves
    // no line here; its message goes to the error stream alone.
    EXPECT_EQ(r.out, "[Patch Engine] Loading patch 'rules' (rules.toml)\n"
                     "  [OK] Applied rule 'unnamed_rule' at +0x3010 (1 bytes)\n"
                     "  [OK] Applied rule 'second' at +0x3011 (1 bytes)\n");
    // The 01 in the message proves that the check reads current memory: against the original image
    // it would have shown 0A.
    EXPECT_EQ(r.err, "  [SAFETY ABORT] Rule 'checks what the first wrote' at +0x3010: expected "
                     "[02] but memory contains [01]!\n");
    EXPECT_EQ(image.read(0x3010, 2), (std::vector<uint8_t>{0x01, 0x02}));
}

} // namespace
} // namespace ks::test
