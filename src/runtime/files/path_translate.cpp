// Guest path -> mount and host path: relative paths, ".." refusal, longest
// prefix, the case fallback of game folders and the localised-file redirects.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "runtime/files/beneath.h"
#include "runtime/files/file_state.h"
#include "runtime/files/file_switches.h"
#include "runtime/files/runtime_files.h"

namespace dovo4::runtime::files {
namespace {

// True only when ".." is a whole component: "/a/../b" is refused, "/a..b" is not.
bool has_dot_dot(const std::string& path) {
    for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
        const bool starts = at == 0 || path[at - 1] == '/';
        const bool ends = at + 2 == path.size() || path[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// The path below a mount without empty or "." components ("." for the mount
// folder itself), so each file has one host name.
std::string normalized_below(const std::string& rest) {
    std::string below;
    size_t start = 0;
    // The <= lets an empty rest, or the empty part after a final slash, go through the loop, where
    // it is dropped. For "/x//./y/" the parts kept are x and y, giving "x/y".
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") below += (below.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return below.empty() ? "." : below;
}

// Replaces [at, at + old_size) of both the host path and the part below the
// root when that file exists beneath the root; else leaves both unchanged.
void redirect_if_present(ResolvedPath* r, size_t at, size_t old_size, const std::string& with) {
    // host is the root folder, a slash and below, so the difference in length is where below
    // starts in host. With host "/g/msg/a" and below "msg/a" it is 3, and at - 3 is the offset in
    // below.
    const size_t root_size = r->host.size() - r->below.size();
    // For the mount folder, host does not contain the ".", so that arithmetic would not hold. A
    // match inside the root folder's own name must stay as it is too.
    if (r->below == "." || at < root_size) return;
    std::string below = r->below;
    below.replace(at - root_size, old_size, with);
    struct stat st;
    if (stat_beneath(*r->root, below, &st) != 0) return;
    r->below = below;
    r->host.replace(at, old_size, with);
}

void redirect_localised(ResolvedPath* r) {
    if (r->host.find("/dvdroot_ps4/") == std::string::npos) return;
    const FileSwitches& sw = file_switches();
    if (sw.language == "17") {
        for (const char* pattern : {"/msg/porpt/", "/menu/porpt/", "/msg/engus/", "/menu/engus/"}) {
            const size_t at = r->host.find(pattern);
            if (at == std::string::npos) continue;
            // Start of the language folder: the slash after "/msg" or "/menu", plus one. The old
            // and new names both have 5 characters.
            const size_t folder = r->host.find('/', at + 1) + 1;
            redirect_if_present(r, folder, 5, "porbr");
            break;
        }
    }
    static const char* const kVoices[] = {"eng", "ptb", "ded", "esa", "ese", "frf", "iti", "jaj"};
    auto is_voice = [](const std::string& code) {
        for (const char* v : kVoices)
            if (code == v) return true;
        return false;
    };
    if (!is_voice(sw.voice_language) || r->host.find("/dvdroot_ps4/sound/") == std::string::npos)
        return;
    const size_t underscore = r->host.find_last_of('_');
    // The eight characters from the underscore to the end are "_", a 3-letter code and ".fsb", as
    // in "x_eng.fsb"; other names are left alone.
    if (underscore == std::string::npos || r->host.size() - underscore != 8) return;
    if (r->host.compare(underscore + 4, 4, ".fsb") != 0) return;
    if (!is_voice(r->host.substr(underscore + 1, 3))) return;
    redirect_if_present(r, underscore + 1, 3, sw.voice_language);
}

} // namespace

// Returns 0 or a positive host error number. root, below and host are filled in under the lock
// from one mount, since the table can change as soon as it is released.
int resolve_guest_path(const char* guest_path, ResolvedPath* out) {
    if (!guest_path || !*guest_path) return ENOENT;
    std::string path = guest_path[0] == '/' ? guest_path : std::string("/app0/") + guest_path;
    if (path.size() > kGuestPathCopy) return ENAMETOOLONG;
    if (has_dot_dot(path)) return EACCES;
    const Mount* best = nullptr;
    FileState& s = file_state();
    {
        std::lock_guard hold(s.lock);
        for (const Mount& m : s.mounts) {
            const size_t n = m.prefix.size();
            // The prefix must end at a component boundary: "/app0" matches "/app0/x" but not
            // "/app01/x".
            if (path.compare(0, n, m.prefix) != 0 || (path.size() > n && path[n] != '/')) continue;
            if (!best || n > best->prefix.size()) best = &m;
        }
        if (best) {
            out->root = best->root;
            out->below = normalized_below(path.substr(best->prefix.size()));
            out->host = best->root->host_dir + (out->below == "." ? "" : "/" + out->below);
        }
    }
    // best is only compared with null here; the entry it points to may have moved or gone once the
    // lock is released.
    if (!best) {
        std::fprintf(stderr, "Runtime: no mount for guest path %s\n", guest_path);
        return ENOENT;
    }
    if (out->host.size() > kGuestPathCopy) return ENAMETOOLONG;
    out->game_path = is_game_path(guest_path);
    redirect_localised(out);
    return 0;
}

// Returns true only when the folded name differs, so true means there is another path worth
// trying. On false, r is unchanged.
bool fold_game_path_case(ResolvedPath* r) {
    std::string folded;
    if (!r->game_path || !fold_case_beneath(*r->root, r->below, &folded) || folded == r->below)
        return false;
    r->host = r->root->host_dir + "/" + folded;
    r->below = folded;
    return true;
}

} // namespace dovo4::runtime::files

int runtime_file_translate(const char* guest_path, char* out, size_t out_size) {
    dovo4::runtime::files::ResolvedPath r;
    const int rc = dovo4::runtime::files::resolve_guest_path(guest_path, &r);
    if (rc != 0) return rc;
    // The + 1 counts the NUL, which is copied too; out is left untouched when the path does not
    // fit.
    if (r.host.size() + 1 > out_size) return ENAMETOOLONG;
    std::memcpy(out, r.host.c_str(), r.host.size() + 1);
    return 0;
}
