// The test device with what every pipeline needs around it: a scheduler, the
// pipeline layout cache and a descriptor heap. Fixtures derive from it, free
// their own objects after the scheduler finished, then call its TearDown.
#pragma once

#include <memory>

#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {

class PipelineDeviceTest : public VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        layouts = std::make_unique<Vulkan::PipelineLayoutCache>(Vk());
        heap = std::make_unique<Vulkan::DescriptorHeap>(Vk(), scheduler->MasterSemaphore(),
                                                        Vulkan::DescriptorHeapSizes);
    }
    void TearDown() override {
        heap.reset();
        layouts.reset();
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::PipelineLayoutCache> layouts;
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
};

} // namespace ks::test
