// The place of the rasterizer in the presenter. The presenter builds it
// right after the transfer runtime, on the draw scheduler, and reaches the
// texture cache through it; it is destroyed before the runtime.
//
// Over the memory front, CreateRasterizer builds the Vulkan rasterizer: it
// owns the page manager, buffer and texture caches, watches guest pages
// (WatchesGuestPages true), binds itself to the command processor it is
// given and flushes the transfer runtime with every draw submission. Its
// pipelines come from the real program and pipeline caches
// (PipelineCacheSource); with a game running they keep the user folder's
// store for its serial, and the warm-up runs here. Given
// a guest memory of the caller's own (no memory front, so no page watching),
// it builds only what display buffers need: a texture cache over that memory.
#pragma once

#include <memory>
#include <optional>

#include "gpu/video_core/texture_cache/vulkan_texture_host.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class Scheduler;
class Runtime;

class RasterizerSlot {
public:
    virtual ~RasterizerSlot() = default;
    virtual VideoCore::TextureCache& GetTextureCache() = 0;
    /// Whether CPU writes to guest pages reach the texture cache by themselves.
    virtual bool WatchesGuestPages() const = 0;
    /// Unbinds from the command processor before it is destroyed.
    virtual void UnbindCommandProcessor() {}
};

/// Builds the rasterizer (see above); `memory`, when given, is the caller's
/// own guest memory for the display caches.
std::unique_ptr<RasterizerSlot> CreateRasterizer(
    const Instance& instance, Scheduler& draw_scheduler, Runtime& runtime,
    AmdGpu::Liverpool* liverpool, std::optional<VideoCore::GuestMemoryAccess> memory);

} // namespace Vulkan
