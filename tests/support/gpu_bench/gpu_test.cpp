#include "gpu_test.h"


namespace ks::test {

GpuDevice* SharedGpuDevice(std::string* why_not) {
    // Kept for the life of the process and never torn down: the driver and
    // the layers stay loaded, so leak checkers see their memory as reachable.
    static std::string reason;
    static GpuDevice* const device = GpuDevice::Create(&reason).release();
    if (!device && why_not) {
        *why_not = reason;
    }
    return device;
}

void GpuTest::SetUp() {
    std::string why_not;
    gpu_ = SharedGpuDevice(&why_not);
    if (!gpu_) {
        GTEST_SKIP() << "no Vulkan device: " << why_not;
    }
    // Messages of earlier tests or of set-up belong to no test here.
    for (const std::string& message : gpu_->TakeMessages()) {
        ADD_FAILURE() << "Vulkan validation (before the test): " << message;
    }
}

void GpuTest::TearDown() {
    if (!gpu_) {
        return;
    }
    gpu_->Device().waitIdle(gpu_->Dispatch());
    for (const std::string& message : gpu_->TakeMessages()) {
        ADD_FAILURE() << "Vulkan validation: " << message;
    }
}

} // namespace ks::test

