// Once per guest submit-done: the caches' per-frame work, the skip-cache
// framework's clock, pipeline-cache saves and the performance log.
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

void Rasterizer::OnSubmit() {
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    framework.OnSubmit(++frames_done, false);
}

} // namespace Vulkan
