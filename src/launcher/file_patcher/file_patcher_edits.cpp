// The edits themselves: pure functions from a text and the settings to the
// new text and its change sentences.
#include <regex>

#include "launcher/file_patcher/file_patcher.h"

namespace ks {

// This text already has the form dovo4_render looks for, so a missing file gets its motion blur
// line inside this block and not in a second one.
const char* const kDefaultPkgSettings = "Render {\n    WindowTitle = \"DOVO4\"\n}\n";
const char* const kDefaultCommandLine = "-archive asset_archive/toc\n-warn review\n-sku eu\n";

namespace {

// Compiled once; the patterns stand exactly as the game's files need them.
struct Patterns {
    // The first group holds the key and its spacing, which the replacement puts back unchanged;
    // only the word after it differs.
    std::regex force60{R"((Game\.Force60FPS\s*=\s*)(true|false))"};
    // The form an earlier run leaves behind, with the blur line directly before the title.
    // Matching it whole lets the next run rewrite that line.
    std::regex dovo4_mb{R"(Render\s*\{\s*MotionBlurEnable\s*=\s*(?:true|false)\s*WindowTitle\s*=\s*\"DOVO4\")"};
    std::regex dovo4_render{R"(Render\s*\{\s*WindowTitle\s*=\s*\"DOVO4\")"};
    std::regex generic_render{R"(Render\s*\{)"};
    // A block of another title: its opening, with the MotionBlurEnable line
    // an earlier run put right after it, so that line is rewritten instead
    // of a second one being added.
    std::regex generic_render_with_blur{
        R"(Render\s*\{(?:[ \t]*\r?\n[ \t]*MotionBlurEnable[ \t]*=[ \t]*(?:true|false))?)"};
    std::regex sysmem{R"((SystemMemorySize\s*=\s*)\d+(\s*MB))"};
    // The empty second group is there for ReplaceRegexFirst, which puts back two groups whatever
    // the pattern.
    std::regex enforce{R"((EnforceLimits\s*=\s*)(?:true|false)())"};
    std::regex xmemgpu{R"((\[Name\s*=\s*\"XMemGpu\"\s*\]\s*\.Size\s*=\s*)\d+(\s*MB))"};
};

// The patterns are built on the first call and only read afterwards, so all callers share one set.
const Patterns& GetPatterns() {
    static const Patterns patterns;
    return patterns;
}

// Adds `piece` on a line of its own at the end.
void AppendPiece(std::string& text, std::string_view piece) {
    // Without this break the piece would be glued to a last line that has no newline. An empty
    // text gets no blank first line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += piece;
}

// The first match becomes its first group, `value` and its second group.
void ReplaceRegexFirst(std::string& text, const std::regex& pattern, const std::string& value) {
    std::smatch m;
    if (!std::regex_search(text, m, pattern)) return;
    const size_t at = static_cast<size_t>(m.position(0));
    const size_t length = static_cast<size_t>(m.length(0));
    // The new string is built before `text` changes, as the groups in `m` point into it. Joining
    // strings also keeps digits away from a group number: in a replacement format, "$1" followed
    // by "8192" could be read as group 18.
    text.replace(at, length, m[1].str() + value + m[2].str());
}

// Tab to carriage return takes in the line breaks, so a run of blanks carries on across empty
// lines.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

struct ResolutionWords {
    const char* mode;
    const char* framebuffer;  // null: no words added
    const char* change;
};

// A mode without a row, such as "1080p", adds no words and keeps the standard change sentence.
constexpr ResolutionWords kResolutions[] = {
    {"900p", "900", "-framebuffer 900 (900p Native Resolution)"},
    {"720p", "720", "-framebuffer 720 (720p Native Resolution / Deck)"},
    {"480p", "480", "-framebuffer 480 (480p Native Resolution)"},
    {"240p", "240", "-framebuffer 240 (240p Retro Resolution)"},
    {"1440p_neo", nullptr, "Neo Pro Mode (1440p -> 2160p reprojection via GPU)"},
};

}  // namespace

std::string FilePatcher::RefusalReason(std::string_view text) {
    if (text.size() > kMaxFileBytes) return "larger than 1 MiB";
    size_t blanks = 0;
    size_t digits = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Any other character sets the count back to 0. A run of 1024 blanks passes, and the
        // 1025th is refused.
        blanks = IsBlank(c) ? blanks + 1 : 0;
        digits = IsDigit(c) ? digits + 1 : 0;
        if (blanks > kMaxRunBytes || digits > kMaxRunBytes)
            return "a run of more than 1024 blanks or digits";
    }
    return {};
}

// Has the same signature as RefusalReason, so PreviewFile can take either one as its rule.
std::string FilePatcher::CommandLineRefusalReason(std::string_view text) {
    return text.size() > kMaxFileBytes ? "larger than 1 MiB" : "";
}

