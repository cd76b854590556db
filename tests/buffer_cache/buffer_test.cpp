// Buffers by memory type on the test device: what is mapped, the device
// address every buffer gets, and the names of the types.
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::Buffer;
using VideoCore::MemoryType;

// The raw numbers are cast to the enum, so this pins each type's numeric value along with its
// name; 5, one past Sparse, must give "Invalid" instead of reading beyond the names.
TEST(BufferTypeName, NamesTheTableAndNothingPast) {
    const struct {
        u8 value;
        const char* name;
    } cases[] = {{0, "DeviceLocal"}, {1, "HostUncached"}, {2, "HostCached"},
                 {3, "Stream"},      {4, "Sparse"},       {5, "Invalid"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(VideoCore::BufferTypeName(static_cast<MemoryType>(c.value)), c.name);
    }
}

class BufferTest : public ks::test::VulkanInstanceTest {};

TEST_F(BufferTest, HostVisibleTypesAreMappedForTheirWholeSize) {
    const struct {
        MemoryType type;
        bool mapped;
    } cases[] = {{MemoryType::DeviceLocal, false},
                 {MemoryType::HostUncached, true},
                 {MemoryType::HostCached, true},
                 {MemoryType::Stream, true}};
    for (const auto& c : cases) {
        // Each row gets its own buffer, destroyed at the end of the iteration, so no mapping
        // carries over to the next type.
        Buffer buffer{Vk(), 0x1000, 4096, c.type, ""};
        EXPECT_TRUE(buffer.Handle()) << VideoCore::BufferTypeName(c.type);
        EXPECT_NE(buffer.DeviceAddress(), 0u);
        EXPECT_EQ(buffer.SizeBytes(), 4096u);
        EXPECT_EQ(buffer.tracking_epoch, 0u);
        // Compares both ways: a mapped DeviceLocal buffer fails just as an unmapped Stream one
        // does.
        EXPECT_EQ(!buffer.Mapped().empty(), c.mapped) << VideoCore::BufferTypeName(c.type);
        if (c.mapped) {
            EXPECT_EQ(buffer.Mapped().size(), 4096u);
            // The length comes from the span, so the fill stays inside the mapping even when the
            // size check above has failed.
            std::memset(buffer.Mapped().data(), 0x5a, buffer.Mapped().size());
            buffer.Flush(0, 4096);
        }
    }
}

} // namespace
