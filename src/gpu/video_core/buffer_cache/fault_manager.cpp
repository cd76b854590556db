/*
 * Turns a bitmap of missing guest pages into buffer cache requests in two halves.
 * ProcessFaultBuffer records a compute dispatch that writes its results to one slot of a
 * host-readable ring, and Parse later reads that slot on the CPU and asks the cache for the
 * ranges. The halves share slot_ticks, where a nonzero value marks a slot whose results are still
 * to be parsed. A slot is therefore waited for before it is cleared and used again.
 */
#include "gpu/video_core/buffer_cache/fault_manager.h"

#include <cstring>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace VideoCore {

namespace {

constexpr u32 kParserCode[] = {
#include "host_shaders/fault_buffer_parser.comp.spv.inc"
};

} // namespace

// The bitmap takes one byte per 8 fault bits and at least one 32-bit word, so 1 << 20 bits need
// 131072 bytes. The download buffer holds all slots back to back, 8 * 8192 = 65536 bytes.
FaultManager::FaultManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           BufferCache& cache_, u32 page_bits_, u64 fault_bits_)
    : instance{instance_}, scheduler{scheduler_}, cache{cache_}, page_bits{page_bits_},
      page_size{u64{1} << page_bits_}, fault_bits{fault_bits_},
      fault_buffer{instance_, 0, std::max<u64>(fault_bits_ / 8, 4), MemoryType::DeviceLocal,
                   "Fault Buffer"},
      download_buffer{instance_, 0, kSlots * kSlotBytes, MemoryType::HostCached,
                      "Fault Download Buffer"} {
    const vk::Device device = instance.GetDevice();
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // With push descriptors the buffers are written straight into the command buffer, so there is
    // no descriptor pool or set to keep alive per slot.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        .flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
        .bindingCount = static_cast<u32>(bindings.size()),
        .pBindings = bindings.data(),
    };
    Vulkan::Check(device.createDescriptorSetLayout(&set_info, nullptr, &set_layout,
                                                 Vulkan::Dispatcher()));
    const vk::PipelineLayoutCreateInfo layout_info{.setLayoutCount = 1,
                                                   .pSetLayouts = &set_layout};
    Vulkan::Check(device.createPipelineLayout(&layout_info, nullptr, &pipeline_layout,
                                            Vulkan::Dispatcher()));
    const vk::ShaderModule module = Vulkan::CompileSPV(kParserCode, device);
    Vulkan::SetObjectName(device, module, "Fault Buffer Parser");
    // Constant id 0 reads bytes 0-3 (page_bits) and id 1 reads bytes 4-7 (kMaxPageFaults). The
    // order here and the offsets in the map entries must change together with the shader's ids.
    const std::array<u32, 2> constants{page_bits, kMaxPageFaults};
    const std::array<vk::SpecializationMapEntry, 2> entries{{{0, 0, 4}, {1, 4, 4}}};
    const vk::SpecializationInfo specialization{2, entries.data(), sizeof(constants),
                                                constants.data()};
    const vk::ComputePipelineCreateInfo pipeline_info{
        .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                  .module = module,
                  .pName = "main",
                  .pSpecializationInfo = &specialization},
        .layout = pipeline_layout,
    };
    Vulkan::Check(device.createComputePipelines({}, 1, &pipeline_info, nullptr, &pipeline,
                                              Vulkan::Dispatcher()));
    Vulkan::SetObjectName(device, pipeline, "Fault Buffer Parser Pipeline");
    // Vulkan lets a module go once the pipeline has been created from it.
    device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
}

// The GPU must be done with the pipeline by now, and no deferred Parse may run afterwards, because
// it captures this.
FaultManager::~FaultManager() {
    const vk::Device device = instance.GetDevice();
    device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
    device.destroyPipelineLayout(pipeline_layout, nullptr, Vulkan::Dispatcher());
    device.destroyDescriptorSetLayout(set_layout, nullptr, Vulkan::Dispatcher());
}

