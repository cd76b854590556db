// Serialises the two boot image versions. Names are checked before anything
// is written; the file appears only when complete.
#pragma once

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ks {

// Throws `message` when a name does not fit a 128-byte slot with its NUL.
void check_import_names(const std::vector<std::string>& names, const std::string& message);

// Where the executable's memory image comes from: the load segments' file
// bytes laid over zeros in their order, then 8-byte words (absolute
// relocations) written over them. Offsets and lengths are already checked.
struct ImageLayout {
    std::span<const uint8_t> file;
    std::vector<Elf64_Phdr> loads;
    std::vector<std::pair<uint64_t, uint64_t>> words;  // image offset, value
    // Runs before the file is committed; throws when `file` may have changed.
    std::function<void()> check_file;
};

// The bytes of boot.bin (version 2) before the image; `base.image` is not
// read, so it may still be being laid out. Throws on a name too long.
std::vector<uint8_t> boot_image_v2_header(const BaseResult& base);
// boot.bin from its header and the layout of an image of `size` bytes.
void write_boot_image_v2(const std::filesystem::path& path, const std::vector<uint8_t>& header,
                         const ImageLayout& layout, uint64_t size);

// gamecore.so, version 5: `linked` carries the grown lists and image.
struct LinkedImage {
    const BaseResult& base;
    uint64_t procparam = 0;
    ExecutableTls tls;
    const std::vector<ModuleTableEntry>& modules;
    const std::vector<BindingEntry>& bindings;
    // Runs before the file is committed; may throw to keep it from being.
    std::function<void()> before_commit;
};
void write_boot_image_v5(const std::filesystem::path& path, const LinkedImage& linked);

} // namespace ks
