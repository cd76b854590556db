/*
 * Keeps a driver's pipeline cache on disk between runs, one file per title. A path is chosen
 * first, either from the environment or from the cache folder and a checked serial. Loading reads
 * the file within size limits and hands the bytes back only if their header fits the device; an
 * empty vector means starting with a clean cache. Saving pulls the bytes from a source callback,
 * normally the one DriverCacheData makes, and replaces the file.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"

#include <cstddef>
#include <cstring>
#include <system_error>

#include "common/env_setting.h"
#include "gpu/common/io_file.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/blob_store.h"

namespace Vulkan {

namespace fs = std::filesystem;

std::string SafeGameSerial(std::string_view serial) {
    bool ok = serial.size() == 9;
    // "CUSA00001" passes; "CUSA0001" has eight characters and gives the fallback. Dots and path
    // separators fail too, so the name stays inside the cache folder.
    for (size_t i = 0; ok && i < serial.size(); ++i) {
        const char c = serial[i];
        ok = i < 4 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9');
    }
    return std::string{ok ? serial : kFallbackSerial};
}

fs::path VkCacheFilePath(const fs::path& cache_folder, std::string_view serial) {
    if (const char* set = ks::env_setting_nonempty("KS_VK_PIPELINE_CACHE_FILE");
        set != nullptr && *set != '\0') {
        return fs::path{set};
    }
    return cache_folder / (SafeGameSerial(serial) + "_vk_pipeline.bin");
}

bool VkCacheHeaderMatches(std::span<const u8> data, const VkPhysicalDeviceProperties& device) {
    VkPipelineCacheHeaderVersionOne header{};
    static_assert(sizeof(header) == 32);
    if (data.size() < sizeof(header)) {
        return false;
    }
    // The bytes are copied out since the span need not be aligned for the struct.
    std::memcpy(&header, data.data(), sizeof(header));
    // The version is compared as the file's 32 bits: a value outside the
    // enumeration must not be loaded as one.
    u32 version = 0;
    std::memcpy(&version, data.data() + offsetof(VkPipelineCacheHeaderVersionOne, headerVersion),
                sizeof(version));
    // A header longer than 32 bytes is accepted as long as the data holds all of it.
    return header.headerSize >= sizeof(header) && header.headerSize <= data.size() &&
           version == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
           header.vendorID == device.vendorID && header.deviceID == device.deviceID &&
           std::memcmp(header.pipelineCacheUUID, device.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

std::vector<u8> LoadVkCacheFile(const fs::path& path, const VkPhysicalDeviceProperties& device) {
    std::error_code ec;
    // With the error_code overload a missing file is reported through ec instead of an exception.
    const u64 size = fs::file_size(path, ec);
    if (ec || size < kMinCacheFileBytes || size > kMaxCacheFileBytes) {
        return {};
    }
    std::vector<u8> data = ReadWholeFile(path, kMaxCacheFileBytes);
    // Catches a short or failed read, and a file whose size changed after it was measured.
    if (data.size() != size) {
        return {};
    }
    LOG_INFO(Render_Vulkan, "Loading VkPipelineCache from {} ({} bytes)", path.string(), size);
    if (!VkCacheHeaderMatches(data, device)) {
        LOG_WARNING(Render_Vulkan, "Failed to load cached pipeline data ({}), creating clean cache",
                    "header of another device or version");
        return {};
    }
    return data;
}

VkCacheDataSource DriverCacheData(VkDevice device, VkPipelineCache cache) {
    return [device, cache](std::vector<u8>& out) {
        VkResult result = VK_INCOMPLETE;
        // The cache may grow between the size query and the fetch; the driver then answers
        // VK_INCOMPLETE and both calls are made again.
        while (result == VK_INCOMPLETE) {
            size_t size = 0;
            result = Dispatcher().vkGetPipelineCacheData(device, cache, &size, nullptr);
            if (result != VK_SUCCESS) {
                return result;
            }
            out.resize(size);
            result = Dispatcher().vkGetPipelineCacheData(device, cache, &size, out.data());
            // The second call sets size to the bytes written, which may be fewer than were
            // reserved.
            out.resize(size);
        }
        return result;
    };
}

bool SaveVkCacheFile(const fs::path& path, const VkCacheDataSource& source) {
    std::vector<u8> data;
    if (!source || source(data) != VK_SUCCESS || data.size() <= 32) {
        return false;
    }
    std::error_code ec;
    // The error is not looked at here: the result of the write decides.
    fs::create_directories(path.parent_path(), ec);
    if (!Common::FS::WriteFileReplacing(path, data)) {
        return false;
    }
    LOG_INFO(Render_Vulkan, "Saved VkPipelineCache to {} ({} bytes)", path.string(), data.size());
    return true;
}

} // namespace Vulkan
