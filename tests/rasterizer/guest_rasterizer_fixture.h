// A rasterizer on the shared test device over freshly mapped guest memory:
// the GPU thread token, scheduler, runtime and registers are set up and torn
// down here; each test fixture fills in the rasterizer's parts and settings.
// Every validation message raised from set-up to tear-down fails the test.
#pragma once

#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "guest_memory/memory_fixture.h"
#include "stage_registers/plain_draw_state.h"
#include "stage_registers/stage_registers.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {

class GuestRasterizerTest : public dovo4::runtime::memory::testing::GuestMemory {
protected:
    /// Sets up the device objects and maps `pages` GPU-writable pages at `base`;
    /// skips the test when there is no device.
    void SetUpDevice(u64 pages) {
        GuestMemory::SetUp();
        validation.Start();
        std::string why;
        vk = SharedVulkanInstance(&why);
        if (vk == nullptr) {
            GTEST_SKIP() << why;
        }
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        scheduler = std::make_unique<Vulkan::Scheduler>(*vk);
        runtime = std::make_unique<Vulkan::Runtime>(*vk, *scheduler);
        regs = std::make_unique<AmdGpu::Regs>();
        base = map_flex(pages * dovo4::runtime::memory::testing::P,
                        dovo4::runtime::memory::testing::kGpuRW);
        ASSERT_NE(base, 0u);
    }
    /// Settings with the skip caches in mode 1: no memo decides what a test sees.
    static Vulkan::RasterizerSettings QuietSettings() {
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = 1;
        return settings;
    }
    /// Builds the rasterizer from `parts` (with the fixture's registers) and `settings`.
    void MakeRasterizer(Vulkan::RasterizerParts parts, const Vulkan::RasterizerSettings& settings) {
        parts.settings = settings;
        parts.regs = regs.get();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*vk, *scheduler, *runtime, nullptr,
                                                          std::move(parts));
    }
    /// The 64 RGBA8 pixels of the 8 x 8 colour target 0 that `target_regs` describe.
    std::vector<u8> TargetPixels(const AmdGpu::Regs& target_regs) {
        auto* textures = rasterizer->GetTextureCache();
        auto desc = Vulkan::ColorTargetDesc(target_regs, 0, {});
        EXPECT_TRUE(desc.has_value());
        if (!desc) {
            return {};
        }
        VideoCore::Image& image = textures->GetImage(textures->FindImage(*desc, false));
        VideoCore::Buffer out{*vk, 0, 256, VideoCore::MemoryType::HostCached, "readback"};
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {8, 8, 1}};
        runtime->DownloadImage(&image, &out, {&region, 1});
        EXPECT_TRUE(scheduler->Finish());
        out.Invalidate(0, 256);
        std::vector<u8> pixels(256);
        std::memcpy(pixels.data(), out.Mapped().data(), 256);
        return pixels;
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
        }
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        if (vk != nullptr) {
            validation.ExpectNone();
        }
        Core::MemoryManager::gpu_thread_token_ = pthread_t{};
        GuestMemory::TearDown();
    }

    Vulkan::Instance* vk = nullptr;
    ValidationWatch validation;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Regs> regs;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
    u64 base = 0;
};

} // namespace ks::test
