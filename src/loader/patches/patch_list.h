#pragma once
// Which patch files a patch path names: one ".toml" file, or a list file
// (active.txt in a folder, or any other file) whose lines name the files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ks::patch {

inline constexpr const char* kActiveListName = "active.txt";

struct PatchSelection {
    enum class Kind { SingleFile, ListFile, Nothing };
    Kind kind = Kind::Nothing;
    std::filesystem::path file;   // SingleFile: the ".toml" file; ListFile: the list
    std::filesystem::path folder; // ListFile: where its entries are looked for
};

// A regular ".toml" file is applied alone; another regular file is a list
// whose entries sit beside it; otherwise `path`/active.txt lists entries of
// the folder `path`. Nothing when that list does not exist.
PatchSelection SelectPatchFiles(const std::filesystem::path& path);

// The files a list names, in line order: each line stripped of spaces, tabs,
// CR and LF; empty lines and lines starting with ';' or '#' skipped; an entry
// without extension gets ".toml". Nothing when the list cannot be opened.
std::optional<std::vector<std::filesystem::path>>
ReadPatchList(const std::filesystem::path& list, const std::filesystem::path& folder);

} // namespace ks::patch
