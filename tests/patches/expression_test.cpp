// The arithmetic of patch files: operators, precedence, literals, and the
// faults that must fail a rule instead of yielding a number.
#include <gtest/gtest.h>

#include <string>

#include "loader/patches/expression.h"

namespace ks::patch {
namespace {

// Runs tables of texts through EvaluateExpression and of doubles through ToIntegerBits, checking
// both the results and the exact fault texts. A table row pairs one input with its outcome, and
// the TEST_P body that reads it through GetParam() runs once for that row. Nesting depth has its
// own test, because its inputs are built from kMaxExpressionDepth instead of being written out.
struct ValueCase {
    const char* text;
    double value;
};

class ExpressionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ExpressionValue, Evaluates) {
    // Variables hold text, not numbers. The row "0x{two}" gives 2 because the name is replaced
    // inside the literal, which then reads as 0x2.
    const Variables variables = {{"two", "2"}, {"half", "0.5"}, {"neg", "-3"}};
    const ExpressionResult r = EvaluateExpression(GetParam().text, variables);
    ASSERT_TRUE(r.ok()) << r.error;
    // The comparison has no tolerance, so an expected value must be exactly representable as a
    // double, as 0.25 and 3.5 are.
    EXPECT_EQ(r.value, GetParam().value);
}

// Shift counts keep their low six bits: 65 acts as 1, so 1 << 65 is 2, and -1 acts as 63.
// Precedence rows give another result if two levels are swapped: "6 ^ 3 & 5" is 6 ^ 1 = 7, but
// grouped from the left it would be 5. Likewise "100 % 7 % 3" is 2 % 3 = 2, where right
// associativity would give 0. "(2 + 3" shows that a missing closing parenthesis is accepted at the
// end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionValue,
    ::testing::Values(
        // Literals.
        ValueCase{"42", 42}, ValueCase{"1.5", 1.5}, ValueCase{"1.5f", 1.5}, ValueCase{".25", 0.25},
        ValueCase{"3F", 3}, ValueCase{"0x10", 16}, ValueCase{"0XfF", 255},
        ValueCase{"0x20000000000000", 9007199254740992.0},
        ValueCase{"0xFFFFFFFFFFFFF800", 18446744073709549568.0},
        // Each operator.
        ValueCase{"7 + 2", 9}, ValueCase{"7 - 2", 5}, ValueCase{"7 * 2", 14},
        ValueCase{"7 / 2", 3.5}, ValueCase{"7 % 3", 1}, ValueCase{"-7 % 3", -1},
        ValueCase{"7 % -3", 1}, ValueCase{"7.9 % 3.9", 1}, ValueCase{"6 | 9", 15},
        ValueCase{"6 ^ 3", 5}, ValueCase{"6 & 3", 2}, ValueCase{"1 << 4", 16},
        ValueCase{"-16 >> 2", -4}, ValueCase{"~0", -1}, ValueCase{"-(3)", -3}, ValueCase{"+3", 3},
        ValueCase{"--3", 3}, ValueCase{"~~5", 5},
        // Division by (almost) zero, modulo by zero and by -1, shift counts.
        ValueCase{"7 / 0", 0}, ValueCase{"7 / 0.0000000001", 0}, ValueCase{"7 % 0", 0},
        ValueCase{"7 % 0.5", 0}, ValueCase{"-0x8000000000000000 % -1", 0}, ValueCase{"1 << 65", 2},
        ValueCase{"1 << -1", -9223372036854775808.0}, ValueCase{"0x8000000000000000 >> 63", -1},
        // Precedence, loosest first: | ^ & shifts additive multiplicative.
        ValueCase{"1 | 2 ^ 3", 1}, ValueCase{"6 ^ 3 & 5", 7}, ValueCase{"1 & 3 << 1", 0},
        ValueCase{"1 << 2 + 1", 8}, ValueCase{"2 + 3 * 4", 14}, ValueCase{"-2 * 3", -6},
        ValueCase{"(2 + 3) * 4", 20}, ValueCase{"(2 + 3", 5},
        // Left associativity.
        ValueCase{"10 - 4 - 3", 3}, ValueCase{"64 / 4 / 2", 8}, ValueCase{"256 >> 2 >> 1", 32},
        ValueCase{"100 % 7 % 3", 2},
        // Integer truncation toward zero in bitwise operators.
        ValueCase{"2.9 | 0", 2}, ValueCase{"-2.9 | 0", -2},
        // White space of every kind, and variables.
        ValueCase{" \t1\n+\v2\f*\r3 ", 7}, ValueCase{"{two} * {half}", 1},
        ValueCase{"{neg} * {neg}", 9}, ValueCase{"0x{two}", 2}));

