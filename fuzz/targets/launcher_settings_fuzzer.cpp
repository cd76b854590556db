// The launcher's settings file, read as the launcher reads it at start. What
// it read must survive a save and a new read unchanged, and the controls
// file made from it must keep to what the runtime reads: lines of at most
// 511 bytes, no NUL, one line per binding at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/file_replace.h"
#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/controls_file.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kLongestLine = 511;
constexpr size_t kFixedLines = 6; // two headings, three mouse settings, a blank line

void CheckControlsText(const ks::ControlsConfig& controls) {
    const std::string text = ks::ControlsFileText(controls);
    if (text.find('\0') != std::string::npos) std::abort();
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos || end - start > kLongestLine) std::abort();
        ++lines;
        start = end + 1;
    }
    if (lines > kFixedLines + controls.key_bindings.size()) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path folder = ks::fuzz::ScratchFolder();
    const std::filesystem::path file = folder / "settings.json";
    ks::fuzz::WriteWholeFile(file, data, size);
    const ks::LauncherConfig read = ks::LauncherConfig::LoadFromFile(file);
    std::filesystem::remove(folder / "settings.json.bak");
    // The flush to disk is the only call left out: it would cost far more
    // than the reading.
    ks::platform::FileReplaceCalls calls;
    calls.fsync = [](int) { return 0; };
    if (!read.SaveToFile(file, calls)) std::abort();
    if (!(ks::LauncherConfig::LoadFromFile(file) == read)) std::abort();
    CheckControlsText(read.controls);
    return 0;
}
