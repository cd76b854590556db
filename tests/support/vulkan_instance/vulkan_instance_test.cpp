#include "vulkan_instance/vulkan_instance_test.h"

#include <cstdlib>
#include <memory>

#include "gpu_bench/gpu_test.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"

namespace ks::test {

namespace {

std::unique_ptr<Vulkan::Instance>& Slot() {
    static std::unique_ptr<Vulkan::Instance> instance;
    return instance;
}

class ReleaseAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        ReleaseSharedVulkanInstance();
    }
};

} // namespace

Vulkan::Instance* SharedVulkanInstance(std::string* why_not) {
    // The bench picks the driver (and says why there is none).
    if (!SharedGpuDevice(why_not)) {
        return nullptr;
    }
    auto& slot = Slot();
    if (!slot) {
        // Test programs validate every module the runtime makes before the
        // driver sees it (child processes inherit the switch).
        setenv("KS_VALIDATE_SPIRV", "1", 0);
        // Created as for an X11 window (no surface is made), as the runtime
        // runs it: the swapchain extension needs the surface extensions.
        slot = std::make_unique<Vulkan::Instance>(
            Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, true, false);
        ::testing::AddGlobalTestEnvironment(new ReleaseAtEnd);
    }
    return slot.get();
}

void RequestSynchronizationValidation() {
    // The layer of the test machines reads its switches from the environment.
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    setenv("KS_VK_VALIDATION_SYNC", "1", 1);
}

void ReleaseSharedVulkanInstance() {
    Slot().reset();
}

void ValidationWatch::Start() {
    messages_before_ = Vulkan::DebugValidationMessageCount();
}

void ValidationWatch::ExpectNone(const char* when) {
    const std::uint64_t now = Vulkan::DebugValidationMessageCount();
    if (now != messages_before_) {
        ADD_FAILURE() << (now - messages_before_) << " Vulkan validation message(s) " << when
                      << "; the last: " << Vulkan::LastValidationMessage();
    }
    messages_before_ = now;
}

void VulkanInstanceTest::SetUp() {
    // Taken first, so that messages raised while the instance is created fail
    // the test that created it.
    validation_.Start();
    std::string why;
    instance_ = SharedVulkanInstance(&why);
    if (!instance_) {
        GTEST_SKIP() << "no Vulkan device: " << why;
    }
}

void VulkanInstanceTest::TearDown() {
    if (instance_) {
        validation_.ExpectNone();
    }
}

} // namespace ks::test
