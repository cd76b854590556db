// The driver's own pipeline cache, kept in one file: the raw bytes of
// vkGetPipelineCacheData (the driver's header inside). The header is checked
// against the device before the driver sees the data; a file that does not
// fit is treated as absent (clean cache). Saving replaces the file whole and
// never writes a cache that holds nothing but its header.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

inline constexpr u64 kMinCacheFileBytes = 33;
inline constexpr u64 kMaxCacheFileBytes = 0x1FFFFFFF;
/// Serial used when the game gives none or one that is not a plain title id.
inline constexpr std::string_view kFallbackSerial = "CUSA55501";

/// The serial when it is four capitals and five digits, else the fallback:
/// it becomes a path component.
std::string SafeGameSerial(std::string_view serial);

/// KS_VK_PIPELINE_CACHE_FILE when set and not empty, else
/// <cache folder>/<serial>_vk_pipeline.bin.
std::filesystem::path VkCacheFilePath(const std::filesystem::path& cache_folder,
                                      std::string_view serial);

/// Whether the data's header names this device: length at least 32,
/// version one, vendor, device and cache UUID equal.
bool VkCacheHeaderMatches(std::span<const u8> data, const VkPhysicalDeviceProperties& device);

/// The file's bytes when their size is within 33 .. 0x1FFFFFFF and the header
/// matches; else empty (logged).
std::vector<u8> LoadVkCacheFile(const std::filesystem::path& path,
                                const VkPhysicalDeviceProperties& device);

/// Fetches the cache data; anything but success means nothing to save.
using VkCacheDataSource = std::function<VkResult(std::vector<u8>& out)>;

/// vkGetPipelineCacheData until it is complete.
VkCacheDataSource DriverCacheData(VkDevice device, VkPipelineCache cache);

/// Writes the data when there is more than a header; true when the file was
/// replaced. Errors leave the old file and no temporary behind.
bool SaveVkCacheFile(const std::filesystem::path& path, const VkCacheDataSource& source);

} // namespace Vulkan
