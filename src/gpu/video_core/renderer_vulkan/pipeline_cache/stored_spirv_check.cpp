#include "gpu/video_core/renderer_vulkan/pipeline_cache/stored_spirv_check.h"

#include <spirv-tools/libspirv.hpp>

namespace Vulkan {

bool StoredSpirvValid(std::span<const u32> words) {
    // Command-processor thread only: one validator serves every check.
    static spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    static const bool quiet = [] {
        tools.SetMessageConsumer(
            [](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
        return true;
    }();
    (void)quiet;
    return !words.empty() && tools.Validate(words.data(), words.size());
}

} // namespace Vulkan
