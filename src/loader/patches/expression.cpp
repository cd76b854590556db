/*
 * Evaluates an arithmetic expression given as text to a double. Variables are first replaced in
 * the text, then a recursive descent parser computes the value while it reads, with one method per
 * precedence level. Values stay doubles between operators; bitwise operators, shifts and % convert
 * their operands to 64-bit integers and back. The first error is kept, makes the remaining
 * operator loops stop, and turns the result into 0.
 */
#include "loader/patches/expression.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace ks::patch {
namespace {

// Powers of two are exact as doubles, while the largest 64-bit integers are not, so the range
// tests use these as exclusive upper limits.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo53 = 9007199254740992.0;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Recursive descent, loosest binding first; every binary level is
// left-associative. The first error stops the evaluation.
class ExpressionEvaluator {
public:
    explicit ExpressionEvaluator(std::string_view text) : text_(text) {}

    ExpressionResult Evaluate() {
        ExpressionResult result;
        result.value = Or();
        SkipSpace();
        // Text left over after a full expression is an error: "1 2" gives "unexpected '2' at
        // position 2".
        if (error_.empty() && at_ < text_.size())
            Fail("unexpected '" + std::string(1, text_[at_]) + "'");
        result.error = error_;
        if (!result.ok()) result.value = 0;
        return result;
    }

private:
    using Level = double (ExpressionEvaluator::*)();
    using IntegerOp = int64_t (*)(int64_t, int64_t);

    // Keeps the first message, as later ones would only follow from it. The position counts from 0
    // in the text after substitution.
    void Fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at position " + std::to_string(at_);
    }
    void SkipSpace() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    bool Take(std::string_view op) {
        SkipSpace();
        // Refusing every operator after an error is what ends the callers' loops. There are no
        // doubled logical operators: in "1||2" the first "|" is taken and the second is reported
        // as a missing operand.
        if (!error_.empty() || text_.substr(at_, op.size()) != op) return false;
        at_ += op.size();
        return true;
    }
    // Drops the fraction, so 2.9 becomes 2. Values from 2^63 up to 2^64 keep their bit pattern and
    // come out negative. Out of range gives 0 with the error set.
    int64_t Integer(double value) {
        uint64_t bits = 0;
        if (!ToIntegerBits(value, &bits)) Fail("integer operand out of 64-bit range");
        return static_cast<int64_t>(bits);
    }
    // Shared loop of the three bitwise levels; `next` parses the tighter level. "6 & 3 | 8" first
    // gives 2 in And, then 10 in Or. A result beyond 2^53 may be rounded on its way back to
    // double.
    double Bitwise(Level next, std::string_view op, IntegerOp apply) {
        double value = (this->*next)();
        while (Take(op)) {
            const double right = (this->*next)();
            value = static_cast<double>(apply(Integer(value), Integer(right)));
        }
        return value;
    }

