// The bench itself: validation messages reach the test that caused them.

#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"

namespace ks::test {
namespace {

using GpuBench = GpuTest;

TEST_F(GpuBench, ValidationMessagesAreCollected) {
    if (!Gpu().HasValidation()) {
        GTEST_SKIP() << "the Khronos validation layer is not installed";
    }
    // A zero-sized buffer breaks a valid-usage rule the layer checks.
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    const auto& dld = Gpu().Dispatch();
    dld.vkCreateBuffer(static_cast<VkDevice>(Gpu().Device()), &info, nullptr, &buffer);
    if (buffer != VK_NULL_HANDLE) {
        dld.vkDestroyBuffer(static_cast<VkDevice>(Gpu().Device()), buffer, nullptr);
    }
    const std::vector<std::string> messages = Gpu().TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("size"), std::string::npos) << messages.front();
}

} // namespace
} // namespace ks::test
