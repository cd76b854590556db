// Reading the game's two files and writing their new texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "launcher/file_patcher/file_patcher.h"

namespace ks {
namespace {

enum class ReadOutcome { Read, Missing, Failed };

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Failed;
    std::string bytes;
    std::string reason;  // when Failed
};

// The whole file, at most limit + 1 bytes of it. Only a missing file is
// "Missing"; any other failure (a folder, no permission, a pipe that has
// nothing to give, an input/output error, a link that leads to nothing) is
// "Failed", so a file that exists, or may, is never replaced by the default
// text.
ReadResult ReadGameFile(const std::filesystem::path& path, size_t limit) {
    RegularFileRead read = ReadRegularFile(path, limit);
    ReadResult result;
    // (in the system's own words where it gave them)
    const bool system_words = read.error != 0 && read.error != ENOENT && read.error != ENOTDIR;
    result.reason = system_words ? std::strerror(read.error) : std::move(read.reason);
    if (read.Read()) {
        result.bytes = std::move(read.bytes);
        result.outcome = result.bytes.empty() ? ReadOutcome::Missing : ReadOutcome::Read;
    } else if (read.Missing()) {
        result.outcome = ReadOutcome::Missing;
    }
    return result;
}

// The preview of one file: its current text (or the default) edited by
// `edit`, or the reason it cannot be used. `refusal` is the file's reader
// rule: what it refuses is neither edited nor, as an edit's result, written.
template <typename Edit>
FileModificationPreview PreviewFile(const std::filesystem::path& game_dir, const char* name,
                                    const char* default_text, std::string (*refusal)(std::string_view),
                                    Edit edit) {
    FileModificationPreview preview;
    preview.file_name = name;
    const std::filesystem::path path = game_dir / name;
    ReadResult read = ReadGameFile(path, FilePatcher::kMaxFileBytes);
    std::string reason = read.reason;
    if (read.outcome == ReadOutcome::Read) reason = refusal(read.bytes);
    if (read.outcome == ReadOutcome::Failed || !reason.empty()) {
        preview.read_error = "Failed to read " + path.string() + " (" + reason + ")";
        return preview;
    }
    const std::string text = read.outcome == ReadOutcome::Missing ? default_text : read.bytes;
    preview.content_preview = edit(text, preview.changes_applied);
    // An edit may lengthen the text or a run in it past what the next start
    // reads; such a file would stay refused, and later changes unapplied.
    if (const std::string after = refusal(preview.content_preview); !after.empty())
        preview.edit_error = "Not writing " + path.string() +
                             " (after the edits the next start would refuse it: " + after + ")";
    return preview;
}

}  // namespace

std::vector<FileModificationPreview> FilePatcher::GeneratePreview(const std::filesystem::path& game_dir,
                                                                  const LauncherConfig& config) {
    const GraphicsConfig& g = config.graphics;
    std::vector<FileModificationPreview> previews;
    previews.push_back(PreviewFile(game_dir, kPkgSettingsFile, kDefaultPkgSettings, &RefusalReason,
                                   [&](const std::string& text, std::vector<std::string>& changes) {
                                       return ComputePatchedPkgSettings(text, g.force_60fps, g.motion_blur,
                                                                        g.unlock_alloc_limits, changes);
                                   }));
    previews.push_back(PreviewFile(game_dir, kCommandLineFile, kDefaultCommandLine, &CommandLineRefusalReason,
                                   [&](const std::string& text, std::vector<std::string>& changes) {
                                       return ComputePatchedCommandLine(text, g.resolution_mode, g.disable_bloom,
                                                                        g.cap_texture_streaming, changes);
                                   }));
    return previews;
}

bool FilePatcher::ApplyAll(const std::filesystem::path& game_dir, const LauncherConfig& config,
                           std::string* error_msg) {
    return ApplyAll(game_dir, config, error_msg, platform::FileReplaceCalls{});
}

bool FilePatcher::ApplyAll(const std::filesystem::path& game_dir, const LauncherConfig& config,
                           std::string* error_msg, const platform::FileReplaceCalls& calls) {
    const std::vector<FileModificationPreview> previews = GeneratePreview(game_dir, config);
    for (const FileModificationPreview& preview : previews) {
        const std::string& error = preview.read_error.empty() ? preview.edit_error : preview.read_error;
        if (error.empty()) continue;
        if (error_msg != nullptr) *error_msg = error;
        return false;
    }
    for (const FileModificationPreview& preview : previews) {
        const std::filesystem::path path = game_dir / preview.file_name;
        const std::error_code ec =
            platform::ReplaceFileContents(path, preview.content_preview, {.through_links = true}, calls);
        if (ec) {
            if (error_msg != nullptr) *error_msg = "Failed to write " + path.string() + " (" + ec.message() + ")";
            return false;
        }
    }
    return true;
}

}  // namespace ks
