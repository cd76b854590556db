// dovo4-link.json: each linked module's initialiser arrays, in link order,
// after a record of the eboot.bin the image was prepared from (which the
// launcher compares with the selected game's; the runtime reads only the
// module objects, found by their "file" keys).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// The game executable a preparation read: its size in bytes and the SHA-256
// of the whole file (64 lower-case hexadecimal digits).
struct PreparedFrom {
    uint64_t eboot_size = 0;
    std::string eboot_sha256;
};

// The manifest text for the modules of game_dir/sce_module, in this order;
// with `origin`, its record comes first as an object of its own:
//   {"prepared_from": "eboot.bin", "eboot_size": N, "eboot_sha256": "..."}
std::string build_dovo4_meta(const std::filesystem::path& game_dir, const std::vector<std::string>& modules,
                             const PreparedFrom* origin = nullptr);
void write_dovo4_meta(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      const std::vector<std::string>& modules, const PreparedFrom* origin = nullptr);

} // namespace ks
