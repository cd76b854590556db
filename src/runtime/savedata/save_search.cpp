// Listing a title's saves by name pattern, sorted by name, user parameter or time.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "runtime/memory/guest_access.h"
#include "runtime/savedata/save_state.h"
#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::savedata {
namespace {

// valid_name allows at most 31 bytes, which leaves room for the closing NUL.
constexpr size_t kNameSize = 32;
constexpr size_t kInfoSize = 48;
// Any other key sorts by name.
enum SortKey : uint32_t { kByUserParam = 1, kByTime = 3 };

// The numbers are copied out with memcpy because they sit at byte offsets in a raw record.
struct Found {
    std::string name;
    ParamRecord param;
    uint32_t user_param() const {
        uint32_t v;
        std::memcpy(&v, param.data() + 1280, 4);
        return v;
    }
    // read_param puts the modification time of param.bin here, so this order follows the last
    // write of that file.
    int64_t time() const {
        int64_t v;
        std::memcpy(&v, param.data() + kParamTimeOffset, 8);
        return v;
    }
};

} // namespace

// SQL LIKE: '%' any run, '_' one character, the whole name, case-sensitive.
bool like(const char* name, const char* pattern) {
    // Each call moves one pattern character on, so the depth is bounded by the pattern's length.
    // With name "a01" and pattern "a%1", 'a' matches, '%' first tries "01" against "1" and fails,
    // then "1" against "1" and succeeds.
    if (!*pattern) return !*name;
    if (*pattern == '%') {
        // The empty rest is tried too, before the end is tested, so a closing '%' also matches
        // nothing.
        for (const char* rest = name;; ++rest) {
            if (like(rest, pattern + 1)) return true;
            if (!*rest) return false;
        }
    }
    if (!*name) return false;
    // Characters are single bytes here: a two-byte UTF-8 letter needs two '_'.
    if (*pattern != '_' && *pattern != *name) return false;
    return like(name + 1, pattern + 1);
}

// Copies both game structures in, lists the saves under the lock, then sorts and writes the
// results without it. The counts go out last, so a failed copy of an entry returns before they are
// touched.
int32_t save_search(const void* condition, void* result) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    struct {
        int32_t user_id;
        int32_t pad;
        const char* title;
        const char* pattern;
        uint32_t sort_key;
        uint32_t sort_order;
    } cond;
    struct {
        uint32_t hits;
        uint32_t pad;
        char* names;
        uint32_t capacity;
        uint32_t set_count;
        unsigned char* params;
        unsigned char* infos;
    } res;
    // set_count is written back below through the literal offset 20.
    static_assert(offsetof(decltype(res), set_count) == 20 && offsetof(decltype(res), infos) == 32);
    if (!condition || !result || runtime_guest_copy_in(&cond, condition, sizeof cond) != 0 ||
        runtime_guest_copy_in(&res, result, sizeof res) != 0)
        return kSaveInvalid;
    const auto title = title_folder(cond.title);
    if (!title || cond.user_id < 0) return kSaveInvalid;
    std::string pattern;
    // A null or empty pattern lists every save, although like() would match an empty pattern only
    // with an empty name.
    if (cond.pattern) {
        const auto p = guest_name(cond.pattern, 64);
        if (!p) return kSaveInvalid;
        pattern = *p;
    }
    const std::string folder = title_dir(cond.user_id, *title);
    std::vector<Found> found;
    found.reserve(16);
    // Under the lock, so that no deletion in progress is swept or listed.
    std::unique_lock hold(s.lock);
    sweep_deleted(folder);
    // A title folder that cannot be opened gives zero hits and success.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Names no save may have ('.', '..', saves being deleted, system
            // folders) are no saves: the rule of mount and delete.
            if (!valid_name(name)) continue;
            if (!pattern.empty() && !like(name.c_str(), pattern.c_str())) continue;
            if (!is_save_folder(folder + "/" + name)) continue;
            // A save without a param.bin is still listed, with a zeroed record.
            found.push_back({name, read_param(folder + "/" + name + kSystemFolderSuffix)});
        }
        closedir(dir);
    }
    // From here on only the local list is used.
    hold.unlock();
    const bool descending = cond.sort_order != 0;
    // Descending order swaps the operands instead of negating the result, so equal entries still
    // compare false both ways, as std::sort requires. Entries with equal keys come in no fixed
    // order.
    std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        const Found& x = descending ? b : a;
        const Found& y = descending ? a : b;
        if (cond.sort_key == kByUserParam) return x.user_param() < y.user_param();
        if (cond.sort_key == kByTime) return x.time() < y.time();
        return x.name < y.name;
    });
    // With 5 saves found and a capacity of 3, three entries are written, hits is 5 and set_count
    // is 3.
    const size_t n = std::min<size_t>(found.size(), res.capacity);
    for (size_t i = 0; i < n; ++i) {
        // Each of the three output arrays is optional; a null one is skipped.
        if (res.names) {
            char name[kNameSize] = {};
            std::memcpy(name, found[i].name.data(), found[i].name.size());
            if (runtime_guest_copy_out(res.names + i * kNameSize, name, kNameSize) != 0) return kSaveInvalid;
        }
        if (res.params &&
            runtime_guest_copy_out(res.params + i * kParamSize, found[i].param.data(), kParamSize) != 0)
            return kSaveInvalid;
        if (res.infos) {
            // The same two values go out for each save; the other four words are zero.
            uint64_t info[kInfoSize / 8] = {0x8000, 0x4000};
            if (runtime_guest_copy_out(res.infos + i * kInfoSize, info, kInfoSize) != 0) return kSaveInvalid;
        }
    }
    // Written as two separate fields, so the game's pointers and capacity in the structure stay
    // untouched.
    const uint32_t counts[2] = {static_cast<uint32_t>(found.size()), static_cast<uint32_t>(n)};
    if (runtime_guest_copy_out(result, &counts[0], 4) != 0 ||
        runtime_guest_copy_out(static_cast<char*>(result) + 20, &counts[1], 4) != 0)
        return kSaveInvalid;
    return 0;
}

} // namespace dovo4::runtime::savedata
