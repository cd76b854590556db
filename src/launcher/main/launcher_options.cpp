/*
 * Looks upward from the executable for the app folder, and turns the command line into a
 * LauncherOptions in one pass from left to right. The number readers return nullopt for text they
 * cannot use, so an option's field is written only after its value has been checked. Rejected
 * numbers go to the caller's stream and parsing carries on, so a bad argument does not stop the
 * launcher. No state is kept between calls.
 */
#include "launcher/main/launcher_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <optional>

#include "launcher/config/path_state.h"

namespace ks {
namespace {

// The window size limits a value must keep to; SDL refuses larger windows.
constexpr long kMinWindowSide = 1;
// The message in read_side spells these limits out as text, so the two have to change together.
constexpr long kMaxWindowSide = 16384;
// The UI scales the window can be drawn at: at 4 its smallest size is
// already 4096 by 2400; far beyond, fonts and windows exceed what the
// renderer and the X server take.
constexpr float kMinForcedScale = 0.5f;
// The "--scale" message in ParseLauncherOptions repeats these limits as text as well.
constexpr float kMaxForcedScale = 4.0f;

// Any kind of entry counts, a link to nothing too; so does one that cannot
// be looked at (a share's mount point that is away): the folder is still the
// one that holds the settings.
bool HasEntry(const std::filesystem::path& folder, const char* name) {
    return !QueryEntry(folder / name).Absent();
}

bool Qualifies(const std::filesystem::path& folder) {
    return HasEntry(folder, "game") || HasEntry(folder, "patches");
}

// The leading number of `value`, as strtol/strtof read it.
std::optional<long> LeadingInteger(const std::string& value) {
    // strtol sets errno only on failure, so an ERANGE left by an earlier call would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // No digits leaves end at the start. Text after the number is accepted: "1280px" gives 1280
    // and "px" gives nullopt.
    if (end == value.c_str() || errno == ERANGE) return std::nullopt;
    return n;
}

std::optional<float> LeadingFloat(const std::string& value) {
    errno = 0;
    char* end = nullptr;
    const float f = std::strtof(value.c_str(), &end);
    // strtof reads "inf" and "nan" without an error. A NaN fails every comparison, so it would
    // slip through the range test for "--scale" if it were not stopped here.
    if (end == value.c_str() || errno == ERANGE || !std::isfinite(f)) return std::nullopt;
    return f;
}

struct TabName {
    std::string_view name;
    LauncherTab tab;
};

// Names are matched exactly, case included. LauncherTab::Play has no entry, so it is reached only
// as the default.
constexpr TabName kTabNames[] = {
    {"1", LauncherTab::Settings},   {"settings", LauncherTab::Settings},
    {"2", LauncherTab::Patches},    {"patch", LauncherTab::Patches},
    {"patches", LauncherTab::Patches}, {"3", LauncherTab::Controls},
    {"controls", LauncherTab::Controls}, {"4", LauncherTab::Trophies},
    {"trophies", LauncherTab::Trophies}, {"trophy", LauncherTab::Trophies},
    {"5", LauncherTab::ManualEdit}, {"manual", LauncherTab::ManualEdit},
    {"6", LauncherTab::GameSetup},  {"setup", LauncherTab::GameSetup},
};

}  // namespace

std::filesystem::path FindAppFolder(const std::filesystem::path& executable,
                                    const std::filesystem::path& working_dir) {
    if (executable.empty()) return working_dir;
    std::error_code ec;
    // A bare relative name such as "launcher" has an empty parent path; making it absolute first
    // gives the steps below real folders to climb.
    std::filesystem::path absolute = std::filesystem::absolute(executable, ec);
    if (ec) return working_dir;
    const std::filesystem::path exe_dir = absolute.parent_path();
    if (Qualifies(exe_dir)) return exe_dir;
    const std::filesystem::path parent = exe_dir.parent_path();
    if (Qualifies(parent)) return parent;
    // For /opt/ks/build/bin/launcher the folders tried are /opt/ks/build/bin, /opt/ks/build and
    // then /opt/ks. The parent of the root is the root itself, so climbing from a shallow folder
    // does no harm.
    const std::filesystem::path grandparent = parent.parent_path();
    if (HasEntry(grandparent, "game")) return grandparent;
    return working_dir;
}

// Writes `tab` only on a match, which lets ParseLauncherOptions ignore the result: an unknown name
// leaves the tab as it was.
bool ParseTabName(std::string_view value, LauncherTab* tab) {
    for (const TabName& t : kTabNames) {
        if (t.name == value) {
            *tab = t.tab;
            return true;
        }
    }
    return false;
}

LauncherOptions ParseLauncherOptions(const std::vector<std::string_view>& args,
                                     std::ostream& errors) {
    LauncherOptions o;
    auto report = [&](std::string_view option, const std::string& value, const char* why) {
        errors << "[Launcher] Ignoring " << option << " \"" << value << "\": " << why
               << "; keeping the default.\n";
    };
    auto read_side = [&](std::string_view option, const std::string& value, int* out) {
        const std::optional<long> n = LeadingInteger(value);
        if (!n) return report(option, value, "not a number");
        // The range is tested on the long, before the cast to int could change the value: 16384 is
        // stored, 16385 is reported.
        if (*n < kMinWindowSide || *n > kMaxWindowSide)
            return report(option, value, "outside 1 to 16384");
        *out = static_cast<int>(*n);
    };
    auto read_float = [&](std::string_view option, const std::string& value, float* out) {
        const std::optional<float> f = LeadingFloat(value);
        if (!f) return report(option, value, "not a finite number");
        *out = *f;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--playnow") {
            o.play_now = true;
            continue;
        }
        const bool takes_value = arg == "--dump-screenshot" || arg == "--scroll" ||
                                 arg == "--tab" || arg == "--scale" || arg == "--width" ||
                                 arg == "--height";
        // The bounds test comes before the `++i` below, so an option standing last never reads
        // past the end.
        if (!takes_value || i + 1 >= args.size()) continue;
        // The value is consumed whatever it looks like: in "--scroll --playnow" the second word is
        // the scroll value and does not set play_now. The copy also gives strtol and strtof the
        // terminating null that a string_view does not promise.
        const std::string value(args[++i]);
        if (arg == "--dump-screenshot") {
            o.dump_screenshot_path = value;
        } else if (arg == "--scroll") {
            read_float(arg, value, &o.initial_scroll);
        } else if (arg == "--tab") {
            ParseTabName(value, &o.initial_tab);
        } else if (arg == "--scale") {
            // Starting at 0 matters: when read_float rejects the text it has already reported it,
            // and the 0 left here is stored as no forced scale without a second message. "0.3" is
            // reported by the range test, while "-1" passes and is stored.
            float scale = 0.0f;
            read_float(arg, value, &scale);
            // 0 or below means no forced scale, as documented.
            if (scale > 0.0f && (scale < kMinForcedScale || scale > kMaxForcedScale))
                report(arg, value, "outside 0.5 to 4");
            else
                o.forced_scale = scale;
        } else if (arg == "--width") {
            read_side(arg, value, &o.window_width);
            // Set even when the value was rejected. The other side keeps its own value, so
            // "--width 1600" alone gives 1600 by 800.
            o.explicit_size = true;
        } else {
            read_side(arg, value, &o.window_height);
            o.explicit_size = true;
        }
    }
    return o;
}

}  // namespace ks
