#include "tools/ks_prepare/game_inputs.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/file_replace.h"
#include "tools/ks_prepare/probe_record.h"
#include "tools/ks_prepare/written_image.h"

namespace ks {
namespace {

std::mutex kept_games_lock;
std::vector<const KeptGame*> kept_games;

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// The first link met from the output folder down to `path` (the output
// folder itself as given not counted): the path itself, a folder on the
// way, or nothing ("") when the path is reached through none. A path not
// under the output folder counts as reached through a link at its own name.
std::filesystem::path first_link_below(const std::filesystem::path& outputs, const std::filesystem::path& path) {
    const std::filesystem::path below = path.lexically_relative(outputs);
    if (below.empty() || *below.begin() == "..") return path;
    std::filesystem::path at = outputs;
    for (const auto& part : below) {
        if (part == ".") continue;
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return {};  // the rest is made anew
        if (S_ISLNK(st.st_mode)) return at;
    }
    return {};
}

// Whether the folder `folder` (links followed) is one of the game's: it, or
// a folder it is in, is one of the game's folders, met before the output
// folder when that is inside the game folder. Each folder is known by what
// it is, so a second mount of the game's folder is the game's all the same.
bool in_game_folder(const std::filesystem::path& folder, const KeptGame& game) {
    const std::optional<FileIdentity> game_folder = identity_of(game.folder);
    std::optional<FileIdentity> outputs = identity_of(game.outputs);
    if (!game.outputs_apart) outputs.reset();  // an output folder of the game's is in the game's folder
    int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool found = false;
    for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(at, &st) != 0) break;
        const FileIdentity here{st.st_dev, st.st_ino};
        if (here == outputs ||
            std::binary_search(game.outputs_seen_as.begin(), game.outputs_seen_as.end(), here))
            break;
        if (here == game_folder || std::binary_search(game.game_folders.begin(), game.game_folders.end(), here)) {
            found = true;
            break;
        }
        const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up_st {};
        const bool top = up < 0 || ::fstat(up, &up_st) != 0 || (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino);
        ::close(at);
        at = up;
        if (top) break;
    }
    if (at >= 0) ::close(at);
    return found;
}

// File systems that hold their own files, on a disk or in memory: a folder
// there is no view of another file system's, so its numbers tell it.
bool holds_its_own_files(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

KeptGame::FolderState folder_state(const struct stat& st) {
    return {.modified = st.st_mtim, .changed = st.st_ctim, .links = st.st_nlink, .size = st.st_size};
}

bool operator==(const KeptGame::FolderState& a, const KeptGame::FolderState& b) {
    return a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec && a.links == b.links &&
           a.size == b.size;
}

// Whether the folder at `path` is, or is inside, one of `folders` (paths).
bool inside_any(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
    });
}

