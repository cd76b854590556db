// Calls the Vulkan back end makes into components built on top of it (the
// overlay, the stream copy lane, the skip caches). An empty entry is skipped.
//
// Instance-wide calls sit in the process-wide table (installed once at
// start-up, before any device exists, and read without a lock afterwards);
// the calls a submission makes belong to the scheduler that submits, so that
// one scheduler's caches are never drained by another's submissions.
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct BackendHooks {
    /// Overlay shutdown, first thing in the instance's destructor.
    void (*overlay_shutdown)(vk::Device device) = nullptr;
};

/// The process-wide hook table.
BackendHooks& Hooks();

/// One call with the context it was installed with.
struct SubmitHook {
    void (*call)(void* context) = nullptr;
    void* context = nullptr;

    void operator()() const {
        if (call != nullptr) {
            call(context);
        }
    }
};

/// What one scheduler's submissions run, in this order. All of them run with
/// the submit mutex held and must not submit through a scheduler.
struct SubmitHooks {
    /// Completes every guest-to-staging copy handed to the stream copy lane.
    SubmitHook drain_stream_copies;
    /// Runs the skip caches' invalidation hooks, in registration order.
    SubmitHook run_invalidation_hooks;
    /// The overlay's pending texture upload, just before the queue submission.
    /// The submitted session is closed by then: whatever this records into
    /// the scheduler's command buffer goes to the next submission.
    SubmitHook overlay_texture_submit;
};

} // namespace Vulkan
