#pragma once
// The states the path of a file a program reads or writes can be in, made
// for real where a test can (links that lead nowhere, loops, closed
// folders, pipes), and what must hold after a write: the new bytes where
// the path leads, every link the user made still a link leading where it
// led, and nothing replaced that a link could not be followed to.
//
//   for (const testing::PathStateRow& row : testing::WrittenPathStates()) {
//       const testing::PlacedPath placed =
//           testing::PlacePath(row.state, app / "kestrane.ini", dir.path() / "elsewhere", "old");
//       ... write, as a plain user for placed.needs_plain_user ...
//       EXPECT_EQ(testing::WhatDiffers(placed, wrote, "new"), "");
//       testing::Reopen(placed);
//   }
//
// Three states cannot be made on demand (an input/output error, a read-only
// file system, a full disk): PlacePath makes the files they are about and
// marks them `stood_in`; the launcher's tables put them in force through its
// injectable calls (PathStateRig, path_state_rig.h).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ks::testing {

enum class PathStateKind {
    kAbsent,                // nothing at the path, its folder there
    kPresent,               // a file
    kLinkToFile,            // a link to a file elsewhere
    kChainToFile,           // a link to a link to a file elsewhere
    kLinkToNothing,         // a link to a name not there, in a folder that is
    kLinkIntoMissingFolder, // a link into a folder that is not there
    kLinkOnTheWayToNothing, // the path's folder is a link to nothing
    kLinkLoop,              // two links leading to each other
    kLinkIntoClosedFolder,  // a link to a file in a folder of mode 000
    kInClosedFolder,        // a file in its own folder, of mode 000
    kLinkWithTooLongName,   // a link whose target has a name of 300 bytes
    kLinkToFolder,          // a link to a folder
    kFifo,                  // a named pipe nobody writes to
    kLinkToDevice,          // a link to a character device (one of the test's own for the superuser)
    kReadOnlyFile,          // the user's own file of mode 0444
    kOthersFileInOpenFolder,    // another user's file of mode 0644 in a folder of mode 0777
    kOthersFileInStickyFolder,  // the same in a folder of mode 1777
    kInputOutputError,      // stood in: a file whose folder (or itself) gives input/output errors
    kLinkToReadOnly,        // stood in: a link to a file on a read-only file system
    kFullDisk,              // stood in: a file on a full disk
};

struct PathStateRow {
    const char* name;
    PathStateKind state;
};

// Every state with its name, in the enum's order.
const std::vector<PathStateRow>& AllPathStates();
const char* PathStateName(PathStateKind state);
// Whether this process can make the state (another user's file needs the
// superuser).
bool CanMake(PathStateKind state);

// The states every writer's table runs through: those made for real that
// a write through the path can meet and be checked by WhatDiffers. Another
// user's file can be made only by the superuser (a plain user cannot give a
// file away): those rows are there only when the test runs as it, and the
// writer then runs as a plain user.
const std::vector<PathStateRow>& WrittenPathStates();

struct PlacedPath {
    std::filesystem::path path;    // what the writer is given
    std::filesystem::path target;  // where the new bytes must land; empty: the write must fail
    std::string old_bytes;         // what the target held before ("" with none)
    // The links made, each with the text it holds: afterwards each must
    // still be a link holding it.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;
    // Files that must hold their bytes afterwards (a failed write's target).
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    bool needs_plain_user = false;      // the state holds back only a plain user
    std::filesystem::path closed_folder;  // reopened by Reopen()
    std::string error_words;  // the reason a failed write must name ("" for a success)
    bool stood_in = false;    // the state holds only with the failing calls put in
    // Every entry there was when the state was made (the path, what links
    // lead to, nodes, folders that are not the test's own): afterwards each
    // must be of the same kind, mode and owner.
    struct Look {
        std::filesystem::path path;
        mode_t mode = 0;  // kind and permission bits
        uid_t owner = 0;
    };
    std::vector<Look> looks;
};

// Puts the path `file` into `state`; the files and folders links lead to
// are made under `elsewhere`; a file is made holding `old_bytes`. The
// file's folder is there, except for kLinkOnTheWayToNothing: a folder not
// there becomes the link to nothing itself; one that is there stays, and
// the path moves into a folder "away" beside the file that is such a link.
// kInClosedFolder closes the file's own folder (never a test's own).
PlacedPath PlacePath(PathStateKind state, const std::filesystem::path& file, const std::filesystem::path& elsewhere,
                     const std::string& old_bytes);

// Gives the closed folder its mode back (so that it can be looked at and
// removed), and closes it again.
void Reopen(const PlacedPath& placed);
void Close(const PlacedPath& placed);

// "" when every link made is still a link holding what it held; else what
// became of them.
std::string WhatLinksDiffer(const PlacedPath& placed);

// "" when the write left what it must (the closed folder is opened to look
// and closed again): with a target, `wrote` true, the new
// bytes there and the links as they were; without, `wrote` false, the links
// and the kept files as they were and no file at the path in a link's place.
// Either way every entry the state was made of keeps its kind, mode and
// owner.
std::string WhatDiffers(const PlacedPath& placed, bool wrote, const std::string& new_bytes);

// "" when every entry the state was made of keeps its kind, mode and owner;
// else what changed.
std::string WhatLooksDiffer(const PlacedPath& placed);

}  // namespace ks::testing
