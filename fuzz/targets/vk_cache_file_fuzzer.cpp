// The driver's pipeline-cache file as a start-up finds it: the input is the
// file, loaded for a fixed device. What the loader hands on (to the driver)
// must be the whole file, within the size window, with a header that names
// this device and a header size within the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"

namespace {

constexpr size_t kMaxInput = 64 << 10;

void Require(bool holds) {
    if (!holds) std::abort();
}

VkPhysicalDeviceProperties Device() {
    VkPhysicalDeviceProperties props{};
    props.vendorID = 0x10005;
    props.deviceID = 0x42;
    for (uint32_t i = 0; i < VK_UUID_SIZE; ++i) props.pipelineCacheUUID[i] = static_cast<uint8_t>(i + 1);
    return props;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    static const VkPhysicalDeviceProperties device = Device();
    static const std::filesystem::path path = [] {
        ::unsetenv("KS_VK_PIPELINE_CACHE_FILE");
        ::unsetenv("DH_VK_PIPELINE_CACHE_FILE");
        const std::filesystem::path chosen = Vulkan::VkCacheFilePath(ks::fuzz::ScratchFolder(), "CUSA00001");
        Require(chosen.parent_path() == ks::fuzz::ScratchFolder());
        return chosen;
    }();
    ks::fuzz::WriteWholeFile(path, data, size);
    const std::vector<u8> loaded = Vulkan::LoadVkCacheFile(path, device);
    if (loaded.empty()) return 0;

    VkPipelineCacheHeaderVersionOne header{};
    Require(loaded.size() == size && std::memcmp(loaded.data(), data, size) == 0);
    Require(size >= Vulkan::kMinCacheFileBytes && size <= Vulkan::kMaxCacheFileBytes);
    std::memcpy(&header, loaded.data(), sizeof(header));
    uint32_t version = 0;
    std::memcpy(&version, loaded.data() + offsetof(VkPipelineCacheHeaderVersionOne, headerVersion),
                sizeof(version));
    Require(header.headerSize >= sizeof(header) && header.headerSize <= size &&
            version == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
            header.vendorID == device.vendorID && header.deviceID == device.deviceID &&
            std::memcmp(header.pipelineCacheUUID, device.pipelineCacheUUID, VK_UUID_SIZE) == 0);
    return 0;
}
