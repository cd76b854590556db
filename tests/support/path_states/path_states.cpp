/*
 * Puts a path on disk into a chosen state, notes in a PlacedPath what a write through that path
 * must leave behind, and later compares the disk with those notes. PlacePath does the building: a
 * state with a `target` expects the write to succeed there, one with an empty `target` expects it
 * to fail and name `error_words`. After the write, WhatDiffers checks the outcome, the links, the
 * bytes, and the modes and owners, and returns one text of differences. A folder closed by
 * PlacePath is opened for that check and closed again, so Reopen must still be called before a
 * plain user can clean up or place another state there.
 */
#include "path_states/path_states.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ks::testing {
namespace fs = std::filesystem;
namespace {

// A file that did not open is caught by the same check, because its stream is already in a failed
// state.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as "", so a missing target differs from any new bytes that
// are not empty.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool IsOthersFile(PathStateKind state) {
    return state == PathStateKind::kOthersFileInOpenFolder || state == PathStateKind::kOthersFileInStickyFolder;
}

// Unlike a mode given when a file is created, chmod's mode is not cut down by the umask, so the
// states get exactly the bits they name.
void ChangeMode(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot change the mode of " + path.string());
}

// What there is at `path` now, for a look afterwards; nothing when nothing is there.
void AddLook(PlacedPath& placed, const fs::path& path) {
    // lstat looks at a link itself and not at what it leads to, so a link later replaced by a
    // regular file shows as a changed kind. An empty path (no target) and a failing lstat record
    // nothing; the latter is also what a plain user gets for a file inside a folder of mode 000.
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return;
    // One path can arrive twice: for kPresent the path and the target are the same file. The first
    // look stays.
    for (const PlacedPath::Look& look : placed.looks)
        if (look.path == path) return;
    placed.looks.push_back({path, st.st_mode, st.st_uid});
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
        {"a link to a character device", PathStateKind::kLinkToDevice},
        {"the user's read-only file", PathStateKind::kReadOnlyFile},
        {"another user's file in a folder open to all", PathStateKind::kOthersFileInOpenFolder},
        {"another user's file in a sticky folder open to all", PathStateKind::kOthersFileInStickyFolder},
        {"input/output error", PathStateKind::kInputOutputError},
        {"a link to a read-only file system", PathStateKind::kLinkToReadOnly},
        {"a full disk", PathStateKind::kFullDisk},
    };
    return rows;
}

// A value with no row gives "?", never a null pointer.
const char* PathStateName(PathStateKind state) {
    for (const PathStateRow& row : AllPathStates())
        if (row.state == state) return row.name;
    return "?";
}

bool CanMake(PathStateKind state) { return !IsOthersFile(state) || ::geteuid() == 0; }

const std::vector<PathStateRow>& WrittenPathStates() {
    // Worked out once, at the first call, so the effective user at that moment decides for the
    // rest of the process whether the rows with another user's file are in. Of the 20 states the
    // superuser gets 16 and a plain user 14.
    static const std::vector<PathStateRow> rows = [] {
        std::vector<PathStateRow> written;
        for (const PathStateRow& row : AllPathStates()) {
            // The last three hold only with failing calls put in, and kInClosedFolder would take
            // away access to the whole folder the file is in.
            if (row.state == PathStateKind::kInClosedFolder || row.state == PathStateKind::kInputOutputError ||
                row.state == PathStateKind::kLinkToReadOnly || row.state == PathStateKind::kFullDisk)
                continue;
            if (CanMake(row.state)) written.push_back(row);
        }
        return written;
    }();
    return rows;
}

