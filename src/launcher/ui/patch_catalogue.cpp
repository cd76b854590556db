// The enabled list, the folder scan, the locks and the list text; the
// patch files themselves are read in patch_card_reader.cpp.
#include "launcher/ui/patch_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "platform/file_make_folders.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view line) {
    constexpr std::string_view kBlank = " \t\r\n";
    const size_t begin = line.find_first_not_of(kBlank);
    if (begin == std::string_view::npos) return {};
    return line.substr(begin, line.find_last_not_of(kBlank) - begin + 1);
}

}  // namespace

PatchNameSet ParseActivePatchList(std::string_view text) {
    PatchNameSet names;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        std::string name(line);
        if (!name.ends_with(".toml")) name += ".toml";
        names.insert(std::move(name));
    }
    return names;
}

PatchNameSet ReadActivePatchList(const fs::path& file, std::string* error) {
    // Only a regular file is read (a FIFO or a folder at the path is said,
    // instead of blocking or failing later); not there is an empty list.
    const RegularFileRead read = ReadRegularFile(file);
    if (read.Failed()) {
        if (error != nullptr) *error = read.reason;  // part of a list is no list
        return {};
    }
    return ParseActivePatchList(read.bytes);
}

PatchCatalogue LoadPatchCatalogue(const fs::path& folder, std::ostream& errors) {
    PatchCatalogue catalogue;
    std::error_code ec;
    const PathState entry = QueryPath(folder);  // a link that leads nowhere cannot be reached
    if (entry.Absent()) {
        (void)platform::MakeFolders(folder);
        return catalogue;
    }
    // A folder that may be there is never taken for an empty one, nor is the
    // list in it: what was not seen is not written over.
    if (entry.Unreachable()) {
        catalogue.active_unread = true;
        catalogue.unreadable.push_back("The patch folder " + folder.string() + " cannot be reached (" + entry.reason +
                                       "); no patches are listed, and the enabled patch list in it is left as "
                                       "it is.");
        return catalogue;
    }
    // An enabled list that cannot be read is never taken for an empty one:
    // a save would drop every name it holds.
    std::string list_error;
    catalogue.active = ReadActivePatchList(folder / kActivePatchListName, &list_error);
    catalogue.active_unread = !list_error.empty();

    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);  // a regular file here lists nothing
    // Without the files the locks are unknown: the list is not written either.
    if (ec && ec != std::errc::not_a_directory) {
        catalogue.active_unread = true;
        catalogue.unreadable.push_back("The patch folder " + folder.string() + " cannot be read (" +
                                       ErrorWords(ec.value()) +
                                       "); no patches are listed, and the enabled patch list in it is left as "
                                       "it is.");
    } else if (catalogue.active_unread)  // (a folder that cannot be read says it for its list too)
        catalogue.unreadable.push_back("The enabled patch list " + (folder / kActivePatchListName).string() +
                                       " cannot be read (" + list_error +
                                       "); it is left as it is, and no patch can be switched on or off "
                                       "until it can be read.");
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code type_ec;
        if (path.extension() == ".toml" && it->is_regular_file(type_ec)) files.push_back(path);
    }
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        std::string error;
        if (std::optional<PatchCardInfo> card = ReadPatchCard(file, catalogue.active, &error))
            catalogue.cards.push_back(std::move(*card));
        else {
            errors << "[Launcher] Error parsing patch " << file << ": " << error << "\n";
            catalogue.unreadable.push_back("Patch file " + file.filename().string() + " could not be read (" +
                                           error + "); it is left out and left unchanged.");
        }
    }
    return catalogue;
}

void ComputePatchLocks(std::vector<PatchCardInfo>& cards,
                       const std::function<bool(std::string_view)>& is_active,
                       const std::function<std::string(std::string_view)>& display_name) {
    for (PatchCardInfo& card : cards) {
        card.is_locked = false;
        card.lock_reason.clear();
        for (const std::string& key : card.requires_settings) {
            if (!is_active(key)) {
                card.is_locked = true;
                card.lock_reason = "Requires setting: " + display_name(key);
                break;
            }
        }
        if (card.is_locked) continue;
        for (const std::string& key : card.incompatible_settings) {
            if (is_active(key)) {
                card.is_locked = true;
                card.lock_reason = "Incompatible with: " + display_name(key);
                break;
            }
        }
    }
}

std::string ActivePatchListText(const PatchNameSet& active, const std::vector<PatchCardInfo>& cards) {
    std::string text =
        "# Kestrane active patches list\n"
        "# Managed automatically by Kestrane Launcher\n";
    for (const std::string& name : active) {
        const auto card = std::find_if(cards.begin(), cards.end(),
                                       [&](const PatchCardInfo& c) { return c.filename == name; });
        if (card != cards.end() && card->is_locked) continue;
        text += name;
        text += '\n';
    }
    return text;
}

}  // namespace ks