// Whether a name in `names` shows in one of the game's folders: in a folder
// the walk met, or below one in a folder it did not meet (in one it could
// not list, or one changed since: a folder made there): the folder the
// names were made in is then that folder's path with an ending of `where`'s
// path (a view shows a folder under its own name), so each ending of it is
// looked for below each such folder.
// The output folder apart, met through a view, is not looked into.
bool shown_in_game_folders(const std::vector<std::string>& names, const std::filesystem::path& where,
                           const KeptGame& game) {
    std::string at;  // one buffer for the many names looked at
    const auto shown_at = [&](const std::filesystem::path& folder) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            at.assign(folder.native()).append("/").append(name);
            struct stat there {};
            return ::lstat(at.c_str(), &there) == 0;
        });
    };
    for (const std::filesystem::path& folder : game.game_folder_paths)
        if (shown_at(folder)) return true;
    // The folders that may hold one the walk did not meet.
    std::vector<const std::filesystem::path*> changed;
    for (std::size_t i = 0; i < game.game_folder_paths.size(); ++i) {
        const KeptGame::FolderState& then = game.game_folder_states[i];
        struct stat now {};
        if (then.look_below || ::lstat(game.game_folder_paths[i].c_str(), &now) != 0 ||
            !(folder_state(now) == then))
            changed.push_back(&game.game_folder_paths[i]);
    }
    if (changed.empty()) return false;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(where, ec);
    if (ec) return false;
    std::vector<std::filesystem::path> parts(canonical.begin(), canonical.end());
    std::erase_if(parts, [](const std::filesystem::path& part) { return part == "/" || part.empty(); });
    for (std::size_t first = parts.size(); first-- > 0;) {
        std::filesystem::path ending;
        for (std::size_t i = first; i < parts.size(); ++i) ending /= parts[i];
        for (const std::filesystem::path* changed_folder : changed) {
            const std::filesystem::path& folder = *changed_folder;
            struct stat st {};
            if (::lstat((folder / parts[first]).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            const std::filesystem::path below = folder / ending;
            if (inside_any(below.string(), game.outputs_seen_at) || !shown_at(below)) continue;
            // Only where no link on the way leads elsewhere.
            const int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (at < 0) continue;
            struct open_how how {};
            how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            how.resolve = RESOLVE_NO_SYMLINKS;
            const int below_fd = static_cast<int>(::syscall(SYS_openat2, at, ending.c_str(), &how, sizeof how));
            ::close(at);
            if (below_fd < 0) continue;
            ::close(below_fd);
            return true;
        }
    }
    return false;
}

// Whether one of the game's files may be the regular file `file` seen
// through a view: one of its size, modified in the same second (a view
// shows a file's own), anywhere in the game folder (no link followed, the
// output folder apart left out, folders made during the run too). Where a
// folder cannot be listed, one there may be.
bool could_be_a_game_file(const std::filesystem::path& file, const KeptGame& game) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(game.folder, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        struct stat there {};
        if (::lstat(it->path().c_str(), &there) != 0) continue;
        if (S_ISDIR(there.st_mode) && inside_any(it->path().string(), game.outputs_seen_at))
            it.disable_recursion_pending();
        if (S_ISREG(there.st_mode) && there.st_size == st.st_size && there.st_mtim.tv_sec == st.st_mtim.tv_sec)
            return true;
    }
    return static_cast<bool>(ec);
}

// Whether `folder` (links followed), where the output `file` would be
// replaced or made, is one of the game's folders seen through a file
// system that numbers its entries its own way: one a program serves (a
// FUSE view, a pool or union of folders, a share of this machine's disk),
// an overlay; or the folder such a view of the game shows, when the game
// was given through one. Where the folder and every folder of the game's
// are on file systems that hold their own files, their numbers tell
// (in_game_folder). Elsewhere a file is made in the folder for a moment
// under a name no other file has (made only where the name was free), and
// looked for in the game's folders: a game folder that shows it is that
// folder. A file already at the output's place, in a folder of a file
// system that does not hold its own files (a pool or union may hold its
// files in other folders than those new files go to), is given a second
// name there for a moment, looked for the same way: where it shows is where
// the file is. A file that can be given no second name there cannot be
// told from the game's when the game holds a file it may be
// (could_be_a_game_file): its words say why (`doubt`); one the game holds
// none like is not the game's. A file made to look that is gone when the
// look is done (another program removed it) may not have shown where it
// was: that too is a doubt. (Once removed, a name may still show a moment
// through a served view's cache, so that is not asked.) A folder where no
// file can be made is not looked into (the write there fails and says
// why). The files made are written down (ProbeRecord) as they are made.
bool seen_as_game_folder(const std::filesystem::path& folder, const std::filesystem::path& file,
                         const KeptGame& game, std::string* doubt) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    const bool own_files = holds_its_own_files(fs);
    if (game.numbers_tell && own_files) return false;
    ProbeRecord record(game.outputs);
    const std::string probe = record.make_empty(folder);
    if (probe.empty()) return false;
    std::vector<std::string> names = {std::filesystem::path(probe).filename().string()};
    int second_error = 0;
    struct stat st {};
    if (!own_files && !file.empty() && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string second = record.make_second_name(file, folder, &second_error);
        if (!second.empty()) names.push_back(std::filesystem::path(second).filename().string());
    }
    const bool shown = shown_in_game_folders(names, folder, game);
    const bool all_there = record.all_there();
    record.remove_probes();
    if (shown) return true;
    if (!all_there)
        *doubt = "a file made in " + folder.string() +
                 " for a moment to find where it is was removed meanwhile, so it cannot be told from the game's";
    else if (second_error != 0 && could_be_a_game_file(file, game))
        *doubt = "a file seen through a file system that does not tell where it is, which cannot be given a "
                 "second name to find it (" + std::string(std::strerror(second_error)) + ")";
    return false;
}

