// A TOML patch file read and applied to a small image of two segments (code
// and data): pattern searches, expectations, payloads and writes must stay
// inside the image. A refused file or rule is a report line, never a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "fuzz_support.h"
#include "loader/patches/toml_patches.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
constexpr uint64_t kImageSize = 0x4000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path file = ks::fuzz::ScratchFolder() / "patch.toml";
    ks::fuzz::WriteWholeFile(file, data, size);
    std::vector<uint8_t> bytes(kImageSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const ks::loader::LoaderSegment segments[] = {
        {0, 0x2000, ks::loader::kSegmentRead | ks::loader::kSegmentExec},
        {0x2000, 0x2000, ks::loader::kSegmentRead | ks::loader::kSegmentWrite},
    };
    std::ostringstream out, err;
    (void)ks::patch::ApplySinglePatchFile(file, {bytes.data(), bytes.size(), segments}, {out, err});
    return 0;
}
