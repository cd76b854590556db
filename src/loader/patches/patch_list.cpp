/*
 * Tells a single patch file from a list by looking at the path on disk, then turns the list's
 * lines into file paths. The `file` and `folder` of a ListFile selection are the two arguments
 * ReadPatchList needs.
 */
#include "loader/patches/patch_list.h"

#include <fstream>

namespace ks::patch {

PatchSelection SelectPatchFiles(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // With an error code the file queries do not throw; a failed one reads as false.
    std::error_code ec;
    PatchSelection selection;
    if (fs::is_regular_file(path, ec)) {
        selection.file = path;
        if (path.extension() == ".toml") {
            selection.kind = PatchSelection::Kind::SingleFile;
            return selection;
        }
        selection.folder = path.parent_path();
    } else {
        selection.file = path / kActiveListName;
        selection.folder = path;
    }
    // When the list is missing, `kind` stays Nothing although `file` and `folder` are filled in.
    if (fs::exists(selection.file, ec)) selection.kind = PatchSelection::Kind::ListFile;
    return selection;
}

std::optional<std::vector<std::filesystem::path>>
ReadPatchList(const std::filesystem::path& list, const std::filesystem::path& folder) {
    std::ifstream in(list);
    if (!in) return std::nullopt;
    std::vector<std::filesystem::path> files;
    constexpr const char* kBlank = " \t\r\n";
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(kBlank);
        if (first == std::string::npos) continue;
        // The line has a non-blank character by now, so both searches succeed; blanks inside a
        // name are kept.
        const std::string entry = line.substr(first, line.find_last_not_of(kBlank) - first + 1);
        if (entry[0] == ';' || entry[0] == '#') continue;
        std::filesystem::path file = folder / entry;
        if (!file.has_extension()) file += ".toml";
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace ks::patch
