// Trophy icons out of sce_sys/trophy/trophy00.trp into trophies/icons/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ks {

using LogFn = std::function<void(const std::string&)>;

inline uint32_t bswap32_custom(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap64_custom(uint64_t v) { return __builtin_bswap64(v); }

// A name that stays inside the icon folder: no separator, drive or root, not "." or "..".
bool is_plain_icon_name(const std::string& name);

// Returns the number of icons written. A missing or unrecognised trophy file
// does nothing; a bad entry is skipped and named in the log. An icon that
// is one of the game's own files (game_inputs.h) throws.
uint32_t extract_trophy_icons(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                              const LogFn& log);

} // namespace ks