// Whether `folder` is one of the game's, by its numbers or by what shows in
// it; `doubt` says why it cannot be told for the output `file` there.
bool is_game_folder(const std::filesystem::path& folder, const std::filesystem::path& file, const KeptGame& game,
                    std::string* doubt) {
    return in_game_folder(folder, game) || seen_as_game_folder(folder, file, game, doubt);
}

// The deepest folder on the way to `path` that is there (links followed).
std::filesystem::path nearest_folder(std::filesystem::path path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
        if (!path.has_relative_path()) return path;
        const std::filesystem::path up = path.has_parent_path() ? path.parent_path() : ".";
        if (up == path) return path;
        path = up;
    }
}

std::string into_game_words(const std::string& what, const std::filesystem::path& link, const KeptGame& game) {
    return "on the way to " + what + ", " + link.string() + " is a link into the game's folder " +
           game.folder.string() + "; no output is written over the game's files";
}

const GameInput* input_at(const struct stat& st, const std::vector<GameInput>& inputs) {
    for (const GameInput& input : inputs)
        if (input.device == st.st_dev && input.inode == st.st_ino) return &input;
    return nullptr;
}

std::string over_input_words(const std::filesystem::path& output, const GameInput& input) {
    return "the output " + output.string() + " is the game's own " + input.name + " (" + input.path.string() +
           "); no output is written over an input";
}

bool is_mount_root(const std::filesystem::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
    return (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Words for the output (or folder of outputs) `place`, reached from the
// output folder through no link, where the output folder is seen through a
// file system that shows the user's links as what they lead to
// (`outputs_hide_links`: bindfs --resolve-symlinks): a file at the place
// (`file_there`) that may be one of the game's files, or a folder on the
// way below the output folder that is one of the game's, is behind a link
// the view does not show; "" otherwise.
std::string hidden_link_words(const std::filesystem::path& place, bool file_there, const KeptGame& game) {
    if (!game.outputs_hide_links) return {};
    const std::string shows_none = " is seen through a file system that shows no links (" + game.outputs.string() + ")";
    if (file_there && could_be_a_game_file(place, game))
        return "the output " + place.string() + shows_none +
               " and may be one of the game's files behind one; no output is written over the game's files";
    const std::filesystem::path folder = nearest_folder(file_there ? place.parent_path() : place);
    const std::filesystem::path below = folder.lexically_relative(game.outputs);
    if (below.empty() || below == "." || *below.begin() == "..") return {};
    std::string doubt;
    if (!is_game_folder(folder, {}, game, &doubt) && doubt.empty()) return {};
    return "on the way to " + place.string() + ", " + folder.string() + shows_none +
           " and is one of the game's folders behind one; no output is written over the game's files";
}

// Whether `name`, a regular file's in the output folder (or below it), is
// what a preparation writes: an output, a temporary file of one, or
// anything in trophies/.
bool written_by_a_preparation(const std::filesystem::path& below) {
    if (below.empty()) return false;
    if (*below.begin() == "trophies") return true;
    const std::string name = below.filename().string();
    if (name.starts_with(".ks-") && name.ends_with(".tmp")) return true;
    if (below == below.filename() && is_probe_record_name(name)) return true;
    for (const char* output : kOutputs)
        if (name.starts_with(output)) return true;
    return false;
}

// Whether the folder `out_dir` holds no file of the game's: no regular
// file, at any depth (no link followed), but what a preparation writes.
bool holds_no_game_file(const std::filesystem::path& out_dir) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        if (!written_by_a_preparation(it->path().lexically_relative(out_dir))) return false;
    }
    return !ec;
}

} // namespace

std::vector<GameInput> game_inputs(const std::filesystem::path& game_dir) {
    std::vector<std::pair<std::string, std::filesystem::path>> places = {
        {"eboot.bin", game_dir / "eboot.bin"},
        {"param.sfo", game_dir / "sce_sys" / "param.sfo"},
    };
    for (const std::string& module : kSystemModules) places.emplace_back(module, game_dir / "sce_module" / module);
    places.emplace_back("trophy00.trp", game_dir / "sce_sys" / "trophy" / "trophy00.trp");
    std::vector<GameInput> inputs;
    for (auto& [name, path] : places) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // not there: nothing to keep
        inputs.push_back({std::move(name), std::move(path), st.st_dev, st.st_ino});
    }
    return inputs;
}

