// The driver's pipeline-cache file: the serial in its name, the header check
// before the driver sees the data, and saving through a stand-in data source
// (lavapipe's cache is only its header and is never saved).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A made-up device. The UUID bytes are 1 to 16, all different and none zero, so a shifted or
// unfilled UUID would not match.
VkPhysicalDeviceProperties Device() {
    VkPhysicalDeviceProperties props{};
    props.vendorID = 0x10005;
    props.deviceID = 0x42;
    for (u32 i = 0; i < VK_UUID_SIZE; ++i) {
        props.pipelineCacheUUID[i] = static_cast<u8>(i + 1);
    }
    return props;
}

// Makes the bytes a driver would return: Vulkan's 32-byte version-one header for the given device,
// then 0xAB as filler. The smaller of the two sizes is copied, so a size below 32 gives a cut-off
// header instead of a write past the end.
std::vector<u8> CacheData(size_t size, const VkPhysicalDeviceProperties& props) {
    VkPipelineCacheHeaderVersionOne header{};
    header.headerSize = 32;
    header.headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
    header.vendorID = props.vendorID;
    header.deviceID = props.deviceID;
    std::memcpy(header.pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE);
    std::vector<u8> data(size, 0xAB);
    std::memcpy(data.data(), &header, std::min(size, sizeof(header)));
    return data;
}

// Opening the stream empties an existing file, and leaving the function flushes and closes it, so
// a load that follows sees exactly these bytes.
void WriteFile(const fs::path& path, const std::vector<u8>& data) {
    std::ofstream out{path, std::ios::binary};
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(VkCacheFile, SerialsThatAreNotTitleIdsFallBack) {
    struct Row {
        const char* serial;
        const char* expect;
    };
    // The serial becomes part of a file name, so one with path separators must not get through.
    // The other rows are near misses: lower case, a digit too few, a digit too many, and a letter
    // where a digit belongs.
    const Row rows[] = {
        {"CUSA01234", "CUSA01234"}, {"", "CUSA55501"},          {"../../etc", "CUSA55501"},
        {"cusa01234", "CUSA55501"}, {"CUSA0123", "CUSA55501"},  {"CUSA012345", "CUSA55501"},
        {"CUS/01234", "CUSA55501"}, {"CUSAA1234", "CUSA55501"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Vulkan::SafeGameSerial(row.serial), row.expect) << row.serial;
    }
    ::unsetenv("KS_VK_PIPELINE_CACHE_FILE");
    ::setenv("KS_VK_PIPELINE_CACHE_FILE", "", 1);   // empty counts as unset
    EXPECT_EQ(Vulkan::VkCacheFilePath("/c", ""), fs::path{"/c/CUSA55501_vk_pipeline.bin"});
    ::setenv("KS_VK_PIPELINE_CACHE_FILE", "/x/mine.bin", 1);
    // The variable replaces the whole path, so neither the folder nor the serial appears in the
    // result. It belongs to the process and is cleared afterwards so that later tests get the
    // default path.
    EXPECT_EQ(Vulkan::VkCacheFilePath("/c", "CUSA00001"), fs::path{"/x/mine.bin"});
    ::unsetenv("KS_VK_PIPELINE_CACHE_FILE");
}

TEST(VkCacheFile, OnlyDataOfThisDeviceIsLoaded) {
    ks::testing::TempDir temp{"vk_cache"};
    const VkPhysicalDeviceProperties props = Device();
    const fs::path path = temp.path() / "cache.bin";
    struct Row {
        const char* what;
        std::vector<u8> data;
        bool loaded;
    };
    VkPhysicalDeviceProperties other = props;
    // One changed bit in one byte (4 becomes 5) is enough to make it another device's data.
    other.pipelineCacheUUID[3] ^= 1;
    VkPhysicalDeviceProperties other_vendor = props;
    other_vendor.vendorID = 1;
    std::vector<u8> bad_version = CacheData(64, props);
    // Bytes 4 to 7 are the header version, low byte first, so this makes it 2.
    bad_version[4] = 2;
    std::vector<u8> version_outside_enum = CacheData(64, props);
    // This sets the version's top byte and gives 0x99000001. The low byte is still 1, so the check
    // has to compare all four bytes.
    version_outside_enum[7] = 0x99;
    std::vector<u8> huge_header = CacheData(64, props);
    // The low byte of the header size: the header now claims 200 bytes in a file of 64.
    huge_header[0] = 200;
    // 32 and 33 bytes mark the limit: a header alone holds no pipelines and counts as nothing to
    // load, while one byte after it is enough.
    const Row rows[] = {
        {"33 bytes", CacheData(33, props), true},
        {"32 bytes (header only)", CacheData(32, props), false},
        {"other UUID", CacheData(64, other), false},
        {"other vendor", CacheData(64, other_vendor), false},
        {"other header version", bad_version, false},
        {"header version outside the enumeration", version_outside_enum, false},
        {"header longer than the file", huge_header, false},
    };
    for (const Row& row : rows) {
        WriteFile(path, row.data);
        EXPECT_EQ(!Vulkan::LoadVkCacheFile(path, props).empty(), row.loaded) << row.what;
    }
    // A missing file is the normal first start and gives empty data, just as a refused one does.
    EXPECT_TRUE(Vulkan::LoadVkCacheFile(temp.path() / "absent.bin", props).empty());
}

TEST(VkCacheFile, SavingWritesWholeFilesOnlyAfterSuccess) {
    ks::testing::TempDir temp{"vk_cache"};
    const VkPhysicalDeviceProperties props = Device();
    // The folder "sub" does not exist yet, so a successful save has to create it.
    const fs::path path = temp.path() / "sub" / "CUSA55501_vk_pipeline.bin";
    const auto source = [&](size_t size, VkResult result) {
        return [=](std::vector<u8>& out) {
            out = CacheData(size, props);
            return result;
        };
    };
    // Just the driver's header: nothing written.
    EXPECT_FALSE(Vulkan::SaveVkCacheFile(path, source(32, VK_SUCCESS)));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(Vulkan::SaveVkCacheFile(path, source(100, VK_SUCCESS)));
    EXPECT_EQ(fs::file_size(path), 100u);
    // What was saved passes the loader's header check and comes back at full length.
    EXPECT_EQ(Vulkan::LoadVkCacheFile(path, props).size(), 100u);
    // A failed fetch leaves the old file.
    EXPECT_FALSE(Vulkan::SaveVkCacheFile(path, source(200, VK_ERROR_OUT_OF_HOST_MEMORY)));
    EXPECT_EQ(fs::file_size(path), 100u);
    // A folder in the way of the file: an error, not a stop, and no temporary left.
    const fs::path blocked = temp.path() / "blocked";
    // The inner folder keeps "blocked" from being empty, so it cannot simply be removed to make
    // room for the file.
    fs::create_directories(blocked / "x");
    EXPECT_FALSE(Vulkan::SaveVkCacheFile(blocked, source(100, VK_SUCCESS)));
    // Counts the direct entries of the temporary folder. A temporary file left beside "blocked"
    // would make it three.
    u32 entries = 0;
    for (const auto& entry : fs::directory_iterator{temp.path()}) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);   // "sub" and "blocked"
}

} // namespace
