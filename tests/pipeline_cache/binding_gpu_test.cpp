// Compute pipelines on the test device and how their resources are bound:
// push descriptors up to the device's limit, a heap set beyond it, and the
// descriptor delta skipping or cutting down pushes. A spy on the dispatcher
// counts the pushes and binds that reach the command buffer.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/compute_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"
#include "empty_compute.h"
#include "pipeline_device_test.h"

namespace {

using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

struct Spy {
    PFN_vkCmdPushDescriptorSetKHR push = nullptr;
    PFN_vkCmdBindDescriptorSets bind = nullptr;
    PFN_vkCmdPushConstants constants = nullptr;
    u32 pushes = 0;
    u32 binds = 0;
    u32 constant_pushes = 0;
    std::vector<VkWriteDescriptorSet> last_writes;
};
Spy g_spy;

void VKAPI_CALL SpyPush(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout,
                        uint32_t set, uint32_t count, const VkWriteDescriptorSet* writes) {
    ++g_spy.pushes;
    g_spy.last_writes.assign(writes, writes + count);
    g_spy.push(cmd, point, layout, set, count, writes);
}
void VKAPI_CALL SpyBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout,
                        uint32_t first, uint32_t count, const VkDescriptorSet* sets,
                        uint32_t dynamic_count, const uint32_t* dynamic) {
    ++g_spy.binds;
    g_spy.bind(cmd, point, layout, first, count, sets, dynamic_count, dynamic);
}
void VKAPI_CALL SpyConstants(VkCommandBuffer cmd, VkPipelineLayout layout, VkShaderStageFlags stages,
                             uint32_t offset, uint32_t size, const void* data) {
    ++g_spy.constant_pushes;
    g_spy.constants(cmd, layout, stages, offset, size, data);
}

class BindingTest : public ks::test::PipelineDeviceTest {
protected:
    void SetUp() override {
        PipelineDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        module = Vulkan::CompileSPV(kEmptyCompute, Vk().GetDevice());
        MakeBuffer();
        auto& d = Vulkan::Dispatcher();
        g_spy = Spy{};
        g_spy.push = d.vkCmdPushDescriptorSetKHR;
        g_spy.bind = d.vkCmdBindDescriptorSets;
        g_spy.constants = d.vkCmdPushConstants;
        d.vkCmdPushDescriptorSetKHR = SpyPush;
        d.vkCmdBindDescriptorSets = SpyBind;
        d.vkCmdPushConstants = SpyConstants;
        Vulkan::DescriptorDelta::Instance().Invalidate();
    }
    void TearDown() override {
        if (scheduler) {
            auto& d = Vulkan::Dispatcher();
            d.vkCmdPushDescriptorSetKHR = g_spy.push;
            d.vkCmdBindDescriptorSets = g_spy.bind;
            d.vkCmdPushConstants = g_spy.constants;
            EXPECT_TRUE(scheduler->Finish());
            Framework::Instance().SetMode(Mode::Off);
            infos.clear();
            const vk::Device device = Vk().GetDevice();
            device.destroyShaderModule(module);
            device.destroyBuffer(buffer);
            device.freeMemory(memory);
        }
        PipelineDeviceTest::TearDown();
    }

    void MakeBuffer() {
        const vk::Device device = Vk().GetDevice();
        buffer = device.createBuffer({.size = 4096, .usage = vk::BufferUsageFlagBits::eStorageBuffer});
        const auto needs = device.getBufferMemoryRequirements(buffer);
        memory = device.allocateMemory(
            {.allocationSize = needs.size,
             .memoryTypeIndex = static_cast<u32>(std::countr_zero(needs.memoryTypeBits))});
        device.bindBufferMemory(buffer, memory, 0);
    }

    std::unique_ptr<Vulkan::ComputePipeline> Make(u32 buffers, u64 hash, u32 samplers = 0) {
        auto info = std::make_unique<Shader::Info>(Shader::HwStage::Compute,
                                                   Shader::SwStage::Compute, hash, 0,
                                                   std::span<const u32>{});
        for (u32 i = 0; i < buffers; ++i) {
            EXPECT_TRUE(info->buffers.push_back({}));
        }
        for (u32 i = 0; i < samplers; ++i) {
            EXPECT_TRUE(info->samplers.push_back({}));
        }
        auto pipeline = std::make_unique<Vulkan::ComputePipeline>(
            Vk(), *scheduler, *heap, *layouts, vk::PipelineCache{},
            Vulkan::ComputePipelineKey{hash}, *info, module);
        infos.push_back(std::move(info));
        return pipeline;
    }

    /// One write per buffer, every descriptor at offset 256 * element.
    std::vector<vk::WriteDescriptorSet> Writes(u32 bindings, u32 per_binding) {
        infos_store.assign(bindings * per_binding, {});
        for (u32 i = 0; i < infos_store.size(); ++i) {
            infos_store[i] = vk::DescriptorBufferInfo{.buffer = buffer, .offset = 0, .range = 64};
        }
        std::vector<vk::WriteDescriptorSet> writes(bindings);
        for (u32 b = 0; b < bindings; ++b) {
            writes[b].dstBinding = b;
            writes[b].descriptorCount = per_binding;
            writes[b].descriptorType = vk::DescriptorType::eStorageBuffer;
            writes[b].pBufferInfo = infos_store.data() + b * per_binding;
        }
        return writes;
    }

