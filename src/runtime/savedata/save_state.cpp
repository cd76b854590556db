/*
 * Holds the state shared by the save-data calls and turns names given by the game into host
 * folders, parameter records and mount slots. A name is copied in by guest_name and checked by
 * valid_name or title_folder before title_dir and the callers build a path from it. title_folder
 * takes the state's lock itself, so it is called before a caller locks; mounted_slot and
 * sweep_deleted take no lock and rely on the caller holding it. sweep_deleted finishes deletions
 * that were cut short, using the hidden names built here.
 */
#include "runtime/savedata/save_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "loader/startup/folder_name.h"
#include "runtime/files/durable_replace.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/runtime_files.h"
#include "platform/compat.h"

namespace dovo4::runtime::savedata {

// The first call creates the state, once even with several threads. It is never deleted, so
// threads still running at exit can go on using it.
SaveState& save_state() {
    static SaveState* state = new SaveState; // lives to process exit
    return *state;
}

// The leading dot rules out ".", ".." and the hidden deletion names; without slashes the name
// stays one path component. "a.b" passes, "a..b" does not.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 31 || name[0] == '.') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/' || name[i] == '\\') return false;
        if (name[i] == '.' && i > 0 && name[i - 1] == '.') return false;
    }
    // Otherwise a save could take the name of another save's system folder.
    return !name.ends_with(kSystemFolderSuffix);
}

// The buffer holds max_length characters and the NUL. An unreadable string gives no value, which
// differs from an empty string.
std::optional<std::string> guest_name(const char* guest, size_t max_length) {
    std::vector<char> text(max_length + 1);
    if (runtime_guest_read_string(guest, text.data(), text.size()) < 0) return std::nullopt;
    return std::string(text.data());
}

// A null or empty title means the configured one, while an unreadable or unsafe title gives no
// value instead of falling back. memory_setup passes null and uses the result unchecked.
std::optional<std::string> title_folder(const char* guest_title) {
    if (guest_title) {
        auto title = guest_name(guest_title, 64);
        if (!title) return std::nullopt;
        if (!title->empty()) {
            if (!ks::IsSafeFolderName(*title)) return std::nullopt;
            return title;
        }
    }
    SaveState& s = save_state();
    std::lock_guard hold(s.lock);
    return s.title_id;
}

// User 1 and title "ABC" give "<user dir>/savedata/1/ABC". Nothing is checked here: callers refuse
// negative users and take the title from title_folder.
std::string title_dir(int32_t user_id, const std::string& title) {
    return std::string(runtime_file_user_dir()) + "/savedata/" + std::to_string(user_id) + "/" +
           title;
}

// stat follows links, so a link to a folder counts as one.
bool is_save_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For "/a/b/c" this makes "/a", "/a/b" and then the full path. Errors on the parents are ignored,
// since they often exist already; a real failure shows up in the last mkdir.
bool make_dirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0700);
    }
    if (mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST && is_save_folder(path);
}

// Never fails: a missing file gives a zeroed record and a short one leaves the rest zero. Callers
// that must tell these apart check the file themselves, as mount does.
ParamRecord read_param(const std::string& folder) {
    ParamRecord param{};
    const std::string path = folder + "/param.bin";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return param;
    size_t got = 0;
    while (got < param.size()) {
        const ssize_t n = read(fd, param.data() + got, param.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    struct stat st;
    // The file's modification time replaces whatever time was stored in the record.
    if (fstat(fd, &st) == 0) {
        const int64_t mtime = st.st_mtim.tv_sec;
        std::memcpy(param.data() + kParamTimeOffset, &mtime, sizeof mtime);
    }
    close(fd);
    return param;
}

// The record is taken by value, so the time stamp does not reach the caller's copy. Returns 0 on
// success.
int write_param(const std::string& folder, ParamRecord param) {
    const int64_t now = std::time(nullptr);
    std::memcpy(param.data() + kParamTimeOffset, &now, sizeof now);
    return files::write_atomic(folder + "/param.bin", param.data(), param.size());
}

int mounted_slot(const std::string& mount_point) {
    static constexpr char kPrefix[] = "/savedata";
    if (mount_point.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return -1;
    const std::string digits = mount_point.substr(sizeof kPrefix - 1);
    if (digits.empty() || digits.size() > 2) return -1;
    // Each slot has one spelling: "/savedata1" is accepted, "/savedata01" is not.
    if (digits.size() == 2 && digits[0] == '0') return -1;
    int slot = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        slot = slot * 10 + (c - '0');
    }
    // Two digits reach 99 at most, so the sum cannot overflow, but it can still lie past the
    // table.
    if (slot >= static_cast<int>(kMountSlots)) return -1;
    return save_state().slots[slot].in_use ? slot : -1;
}

namespace {

// The leading dot makes valid_name refuse these names, so neither mount nor search takes such a
// folder for a save.
constexpr char kDeletingSave[] = ".deleting-save-";
constexpr char kDeletingSystem[] = ".deleting-system-";

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether any entry (a folder, a file, a link, dangling or not) has the name.
bool entry_there(const std::string& path) {
    // An error other than ENOENT counts as present, so sweep_deleted leaves a system folder alone
    // when it cannot tell whether its save exists.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

} // namespace

std::string deleting_save_folder(const std::string& name) { return kDeletingSave + name; }

std::string deleting_system_folder(const std::string& name) { return kDeletingSystem + name; }

// Names are collected first and removed after closedir, so the folder does not change while it is
// being read.
void sweep_deleted(const std::string& title_path) {
    std::vector<std::string> hidden;
    DIR* dir = opendir(title_path.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (starts_with(name, kDeletingSave) || starts_with(name, kDeletingSystem))
            hidden.push_back(name);
    }
    closedir(dir);
    // A deletion killed between its two renames left the system folder
    // under its own name: it goes out of sight too, before the mark that
    // names it is removed, unless something called <name> is there again.
    const size_t marks = hidden.size();
    // The loop appends to `hidden`, so it runs to the count taken before and uses indexes, which
    // stay valid when the vector grows.
    for (size_t i = 0; i < marks; ++i) {
        if (!starts_with(hidden[i], kDeletingSave)) continue;
        // ".deleting-save-slot1" gives "slot1".
        const std::string name = hidden[i].substr(std::strlen(kDeletingSave));
        const std::string system = title_path + "/" + name + kSystemFolderSuffix;
        if (!valid_name(name) || entry_there(title_path + "/" + name) || !entry_there(system)) continue;
        const std::string target = deleting_system_folder(name);
        // A target left from before is cleared first, as it would block the rename. It is then
        // already in the list, and the find keeps it from being added twice.
        if (compat_remove_tree((title_path + "/" + target).c_str()) == 0 &&
            rename(system.c_str(), (title_path + "/" + target).c_str()) == 0 &&
            std::find(hidden.begin(), hidden.end(), target) == hidden.end())
            hidden.push_back(target);
    }
    // An entry that cannot be removed keeps its hidden name and is tried again by the next sweep.
    for (const std::string& name : hidden) {
        const std::string path = title_path + "/" + name;
        if (compat_remove_tree(path.c_str()) == 0)
            std::printf("Runtime: removed %s (a save whose deletion was interrupted)\n", path.c_str());
    }
}

} // namespace dovo4::runtime::savedata
