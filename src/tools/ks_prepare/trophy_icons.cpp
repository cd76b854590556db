#include "tools/ks_prepare/trophy_icons.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/file_io.h"
#include "tools/ks_prepare/game_inputs.h"
#include "platform/file_make_folders.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

namespace ks {
namespace {

constexpr uint32_t kTrophyMagic = 0xDCA24D00;
constexpr uint64_t kEntryTable = 96;
constexpr uint64_t kMinEntrySize = 48;
constexpr uint64_t kEntryHeaderRead = 52;  // name, pos, len, flag
constexpr uint64_t kNameField = 32;

bool ends_with_png(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 4, 4, ".PNG") == 0;
}

} // namespace

bool is_plain_icon_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    const std::filesystem::path path(name);
    return !path.has_root_path() && path.filename() == path;
}

uint32_t extract_trophy_icons(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                              const LogFn& log) {
    auto say = [&](const std::string& line) { if (log) log(line); };
    const auto trophy = game_dir / "sce_sys" / "trophy" / "trophy00.trp";
    // A trophy file that is there, or may be, but cannot be read is said:
    // the icons are then not the game's, whatever an earlier run left.
    const auto not_extracted = [&](const std::string& why) {
        say("  Trophy icons not extracted: " + trophy.string() + " " + why);
        return 0u;
    };
    if (const std::string why = unreachable_reason(trophy); !why.empty())
        return not_extracted("cannot be reached (" + why + ")");
    std::string why;
    const int fd = open_input(trophy, &why);
    if (fd < 0 && why.empty()) return 0;
    if (fd < 0) return not_extracted("cannot be read (" + why + ")");
    std::vector<uint8_t> file;
    try {
        file = read_input(fd, trophy);
    } catch (const std::exception& error) {
        return not_extracted(std::string("cannot be read (") + error.what() + ")");
    }
    if (file.size() < 24 || read_u32_be(file.data()) != kTrophyMagic) return 0;
    const uint32_t entry_num = read_u32_be(file.data() + 16);
    const uint32_t entry_size = read_u32_be(file.data() + 20);
    if (entry_size < kMinEntrySize) return 0;

    const auto icons = out_dir / "trophies" / "icons";
    const KeptGame game = keep_game(game_dir, out_dir);
    // A link on the way (trophies/ a link into the game folder) stops the
    // run before a folder is made among the game's.
    refuse_output_folder_in_game(icons, game);
    // An icons folder that cannot be made fails each icon's write, which says why.
    (void)platform::MakeFolders(icons);
    uint32_t extracted = 0;
    for (uint64_t i = 0; i < entry_num; ++i) {
        const uint64_t at = kEntryTable + i * entry_size;
        // The flag word ends at 52, which a 48-byte entry at the table end may lack.
        if (!range_fits(at, kEntryHeaderRead, file.size())) {
            say("  Skipped trophy entries " + std::to_string(i) + " to " + std::to_string(entry_num - 1) +
                ": entry table truncated");
            break;
        }
        const uint8_t* e = file.data() + at;
        const auto* name_bytes = reinterpret_cast<const char*>(e);
        const std::string name(name_bytes, strnlen(name_bytes, kNameField));
        const uint64_t pos = read_u64_be(e + 32);
        const uint64_t len = read_u64_be(e + 40);
        const uint32_t flag = read_u32_be(e + 48);
        if (flag != 0 || !ends_with_png(name) || len == 0) continue;
        if (!is_plain_icon_name(name)) {
            say("  Skipped trophy entry '" + name + "': unsafe file name");
            continue;
        }
        if (!range_fits(pos, len, file.size())) {
            say("  Skipped trophy entry '" + name + "': data lies outside the trophy file");
            continue;
        }
        // An icon that is one of the game's own files stops the run, as
        // every such output does.
        refuse_output_over_input(icons / name, game);
        try {
            write_file_atomically(icons / name, file.data() + pos, len, "failed to open " + name);
            ++extracted;
        } catch (const std::exception& error) {
            say("  Skipped trophy entry '" + name + "': " + error.what());
        }
    }
    if (extracted > 0) say("  Extracted " + std::to_string(extracted) + " trophy icons to " + icons.string());
    return extracted;
}

} // namespace ks
