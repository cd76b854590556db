/*
 * Replaces the addresses in a dump by numbered names, so that dumps of equal structure compare
 * equal across runs.
 */
#include "shader_ir/dump_normalizer.h"

#include <algorithm>
#include <map>

namespace Shader::IR::Testing {

namespace {
constexpr size_t ADDRESS_DIGITS = 16;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
} // namespace

std::string NormalizeAddresses(std::string_view dump) {
    std::map<std::string_view, size_t> names;
    std::string result;
    size_t pos = 0;
    while (pos < dump.size()) {
        // A run of exactly sixteen lower-case hex digits is an address.
        size_t end = pos;
        while (end < dump.size() && IsHexDigit(dump[end])) {
            ++end;
        }
        if (end - pos == ADDRESS_DIGITS) {
            // The size is taken before the insertion, so the first address gets 0; a repeated one
            // keeps its number.
            const auto [entry, inserted] = names.try_emplace(dump.substr(pos, end - pos), names.size());
            result += "@" + std::to_string(entry->second);
        } else {
            // At a non-hex character the run is empty, so one character is copied.
            result.append(dump.substr(pos, std::max(end - pos, size_t{1})));
        }
        pos = std::max(end, pos + 1);
    }
    return result;
}

} // namespace Shader::IR::Testing