// Whether the file at `target` (its lstat `end`; when `judged` is given,
// the file the write found there) is an earlier boot image a preparation
// wrote, by its bytes, read from that file itself.
bool is_earlier_image(const std::filesystem::path& target, const struct stat& end, const FileIdentity* judged) {
    if (!S_ISREG(end.st_mode)) return false;
    if (judged && *judged != FileIdentity{end.st_dev, end.st_ino}) return false;  // changed meanwhile
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool image = ::fstat(fd, &st) == 0 && st.st_dev == end.st_dev && st.st_ino == end.st_ino &&
                       is_written_image(fd, st);
    ::close(fd);
    return image;
}

std::string output_over_game_words(const std::filesystem::path& output, const std::filesystem::path& target,
                                   const KeptGame& game, const FileIdentity* judged) {
    struct stat own {};
    const bool taken = ::lstat(output.c_str(), &own) == 0;
    const std::filesystem::path link = first_link_below(game.outputs, output);
    if (link.empty()) {
        // The output's own place: another name of an input's file is
        // replaced as a name; the file itself mounted there cannot be.
        const GameInput* input = taken && is_mount_root(output) ? input_at(own, game.inputs) : nullptr;
        if (input) return over_input_words(output, *input);
        return hidden_link_words(output, taken && S_ISREG(own.st_mode), game);
    }
    struct stat end {};
    if (::lstat(target.c_str(), &end) == 0) {
        if (const GameInput* input = input_at(end, game.inputs)) return over_input_words(output, *input);
        // An earlier image the user keeps, wherever it is, is written over:
        // no game's folder holds what a preparation writes.
        if (is_earlier_image(target, end, judged)) return {};
    }
    std::string doubt;
    if (!is_game_folder(nearest_folder(target.has_parent_path() ? target.parent_path() : "."), target, game,
                        &doubt)) {
        if (doubt.empty()) return {};
        const std::string way = link != output ? "on the way to the output " + output.string() + ", " +
                                                     link.string() + " is a link; it leads to " + target.string()
                                               : "the output " + output.string() + " is a link to " + target.string();
        return way + ", " + doubt + "; no output is written over the game's files";
    }
    if (link != output) return into_game_words("the output " + output.string(), link, game);
    return "the output " + output.string() + " is a link to " + target.string() + ", in the game's folder " +
           game.folder.string() + "; no output is written over the game's files";
}

void refuse_output_over_input(const std::filesystem::path& output, const KeptGame& game) {
    std::filesystem::path target;
    if (platform::FollowLinks(output, &target)) return;  // the write says why
    const std::string words = output_over_game_words(output, target, game);
    if (!words.empty()) throw std::runtime_error(words);
}

void refuse_output_folder_in_game(const std::filesystem::path& folder, const KeptGame& game) {
    const std::filesystem::path link = first_link_below(game.outputs, folder);
    if (link.empty()) {
        if (const std::string words = hidden_link_words(folder, false, game); !words.empty())
            throw std::runtime_error(words);
        return;
    }
    std::string doubt;
    if (is_game_folder(nearest_folder(folder), {}, game, &doubt))
        throw std::runtime_error(into_game_words("the output folder " + folder.string(), link, game));
    if (!doubt.empty())
        throw std::runtime_error("on the way to the output folder " + folder.string() + ", " + link.string() +
                                 " is a link; " + doubt + "; no output is written over the game's files");
}