std::string FilePatcher::ComputePatchedPkgSettings(const std::string& input, bool force_60fps,
                                                   bool motion_blur, bool unlock_alloc_limits,
                                                   std::vector<std::string>& out_changes) {
    // This must come before the first pattern runs, since it is what bounds the matching's
    // recursion. A refused text adds no change sentence.
    if (!RefusalReason(input).empty()) return input;
    const Patterns& re = GetPatterns();
    std::string text = input;

    // With 60 FPS off and no such key in the text, nothing is added; an existing key is set to
    // false wherever it occurs.
    const bool has_force60 = std::regex_search(text, re.force60);
    if (force_60fps) {
        if (has_force60)
            text = std::regex_replace(text, re.force60, "$1true");
        else
            AppendPiece(text, "Game.Force60FPS = true\n");
        out_changes.push_back("Game.Force60FPS = true (Unlocked 60 FPS)");
    } else if (has_force60) {
        text = std::regex_replace(text, re.force60, "$1false");
        out_changes.push_back("Game.Force60FPS = false (Capped 30 FPS)");
    }

    // The replacement texts hold no '$', so they stand as they are.
    const std::string value = motion_blur ? "true" : "false";
    // The block has no closing brace because the title patterns stop after the title: the
    // remaining lines and the brace stay as they were. Only the append below adds a brace.
    const std::string block =
        "Render {\n    MotionBlurEnable = " + value + "\n    WindowTitle = \"DOVO4\"";
    // Only the first form found is edited, from the most specific to the least. The default text
    // matches the second form on its first run and this one on the next. The bare opening comes
    // last because it would match the titled blocks too.
    if (std::regex_search(text, re.dovo4_mb))
        text = std::regex_replace(text, re.dovo4_mb, block);
    else if (std::regex_search(text, re.dovo4_render))
        text = std::regex_replace(text, re.dovo4_render, block);
    else if (std::regex_search(text, re.generic_render))
        text = std::regex_replace(text, re.generic_render_with_blur,
                                  "Render {\n    MotionBlurEnable = " + value);
    else
        AppendPiece(text, block + "\n}\n");
    out_changes.push_back("MotionBlurEnable = " + value +
                          (motion_blur ? " (Motion Blur Enabled)" : " (Motion Blur Disabled)"));

    const size_t orbis = text.find("?orbis");
    if (orbis != std::string::npos) {
        // The limits are edited only from the first "?orbis" on, so keys of the same name before
        // it keep their values.
        std::string tail = text.substr(orbis);
        // "SystemMemorySize = 4608 MB" becomes "SystemMemorySize = 8192 MB" when unlocked, with
        // its spacing kept.
        ReplaceRegexFirst(tail, re.sysmem, unlock_alloc_limits ? "8192" : "4608");
        ReplaceRegexFirst(tail, re.enforce, unlock_alloc_limits ? "false" : "true");
        ReplaceRegexFirst(tail, re.xmemgpu, unlock_alloc_limits ? "3072" : "1165");
        text.replace(orbis, std::string::npos, tail);
        out_changes.push_back(
            unlock_alloc_limits
                ? "Unlock Allocation Limits: SystemMemorySize = 8192 MB, EnforceLimits = false, XMemGpu = 3072 MB"
                : "Standard Allocation Limits: SystemMemorySize = 4608 MB, EnforceLimits = true, XMemGpu = 1165 MB");
    } else if (unlock_alloc_limits) {
        // The block is spelled so that the three limit patterns match it: a later run with the
        // unlock off finds it and sets 4608, true and 1165.
        AppendPiece(text,
                    "?orbis {\n"
                    "  SystemMemory {\n"
                    "    SystemMemorySize = 8192 MB\n"
                    "    EnforceLimits = false\n"
                    "    Limits {\n"
                    "      [Name=\"XMemGpu\"] .Size = 3072 MB\n"
                    "    }\n"
                    "  }\n"
                    "}\n");
        out_changes.push_back(
            "Unlock Allocation Limits: Added ?orbis block with 8192MB/3072MB/EnforceLimits=false");
    }
    return text;
}

// Takes out the words it manages and adds the wanted ones at the end, so a second run gives the
// same text. With mode 720p, "-framebuffer 900 -sku eu" becomes -sku, eu, -framebuffer and 720,
// each on its own line.
std::string FilePatcher::ComputePatchedCommandLine(const std::string& text, const std::string& res_mode,
                                                   bool disable_bloom, bool cap_texture_streaming,
                                                   std::vector<std::string>& out_changes) {
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !IsBlank(static_cast<unsigned char>(text[i]))) ++i;
        // Blanks at the end of the text leave `i` equal to `start`, and no empty word is stored.
        if (i > start) words.emplace_back(text, start, i - start);
    }

    std::vector<std::string> kept;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "-framebuffer") {
            // When "-framebuffer" is the last word, this steps past the end and the loop's test
            // stops there.
            ++i;  // its value goes with it
            continue;
        }
        // Dropped even when the setting is on, since it is added again below; that way it never
        // appears twice.
        if (words[i] == "-no_bloom" || words[i] == "-disable_texture_streaming") continue;
        kept.push_back(std::move(words[i]));
    }

    const char* change = "1080p Standard Framebuffer";
    for (const ResolutionWords& r : kResolutions) {
        if (res_mode != r.mode) continue;
        // 1440p_neo has no value to add, yet an earlier -framebuffer is already gone by now.
        if (r.framebuffer != nullptr) {
            kept.push_back("-framebuffer");
            kept.push_back(r.framebuffer);
        }
        change = r.change;
    }
    out_changes.push_back(change);
    if (disable_bloom) {
        kept.push_back("-no_bloom");
        out_changes.push_back("-no_bloom (Bloom Lighting Disabled)");
    }
    if (cap_texture_streaming) {
        kept.push_back("-disable_texture_streaming");
        out_changes.push_back("-disable_texture_streaming (Capped Texture Streaming)");
    }

    std::string result;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '\n';
        result += kept[i];
    }
    // The text ends in exactly one newline, and is just that newline when no word is left.
    return result + '\n';
}

}  // namespace ks
