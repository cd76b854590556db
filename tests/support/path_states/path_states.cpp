#include "path_states/path_states.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ks::testing {
namespace fs = std::filesystem;
namespace {

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

const std::vector<PathStateRow>& AllPathStates() {
    static const std::vector<PathStateRow> rows = {
        {"absent", PathStateKind::kAbsent},
        {"a file", PathStateKind::kPresent},
        {"a link to a file elsewhere", PathStateKind::kLinkToFile},
        {"a link to a link to a file", PathStateKind::kChainToFile},
        {"a link to nothing in a folder that is there", PathStateKind::kLinkToNothing},
        {"a link into a folder that is not there", PathStateKind::kLinkIntoMissingFolder},
        {"its folder a link to nothing", PathStateKind::kLinkOnTheWayToNothing},
        {"a link loop", PathStateKind::kLinkLoop},
        {"a link into a folder of mode 000", PathStateKind::kLinkIntoClosedFolder},
        {"in a folder of mode 000", PathStateKind::kInClosedFolder},
        {"a link to a name too long", PathStateKind::kLinkWithTooLongName},
        {"a link to a folder", PathStateKind::kLinkToFolder},
        {"a named pipe", PathStateKind::kFifo},
        {"input/output error", PathStateKind::kInputOutputError},
        {"a link to a read-only file system", PathStateKind::kLinkToReadOnly},
        {"a full disk", PathStateKind::kFullDisk},
    };
    return rows;
}

const char* PathStateName(PathStateKind state) {
    for (const PathStateRow& row : AllPathStates())
        if (row.state == state) return row.name;
    return "?";
}

const std::vector<PathStateRow>& WrittenPathStates() {
    static const std::vector<PathStateRow> rows = [] {
        std::vector<PathStateRow> written;
        for (const PathStateRow& row : AllPathStates())
            if (row.state != PathStateKind::kInClosedFolder && row.state != PathStateKind::kFifo &&
                row.state != PathStateKind::kInputOutputError && row.state != PathStateKind::kLinkToReadOnly &&
                row.state != PathStateKind::kFullDisk)
                written.push_back(row);
        return written;
    }();
    return rows;
}

PlacedPath PlacePath(PathStateKind state, const fs::path& file, const fs::path& elsewhere,
                     const std::string& old_bytes) {
    fs::create_directories(elsewhere);
    PlacedPath placed;
    placed.path = file;
    const auto link = [&](const fs::path& to, const fs::path& at) {
        fs::create_symlink(to, at);
        placed.links.emplace_back(at, to);
    };
    const fs::path away = elsewhere / file.filename();
    switch (state) {
        case PathStateKind::kAbsent:
            placed.target = file;
            break;
        case PathStateKind::kPresent:
            WriteBytes(file, old_bytes);
            placed.target = file;
            placed.old_bytes = old_bytes;
            break;
        case PathStateKind::kLinkToFile:
            WriteBytes(away, old_bytes);
            link(away, file);
            placed.target = away;
            placed.old_bytes = old_bytes;
            break;
        case PathStateKind::kChainToFile: {
            WriteBytes(away, old_bytes);
            const fs::path middle = elsewhere / ("middle-" + file.filename().string());
            link(away, middle);
            link(middle, file);
            placed.target = away;
            placed.old_bytes = old_bytes;
            break;
        }
        case PathStateKind::kLinkToNothing:
            link(away, file);
            placed.target = away;  // made where the link leads
            break;
        case PathStateKind::kLinkIntoMissingFolder:
            link(elsewhere / "gone" / file.filename(), file);
            placed.error_words = "which is not there";
            break;
        case PathStateKind::kLinkOnTheWayToNothing: {
            const fs::path folder =
                fs::exists(fs::symlink_status(file.parent_path())) ? file.parent_path() / "away" : file.parent_path();
            link(elsewhere / "gone", folder);
            placed.path = folder / file.filename();
            placed.error_words = "which is not there";
            break;
        }
        case PathStateKind::kLinkLoop: {
            const fs::path other = elsewhere / ("loop-" + file.filename().string());
            link(file, other);
            link(other, file);
            placed.error_words = "oo many levels of symbolic links";
            break;
        }
        case PathStateKind::kLinkIntoClosedFolder: {
            const fs::path closed = elsewhere / "closed";
            fs::create_directories(closed);
            WriteBytes(closed / file.filename(), old_bytes);
            link(closed / file.filename(), file);
            placed.kept.emplace_back(closed / file.filename(), old_bytes);
            if (::chmod(closed.c_str(), 0) != 0) throw std::runtime_error("cannot close " + closed.string());
            placed.closed_folder = closed;
            placed.needs_plain_user = true;
            placed.error_words = "ermission denied";
            break;
        }
        case PathStateKind::kInClosedFolder: {
            const fs::path closed = file.parent_path();
            WriteBytes(file, old_bytes);
            placed.kept.emplace_back(file, old_bytes);
            if (::chmod(closed.c_str(), 0) != 0) throw std::runtime_error("cannot close " + closed.string());
            placed.closed_folder = closed;
            placed.needs_plain_user = true;
            placed.error_words = "ermission denied";
            break;
        }
        case PathStateKind::kLinkWithTooLongName:
            link(elsewhere / std::string(300, 'n'), file);
            placed.error_words = "ile name too long";
            break;
        case PathStateKind::kLinkToFolder:
            fs::create_directories(away);
            link(away, file);
            placed.error_words = "s a directory";
            break;
        case PathStateKind::kFifo:
            if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("cannot make a pipe at " + file.string());
            placed.error_words = "not a regular file";
            break;
        case PathStateKind::kInputOutputError:
        case PathStateKind::kFullDisk:
            WriteBytes(file, old_bytes);
            placed.kept.emplace_back(file, old_bytes);
            placed.stood_in = true;
            placed.error_words =
                state == PathStateKind::kFullDisk ? "o space left on device" : "nput/output error";
            break;
        case PathStateKind::kLinkToReadOnly: {
            const fs::path read_only = elsewhere / "read_only" / file.filename();
            fs::create_directories(read_only.parent_path());
            WriteBytes(read_only, old_bytes);
            link(read_only, file);
            placed.kept.emplace_back(read_only, old_bytes);
            placed.stood_in = true;
            placed.error_words = "ead-only file system";
            break;
        }
    }
    return placed;
}

void Reopen(const PlacedPath& placed) {
    if (!placed.closed_folder.empty()) ::chmod(placed.closed_folder.c_str(), 0755);
}

void Close(const PlacedPath& placed) {
    if (!placed.closed_folder.empty() && ::chmod(placed.closed_folder.c_str(), 0) != 0)
        throw std::runtime_error("cannot close " + placed.closed_folder.string());
}

std::string WhatLinksDiffer(const PlacedPath& placed) {
    std::string differs;
    const auto add = [&](const std::string& what) { differs += (differs.empty() ? "" : "; ") + what; };
    for (const auto& [at, to] : placed.links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            add(at.string() + " is no longer a link");
        else if (fs::read_symlink(at, ec) != to)
            add(at.string() + " leads elsewhere now");
    }
    return differs;
}

std::string WhatDiffers(const PlacedPath& placed, bool wrote, const std::string& new_bytes) {
    std::string differs;
    const auto add = [&](const std::string& what) { differs += (differs.empty() ? "" : "; ") + what; };
    if (wrote != !placed.target.empty()) add(wrote ? "the write succeeded" : "the write failed");
    if (const std::string links = WhatLinksDiffer(placed); !links.empty()) add(links);
    Reopen(placed);
    if (!placed.target.empty()) {
        const std::string now = ReadBytes(placed.target);
        if (now != new_bytes) add(placed.target.string() + " holds \"" + now.substr(0, 40) + "\"");
    }
    for (const auto& [file, bytes] : placed.kept)
        if (ReadBytes(file) != bytes) add(file.string() + " was changed");
    // Closed again for a write that follows.
    Close(placed);
    return differs;
}

}  // namespace ks::testing
