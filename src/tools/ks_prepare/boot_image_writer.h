// Serialises the two boot image versions. Names are checked before anything
// is written; the file appears only when complete.
#pragma once

#include "tools/ks_prepare/boot_image.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// Throws `message` when a name does not fit a 128-byte slot with its NUL.
void check_import_names(const std::vector<std::string>& names, const std::string& message);

// boot.bin, version 2.
void write_boot_image_v2(const std::filesystem::path& path, const BaseResult& base);

// gamecore.so, version 5: `linked` carries the grown lists and image.
struct LinkedImage {
    const BaseResult& base;
    uint64_t procparam = 0;
    ExecutableTls tls;
    const std::vector<ModuleTableEntry>& modules;
    const std::vector<BindingEntry>& bindings;
};
void write_boot_image_v5(const std::filesystem::path& path, const LinkedImage& linked);

} // namespace ks
