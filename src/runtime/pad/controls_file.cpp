// The bindings' loading: defaults, environment switches and the controls
// file that the launcher writes.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/env_setting.h"
#include "platform/file_read_rule.h"
#include "runtime/pad/pad_bindings.h"

namespace dovo4::runtime::pad {
namespace {

// Lines longer than this are skipped whole.
constexpr size_t kLongestLine = 511;

struct MouseKeyName {
    const char* name;
    int32_t code;
};
constexpr MouseKeyName kMouseKeys[] = {
    {"Mouse Left", kMouseLeft},   {"Mouse Middle", kMouseMiddle}, {"Mouse Right", kMouseRight},
    {"Mouse X1", kMouseX1},       {"Mouse X2", kMouseX2},         {"Wheel Up", kWheelUp},
    {"Wheel Down", kWheelDown},
};

bool in_range(float value, float low, float high) { return value >= low && value <= high; }

int32_t key_code(const std::string& item) {
    for (const MouseKeyName& key : kMouseKeys)
        if (strcasecmp(item.c_str(), key.name) == 0) return key.code;
    const SDL_Scancode scancode = SDL_GetScancodeFromName(item.c_str());
    return scancode >= 1 ? static_cast<int32_t>(scancode) : -1;
}

int32_t gamepad_code(const std::string& item) {
    if (strcasecmp(item.c_str(), "lefttrigger") == 0) return kLeftTrigger;
    if (strcasecmp(item.c_str(), "righttrigger") == 0) return kRightTrigger;
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(item.c_str());
    return button == SDL_GAMEPAD_BUTTON_INVALID ? -1 : static_cast<int32_t>(button);
}

int find_input(std::string_view name, int limit) {
    for (int i = 0; i < limit; ++i)
        if (name == kInputNames[i]) return i;
    return -1;
}

// "key.<input>=<list>" or "pad.<input>=<list>".
void read_binding_line(std::string_view line, Bindings& bindings) {
    const bool keys = line.starts_with("key.");
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string head(line.substr(0, equals));
    const int input = find_input(line.substr(4, equals - 4), keys ? kInputCount : kPadBindableInputs);
    if (input < 0) {
        std::printf("Runtime: controls: unknown input %s\n", head.c_str());
        return;
    }
    Binding& binding = bindings.inputs[input];
    int32_t& count = keys ? binding.key_count : binding.pad_count;
    int32_t* codes = keys ? binding.keys : binding.pads;
    count = 0;
    std::string_view list = line.substr(equals + 1);
    while (!list.empty()) {
        const size_t end = list.find_first_of(",\r\n");
        std::string_view item = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.empty()) continue;
        const std::string text(item);
        const int32_t code = keys ? key_code(text) : gamepad_code(text);
        if (code < 0) {
            std::printf(keys ? "Runtime: controls: unknown key \"%s\" for %s\n"
                             : "Runtime: controls: unknown gamepad button \"%s\" for %s\n",
                        text.c_str(), kInputNames[input]);
            continue;
        }
        if (count < kMaxBindings) codes[count++] = code;
    }
}

void read_line(std::string_view line, Bindings& bindings, bool keep_sensitivity) {
    MouseSettings& mouse = bindings.mouse;
    auto value_of = [&](std::string_view key) -> const char* {
        return line.starts_with(key) ? line.data() + key.size() : nullptr;
    };
    int32_t number = 0;
    if (const char* text = value_of("mouse_look=")) {
        if (parse_int(text, number)) mouse.look = number != 0;
    } else if (const char* text = value_of("mouse_invert_y=")) {
        if (parse_int(text, number)) mouse.invert_y = number != 0;
    } else if (const char* text = value_of("mouse_sensitivity=")) {
        const float value = parse_float_invariant(text);
        if (!keep_sensitivity && in_range(value, 0.05f, 20.0f)) mouse.sensitivity = value;
    } else if (const char* text = value_of("mouse_tau=")) {
        const float value = parse_float_invariant(text);
        if (in_range(value, 0.5f, 100.0f)) mouse.tau_ms = value;
    } else if (line.starts_with("key.") || line.starts_with("pad.")) {
        read_binding_line(line, bindings);
    }
}

// The environment's mouse switches; true when it set a valid sensitivity.
bool read_environment(MouseSettings& mouse) {
    int32_t number = 0;
    if (parse_int(ks::env_setting_nonempty("KS_MOUSE_LOOK"), number)) mouse.look = number != 0;
    if (parse_int(ks::env_setting_nonempty("KS_MOUSE_INVERT_Y"), number)) mouse.invert_y = number != 0;
    bool sensitivity_set = false;
    if (const char* text = ks::env_setting_nonempty("KS_MOUSE_SENSITIVITY"); text && *text) {
        const float value = parse_float_invariant(text);
        if (in_range(value, 0.05f, 20.0f)) {
            mouse.sensitivity = value;
            sensitivity_set = true;
        }
    }
    if (const char* text = std::getenv("KS_MOUSE_TAU"); text && *text) {
        const float value = parse_float_invariant(text);
        if (in_range(value, 0.5f, 100.0f)) mouse.tau_ms = value;
    }
    return sensitivity_set;
}

// The most bytes a controls file may hold: far above any real one (the
// launcher writes a few KiB), far below what could not be held in memory.
constexpr size_t kControlsFileLimit = size_t{4} << 20;

// A controls file that was named, or is there, but could not be read.
struct UnreadFile {
    std::string path;
    std::string why;  // "": every file tried could be read, or was not there
};

// The named controls file, else the first of the usual ones that reads; a
// named one that does not read, or a usual one that is there (or a link to
// nothing) but does not,
// goes to `unread`: the user's controls are not the ones in force then.
// Read by the host layer's rule for the user's files: without waiting for a
// writer, only a regular file, and only up to the limit.
std::optional<std::string> read_controls_text(std::string& path, UnreadFile& unread) {
    const char* named = std::getenv("KS_CONFIG");
    if (named == nullptr || *named == '\0') named = std::getenv("DH_CONFIG");
    if (named != nullptr) {
        path = named;
        ks::platform::FileRead read = ks::platform::ReadWholeFile(named, kControlsFileLimit);
        if (read.Read()) return std::move(read.bytes);
        unread = {named, read.Why()};
        return std::nullopt;
    }
    for (const char* candidate : {"kestrane.ini", "dhport.ini"}) {
        ks::platform::FileRead read = ks::platform::ReadWholeFile(candidate, kControlsFileLimit);
        if (read.Read()) {
            path = candidate;
            return std::move(read.bytes);
        }
        if (!unread.why.empty()) continue;
        // A link the user made that leads nowhere is said, as a file that
        // does not read is; only a name with nothing at all is passed over.
        const std::string why = read.Missing() ? ks::platform::LinkToNothingWords(candidate) : read.Why();
        if (!why.empty()) unread = {candidate, why};
    }
    return std::nullopt;
}

void warn_unread(const UnreadFile& unread) {
    std::printf("Runtime: WARNING - cannot read the controls file %s (%s); its controls are not used\n",
                unread.path.c_str(), unread.why.c_str());
}

// The lines of the file's text, as fgets gives them.
void read_text(std::string& text, Bindings& bindings, bool keep_sensitivity) {
    if (text.empty()) return;
    std::FILE* file = ::fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) return;
    char buffer[kLongestLine + 2];
    bool skipping = false; // inside a line too long to keep
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const size_t length = std::strlen(buffer);
        const bool complete = length > 0 && buffer[length - 1] == '\n';
        if (skipping) {
            skipping = !complete;
            continue;
        }
        const size_t text_length = complete ? length - 1 : length;
        if (text_length > kLongestLine) {
            skipping = !complete;
            continue;
        }
        read_line(std::string_view(buffer, length), bindings, keep_sensitivity);
    }
    std::fclose(file);
}

} // namespace