PlacedPath PlacePath(PathStateKind state, const fs::path& file, const fs::path& elsewhere,
                     const std::string& old_bytes) {
    fs::create_directories(elsewhere);
    PlacedPath placed;
    placed.path = file;
    // Makes a link and notes it for WhatLinksDiffer. The note holds the link's own place first and
    // its text second, the reverse of create_symlink's order. create_symlink throws when something
    // is already at `at`.
    const auto link = [&](const fs::path& to, const fs::path& at) {
        fs::create_symlink(to, at);
        placed.links.emplace_back(at, to);
    };
    // Links lead to an entry with the file's own name, so files of different names can share one
    // `elsewhere`.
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
        // For kestrane.ini the path leads to elsewhere/middle-kestrane.ini, and that to
        // elsewhere/kestrane.ini. Both links are noted, so a write that replaces the middle one is
        // found too.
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
            // "gone" is not created here, so the link fails at its folder and not just at its last
            // name.
            link(elsewhere / "gone" / file.filename(), file);
            placed.error_words = "which is not there";
            break;
        case PathStateKind::kLinkOnTheWayToNothing: {
            // symlink_status does not follow links, so a parent that is itself a dangling link
            // counts as there. With app/ present, app/away becomes the link and the path is
            // app/away/kestrane.ini; with app/ absent, app itself becomes the link and the path
            // stays app/kestrane.ini.
            const fs::path folder =
                fs::exists(fs::symlink_status(file.parent_path())) ? file.parent_path() / "away" : file.parent_path();
            link(elsewhere / "gone", folder);
            placed.path = folder / file.filename();
            placed.error_words = "which is not there";
            break;
        }
        case PathStateKind::kLinkLoop: {
            const fs::path other = elsewhere / ("loop-" + file.filename().string());
            // The first link leads to a name that is not there yet, which symlinks allow; the
            // second closes the loop.
            link(file, other);
            link(other, file);
            // Here and in other system error texts the first letter is left out, so the words are
            // found whether or not the message starts with a capital.
            placed.error_words = "oo many levels of symbolic links";
            break;
        }
        case PathStateKind::kLinkIntoClosedFolder: {
            const fs::path closed = elsewhere / "closed";
            fs::create_directories(closed);
            // The file has to be written before the folder is closed, since a plain user can
            // create nothing in a folder of mode 000. For the same reason a second state of this
            // kind under the same `elsewhere` needs a Reopen first.
            WriteBytes(closed / file.filename(), old_bytes);
            link(closed / file.filename(), file);
            placed.kept.emplace_back(closed / file.filename(), old_bytes);
            if (::chmod(closed.c_str(), 0) != 0) throw std::runtime_error("cannot close " + closed.string());
            placed.closed_folder = closed;
            // The superuser passes over permission bits, so only a plain user is refused here.
            placed.needs_plain_user = true;
            placed.error_words = "ermission denied";
            break;
        }
        case PathStateKind::kInClosedFolder: {
            // The folder closed is the file's own parent, so everything else in it is shut off as
            // well.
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
            // Usual Linux file systems allow 255 bytes for one name. Making the link works,
            // because its text is only stored; the limit is met when the link is followed.
            link(elsewhere / std::string(300, 'n'), file);
            placed.error_words = "ile name too long";
            break;
        case PathStateKind::kLinkToFolder:
            fs::create_directories(away);
            link(away, file);
            placed.error_words = "it is a folder";
            break;
        case PathStateKind::kFifo:
            // Opening a pipe only for writing waits for a reader unless the open is non-blocking,
            // so a writer has to find out the kind before such an open.
            if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("cannot make a pipe at " + file.string());
            placed.error_words = "it is a named pipe, not a regular file";
            break;
        case PathStateKind::kLinkToDevice: {
            // The superuser gets a node of the test's own (a faulty writer
            // would replace the system's /dev/null); where it may not make
            // one, and for a plain user, the system's, which the kernel keeps
            // from a plain user.
            fs::path device = "/dev/null";
            if (::geteuid() == 0) {
                const fs::path own = elsewhere / ("device-" + file.filename().string());
                if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) device = own;
                else placed.needs_plain_user = true;
            }
            link(device, file);
            // The device is neither the target nor a kept file, so the looks taken at the end
            // would not include it, and its replacement would go unseen.
            AddLook(placed, device);
            placed.error_words = "it is a character device, not a regular file";
            break;
        }
        case PathStateKind::kReadOnlyFile:
            WriteBytes(file, old_bytes);
            // needs_plain_user stays false: the write is expected to fail for the superuser too,
            // whom the mode bits alone would not stop.
            ChangeMode(file, 0444);
            placed.kept.emplace_back(file, old_bytes);
            placed.error_words = "the file is read-only";
            break;
        case PathStateKind::kOthersFileInOpenFolder:
        case PathStateKind::kOthersFileInStickyFolder: {
            // The superuser's file, written to by a plain user.
            if (::geteuid() != 0) throw std::runtime_error("only the superuser can make another user's file");
            WriteBytes(file, old_bytes);
            ChangeMode(file, 0644);
            placed.kept.emplace_back(file, old_bytes);
            const fs::path folder = file.parent_path();
            // Mode 0777 lets any user rename another file over this one although the file itself
            // cannot be written; the sticky bit in 01777 keeps that to the owner of the file or
            // folder and the superuser. The look at the folder is taken after this change, so it
            // holds the new mode.
            ChangeMode(folder, state == PathStateKind::kOthersFileInStickyFolder ? 01777 : 0777);
            AddLook(placed, folder);
            placed.needs_plain_user = true;
            placed.error_words = "the file is read-only to this user";
            break;
        }
        case PathStateKind::kInputOutputError:
        case PathStateKind::kFullDisk:
            // Only an ordinary file is made, and the error itself has to come from the failing
            // calls. With no target set, the write is still expected to fail and leave these
            // bytes.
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
    // Taken last, once links and modes are final, so that PlacePath's own changes do not count as
    // differences later. For kAbsent nothing is there yet, and no look is stored.
    AddLook(placed, placed.path);
    AddLook(placed, placed.target);
    for (const auto& [kept, bytes] : placed.kept) AddLook(placed, kept);
    return placed;
}

