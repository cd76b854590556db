// The executable's memory image, its relocation records and import names,
// the libc probe for the flags word, and boot.bin.
#pragma once

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/self_reader.h"

#include <filesystem>
#include <functional>
#include <future>

namespace ks {

BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir);
// The same with game_dir/eboot.bin already converted. `check_source`, when
// given, runs before boot.bin is committed and once the image is laid out,
// and throws when the bytes `eboot` views may have changed meanwhile.
BaseResult prepare_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                        const ConvertedElf& eboot, const std::function<void()>& check_source = {});

// The base image laid out, with boot.bin still being written from the
// executable's bytes (which must stay until `boot_written` is ready). Waiting
// on `boot_written` rethrows a failure to write it.
struct BaseInProgress {
    BaseResult base;
    std::shared_future<void> boot_written;
};
BaseInProgress start_base(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                          const ConvertedElf& eboot, const std::function<void()>& check_source = {});

// True when libc's `_init_env` is a single return instruction, or when the
// dump has no sce_module/libc.prx.
bool inspect_libc_init_env_is_ret(const std::filesystem::path& game_dir);

} // namespace ks
