// Calls the Vulkan back end makes into components built on top of it (the
// overlay, the stream copy lane, the skip caches). Each component installs
// its entry when it starts; an empty entry is skipped. Installed once at
// start-up, before any submission, and read without a lock afterwards.
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct BackendHooks {
    /// Overlay shutdown, first thing in the instance's destructor.
    void (*overlay_shutdown)(vk::Device device) = nullptr;
    /// The overlay's pending texture upload, inside every submission just
    /// before the queue submission.
    void (*overlay_texture_submit)() = nullptr;
    /// Completes every guest-to-staging copy handed to the stream copy lane.
    void (*drain_stream_copies)() = nullptr;
    /// Runs the skip caches' invalidation hooks, in registration order.
    void (*run_invalidation_hooks)() = nullptr;
};

/// The process-wide hook table.
BackendHooks& Hooks();

} // namespace Vulkan