// Does nothing for a state without a closed folder. The closed folder itself has no look, so its
// changing mode is not reported by WhatLooksDiffer.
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
        // Also true when the link is gone altogether, since a missing entry is not a symlink.
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            add(at.string() + " is no longer a link");
        else if (fs::read_symlink(at, ec) != to)
            add(at.string() + " leads elsewhere now");
    }
    return differs;
}

std::string WhatLooksDiffer(const PlacedPath& placed) {
    std::string differs;
    for (const PlacedPath::Look& look : placed.looks) {
        struct stat st {};
        // A new stream for each entry keeps std::oct from carrying over to the owner numbers of
        // later entries. Only the first difference of an entry is told: gone, then mode, then
        // owner.
        std::ostringstream what;
        if (::lstat(look.path.c_str(), &st) != 0)
            what << look.path.string() << " is gone";
        else if (st.st_mode != look.mode)
            what << look.path.string() << " has mode " << std::oct << st.st_mode << ", not " << look.mode;
        else if (st.st_uid != look.owner)
            what << look.path.string() << " belongs to " << st.st_uid << ", not " << look.owner;
        if (!what.str().empty()) differs += (differs.empty() ? "" : "; ") + what.str();
    }
    return differs;
}

std::string WhatDiffers(const PlacedPath& placed, bool wrote, const std::string& new_bytes) {
    std::string differs;
    const auto add = [&](const std::string& what) { differs += (differs.empty() ? "" : "; ") + what; };
    // A target means the write must succeed, no target that it must fail. With a target and
    // `wrote` false the two sides differ, and "the write failed" is added.
    if (wrote != !placed.target.empty()) add(wrote ? "the write succeeded" : "the write failed");
    if (const std::string links = WhatLinksDiffer(placed); !links.empty()) add(links);
    // Must come before the reads and looks below, which a plain user could not make inside a
    // folder of mode 000.
    Reopen(placed);
    if (!placed.target.empty()) {
        const std::string now = ReadBytes(placed.target);
        if (now != new_bytes) add(placed.target.string() + " holds \"" + now.substr(0, 40) + "\"");
    }
    for (const auto& [file, bytes] : placed.kept)
        if (ReadBytes(file) != bytes) add(file.string() + " was changed");
    // Covers the target as well when it existed before, so a writer that replaces a file must
    // carry over its mode and owner.
    if (const std::string looks = WhatLooksDiffer(placed); !looks.empty()) add(looks);
    // Closed again for a write that follows.
    Close(placed);
    return differs;
}

}  // namespace ks::testing