struct ErrorCase {
    const char* text;
    const char* error;
};

class ExpressionError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExpressionError, FailsWithItsReason) {
    const Variables variables = {{"two", "2"}};
    const ExpressionResult r = EvaluateExpression(GetParam().text, variables);
    EXPECT_EQ(r.error, GetParam().error);
    // A failed expression must also leave the value at zero, so no partial result such as the 1 of
    // "1 2" comes out with the error.
    EXPECT_EQ(r.value, 0);
}

// Positions count characters from 0. A missing operand is reported where it was expected, so "1 +"
// gives 3, while a literal that is read but rejected gives the place after it, as 5 for "1.2.3".
// 0xFFFFFFFFFFFFFFFF fits 64 bits but not the 53-bit precision of a double, hence its separate
// message. In the last row the product is 2^64, which only becomes a fault when | needs integer
// bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionError,
    ::testing::Values(
        ErrorCase{"{missing} + 1", "unknown variable '{missing}' at position 0"},
        ErrorCase{"1 + {two", "unknown variable '{' at position 4"},
        ErrorCase{"", "missing operand at position 0"},
        ErrorCase{"1 +", "missing operand at position 3"},
        ErrorCase{"* 2", "missing operand before '*' at position 0"},
        ErrorCase{"1 2", "unexpected '2' at position 2"},
        ErrorCase{"4 < 2", "unexpected '<' at position 2"},
        ErrorCase{"(1))", "unexpected ')' at position 3"},
        ErrorCase{"abc", "literal 'a' does not convert at position 0"},
        ErrorCase{"f", "literal 'f' does not convert at position 1"},
        ErrorCase{"1.2.3", "literal '1.2.3' does not convert at position 5"},
        ErrorCase{".", "literal '.' does not convert at position 1"},
        ErrorCase{"0x", "literal '0x' does not convert at position 2"},
        ErrorCase{"0x1FFFFFFFFFFFFFFFF",
                  "literal '0x1FFFFFFFFFFFFFFFF' does not convert at position 19"},
        ErrorCase{"0xFFFFFFFFFFFFFFFF",
                  "literal '0xFFFFFFFFFFFFFFFF' is not exactly representable at position 18"},
        ErrorCase{"0x10000000000000000 | 0",
                  "literal '0x10000000000000000' does not convert at position 19"},
        ErrorCase{"0x8000000000000000 * 2 | 0",
                  "integer operand out of 64-bit range at position 26"}));

TEST(ExpressionDepth, NestingBeyondTheLimitFailsInsteadOfExhaustingTheStack) {
    // No closing parentheses are needed, since the end of the text closes open ones. This is the
    // deepest input that must still succeed.
    const std::string at_limit = std::string(kMaxExpressionDepth, '(') + "1";
    EXPECT_TRUE(EvaluateExpression(at_limit, {}).ok());
    for (const char open : {'(', '-', '~', '+'}) {
        // Signs and ~ nest just like parentheses, so each opener must hit the same limit. The
        // reported position is the index of the first opener beyond it.
        const std::string deep = std::string(100000, open) + "1";
        EXPECT_EQ(EvaluateExpression(deep, {}).error,
                  "expression nested too deeply at position " + std::to_string(kMaxExpressionDepth))
            << open;
    }
}

struct BitsCase {
    double value;
    bool ok;
    uint64_t bits;
};

class IntegerBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(IntegerBits, TruncateTowardZeroWithinSixtyFourBits) {
    uint64_t bits = 0;
    EXPECT_EQ(ToIntegerBits(GetParam().value, &bits), GetParam().ok);
    // On failure only the return value is checked; the content of bits is left open.
    if (GetParam().ok) {
        EXPECT_EQ(bits, GetParam().bits);
    }
}

// The accepted range joins the signed and the unsigned one, from -2^63 up to just below 2^64. That
// is why -2^63 and 2^63 both give the single top bit. The two finite failures are the nearest
// doubles outside: 2^64 itself and -2^63 - 2048.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerBits,
    ::testing::Values(BitsCase{-1.9, true, ~uint64_t{0}}, BitsCase{2.9, true, 2},
                      BitsCase{-9223372036854775808.0, true, uint64_t{1} << 63},
                      BitsCase{9223372036854775808.0, true, uint64_t{1} << 63},
                      BitsCase{18446744073709549568.0, true, 0xFFFFFFFFFFFFF800},
                      BitsCase{18446744073709551616.0, false, 0},
                      BitsCase{-9223372036854777856.0, false, 0},
                      BitsCase{std::numeric_limits<double>::infinity(), false, 0},
                      BitsCase{std::numeric_limits<double>::quiet_NaN(), false, 0}));

} // namespace
} // namespace ks::patch
