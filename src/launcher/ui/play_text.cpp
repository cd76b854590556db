/*
 * Builds the Play page's and the launch console's strings from values passed in, and turns raw
 * console lines into text that can be shown. The report functions only describe settings: nothing
 * here edits a game file or sets a variable, and no state is kept between calls. A console line
 * goes through AppendConsoleLine, which asks Utf8SequenceLength at each non-ASCII byte whether to
 * copy a sequence or escape one byte. AppendShownConsoleLine shortens a long line first and then
 * uses the same path.
 */
#include "launcher/ui/play_text.h"

namespace ks {
namespace {

// The length of the valid UTF-8 sequence at the start of `rest`, else 0.
size_t Utf8SequenceLength(std::string_view rest) {
    // Read as unsigned, since with a signed char 0xC3 would be negative and fail the range tests.
    // `rest` must not be empty: byte 0 is read before any size check.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned int lowest_second = 0x80, highest_second = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. An ASCII
    // lead ends at 0 too, so the caller handles bytes below 0x80 itself.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lowest_second = 0xA0;   // no overlong forms
        if (lead == 0xED) highest_second = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A smaller second byte would encode a value below U+10000, which fits in three bytes.
        if (lead == 0xF0) lowest_second = 0x90;
        if (lead == 0xF4) highest_second = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first so that byte(1) is never read past the end; a sequence cut off by
    // the end of the line counts as invalid.
    if (rest.size() < length || byte(1) < lowest_second || byte(1) > highest_second) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

void AppendEscapedByte(std::string* text, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // There is no closing NUL in this array, hence the explicit length in the append. For 0x1B the
    // nibbles are 1 and B, giving the four characters \x1B.
    const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    text->append(escaped, sizeof escaped);
}

}  // namespace

// The ids are matched again in PresetBadgeText; a card whose id has no branch there gets the badge
// "CUSTOM".
const PresetCardText kPresetCards[4] = {
    {"neo_60", "Neo 60 FPS", "1440p Native.\n60 FPS. Pro mode.",
     "Preset applied: Neo 60 FPS (PS4 Pro 1440p Native, Force60FPS=on, KS_NEO_MODE=1)."},
    {"1080p_60", "1080p 60 FPS", "1080p Native.\n60 FPS. Base mode.",
     "Preset applied: 1080p 60 FPS (Native 1080p, Force60FPS=on, Base PS4)."},
    {"1080p_30", "1080p 30 FPS", "1080p Native.\n30 FPS. Original.",
     "Preset applied: Original 1080p 30 FPS (PS4 Base experience)."},
    {"deck_720", "Deck 720p 30 FPS", "720p Window. 30 FPS.\nBlur & Bloom disabled.",
     "Preset applied: Steam Deck 720p 30 FPS (720p, 30 FPS, Blur=off, Bloom=off)."},
};

std::string PresetBadgeText(const std::string& matched_id) {
    if (matched_id == "neo_60") return "NEO 60 FPS";
    if (matched_id == "1080p_60") return "1080P 60 FPS";
    if (matched_id == "1080p_30") return "1080P 30 FPS";
    if (matched_id == "deck_720") return "DECK 720P";
    return "CUSTOM";
}

GameStateText DescribeGameState(const GameIntegrityInfo& info) {
    // The order of the tests is the priority. A present core wins over any recorded error, and a
    // core that cannot be read is reported before an eboot.bin that could be prepared.
    if (info.has_core) return {"[Ready: gamecore.so]", GameStateTone::Green};
    if (!info.eboot_error.empty()) return {"[eboot.bin cannot be read: " + info.eboot_error + "]", GameStateTone::Red};
    if (!info.has_eboot && !info.folder_error.empty())
        return {"[Game folder " + FolderProblem(info) + "]", GameStateTone::Red};
    if (!info.core_error.empty()) return {"[gamecore.so cannot be read: " + info.core_error + "]", GameStateTone::Red};
    if (info.has_eboot) return {"[Needs Preparation: eboot.bin detected]", GameStateTone::Orange};
    return {"[Game folder missing or empty]", GameStateTone::Red};
}

std::vector<std::string> FilePatchReportLines(const LauncherConfig& config) {
    const GraphicsConfig& g = config.graphics;
    std::vector<std::string> lines;
    if (g.force_60fps) lines.push_back("[pkg_settings.set] Appending: Game.Force60FPS = true");
    // Written for both values, unlike the other lines, which appear only when their setting asks
    // for them.
    lines.push_back(std::string("[pkg_settings.set] Render block: MotionBlurEnable = ") +
                    (g.motion_blur ? "true" : "false"));
    if (g.unlock_alloc_limits)
        lines.push_back("[pkg_settings.set] Allocation limits unlocked: XMemGpu=3072MB, "
                        "SystemMemorySize=8192MB, EnforceLimits=false");
    if (g.resolution_mode != "1080p" && g.resolution_mode != "1440p_neo")
        lines.push_back("[commandline.txt] Adding flag: -framebuffer " + g.resolution_mode);
    if (g.disable_bloom) lines.push_back("[commandline.txt] Adding flag: -no_bloom");
    if (g.cap_texture_streaming) lines.push_back("[commandline.txt] Adding flag: -disable_texture_streaming");
    return lines;
}

std::vector<std::string> EnvironmentReportLines(const LauncherConfig& config) {
    // The switch alone is not enough: with an empty custom command the normal report is still
    // built.
    if (config.manual_override.enabled && !config.manual_override.custom_command.empty())
        return {"[Manual Override] Custom command line active; launcher environment overrides bypassed."};
    std::vector<std::string> lines;
    if (config.graphics.resolution_mode == "1440p_neo")
        lines.push_back("[Environment] KS_NEO_MODE=1 (PS4 Pro / Neo)");
    // Widened so the product is computed in 64 bits; 8 GiB is reported as 8192.
    const long long gib = config.graphics.direct_memory_gb;
    lines.push_back("[Environment] KS_DMEM_MB=" + std::to_string(gib * 1024) + " (" + std::to_string(gib) +
                    " GiB Direct Memory)");
    if (config.experimental.occlude_all)
        lines.push_back("[Environment] KS_OCCLUDE_ALL=1 (Freeze occlusion counter / no flare wall-bleed)");
    if (config.experimental.red_zone)
        lines.push_back("[Environment] KS_RED_ZONE=1 (AOT Red Zone trampolines enabled for Intel 11th+ Gen)");
    if (config.experimental.sync_readbacks)
        lines.push_back("[Environment] KS_READBACK_LINEAR_ASYNC=0 (Synchronous linear readbacks enabled)");
    return lines;
}

void AppendConsoleLine(std::string* text, std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(line.substr(i));
            if (length == 0) AppendEscapedByte(text, c);
            else text->append(line.substr(i, length));
            // After an invalid byte only that byte is skipped, so valid text right behind it
            // survives: E2 41 becomes \xE2 followed by A.
            i += length == 0 ? 1 : length;
            continue;
        }
        // A line break inside a line (a message of several lines) stays one.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) AppendEscapedByte(text, c);
        else text->push_back(static_cast<char>(c));
        ++i;
    }
    text->push_back('\n');
}

void AppendShownConsoleLine(std::string* text, std::string_view line) {
    // The limit counts raw bytes before escaping, so 2048 control bytes still grow to 8192 shown
    // characters.
    if (line.size() <= kConsoleShownLineBytes) {
        AppendConsoleLine(text, line);
        return;
    }
    // line[cut] is the first byte left out; if it is a continuation byte, the cut splits a
    // character. With a three-byte character at 2046 to 2048, cut moves back from 2048 to 2046.
    // Three steps are enough for the longest sequence, and they keep a malformed run from pulling
    // the cut further back.
    size_t cut = kConsoleShownLineBytes;
    // Back to the start of a UTF-8 sequence, so a character is shown whole
    // or not at all.
    for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    AppendConsoleLine(text, line.substr(0, cut));
    text->pop_back();  // the line goes on with the note
    // Counted from the adjusted cut: a 3000-byte line cut at 2046 reports 954 more bytes.
    text->append(" ... [" + std::to_string(line.size() - cut) + " more bytes: Copy takes the whole line]\n");
}

}  // namespace ks
