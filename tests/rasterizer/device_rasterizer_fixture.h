// A rasterizer on the shared test device without guest memory: the GPU
// thread token, scheduler, runtime and registers are set up and torn down
// here (the rasterizer first); each test builds the rasterizer it needs.
#pragma once

#include <memory>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {

class DeviceRasterizerTest : public VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        regs = std::make_unique<AmdGpu::Regs>();
    }
    void TearDown() override {
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        Core::MemoryManager::gpu_thread_token_ = pthread_t{};
        VulkanInstanceTest::TearDown();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Regs> regs;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

} // namespace ks::test
