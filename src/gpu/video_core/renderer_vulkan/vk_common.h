// The one way the GPU side includes Vulkan: Vulkan-Hpp with the process-wide
// default dynamic dispatcher (its storage lives in vk_dispatch_storage.cpp).
#pragma once

#include <vulkan/vulkan.hpp>

#include <fmt/format.h>

namespace Vulkan {

/// Vulkan-Hpp's text of a result ("ErrorDeviceLost"; "invalid ( 7fff )" for a
/// value without a name).
inline std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

/// The default dispatcher that every Vulkan call of the GPU side goes through.
inline vk::detail::DispatchLoaderDynamic& Dispatcher() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

} // namespace Vulkan
