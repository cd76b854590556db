// Resource binding: the descriptors and push data of a pipeline's stages,
// from the V#s, T#s and S#s in the stages' user data.
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"

namespace Vulkan {

bool Rasterizer::BindResources(const Pipeline&) {
    return true;
}

void Rasterizer::PushResources(const Pipeline&) {}

} // namespace Vulkan
