/*
 * Fills the table in two passes: queried formats first get the common features, then the
 * exceptions overwrite or add entries, so the last of duplicate exceptions wins. Other feature
 * fields stay empty.
 */
#include "format_support/fake_format_support.h"

namespace ks::test {

Vulkan::FormatPropertiesMap FakeFormatSupport(
    Vulkan::FormatFeatureFlags2 optimal,
    std::initializer_list<std::pair<vk::Format, Vulkan::FormatFeatureFlags2>> except) {
    Vulkan::FormatPropertiesMap table;
    for (vk::Format format : Vulkan::QueriedFormats()) {
        table[format] = vk::FormatProperties3{.optimalTilingFeatures = optimal};
    }
    for (const auto& [format, features] : except) {
        table[format] = vk::FormatProperties3{.optimalTilingFeatures = features};
    }
    return table;
}

} // namespace ks::test
