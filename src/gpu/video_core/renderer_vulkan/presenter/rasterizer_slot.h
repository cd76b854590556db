// The place of the rasterizer in the presenter. The presenter builds it
// right after the transfer runtime, on the draw scheduler, and reaches the
// texture cache through it; it is destroyed before the runtime.
//
// Until the Vulkan rasterizer joins, CreateRasterizer builds only what
// display buffers need: a texture cache (stream buffer, tile manager and
// device host under it) without page watching and without a binding to the
// command processor. The rasterizer replaces that body: it owns the caches,
// watches guest pages (WatchesGuestPages true) and binds itself to the
// command processor it is given.
#pragma once

#include <memory>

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
};

/// Builds the rasterizer (see above); `memory` is how its caches read guest memory.
std::unique_ptr<RasterizerSlot> CreateRasterizer(const Instance& instance,
                                                 Scheduler& draw_scheduler, Runtime& runtime,
                                                 AmdGpu::Liverpool* liverpool,
                                                 VideoCore::GuestMemoryAccess memory);

} // namespace Vulkan
