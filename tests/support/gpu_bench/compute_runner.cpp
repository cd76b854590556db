#include "compute_runner.h"

#include <algorithm>

#include "host_buffer.h"

namespace ks::test {

std::vector<std::byte> RunCompute(GpuDevice& gpu, const ComputeJob& job) {
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
    const ShaderModule shader{gpu, job.spirv};

    // Vulkan buffers may not be empty.
    HostBuffer input{gpu, std::max<vk::DeviceSize>(job.input.size(), 4),
                     vk::BufferUsageFlagBits::eStorageBuffer};
    HostBuffer output{gpu, std::max<vk::DeviceSize>(job.output_size, 4),
                      vk::BufferUsageFlagBits::eStorageBuffer};
    std::copy(job.input.begin(), job.input.end(), input.Bytes().begin());

    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {.binding = 0, .descriptorType = vk::DescriptorType::eStorageBuffer, .descriptorCount = 1,
         .stageFlags = vk::ShaderStageFlagBits::eCompute},
        {.binding = 1, .descriptorType = vk::DescriptorType::eStorageBuffer, .descriptorCount = 1,
         .stageFlags = vk::ShaderStageFlagBits::eCompute},
    }};
    const vk::DescriptorSetLayout set_layout = device.createDescriptorSetLayout(
        vk::DescriptorSetLayoutCreateInfo{.bindingCount = 2, .pBindings = bindings.data()}, nullptr,
        dld);
    const vk::PushConstantRange push_range{.stageFlags = vk::ShaderStageFlagBits::eCompute,
                                           .offset = 0,
                                           .size = static_cast<std::uint32_t>(job.push_data.size())};
    const vk::PipelineLayout layout = device.createPipelineLayout(
        vk::PipelineLayoutCreateInfo{.setLayoutCount = 1,
                                     .pSetLayouts = &set_layout,
                                     .pushConstantRangeCount = job.push_data.empty() ? 0u : 1u,
                                     .pPushConstantRanges = &push_range},
        nullptr, dld);
    const vk::DescriptorPoolSize pool_size{.type = vk::DescriptorType::eStorageBuffer,
                                           .descriptorCount = 2};
    const vk::DescriptorPool pool = device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{.maxSets = 1, .poolSizeCount = 1, .pPoolSizes = &pool_size},
        nullptr, dld);

    auto cleanup = [&](vk::Pipeline pipeline) {
        if (pipeline) {
            device.destroyPipeline(pipeline, nullptr, dld);
        }
        device.destroyDescriptorPool(pool, nullptr, dld);
        device.destroyPipelineLayout(layout, nullptr, dld);
        device.destroyDescriptorSetLayout(set_layout, nullptr, dld);
    };

    vk::Pipeline pipeline;
    try {
        const vk::DescriptorSet set = device.allocateDescriptorSets(
            vk::DescriptorSetAllocateInfo{.descriptorPool = pool, .descriptorSetCount = 1,
                                          .pSetLayouts = &set_layout},
            dld).front();
        const vk::DescriptorBufferInfo infos[2] = {
            {.buffer = input.Handle(), .offset = 0, .range = VK_WHOLE_SIZE},
            {.buffer = output.Handle(), .offset = 0, .range = VK_WHOLE_SIZE},
        };
        const vk::WriteDescriptorSet writes[2] = {
            {.dstSet = set, .dstBinding = 0, .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageBuffer, .pBufferInfo = &infos[0]},
            {.dstSet = set, .dstBinding = 1, .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageBuffer, .pBufferInfo = &infos[1]},
        };
        device.updateDescriptorSets(writes, {}, dld);

        const vk::ComputePipelineCreateInfo pipeline_info{
            .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                      .module = shader.Handle(),
                      .pName = job.entry.c_str()},
            .layout = layout,
        };
        auto created = device.createComputePipeline({}, pipeline_info, nullptr, dld);
        pipeline = created.value;

        gpu.Submit([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, dld);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, layout, 0, set, {}, dld);
            if (!job.push_data.empty()) {
                cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0,
                                  static_cast<std::uint32_t>(job.push_data.size()),
                                  job.push_data.data(), dld);
            }
            cmd.dispatch(job.groups[0], job.groups[1], job.groups[2], dld);
            const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eShaderWrite,
                                            .dstAccessMask = vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {}, dld);
        });
    } catch (...) {
        cleanup(pipeline);
        throw;
    }
    cleanup(pipeline);

    const auto bytes = output.Bytes();
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(job.output_size)};
}

} // namespace ks::test
