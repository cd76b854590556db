// Places the system modules behind the executable, relocates them, binds
// imports to their exports, rewrites thread-pointer loads and writes gamecore.so.
#pragma once

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/parsed_module.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ks {

inline constexpr uint64_t kModuleAlign = 0x10000;

LinkResult link_probe(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      BaseResult base, const std::vector<std::string>& module_files);
// The same with the executable already read (`parse_module` of eboot.bin);
// `before_commit`, when given, runs before gamecore.so is committed and may
// throw to keep it from being.
LinkResult link_probe(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                      BaseResult base, const std::vector<std::string>& module_files, const ParsedModule& main,
                      const std::function<void()>& before_commit = {});

} // namespace ks