    double Or() {
        return Bitwise(&ExpressionEvaluator::Xor, "|", [](int64_t a, int64_t b) { return a | b; });
    }
    double Xor() {
        return Bitwise(&ExpressionEvaluator::And, "^", [](int64_t a, int64_t b) { return a ^ b; });
    }
    double And() {
        return Bitwise(&ExpressionEvaluator::Shift, "&",
                       [](int64_t a, int64_t b) { return a & b; });
    }
    double Shift() {
        double value = Additive();
        for (;;) {
            if (Take("<<")) {
                // The count is taken modulo 64, so 1 << 64 is 1. It is a whole sum: "1 << 2 + 1"
                // is 8. Shifting as unsigned keeps a bit moved into or past the sign defined.
                const int64_t a = Integer(value), count = Integer(Additive()) & 63;
                value =
                    static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(a) << count));
            } else if (Take(">>")) {
                // Operands of 2^63 and above are negative here, so ones come in from the left:
                // 0x8000000000000000 >> 63 is -1.
                const int64_t a = Integer(value), count = Integer(Additive()) & 63;
                value = static_cast<double>(a >> count); // arithmetic
            } else {
                return value;
            }
        }
    }
    // The loop makes subtraction group from the left: "10 - 4 - 3" is 3.
    double Additive() {
        double value = Multiplicative();
        for (;;) {
            if (Take("+"))
                value += Multiplicative();
            else if (Take("-"))
                value -= Multiplicative();
            else
                return value;
        }
    }
    double Multiplicative() {
        double value = Primary();
        for (;;) {
            if (Take("*")) {
                value *= Primary();
            } else if (Take("/")) {
                const double divisor = Primary();
                // Division by zero, or by anything within 1e-9 of it, gives 0 instead of infinity
                // or an error.
                value = std::fabs(divisor) > 1e-9 ? value / divisor : 0;
            } else if (Take("%")) {
                // Both sides lose their fraction and the result takes the sign of the left one:
                // 7.9 % 4 is 3, -7 % 4 is -3. A zero divisor gives 0.
                const int64_t a = Integer(value), b = Integer(Primary());
                // x % -1 is 0, and INT64_MIN % -1 would trap.
                value = b == 0 || b == -1 ? 0 : static_cast<double>(a % b);
            } else {
                return value;
            }
        }
    }

    double Primary() {
        SkipSpace();
        if (!error_.empty()) return 0;
        if (at_ >= text_.size()) {
            Fail("missing operand");
            return 0;
        }
        const char c = text_[at_];
        if (c == '(' || c == '+' || c == '-' || c == '~') {
            // Each open parenthesis and each prefix sign counts as one level, which bounds the
            // recursion. The early return leaves the depth raised, which does no harm because the
            // error ends the evaluation.
            if (++depth_ > kMaxExpressionDepth) {
                Fail("expression nested too deeply");
                return 0;
            }
            ++at_;
            double value = 0;
            if (c == '(') {
                value = Or();
                Take(")"); // a missing ")" is accepted
            } else if (c == '+') {
                value = Primary();
            } else if (c == '-') {
                value = -Primary();
            } else {
                value = static_cast<double>(~Integer(Primary()));
            }
            --depth_;
            return value;
        }
        if (c == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X'))
            return HexLiteral();
        // Letters a to f come here too, so hex digits without "0x" are reported as a bad literal:
        // "ab" fails on 'a'.
        if (is_hex_digit(c) || c == '.') return DecimalLiteral();
        if (c == '{') {
            // Substitution has already run, so a brace still here has no value. The message shows
            // the name up to its closing brace, or just "{" when there is none.
            const size_t close = text_.find('}', at_);
            Fail("unknown variable '" +
                 std::string(
                     text_.substr(at_, close == std::string_view::npos ? 1 : close - at_ + 1)) +
                 "'");
            return 0;
        }
        Fail("missing operand before '" + std::string(1, c) + "'");
        return 0;
    }

    double HexLiteral() {
        const size_t start = at_;
        at_ += 2;
        const size_t digits = at_;
        while (at_ < text_.size() && is_hex_digit(text_[at_])) ++at_;
        uint64_t value = 0;
        // from_chars takes no "0x" in base 16, so it starts behind the prefix. It reports values
        // over 64 bits as an error. An f at the end is a digit here: 0x1f is 31.
        const auto [end, ec] =
            std::from_chars(text_.data() + digits, text_.data() + at_, value, 16);
        const std::string literal(text_.substr(start, at_ - start));
        if (digits == at_ || ec != std::errc() || end != text_.data() + at_) {
            Fail("literal '" + literal + "' does not convert");
            return 0;
        }
        // Above 2^53 a double holds only some integers: refuse to round.
        if (value > static_cast<uint64_t>(kTwoTo53) &&
            (value >> std::countr_zero(value)) >= static_cast<uint64_t>(kTwoTo53)) {
            // Without its trailing zero bits the value must be below 2^53. 0x20000000000001 is
            // refused; 0x20000000000002 shifts down to 2^52 + 1 and passes.
            Fail("literal '" + literal + "' is not exactly representable");
            return 0;
        }
        return static_cast<double>(value);
    }

    // Runs over '.', digits and 'f'/'F', ending after the first 'f'/'F'; the
    // text before that suffix is a decimal number without exponent.
    double DecimalLiteral() {
        const size_t start = at_;
        // "1.5f" is read whole and gives 1.5. "2ff" stops after the first f, and the second is
        // then unexpected.
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == 'f' || c == 'F') {
                ++at_;
                break;
            }
            if (c != '.' && !is_digit(c)) break;
            ++at_;
        }
        std::string_view number = text_.substr(start, at_ - start);
        if (!number.empty() && (number.back() == 'f' || number.back() == 'F'))
            number.remove_suffix(1);
        double value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                               std::chars_format::fixed);
        // Requiring the conversion to reach the end catches a second point: in "1.2.3" it stops
        // after "1.2", and the whole literal is reported.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size()) {
            const size_t shown = at_ > start ? at_ - start : 1;
            Fail("literal '" + std::string(text_.substr(start, shown)) + "' does not convert");
            return 0;
        }
        return value;
    }

    std::string_view text_;
    size_t at_ = 0;
    int depth_ = 0;
    std::string error_;
};

} // namespace

// Truncates toward zero and yields the 64-bit pattern: -1 gives all ones, 2^63 gives the top bit
// alone. NaN, infinities, values below -2^63 and values from 2^64 up return false and leave `bits`
// untouched.
bool ToIntegerBits(double value, uint64_t* bits) {
    if (!std::isfinite(value)) return false;
    const double whole = std::trunc(value);
    if (whole >= -kTwoTo63 && whole < kTwoTo63) {
        *bits = static_cast<uint64_t>(static_cast<int64_t>(whole));
        return true;
    }
    // The upper half does not fit int64_t, so it is converted as unsigned directly.
    if (whole >= kTwoTo63 && whole < kTwoTo64) {
        *bits = static_cast<uint64_t>(whole);
        return true;
    }
    return false;
}

ExpressionResult EvaluateExpression(std::string_view text, const Variables& variables) {
    std::string substituted;
    // Text that grows too long is refused before any parsing.
    if (!SubstituteVariables(text, variables, &substituted)) {
        ExpressionResult result;
        result.error = "text grows beyond " + std::to_string(kMaxSubstitutedLength) +
                       " bytes with its variables";
        return result;
    }
    // The evaluator only views `substituted`, which outlives it here; the result carries its own
    // copy of the error text.
    return ExpressionEvaluator(substituted).Evaluate();
}

} // namespace ks::patch
