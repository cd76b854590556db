#pragma once
// The small arithmetic of patch files: numbers, parentheses, unary + - ~ and
// the binary operators | ^ & << >> + - * / %, evaluated on doubles after the
// file's variables are substituted.

#include <cstdint>
#include <string>
#include <string_view>

#include "loader/patches/variables.h"

namespace ks::patch {

// Parentheses and unary operators deeper than this fail the expression.
inline constexpr int kMaxExpressionDepth = 256;

struct ExpressionResult {
    double value = 0;
    std::string error; // empty when the expression is sound
    bool ok() const { return error.empty(); }
};

// Substitutes the variables, then evaluates. Fails on a placeholder naming no
// variable, a missing operand, a literal that does not convert (exactly, for
// hexadecimal ones), characters after the expression, nesting deeper than
// kMaxExpressionDepth, integer operands outside [-2^63, 2^64) and text that
// grows beyond kMaxSubstitutedLength with its variables.
ExpressionResult EvaluateExpression(std::string_view text, const Variables& variables);

// `value` truncated toward zero, as the 64 bits of a two's-complement signed
// integer ([-2^63, 2^63)) or of an unsigned one ([2^63, 2^64)). False when it
// is not finite or lies outside [-2^63, 2^64).
bool ToIntegerBits(double value, uint64_t* bits);

} // namespace ks::patch
