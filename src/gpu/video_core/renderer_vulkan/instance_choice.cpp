/*
 * Filters a fixed, ordered set of wanted layer and extension names against what the loader
 * reports. Both choosers first build a candidate list from their flags, then keep the names that
 * `Contains` finds, in candidate order. A missing name is logged and dropped, so the result may be
 * empty but never holds an unavailable name.
 */
#include "gpu/video_core/renderer_vulkan/instance_choice.h"

#include <algorithm>

#include "gpu/shim/log.h"

namespace Vulkan {

namespace {

// Compares by text, not by pointer, so a literal matches an equal loader string.
bool Contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

std::vector<const char*> ChooseInstanceLayers(const std::vector<std::string>& available,
                                              bool enable_validation,
                                              bool enable_crash_diagnostic) {
    std::vector<const char*> candidates;
    if (enable_validation) {
        candidates.push_back(kValidationLayerName);
    }
    if (enable_crash_diagnostic) {
        candidates.push_back(kCrashDiagnosticLayerName);
    }
    // The kept pointers are the candidates' own string constants, not pointers into `available`,
    // so the result outlives that list.
    std::vector<const char*> chosen;
    for (const char* name : candidates) {
        if (Contains(available, name)) {
            chosen.push_back(name);
        } else {
            LOG_ERROR(Render_Vulkan, "Requested layer {} is not available", name);
        }
    }
    return chosen;
}

const char* SurfaceExtensionName(Frontend::WindowSystemType window_type) {
    switch (window_type) {
    case Frontend::WindowSystemType::Windows:
        return "VK_KHR_win32_surface";
    case Frontend::WindowSystemType::X11:
        return "VK_KHR_xlib_surface";
    default:
        return nullptr;
    }
}

std::vector<const char*> ChooseInstanceExtensions(const std::vector<std::string>& available,
                                                  Frontend::WindowSystemType window_type,
                                                  bool enable_debug_utils, bool allow_hdr) {
    std::vector<const char*> candidates;
    // A window type without a surface extension logs an error, yet the generic surface extension
    // stays a candidate; headless asks for neither.
    if (window_type != Frontend::WindowSystemType::Headless) {
        if (const char* surface = SurfaceExtensionName(window_type)) {
            candidates.push_back(surface);
        } else {
            LOG_ERROR(Render_Vulkan, "Presentation not supported on this platform");
        }
        candidates.push_back("VK_KHR_surface");
    }
    if (allow_hdr) {
        candidates.push_back("VK_EXT_swapchain_colorspace");
    }
    if (enable_debug_utils) {
        candidates.push_back("VK_EXT_debug_utils");
    }
    std::vector<const char*> chosen;
    for (const char* name : candidates) {
        if (Contains(available, name)) {
            chosen.push_back(name);
        } else {
            // Logged as information, whereas a missing layer is an error.
            LOG_INFO(Render_Vulkan, "Candidate instance extension {} is not available", name);
        }
    }
    return chosen;
}

// The separator goes in front of a name once there is text: "a" and "b" give "a, b", and an empty
// list gives an empty string.
std::string JoinNames(const std::vector<const char*>& names) {
    std::string text;
    for (const char* name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

} // namespace Vulkan
