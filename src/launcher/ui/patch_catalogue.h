#pragma once
// The patch folder as the launcher shows it: one card per patch file with
// its description, conditions and parameters, the enabled list
// (active.txt), the locks the settings put on patches, and the enabled list
// as written back for the runtime. Plain functions over plain records; the
// window holds the records (see launcher_ui.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

namespace platform {
struct FileReplaceCalls;
}

inline constexpr const char* kPatchFolderName = "patches";
inline constexpr const char* kActivePatchListName = "active.txt";

struct PatchParamOption {
    std::string label;
    std::map<std::string, std::string> constants;  // name -> value as text

    bool operator==(const PatchParamOption&) const = default;
};

struct PatchParam {
    std::string name;  // the key of its table under "param"
    std::string label;
    std::string type;  // "int", "float", "preset" or any other word
    int32_t int_min = 0;
    int32_t int_max = 240;
    int32_t int_step = 1;
    float float_min = 0.0f;
    float float_max = 10.0f;
    float float_step = 0.1f;
    std::string current_value;  // the text handed to the write-back
    std::vector<std::string> option_keys;  // a preset's options in the order read
    std::map<std::string, PatchParamOption> options;

    bool operator==(const PatchParam&) const = default;
};

struct PatchCardInfo {
    std::filesystem::path file_path;
    std::string filename;  // with ".toml"; the key of the enabled list (bytes as on disk)
    std::string title;
    std::string author;
    std::string description;
    std::vector<std::string> requires_settings;
    std::vector<std::string> incompatible_settings;
    bool is_active = false;
    bool is_locked = false;  // computed from the settings, never read
    std::string lock_reason;
    std::vector<PatchParam> params;  // ascending byte order of their names

    bool operator==(const PatchCardInfo&) const = default;
};

// Enabled file names in ascending byte order.
using PatchNameSet = std::set<std::string, std::less<>>;

// The names an enabled list holds: lines trimmed of spaces, tabs, CR and
// LF; empty lines and lines starting with '#' or ';' skipped; ".toml"
// appended to a name that does not end in it; duplicates merged.
PatchNameSet ParseActivePatchList(std::string_view text);
// The same from a file; a missing file enables nothing. One that is there,
// or may be, but cannot be read (no permission, an input/output error, a
// link to nothing, a folder in its place) enables nothing too and puts why
// into `error` (when non-null): it is no empty list.
PatchNameSet ReadActivePatchList(const std::filesystem::path& file, std::string* error = nullptr);

// One patch file read into a card (unlocked). Nothing, with the reason in
// `error`, when the file cannot be read or is not valid TOML.
std::optional<PatchCardInfo> ReadPatchCard(const std::filesystem::path& file,
                                           const PatchNameSet& active, std::string* error);

struct PatchCatalogue {
    std::vector<PatchCardInfo> cards;  // ascending path order
    PatchNameSet active;
    // One sentence per patch file that could not be read, for the window.
    std::vector<std::string> unreadable;
    // active.txt is there (or may be) but could not be read, or the folder
    // could not be reached or listed: `active` is not what the list holds
    // (or the locks that shape it are unknown), and it must not be written over.
    bool active_unread = false;
};

// The catalogue of `folder`: created (with its parents) when nothing is
// there; its active.txt and its regular "*.toml" files (links followed, no
// sub-folders). Each file that cannot be read gives one line on `errors`:
// [Launcher] Error parsing patch "<path>": <reason>
// and one sentence in `unreadable`; such a file is skipped, never changed.
PatchCatalogue LoadPatchCatalogue(const std::filesystem::path& folder, std::ostream& errors);

// Recomputes every card's lock: the first required key that is not active
// ("Requires setting: <name>"), else the first incompatible key that is
// ("Incompatible with: <name>").
void ComputePatchLocks(std::vector<PatchCardInfo>& cards,
                       const std::function<bool(std::string_view)>& is_active,
                       const std::function<std::string(std::string_view)>& display_name);

// The enabled list as written for the runtime: two comment lines, then each
// enabled name (no card, or an unlocked card) on its own line.
std::string ActivePatchListText(const PatchNameSet& active, const std::vector<PatchCardInfo>& cards);

// Whether a card counts as active on the page: enabled and not locked.
inline bool CountsAsActive(const PatchCardInfo& card) { return card.is_active && !card.is_locked; }

// The bytes of a patch file (a regular file of at most 16 MiB); false with
// the reason in `error` otherwise.
bool ReadPatchFileBytes(const std::filesystem::path& file, std::string* text, std::string* error);

// A value of the patch file as text: integers in decimal, floating values
// as a stream writes a double by default (1, 0.25, 1.23457e+06).
std::string FloatingText(double value);

}  // namespace ks