KeptGame keep_game(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir) {
    KeptGame game{.folder = game_dir, .inputs = game_inputs(game_dir), .outputs = out_dir};
    // What runs killed while they looked left (their records in the
    // output folder name it), before anything is looked at.
    remove_dead_runs_probes(out_dir);
    struct statfs out_fs {};
    const bool outputs_in_view = ::statfs(out_dir.c_str(), &out_fs) == 0 && !holds_its_own_files(out_fs);
    if (outputs_in_view) {
        // A link made there for a moment that is not seen as one: the view
        // shows the user's links as what they lead to (or makes none).
        ProbeRecord record(out_dir);
        const std::string link = record.make_link(out_dir);
        struct stat st {};
        game.outputs_hide_links = link.empty() || ::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
    }
    const std::optional<FileIdentity> top = identity_of(game_dir);
    if (!top) return game;
    const std::optional<FileIdentity> outputs = identity_of(out_dir);
    game.outputs_apart = outputs && outputs != top && holds_no_game_file(out_dir);
    // Every folder in it, no link followed, each once (a folder of the
    // game's mounted again inside it is not walked twice); an output
    // folder apart (inside the game folder) and what it holds are the user's.
    std::set<FileIdentity> seen = {*top};
    struct Walked {
        std::filesystem::path path;
        FileIdentity identity;
        KeptGame::FolderState state;
    };
    // A folder changed this close before the walk may change again within
    // the same tick of the clock that stamps it: it is always looked below.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto state_of = [&](const struct stat& st) {
        KeptGame::FolderState state = folder_state(st);
        state.look_below = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) + 2 >= now.tv_sec;
        return state;
    };
    struct stat top_st {};
    ::stat(game_dir.c_str(), &top_st);
    std::vector<Walked> walked = {{game_dir, *top, state_of(top_st)}};
    // The file systems the game's folders are on, each looked at once.
    std::set<dev_t> devices;
    game.numbers_tell = true;
    const auto look_at_file_system = [&](const std::filesystem::path& folder, dev_t device) {
        struct statfs fs {};
        if (devices.insert(device).second)
            game.numbers_tell = game.numbers_tell && ::statfs(folder.c_str(), &fs) == 0 && holds_its_own_files(fs);
    };
    look_at_file_system(game_dir, top->device);
    std::vector<std::size_t> waiting = {0};
    while (!waiting.empty()) {
        const std::size_t index = waiting.back();
        waiting.pop_back();
        const std::filesystem::path folder = walked[index].path;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) walked[index].state.look_below = true;
        for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // The entry's type as the folder lists it: only folders are looked at.
            std::error_code type_ec;
            if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            const FileIdentity found{st.st_dev, st.st_ino};
            if (found == outputs && game.outputs_apart) {
                game.outputs_seen_at.push_back(it->path().string());
                continue;
            }
            if (!seen.insert(found).second) continue;
            look_at_file_system(it->path(), found.device);
            waiting.push_back(walked.size());
            walked.push_back({it->path(), found, state_of(st)});
        }
    }
    // An output folder apart seen through a view (of the game, or the
    // output folder given through one) has numbers of its own: it is the
    // folder that shows a file made in the output folder, with all below it.
    if (game.outputs_apart && (!game.numbers_tell || outputs_in_view)) {
        ProbeRecord record(out_dir);
        if (const std::string probe = record.make_empty(out_dir); !probe.empty()) {
            const std::filesystem::path name = std::filesystem::path(probe).filename();
            for (const Walked& folder : walked) {
                struct stat there {};
                if (::lstat((folder.path / name).c_str(), &there) == 0)
                    game.outputs_seen_at.push_back(folder.path.string());
            }
        }
    }
    for (const std::string& path : game.outputs_seen_at)
        if (const std::optional<FileIdentity> seen_as = identity_of(path)) game.outputs_seen_as.push_back(*seen_as);
    std::sort(game.outputs_seen_as.begin(), game.outputs_seen_as.end());
    seen.clear();
    for (Walked& folder : walked) {
        if (inside_any(folder.path.string(), game.outputs_seen_at)) continue;
        seen.insert(folder.identity);
        game.game_folder_paths.push_back(std::move(folder.path));
        game.game_folder_states.push_back(folder.state);
    }
    game.game_folders.assign(seen.begin(), seen.end());  // in order
    return game;
}

GameKeptFromOutputs::GameKeptFromOutputs(KeptGame game) : game_(std::move(game)) {
    const std::lock_guard lock(kept_games_lock);
    kept_games.push_back(&game_);
}

GameKeptFromOutputs::~GameKeptFromOutputs() {
    const std::lock_guard lock(kept_games_lock);
    std::erase(kept_games, &game_);
}

std::string GameKeptFromOutputs::words_for(const std::filesystem::path& output, const std::filesystem::path& target,
                                           const FileIdentity* judged) {
    const std::lock_guard lock(kept_games_lock);
    for (const KeptGame* game : kept_games) {
        std::string words = output_over_game_words(output, target, *game, judged);
        if (!words.empty()) return words;
    }
    return {};
}

} // namespace ks
