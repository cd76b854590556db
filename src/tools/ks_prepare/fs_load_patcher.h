// Thread-pointer loads: the 9-byte fs:[0] loads rewritten to their gs form,
// and a census of fs-relative operands that the rewrite does not cover.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <vector>

namespace ks {

// Rewrites `64 48 8B 04 25 00 00 00 00` to `65 ...` in the file bytes of the
// executable PT_LOAD segments placed at `base`; returns the count.
uint64_t patch_fs_loads(std::vector<uint8_t>& image, const std::vector<Elf64_Phdr>& program_headers,
                        uint64_t base);

// Instructions left in the same ranges whose memory operand goes through fs,
// found by sweeping the instructions around every 0x64 byte.
uint64_t count_fs_operands(const std::vector<uint8_t>& image,
                           const std::vector<Elf64_Phdr>& program_headers, uint64_t base);

// Executable segments of one linked file and where the file sits in the image.
struct PlacedCode {
    std::vector<Elf64_Phdr> ph;
    uint64_t base = 0;
};

// The same count over every placed module, with long code ranges cut into
// pieces that are swept on up to `threads` threads. A cut is made only where
// no 0x64 byte lies close after it, so the count is the one a single sweep
// gives.
uint64_t count_fs_operands(const std::vector<uint8_t>& image, const std::vector<PlacedCode>& code,
                           unsigned threads);

} // namespace ks
