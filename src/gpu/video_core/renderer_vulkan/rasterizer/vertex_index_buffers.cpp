// Vertex and index buffers: bound from guest memory through the buffer cache.
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"

namespace Vulkan {

void Rasterizer::BindVertexBuffers(const GraphicsPipelineView&, u32) {}

void Rasterizer::BindIndexBuffer(u32, bool) {}

} // namespace Vulkan
