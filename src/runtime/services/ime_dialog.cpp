// The IME dialog: the game's text prompt, shown as text input in the window
// through the GPU library, or completed at once with KS_IME_TEXT or, without
// a window, with its prefilled text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/env_setting.h"
#include "runtime/memory/guest_access.h"
#include "runtime/services/services.h"
#include "runtime/registry/gpu_entries.h"
#include "runtime/services/utf_text.h"

namespace dovo4::runtime::services {
namespace {

constexpr size_t kCapacityOffset = 36;
constexpr size_t kTextBufferOffset = 40;
constexpr size_t kTitleOffset = 72;
constexpr size_t kMaxTextBytes = 511;
constexpr size_t kMaxTitleUnits = 128;
constexpr size_t kMaxTitleBytes = 255;
constexpr uint32_t kWindowTextSize = 512;
// The record is read up to the end of the 8-byte title pointer: 72 + 8 = 80 bytes.
constexpr size_t kParameterBytes = kTitleOffset + 8;

constexpr int32_t kImeStatusNone = 0, kImeStatusRunning = 1, kImeStatusFinished = 2;
constexpr uint32_t kEndAccepted = 0, kEndCancelled = 1;
// A poll result other than these two ends the dialog as cancelled.
constexpr int kPollEditing = 0, kPollAccepted = 1;

// What ime_init keeps for the later polls. buffer points into the game's memory and is written
// through checked copies; capacity counts UTF-16 units without the terminator, so the buffer holds
// capacity + 1 units.
struct ImeState {
    bool running = false;
    bool finished = false;
    uint32_t end_status = kEndAccepted;
    uint16_t* buffer = nullptr;
    uint32_t capacity = 0;
};
ImeState ime;

// Copies the bytes instead of casting the pointer, because the record is a plain byte array with
// no alignment promised for T.
template <typename T>
T read_field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// Up to `max_units` units of the game's UTF-16 text, ending at its first 0
// unit or the first unit that cannot be read; always 0-terminated.
std::vector<uint16_t> guest_units(const uint16_t* text, size_t max_units) {
    std::vector<uint16_t> units;
    uint16_t unit = 0;
    while (text && units.size() < max_units && guest_load(text + units.size(), unit)) {
        units.push_back(unit);
        if (unit == 0) return units;
    }
    units.push_back(0);
    return units;
}

void complete(bool accepted, const std::string& text) {
    if (accepted && ime.buffer && ime.capacity > 0) {
        std::vector<uint16_t> units(size_t{ime.capacity} + 1);
        const size_t written = utf8_to_utf16(text, units.data(), ime.capacity);
        // A text buffer the game unmapped meanwhile never got the text: the
        // dialog ends as cancelled, not as accepted with the old text.
        if (runtime_guest_copy_out(ime.buffer, units.data(), (written + 1) * sizeof units[0]) != 0)
            accepted = false;
    }
    ime.running = false;
    ime.finished = true;
    ime.end_status = accepted ? kEndAccepted : kEndCancelled;
    if (accepted)
        std::printf("Runtime: ImeDialog %s%s%s\n", "text: ", text.c_str(), "");
    else
        std::printf("Runtime: ImeDialog %s%s%s\n", "cancelled", "", "");
}

int begin_window_input(const std::string& prefill, const std::string& title) {
    const auto begin = gpu_entries().text_input_begin;
    // Without the GPU library's entry the answer is 0, which ime_init takes as no window input and
    // completes with the prefill.
    return begin ? begin(prefill.c_str(), title.c_str()) : 0;
}

int poll_window_input(char* buffer) {
    const auto poll = gpu_entries().text_input_poll;
    // A missing poll entry gives 2, neither editing nor accepted, so a running dialog ends as
    // cancelled instead of running forever.
    return poll ? poll(buffer, kWindowTextSize) : 2;
}

}  // namespace

int32_t ime_init(const void* parameters, const void*) {
    uint8_t record[kParameterBytes];
    if (!parameters || runtime_guest_copy_in(record, parameters, sizeof record) != 0) return kImeInvalidArgument;
    const auto capacity = read_field<uint32_t>(record, kCapacityOffset);
    auto* buffer = reinterpret_cast<uint16_t*>(read_field<uint64_t>(record, kTextBufferOffset));
    const auto* title16 =
        reinterpret_cast<const uint16_t*>(read_field<uint64_t>(record, kTitleOffset));
    if (!buffer || capacity == 0) return kImeInvalidArgument;
    // Tests room for the text and its terminator before the dialog starts: capacity 10 needs 22
    // bytes. Widening to size_t first keeps the largest 32-bit capacity from wrapping to 0 when 1
    // is added.
    if (runtime_guest_prepare_destination(buffer, (size_t{capacity} + 1) * sizeof *buffer) != 0)
        return kImeInvalidArgument;
    // Only a running dialog blocks a new one; a finished one may be followed by another ime_init
    // without ime_term.
    if (ime.running) return kImeBusy;
    // The values follow the order of ImeState's fields. This must come before the calls of
    // complete() below, which write to this buffer.
    ime = ImeState{true, false, kEndAccepted, buffer, capacity};
    const std::vector<uint16_t> current_units = guest_units(buffer, capacity);
    const std::string current = utf16_to_utf8(current_units.data(), current_units.size(), kMaxTextBytes);
    const std::vector<uint16_t> title_units = guest_units(title16, kMaxTitleUnits);
    const std::string title = utf16_to_utf8(title_units.data(), title_units.size(), kMaxTitleBytes);

    if (const char* preset = ks::env_setting("KS_IME_TEXT")) {
        complete(true, preset);
        return 0;
    }
    // The text already in the game's buffer comes first, then KS_USER_NAME if it is set and not
    // empty, then the built-in name.
    std::string prefill = current;
    if (prefill.empty()) {
        const char* user = ks::env_setting("KS_USER_NAME");
        prefill = user && *user ? user : "Zarvik";
    }
    if (begin_window_input(prefill, title.empty() ? "Text" : title) == 0) {
        complete(true, prefill);
        return 0;
    }
    std::printf("Runtime: ImeDialog opened: shown on screen; keyboard Enter or Cross accepts, "
                "Esc or Circle cancels\n");
    return 0;
}

// The game's polling drives the dialog: window input is fetched here, and a finished one is
// written to the game's buffer before the status is returned. The poll that sees the end thus
// already answers 2.
int32_t ime_status() {
    if (ime.running) {
        char text[kWindowTextSize] = {};
        const int status = poll_window_input(text);
        if (status != kPollEditing) {
            // Ends the text inside the array whatever the poll wrote, since complete() takes it as
            // a C string.
            text[kWindowTextSize - 1] = '\0';
            complete(status == kPollAccepted, text);
        }
    }
    if (ime.running) return kImeStatusRunning;
    return ime.finished ? kImeStatusFinished : kImeStatusNone;
}

// The result stays readable until ime_term or the next ime_init, and a null pointer is accepted
// once the dialog has finished.
int32_t ime_result(uint32_t* result) {
    if (!ime.finished) return kImeNotFinished;
    if (result && !guest_store(result, ime.end_status)) return kImeInvalidArgument;
    return 0;
}

// Clears finished as well, so the status is none again and ime_result answers kImeNotFinished. It
// succeeds with no dialog open too.
int32_t ime_term() {
    ime = ImeState{};
    return 0;
}

}  // namespace dovo4::runtime::services
