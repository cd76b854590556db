// A device's format feature table for tests: every format the system asks
// about offers the same optimal-tiling features, except the ones named.
//
//   const auto table = ks::test::FakeFormatSupport(all, {{vk::Format::eD32SfloatS8Uint, {}}});
#pragma once

#include <initializer_list>
#include <utility>

#include "gpu/video_core/renderer_vulkan/format_table.h"

namespace ks::test {

Vulkan::FormatPropertiesMap FakeFormatSupport(
    Vulkan::FormatFeatureFlags2 optimal,
    std::initializer_list<std::pair<vk::Format, Vulkan::FormatFeatureFlags2>> except = {});

} // namespace ks::test
