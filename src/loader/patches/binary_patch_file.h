#pragma once
// Binary patch files ("KSPATCH2", also "DHPATCH2"): byte writes into the image
// with pointers rebased from the file's assumed base to the loaded image.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "loader/boot/boot_image.h"

namespace ks::patch {

inline constexpr uint64_t kMaxPatchRecordLength = 4096;

struct BinaryPatchTotals {
    uint64_t writes = 0, bytes = 0, pointers_rebased = 0;
};

// Applies every record to `boot`'s image, in file order; prints the summary
// line on `out` when the whole file was sound. Any defect returns its
// message; records applied before it stay.
loader::BootMessage ApplyBinaryPatchFile(const std::string& path, const loader::BootImage& boot,
                                         BinaryPatchTotals* totals, std::ostream& out);
// The same from a file already open at its start.
loader::BootMessage ApplyBinaryPatchFile(std::FILE* file, const loader::BootImage& boot,
                                         BinaryPatchTotals* totals, std::ostream& out);

} // namespace ks::patch
