// The one way the GPU side includes Vulkan: Vulkan-Hpp with the process-wide
// default dynamic dispatcher (its storage lives in vk_dispatch_storage.cpp).
#pragma once

#include <vulkan/vulkan.hpp>

#include <fmt/format.h>

namespace Vulkan {

/// Vulkan-Hpp's text of a result ("ErrorDeviceLost"; "invalid ( 7fff )" for a
/// value without a name). Vulkan-Hpp's text functions are left out unless a
/// file includes <vulkan/vulkan_to_string.hpp> itself (VULKAN_HPP_NO_TO_STRING).
std::string ResultName(vk::Result result);

/// Vulkan-Hpp's text of a format ("R8Unorm"; "invalid ( 3b9aca00 )" without a name).
std::string FormatName(vk::Format format);

/// The default dispatcher that every Vulkan call of the GPU side goes through.
inline vk::detail::DispatchLoaderDynamic& Dispatcher() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

} // namespace Vulkan
