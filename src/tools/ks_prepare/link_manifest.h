// dovo4-link.json: each linked module's initialiser arrays, in link order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// The manifest text for the modules of game_dir/sce_module, in this order.
std::string build_dovo4_meta(const std::filesystem::path& game_dir, const std::vector<std::string>& modules);
void write_dovo4_meta(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      const std::vector<std::string>& modules);

} // namespace ks
