/*
 * Builds the bytes a rule writes from its `write` record. Hex text has its variables substituted
 * and is parsed first; typed expressions are then evaluated one by one and appended behind it. Any
 * failure leaves an error text and no bytes.
 */
#include "loader/patches/payload.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "loader/patches/expression.h"
#include "loader/patches/hex_tokens.h"

namespace ks::patch {
namespace {

// Low byte first: 0x1234 in 2 bytes gives 34 12. Bits above `bytes` are dropped.
void append_little_endian(std::vector<uint8_t>& out, uint64_t bits, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// An expression as an error message quotes it: whole when short, else its
// start and its length, so one line stays one line.
std::string quoted_expression(const std::string& text) {
    // The margin of 20 avoids cutting a text only to add a note about as long as the part removed:
    // 80 characters are shown whole, 81 are cut to 60.
    constexpr size_t kShown = 60;
    if (text.size() <= kShown + 20) return "'" + text + "'";
    return "'" + text.substr(0, kShown) + "...' (" + std::to_string(text.size()) + " characters)";
}

// Appends one value of `width` computed from `expression`; returns the error.
std::string append_typed(std::vector<uint8_t>& out, TypedWidth width,
                         const TypedExpression& expression, const Variables& variables) {
    const std::string key = WidthKey(width);
    if (!expression.text) return "'" + key + "' value is not a string expression";
    const ExpressionResult result = EvaluateExpression(*expression.text, variables);
    if (!result.ok()) return "'" + key + "' expression " + quoted_expression(*expression.text) + ": " + result.error;
    const double value = result.value;
    uint64_t bits = 0;
    if (width == TypedWidth::F32) {
        // Must precede the cast, since converting a double beyond float's range is undefined; NaN
        // and infinities are refused as well.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            return "'" + key + "' value does not fit a 32-bit float";
        const float single = static_cast<float>(value);
        uint32_t raw;
        // Copies the representation instead of converting the number: 1.0 becomes 0x3F800000,
        // appended as 00 00 80 3F.
        std::memcpy(&raw, &single, 4);
        bits = raw;
    } else if (width == TypedWidth::F64) {
        if (!std::isfinite(value)) return "'" + key + "' value is not finite";
        std::memcpy(&bits, &value, 8);
    } else if (!ToIntegerBits(value, &bits)) {
        return "'" + key + "' value is outside the 64-bit range";
    }
    // Integers are narrowed here: -1 has all 64 bits set, so `u16` writes FF FF.
    append_little_endian(out, bits, WidthBytes(width));
    return {};
}

} // namespace

Payload BuildPayload(const RuleWrite& write, const Variables& variables) {
    Payload payload;
    // An absent `write`, or one that is neither string nor table, gives an empty payload without
    // an error.
    if (write.form != RuleWrite::Form::HexString && write.form != RuleWrite::Form::Table)
        return payload;
    if (write.hex) {
        std::string hex, bad_token;
        if (!SubstituteVariables(*write.hex, variables, &hex)) {
            payload.error = "'write' grows beyond " + std::to_string(kMaxSubstitutedLength) +
                            " bytes with its variables";
            return payload;
        }
        if (!ParseHexBytes(hex, &payload.bytes, &bad_token)) {
            payload.error = "invalid hex token '" + bad_token + "' in 'write'";
            payload.bytes.clear();
            return payload;
        }
    }
    if (write.typed) {
        for (const TypedExpression& expression : write.expressions) {
            payload.error = append_typed(payload.bytes, *write.typed, expression, variables);
            if (!payload.ok()) {
                // Also discards the hex bytes and the first half of a pair, so no partial payload
                // is returned.
                payload.bytes.clear();
                return payload;
            }
        }
    }
    return payload;
}

} // namespace ks::patch
