/*
 * Opens a debug label on construction and closes it on destruction, so the label spans the
 * marker's scope.
 */
#include "gpu/video_core/renderer_vulkan/host_passes/host_marker.h"

#include "gpu/common/settings.h"

namespace Vulkan::HostPasses {

HostMarker::HostMarker(vk::CommandBuffer cmdbuf_, const char* name) : cmdbuf{cmdbuf_} {
    if (!EmulatorSettingsImpl::GetInstance().IsVkHostMarkersEnabled() ||
        !Dispatcher().vkCmdBeginDebugUtilsLabelEXT) {
        return;
    }
    cmdbuf.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{.pLabelName = name}, Dispatcher());
    // Remembered so that the destructor ends just the labels that were begun, even if the setting
    // changes meanwhile.
    open = true;
}

HostMarker::~HostMarker() {
    if (open) {
        cmdbuf.endDebugUtilsLabelEXT(Dispatcher());
    }
}

} // namespace Vulkan::HostPasses
