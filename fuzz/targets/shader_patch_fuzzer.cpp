// A shader patch file (shader/patch/<name>.spv) through its reader: the size
// limit and SPIRV-Tools' validator, before anything would reach the driver.
// The seeds are modules the emitter wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_patch_file.h"

namespace {
constexpr size_t kMaxInput = 256 << 10;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path file = ks::fuzz::ScratchFolder() / "patch.spv";
    ks::fuzz::WriteWholeFile(file, data, size);
    std::string error;
    const auto words = Vulkan::ReadShaderPatch(file, &error);
    if (words.has_value() == !error.empty()) std::abort();
    if (words && words->size() != size / 4) std::abort();
    return 0;
}
