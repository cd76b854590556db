// The executable's memory image, its relocation records and import names,
// the libc probe for the flags word, and boot.bin.
#pragma once

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/self_reader.h"

#include <filesystem>
#include <functional>
#include <future>

namespace ks {

// Address space reserved behind the image for the modules the linker places
// there, so that it grows the image in place (untouched capacity costs
// address space only). A caller that links nothing passes 0.
inline constexpr uint64_t kModuleRoom = 64ull << 20;

BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir);
// The same with game_dir/eboot.bin already converted. `check_source`, when
// given, runs before boot.bin is committed and once the image is laid out,
// and throws when the bytes `eboot` views may have changed meanwhile.
BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                        const ConvertedElf& eboot, const std::function<void()>& check_source = {},
                        uint64_t module_room = kModuleRoom);

// The base image laid out, with boot.bin still being written from the
// executable's bytes (which must stay until `boot_written` is ready). Waiting
// on `boot_written` rethrows a failure to write it.
struct BaseInProgress {
    BaseResult base;
    std::shared_future<void> boot_written;
};
BaseInProgress start_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                          const ConvertedElf& eboot, const std::function<void()>& check_source = {},
                          uint64_t module_room = kModuleRoom);

// True when libc's `_init_env` is a single return instruction, or when the
// dump has no sce_module/libc.prx.
bool inspect_libc_init_env_is_ret(const std::filesystem::path& game_dir);

} // namespace ks
