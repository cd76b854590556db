// content.bin: "KSCONT01", version 3 and the four user-defined parameters.
#pragma once

#include "tools/ks_prepare/sfo_reader.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace ks {

inline constexpr size_t kContentProfileSize = 28;

std::array<uint8_t, kContentProfileSize> build_content_profile(const SfoDictionary& info);
void write_content_bin(const std::filesystem::path& out_dir, const SfoDictionary& info);

} // namespace ks