void FaultManager::ProcessFaultBuffer() {
    const u32 slot = current_slot;
    if (slot_ticks[slot] != 0) {
        // The slot's previous parse must have run before it is reused; when
        // that is not known, the slot is left alone and this parse skipped.
        if (!scheduler.WaitTagged(slot_ticks[slot], Vulkan::Scheduler::WaitSite::FaultBuffer)) {
            LOG_ERROR(Render_Vulkan, "Fault buffer slot {} may still be in use; parse skipped",
                      slot);
            // Nothing was recorded, so the fault bits stay set and current_slot does not move; the
            // next call tries the same slot again.
            return;
        }
        // The slot's deferred Parse has to read its results before the memset below wipes them.
        scheduler.DrainPendingOperations();
    }
    const u64 slot_offset = u64{slot} * kSlotBytes;
    // A zeroed slot keeps the count and addresses of an earlier parse from being read as new ones.
    // The flush is needed where the mapped memory is not coherent; the later queue submission then
    // makes the write visible to the GPU.
    std::memset(download_buffer.Mapped().data() + slot_offset, 0, kSlotBytes);
    download_buffer.Flush(slot_offset, kSlotBytes);

    // Vulkan does not allow a dispatch inside a rendering instance.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const auto buffer_barrier = [&](vk::Buffer buffer, u64 offset, u64 size,
                                    vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                    vk::PipelineStageFlags2 dst_stage,
                                    vk::AccessFlags2 dst_access) {
        const vk::BufferMemoryBarrier2 barrier{
            .srcStageMask = src_stage,
            .srcAccessMask = src_access,
            .dstStageMask = dst_stage,
            .dstAccessMask = dst_access,
            .buffer = buffer,
            .offset = offset,
            .size = size,
        };
        const vk::DependencyInfo dependency{.bufferMemoryBarrierCount = 1,
                                            .pBufferMemoryBarriers = &barrier};
        cmdbuf.pipelineBarrier2(dependency, Vulkan::Dispatcher());
    };
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // Whatever wrote the bitmap (shaders, or a transfer) before the parser reads it.
    buffer_barrier(fault_buffer.Handle(), 0, VK_WHOLE_SIZE, Stage::eAllCommands,
                   Access::eMemoryWrite, Stage::eComputeShader,
                   Access::eShaderRead | Access::eShaderWrite);

    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, Vulkan::Dispatcher());
    auto& skipcache = Skipcache::Framework::Instance();
    // The bind above replaced whatever pipeline was bound for compute, so state tracked for that
    // bind point no longer holds.
    skipcache.NoteForeignBind(Skipcache::BindPoint::Compute);
    skipcache.frame_stats.fault_manager_dispatches.fetch_add(1, std::memory_order_relaxed);

    // Binding 1 covers just this slot, so the shader addresses it from zero: slot 3 starts at byte
    // 24576. Multiples of 8192 also meet any storage buffer offset alignment Vulkan permits, which
    // is at most 256.
    const vk::DescriptorBufferInfo infos[2] = {
        {fault_buffer.Handle(), 0, VK_WHOLE_SIZE},
        {download_buffer.Handle(), slot_offset, kSlotBytes},
    };
    const vk::WriteDescriptorSet writes[2] = {
        {.dstBinding = 0,
         .descriptorCount = 1,
         .descriptorType = vk::DescriptorType::eStorageBuffer,
         .pBufferInfo = &infos[0]},
        {.dstBinding = 1,
         .descriptorCount = 1,
         .descriptorType = vk::DescriptorType::eStorageBuffer,
         .pBufferInfo = &infos[1]},
    };
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, 2, writes,
                                Vulkan::Dispatcher());
    // One workgroup per 64 bitmap words, rounded up: 1 << 20 bits are 32768 words and 512 groups,
    // while 100 words would take 2. Fewer than 32 bits still count as one word.
    const u64 words = std::max<u64>(fault_bits >> 5, 1);
    cmdbuf.dispatch(static_cast<u32>((words + 63) >> 6), 1, 1, Vulkan::Dispatcher());

    // Later shaders set bits only after the parser cleared them; the host
    // reads the slot after the submission completes.
    buffer_barrier(fault_buffer.Handle(), 0, VK_WHOLE_SIZE, Stage::eComputeShader,
                   Access::eShaderWrite, Stage::eAllCommands,
                   Access::eShaderWrite | Access::eShaderRead);
    buffer_barrier(download_buffer.Handle(), slot_offset, kSlotBytes, Stage::eComputeShader,
                   Access::eShaderWrite, Stage::eHost, Access::eHostRead);

    // Must be the tick of the submission that holds the dispatch, since reuse of the slot waits on
    // it.
    slot_ticks[slot] = scheduler.CurrentTick();
    scheduler.DeferOperation([this, slot] { Parse(slot); });
    // Moves on only after a recorded parse, and wraps from slot 7 to 0.
    current_slot = (slot + 1) % kSlots;
}

// A slot starts with a 32-bit count at byte 0, and page addresses follow as 64-bit values from
// byte 8. Entry 0 is thus taken by the count, which is why the loop starts at 1.
void FaultManager::Parse(u32 slot) {
    const u64 slot_offset = u64{slot} * kSlotBytes;
    // Drops stale CPU cache lines before the read, as host-cached memory need not be coherent.
    download_buffer.Invalidate(slot_offset, kSlotBytes);
    const u8* data = download_buffer.Mapped().data() + slot_offset;
    u32 count = 0;
    std::memcpy(&count, data, sizeof count);
    // Keeps the count as reported, which may exceed the number of addresses read below.
    last_count = count;
    fault_ranges = {};
    // The count's own entry leaves room for 1023 addresses, the last at bytes 8184-8191. A count
    // of 5000 is cut to 1023 so the loop stays inside the slot.
    const u32 n = std::min<u32>(count, kMaxPageFaults - 1);
    for (u32 i = 1; i <= n; ++i) {
        u64 page = 0;
        std::memcpy(&page, data + i * sizeof(u64), sizeof page);
        LOG_INFO(Render_Vulkan, "Accessed non-GPU cached memory at {:#x}", page);
        // The end is exclusive: with page_bits 14, page 0x10000 adds 0x10000 to 0x14000.
        fault_ranges.Add(page, page + page_size);
    }
    for (const auto& [begin, end] : fault_ranges.Ranges()) {
        // The size is passed as 32 bits, and a range of exactly 4 GiB would turn into 0.
        if (end - begin >= (u64{1} << 32)) {
            LOG_WARNING(Render_Vulkan, "Fault range {:#x}..{:#x} is too large; skipped", begin,
                        end);
            continue;
        }
        // Never in the stream buffer: the range must become resident.
        cache.ObtainBuffer(begin, static_cast<u32>(end - begin), ObtainBufferFlags::SkipStream);
    }
    // Marks the slot free, so the next ProcessFaultBuffer to reach it skips the wait.
    slot_ticks[slot] = 0;
}

} // namespace VideoCore
