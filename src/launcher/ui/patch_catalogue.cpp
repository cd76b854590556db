// The enabled list, the folder scan, the locks and the list text; the
// patch files themselves are read in patch_card_reader.cpp.
#include "launcher/ui/patch_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "launcher/config/path_state.h"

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
    // Only a regular file is read (a FIFO or a folder at the path enables
    // nothing instead of blocking or failing later).
    const auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return PatchNameSet{};
    };
    const int fd = PathOpen(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Not there is an empty list, unless a link on the way leads to nothing.
        if (std::string why = OpenFailureReason(file, errno); !why.empty()) return fail(std::move(why));
        return {};
    }
    struct stat st {};
    std::string text;
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = ErrorWords(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    } else {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = ErrorWords(errno);  // part of a list is no list
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (!why.empty()) return fail(why);
    return ParseActivePatchList(text);
}

PatchCatalogue LoadPatchCatalogue(const fs::path& folder, std::ostream& errors) {
    PatchCatalogue catalogue;
    std::error_code ec;
    const PathState entry = QueryEntry(folder);
    if (entry.Absent()) {
        fs::create_directories(folder, ec);
        return catalogue;
    }
    // A folder that may be there is never taken for an empty one.
    if (entry.Unreachable()) {
        catalogue.unreadable.push_back("The patch folder " + folder.string() + " cannot be reached (" + entry.reason +
                                       "); no patches are listed.");
        return catalogue;
    }
    // An enabled list that cannot be read is never taken for an empty one:
    // a save would drop every name it holds.
    std::string list_error;
    catalogue.active = ReadActivePatchList(folder / kActivePatchListName, &list_error);
    catalogue.active_unread = !list_error.empty();

    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);  // a regular file here lists nothing
    if (ec && ec != std::errc::not_a_directory)
        catalogue.unreadable.push_back("The patch folder " + folder.string() + " cannot be read (" +
                                       ErrorWords(ec.value()) + "); no patches are listed.");
    else if (catalogue.active_unread)  // (a folder that cannot be read says it for its list too)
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
