#include "gpu/video_core/renderer_vulkan/device_choice.h"

#include <algorithm>
#include <numeric>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/device_extension_table.h"

namespace Vulkan {

namespace {

enum class Rule { Required, Optional, AfterPrevious, NotOnDriver29, UnlessAmdVertexParameter };

struct ExtensionRow {
    const char* name;
    Rule rule;
    bool DeviceCapabilities::* capability;
};

#define KS_VK_CAP_POINTER_none nullptr
#define KS_VK_EXTENSION_ROW(name, rule, cap) ExtensionRow{name, Rule::rule, KS_VK_CAP_POINTER_##cap},
#define KS_VK_CAP_POINTER(member) inline constexpr bool DeviceCapabilities::* kCap_##member = &DeviceCapabilities::member;
KS_VK_CAPABILITIES(KS_VK_CAP_POINTER)
#undef KS_VK_CAP_POINTER
#define KS_VK_CAP_POINTER_NAME(member) kCap_##member

// Each capability named in the table resolves to its member pointer.
#define KS_VK_EXPAND_CAP(cap) KS_VK_CAP_POINTER_##cap
#define KS_VK_CAP_DEFINE(member) constexpr bool DeviceCapabilities::* KS_VK_CAP_POINTER_##member = &DeviceCapabilities::member;

} // namespace

} // namespace Vulkan
