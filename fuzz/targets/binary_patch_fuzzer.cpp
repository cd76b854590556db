// A binary patch file applied to a small image with two segments and one
// image-relative relocation: every write must stay inside a segment.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "loader/patches/binary_patch_file.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
constexpr uint64_t kImageSize = 0x4000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput || size == 0) return -1;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) std::abort();
    std::vector<uint8_t> bytes(kImageSize);
    ks::loader::BootImage boot;
    boot.image = bytes.data();
    boot.image_size = kImageSize;
    boot.segments = {{0, 0x2000, ks::loader::kSegmentRead | ks::loader::kSegmentExec},
                     {0x2000, 0x2000, ks::loader::kSegmentRead | ks::loader::kSegmentWrite}};
    boot.relocs = {{0x2000, ks::loader::kRelocImage, 0x100, 0}};
    ks::patch::BinaryPatchTotals totals;
    std::ostringstream out;
    (void)ks::patch::ApplyBinaryPatchFile(file, boot, &totals, out);
    std::fclose(file);
    return 0;
}
