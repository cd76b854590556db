// A debug label around a host pass's commands, opened only while host
// markers are on (KS_VK_MARKERS).
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

class HostMarker {
public:
    HostMarker(vk::CommandBuffer cmdbuf, const char* name);
    ~HostMarker();
    HostMarker(const HostMarker&) = delete;
    HostMarker& operator=(const HostMarker&) = delete;

private:
    vk::CommandBuffer cmdbuf;
    bool open = false;
};

} // namespace Vulkan::HostPasses
