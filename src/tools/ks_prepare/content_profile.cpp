/*
 * Packs values from the SFO dictionary into a fixed 28-byte record and writes it in one atomic
 * step.
 */
#include "tools/ks_prepare/content_profile.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/file_io.h"

#include <cstring>
#include <string>

namespace ks {

std::array<uint8_t, kContentProfileSize> build_content_profile(const SfoDictionary& info) {
    std::array<uint8_t, kContentProfileSize> bytes{};
    std::memcpy(bytes.data(), "KSCONT01", 8);
    write_u32_le(bytes.data() + 8, 3);
    // Parameter i lands at 8 + 4 * i: the first at byte 12, the fourth at 24, which ends the
    // record at 28.
    for (int i = 1; i <= 4; ++i)
        write_u32_le(bytes.data() + 8 + 4 * i, sfo_integer(info, "USER_DEFINED_PARAM_" + std::to_string(i)));
    return bytes;
}

void write_content_bin(const std::filesystem::path& out_dir, const SfoDictionary& info) {
    const auto bytes = build_content_profile(info);
    write_file_atomically(out_dir / "content.bin", bytes.data(), bytes.size(), "failed to open content.bin");
}

} // namespace ks
