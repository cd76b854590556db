#include "shader_ir/dump_normalizer.h"

#include <map>
#include <regex>

namespace Shader::IR::Testing {

std::string NormalizeAddresses(std::string_view dump) {
    static const std::regex address{"[0-9a-f]{16}"};
    std::map<std::string, size_t> names;
    std::string result;
    const std::string text{dump};
    auto last = text.cbegin();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), address);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        result.append(last, match[0].first);
        const auto [entry, inserted] = names.try_emplace(match.str(), names.size());
        result += "@" + std::to_string(entry->second);
        last = match[0].second;
    }
    result.append(last, text.cend());
    return result;
}

} // namespace Shader::IR::Testing
