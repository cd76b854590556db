// Hex tokens of patterns and byte lists: whole hexadecimal numbers of at most
// 32 bits keep their low byte; anything else names the bad token.
#include <gtest/gtest.h>

#include "loader/patches/hex_tokens.h"

namespace ks::patch {
namespace {

// Checks the readers of hex text at two levels: ReadHexToken on single tokens, then ParseHexBytes
// and ParsePattern on whole lines. A token keeps its full 32-bit value at the first level and is
// cut to its low byte at the second. The two line readers differ in what a wildcard leaves behind,
// and both hand back the text of a token they reject.
struct TokenCase {
    const char* token;
    bool ok;
    uint32_t value;
};

class HexToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(HexToken, ReadsWholeNumbersOfAtMost32Bits) {
    uint32_t value = 0;
    EXPECT_EQ(ReadHexToken(GetParam().token, &value), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

// Size is judged by value, not by digit count: twelve digits with leading zeros pass, while
// 100000000 is 2^32 and fails. A minus sign wraps within 32 bits, so -1 gives FFFFFFFF, but a sign
// after the 0x prefix is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, HexToken,
    ::testing::Values(TokenCase{"48", true, 0x48}, TokenCase{"b8", true, 0xB8},
                      TokenCase{"0x7F", true, 0x7F}, TokenCase{"0XaB", true, 0xAB},
                      TokenCase{"1FF", true, 0x1FF}, TokenCase{"+10", true, 0x10},
                      TokenCase{"-1", true, 0xFFFFFFFF}, TokenCase{"FFFFFFFF", true, 0xFFFFFFFF},
                      TokenCase{"000000000048", true, 0x48}, TokenCase{"100000000", false, 0},
                      TokenCase{"zz", false, 0}, TokenCase{"4G", false, 0},
                      TokenCase{"0x", false, 0}, TokenCase{"-", false, 0},
                      TokenCase{"0x-1", false, 0}, TokenCase{"48,", false, 0},
                      TokenCase{"?", false, 0}));

TEST(HexBytes, TokensGiveTheirLowByteAndWildcardsAreSkipped) {
    std::vector<uint8_t> bytes;
    std::string bad;
    // Six tokens give four bytes: both wildcard spellings add nothing, and 1FF is cut to FF.
    ASSERT_TRUE(ParseHexBytes(" 48\tb8 ?? 1FF\n? 0x0c ", &bytes, &bad));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x48, 0xB8, 0xFF, 0x0C}));
}

TEST(HexBytes, ABadTokenIsNamedInsteadOfDropped) {
    std::vector<uint8_t> bytes;
    std::string bad;
    EXPECT_FALSE(ParseHexBytes("48 zz 90", &bytes, &bad));
    EXPECT_EQ(bad, "zz");
}

TEST(Pattern, WildcardsKeepTheirPlaceAndDoNotHaveToMatch) {
    BytePattern pattern;
    std::string bad;
    ASSERT_TRUE(ParsePattern("?? 8B ? 0x1FF", &pattern, &bad));
    // Unlike in a byte list, a wildcard takes a slot here, with 0 as filler. Both vectors keep one
    // entry per token, so an index means the same byte in each.
    EXPECT_EQ(pattern.bytes, (std::vector<uint8_t>{0, 0x8B, 0, 0xFF}));
    EXPECT_EQ(pattern.must_match, (std::vector<bool>{false, true, false, true}));
}

TEST(Pattern, AnOversizedTokenIsNamed) {
    BytePattern pattern;
    // The nine digits need 33 bits, one more than a token may have.
    std::string bad;
    EXPECT_FALSE(ParsePattern("48 123456789 05", &pattern, &bad));
    EXPECT_EQ(bad, "123456789");
}

} // namespace
} // namespace ks::patch
