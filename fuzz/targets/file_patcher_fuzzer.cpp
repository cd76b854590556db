// The launcher's edits of the game's pkg_settings.set and commandline.txt,
// read and written in a game folder as the launch does. The input is two
// bytes, then the text:
//   byte 0: the graphics settings (bits 0-4: 60 FPS, motion blur, unlocked
//           allocation limits, bloom off, capped texture streaming; bits 5-7:
//           the resolution mode)
//   byte 1: bit 0: pkg_settings.set holds the text (else it is missing);
//           bit 1: commandline.txt holds it.
// Properties: an edit that is not applied leaves both files as they were;
// an applied one leaves files the next start reads again, and editing them a
// second time changes nothing. Texts near the 1 MiB bound are left to the
// patcher's tests: one run over 1 MiB costs as much as a hundred small ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "launcher/config/launcher_config.h"
#include "launcher/file_patcher/file_patcher.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kMaxInput = 64 << 10;
constexpr const char* kModes[] = {"1080p", "900p", "720p", "480p", "240p", "1440p_neo", "4k", ""};

std::optional<std::string> ReadIfThere(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::optional<std::string>& text) {
    fs::remove(path);
    if (text) ks::fuzz::WriteWholeFile(path, reinterpret_cast<const uint8_t*>(text->data()), text->size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return -1;
    ks::LauncherConfig config;
    ks::GraphicsConfig& g = config.graphics;
    g.force_60fps = (data[0] & 1) != 0;
    g.motion_blur = (data[0] & 2) != 0;
    g.unlock_alloc_limits = (data[0] & 4) != 0;
    g.disable_bloom = (data[0] & 8) != 0;
    g.cap_texture_streaming = (data[0] & 16) != 0;
    g.resolution_mode = kModes[data[0] >> 5];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::optional<std::string> pkg, cmd;
    if (data[1] & 1) pkg = text;
    if (data[1] & 2) cmd = text;
    const fs::path game = ks::fuzz::ScratchFolder() / "game";
    fs::create_directories(game);
    const fs::path pkg_path = game / ks::FilePatcher::kPkgSettingsFile;
    const fs::path cmd_path = game / ks::FilePatcher::kCommandLineFile;
    Put(pkg_path, pkg);
    Put(cmd_path, cmd);

    std::string error;
    if (!ks::FilePatcher::ApplyAll(game, config, &error)) {
        if (error.empty() || ReadIfThere(pkg_path) != pkg || ReadIfThere(cmd_path) != cmd) std::abort();
        return 0;
    }
    const std::optional<std::string> pkg_after = ReadIfThere(pkg_path), cmd_after = ReadIfThere(cmd_path);
    if (!pkg_after || !cmd_after) std::abort();
    // Read again as the next start reads them.
    if (!ks::FilePatcher::RefusalReason(*pkg_after).empty() ||
        !ks::FilePatcher::CommandLineRefusalReason(*cmd_after).empty())
        std::abort();
    // Edited a second time: nothing changes, and nothing is refused.
    const auto previews = ks::FilePatcher::GeneratePreview(game, config);
    if (previews.size() != 2) std::abort();
    for (const auto& preview : previews) {
        if (!preview.read_error.empty() || !preview.edit_error.empty()) std::abort();
        const std::string& now = preview.file_name == ks::FilePatcher::kPkgSettingsFile ? *pkg_after : *cmd_after;
        if (preview.content_preview != now) std::abort();
    }
    return 0;
}