    std::vector<std::unique_ptr<Shader::Info>> infos;
    std::vector<vk::DescriptorBufferInfo> infos_store;
    vk::ShaderModule module;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    Shader::PushData push{};
};

TEST_F(BindingTest, PushLimitDecidesBetweenPushAndHeap) {
    // Storage buffers and one sampler: the buffers alone may not pass the
    // device's per-stage buffer limit.
    const u32 limit = Vk().GetMaxPushDescriptors();
    ASSERT_GE(limit, 2u);
    auto pushing = Make(limit - 1, 0x100, 1);
    auto heaped = Make(limit, 0x101, 1);
    auto empty = Make(0, 0x102);
    EXPECT_TRUE(pushing->UsesPushDescriptors());
    EXPECT_FALSE(heaped->UsesPushDescriptors());
    EXPECT_TRUE(empty->UsesPushDescriptors());
    EXPECT_EQ(heaped->DescriptorCount(), limit + 1);

    const vk::Sampler sampler = Vk().GetDevice().createSampler({});
    const vk::DescriptorImageInfo sampler_info{.sampler = sampler};
    auto with_sampler = [&](u32 buffers) {
        auto writes = Writes(buffers, 1);
        vk::WriteDescriptorSet write{};
        write.dstBinding = buffers;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eSampler;
        write.pImageInfo = &sampler_info;
        writes.push_back(write);
        return writes;
    };
    auto writes = with_sampler(limit - 1);
    pushing->BindResources(writes, push, limit - 1, 1);
    EXPECT_EQ(g_spy.pushes, 1u);
    EXPECT_EQ(g_spy.binds, 0u);
    auto more = with_sampler(limit);
    heaped->BindResources(more, push, limit, 1);
    EXPECT_EQ(g_spy.pushes, 1u);
    EXPECT_EQ(g_spy.binds, 1u);
    EXPECT_TRUE(more[0].dstSet);
    // No writes: push constants only.
    empty->BindResources({}, push, 0, 0);
    EXPECT_EQ(g_spy.pushes, 1u);
    EXPECT_EQ(g_spy.constant_pushes, 3u);
    EXPECT_TRUE(scheduler->Finish());
    Vk().GetDevice().destroySampler(sampler);
}

TEST_F(BindingTest, DescriptorDeltaSkipsRepeatsAndPushesOnlyChanges) {
    Framework::Instance().SetMode(Mode::Forced);   // DESCDELTA enabled, no verification
    auto pipeline = Make(8, 0x200);
    auto writes = Writes(8, 1);
    const u64 skipped_before = Vulkan::DescriptorDelta::Instance().Slot(true).skipped;
    pipeline->BindResources(writes, push, 8, 0);
    pipeline->BindResources(writes, push, 8, 0);
    EXPECT_EQ(g_spy.pushes, 1u);
    EXPECT_EQ(g_spy.constant_pushes, 1u);
    EXPECT_EQ(Vulkan::DescriptorDelta::Instance().Slot(true).skipped, skipped_before + 1);

    // One buffer among eight changes: one write of it.
    infos_store[6].offset = 256;
    pipeline->BindResources(writes, push, 8, 0);
    ASSERT_EQ(g_spy.pushes, 2u);
    ASSERT_EQ(g_spy.last_writes.size(), 1u);
    EXPECT_EQ(g_spy.last_writes[0].dstBinding, 6u);
    EXPECT_EQ(g_spy.last_writes[0].dstArrayElement, 0u);
    EXPECT_EQ(g_spy.last_writes[0].descriptorCount, 1u);
    EXPECT_EQ(g_spy.last_writes[0].pBufferInfo->offset, 256u);

    // Another write list (one binding fewer) forbids compaction: a full push.
    auto fewer = Writes(7, 1);
    pipeline->BindResources(fewer, push, 7, 0);
    ASSERT_EQ(g_spy.pushes, 3u);
    EXPECT_EQ(g_spy.last_writes.size(), 7u);

    // The framework's invalidation (a submission) makes the next one a miss.
    Framework::Instance().RunInvalidationHooks();
    pipeline->BindResources(fewer, push, 7, 0);
    EXPECT_EQ(g_spy.pushes, 4u);
}

TEST_F(BindingTest, ShadowModeComparesButAlwaysPushes) {
    Framework::Instance().SetMode(Mode::ValidateOnly);   // DESCDELTA shadowing
    auto pipeline = Make(4, 0x300);
    auto writes = Writes(4, 1);
    const u64 clean_before = Framework::Instance()
                                 .Cache(VideoCore::Skipcache::CacheId::DescriptorDelta)
                                 .counters.verify_clean;
    const u64 hits_before = Vulkan::DescriptorDelta::Instance().Slot(true).hits;
    pipeline->BindResources(writes, push, 4, 0);
    pipeline->BindResources(writes, push, 4, 0);
    EXPECT_EQ(g_spy.pushes, 2u);
    EXPECT_EQ(g_spy.constant_pushes, 2u);
    EXPECT_EQ(Vulkan::DescriptorDelta::Instance().Slot(true).hits, hits_before + 1);
    EXPECT_GT(Framework::Instance()
                  .Cache(VideoCore::Skipcache::CacheId::DescriptorDelta)
                  .counters.verify_clean,
              clean_before);
}

} // namespace
