// Debug names for Vulkan objects, so that validation messages and captures
// name the resource behind them. Naming never fails its caller, and does
// nothing when the instance has no debug utils.
//
//   SetObjectName(device, pool, "CommandPool");
//   SetObjectName(device, cmdbuf, "CommandPool: Command Buffer {}", index);
#pragma once

#include <concepts>

#include <fmt/format.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

template <typename T>
concept VulkanHandleType = requires {
    { T::objectType } -> std::convertible_to<vk::ObjectType>;
    typename T::CType;
};

/// Names one object; the text must be NUL-terminated.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, const char* name);

template <VulkanHandleType HandleType>
void SetObjectName(vk::Device device, const HandleType& handle, const char* name) {
    SetObjectNameRaw(device, HandleType::objectType,
                     reinterpret_cast<u64>(static_cast<typename HandleType::CType>(handle)), name);
}

template <VulkanHandleType HandleType, typename... Args>
void SetObjectName(vk::Device device, const HandleType& handle, fmt::format_string<Args...> format,
                   Args&&... args) {
    fmt::memory_buffer buffer;
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    buffer.push_back('\0');
    SetObjectName(device, handle, buffer.data());
}

} // namespace Vulkan
