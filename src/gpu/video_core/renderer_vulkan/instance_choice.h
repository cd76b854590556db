// Which instance layers and extensions to enable, decided from what the
// loader offers. Pure functions: the loader's lists come in, the names to
// enable go out, and every dropped candidate is logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpu/video_core/renderer_vulkan/window_system.h"

namespace Vulkan {

inline constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";
inline constexpr const char* kCrashDiagnosticLayerName = "VK_LAYER_LUNARG_crash_diagnostic";

/// Candidate layers in order (validation, then crash diagnostics), without
/// those missing from `available` ("Requested layer {} is not available").
std::vector<const char*> ChooseInstanceLayers(const std::vector<std::string>& available,
                                              bool enable_validation,
                                              bool enable_crash_diagnostic);

/// Candidate extensions in order: the surface pair for a window, the HDR
/// colour space when allowed, debug utils when asked; unavailable ones are
/// dropped with an info line.
std::vector<const char*> ChooseInstanceExtensions(const std::vector<std::string>& available,
                                                  Frontend::WindowSystemType window_type,
                                                  bool enable_debug_utils, bool allow_hdr);

/// Name of the platform's surface extension for a window type; null for
/// headless and for window systems without surface support here.
const char* SurfaceExtensionName(Frontend::WindowSystemType window_type);

/// Names joined by ", ".
std::string JoinNames(const std::vector<const char*>& names);
std::string JoinNames(const std::vector<std::string>& names);

} // namespace Vulkan