bool parse_int(const char* text, int32_t& out) {
    if (text == nullptr) return false;
    while (*text == ' ' || *text == '\t') ++text;
    const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool read_controls_file(const char* path, Bindings& bindings, bool keep_sensitivity) {
    if (path == nullptr) return false;
    ks::platform::FileRead read = ks::platform::ReadWholeFile(path, kControlsFileLimit);
    if (!read.Read()) return false;
    read_text(read.bytes, bindings, keep_sensitivity);
    return true;
}

void load_bindings(Bindings& bindings) {
    bind_defaults(bindings);
    const bool keep_sensitivity = read_environment(bindings.mouse);
    std::string path;
    UnreadFile unread;
    std::optional<std::string> text = read_controls_text(path, unread);
    const MouseSettings& mouse = bindings.mouse;
    if (!unread.why.empty()) warn_unread(unread);
    if (!text) {
        std::printf("Runtime: mouse controls: look=%d, sensitivity=%.2f, invert_y=%d\n", mouse.look,
                    static_cast<double>(mouse.sensitivity), mouse.invert_y);
        return;
    }
    read_text(*text, bindings, keep_sensitivity);
    std::printf("Runtime: mouse controls: look=%d, sensitivity=%.2f, invert_y=%d, tau=%.1fms\n", mouse.look,
                static_cast<double>(mouse.sensitivity), mouse.invert_y, static_cast<double>(mouse.tau_ms));
}

} // namespace dovo4::runtime::pad
