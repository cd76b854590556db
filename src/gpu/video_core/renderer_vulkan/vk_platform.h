// The platform layer under Vulkan::Instance: the loader, the Vulkan instance
// with its layers and extensions, the debug messenger that routes Vulkan's
// messages into the log, and window surfaces.
#pragma once

#include <string>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/window_system.h"

namespace Vulkan {

/// Loads libvulkan.so.1 (once per process), checks the loader's version,
/// creates the instance and fills the default dispatcher for it.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic);

/// The layers to enable among those the loader offers.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);

/// The instance extensions to enable among those the loader offers.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils);

/// A messenger for every severity and type, calling DebugUtilsCallback.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance);

VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT type,
    const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void* user_data);

/// A presentation surface for the window; the caller owns it.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window);

/// How many error-severity messages the debug messenger has received.
u64 DebugErrorMessageCount();

/// How many validation messages the debug messenger has received: errors of
/// any kind and warnings of the validation or performance checks.
u64 DebugValidationMessageCount();

/// The text of the last message DebugValidationMessageCount counted.
std::string LastValidationMessage();

/// Whether the last instance created enabled VK_EXT_debug_utils.
bool IsDebugUtilsEnabled();

/// The instance extensions the loader offers, or the failing result.
vk::Result EnumerateInstanceExtensionNames(const char* layer, std::vector<std::string>& names);

} // namespace Vulkan
