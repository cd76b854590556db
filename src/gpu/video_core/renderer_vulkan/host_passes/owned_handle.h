// Wraps a handle made with the process-wide dispatcher into Vulkan-Hpp's
// owning handle, which destroys it with its device.
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

template <typename Handle>
vk::UniqueHandle<Handle, VULKAN_HPP_DEFAULT_DISPATCHER_TYPE> Own(vk::Device device, Handle handle) {
    using Deleter = vk::detail::ObjectDestroy<vk::Device, VULKAN_HPP_DEFAULT_DISPATCHER_TYPE>;
    return vk::UniqueHandle<Handle, VULKAN_HPP_DEFAULT_DISPATCHER_TYPE>(
        handle, Deleter(device, nullptr, Dispatcher()));
}

} // namespace Vulkan::HostPasses
