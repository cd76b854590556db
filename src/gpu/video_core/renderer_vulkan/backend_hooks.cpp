/*
 * Holds the one process-wide hook table, built on first use.
 */
#include "gpu/video_core/renderer_vulkan/backend_hooks.h"

namespace Vulkan {

BackendHooks& Hooks() {
    static BackendHooks hooks;
    return hooks;
}

} // namespace Vulkan
