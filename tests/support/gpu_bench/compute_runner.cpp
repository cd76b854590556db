/*
 * Runs one compute dispatch from start to finish: it creates the resources a job describes, binds
 * them in one descriptor set, submits, and copies the buffers back to the host. Binding numbers
 * are positions in one list, which the layout and the descriptor writes both follow, so the two
 * loops must keep the same order. Nothing is cached between calls. Buffers, images and samplers
 * are released by their owners on return, while the raw Vulkan handles go through a cleanup
 * lambda.
 */
#include "compute_runner.h"

#include <algorithm>
#include <memory>

#include "host_buffer.h"

namespace ks::test {

// Keeps the output and discards the further buffers' contents; a job that needs those calls
// RunComputeBuffers.
std::vector<std::byte> RunCompute(GpuDevice& gpu, const ComputeJob& job) {
    return RunComputeBuffers(gpu, job).output;
}

// Works in three stages: host data is placed in buffers and images, the pipeline is built and
// dispatched inside a try block, and the results are copied out after the handles are gone. The
// spans in the job are read throughout, so what they point to must stay alive until the return.
ComputeResult RunComputeBuffers(GpuDevice& gpu, const ComputeJob& job) {
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
    const ShaderModule shader{gpu, job.spirv};

    // Vulkan buffers may not be empty.
    HostBuffer input{gpu, std::max<vk::DeviceSize>(job.input.size(), 4),
                     vk::BufferUsageFlagBits::eStorageBuffer};
    HostBuffer output{gpu, std::max<vk::DeviceSize>(job.output_size, 4),
                      vk::BufferUsageFlagBits::eStorageBuffer};
    std::copy(job.input.begin(), job.input.end(), input.Bytes().begin());
    // The buffers are held by pointer so that growth of the vector does not move them while
    // extra_bytes refers to their memory. An empty entry still gets a buffer, which keeps indices
    // equal to those in job.buffers.
    std::vector<std::unique_ptr<HostBuffer>> extras;
    std::vector<std::span<std::byte>> extra_bytes;
    for (const std::vector<std::byte>& bytes : job.buffers) {
        extras.push_back(std::make_unique<HostBuffer>(
            gpu, std::max<vk::DeviceSize>(bytes.size(), 4), vk::BufferUsageFlagBits::eStorageBuffer));
        std::copy(bytes.begin(), bytes.end(), extras.back()->Bytes().begin());
        extra_bytes.push_back(extras.back()->Bytes());
    }
    std::unique_ptr<HostBuffer> addressed;
    if (!job.addressed.empty()) {
        addressed = std::make_unique<HostBuffer>(gpu, job.addressed.size(),
                                                 vk::BufferUsageFlagBits::eStorageBuffer |
                                                     vk::BufferUsageFlagBits::eShaderDeviceAddress);
        std::copy(job.addressed.begin(), job.addressed.end(), addressed->Bytes().begin());
    }
    // This runs after the initial bytes are in place, so the callback can patch addresses into
    // them, and before the submit, so the shader sees the patched values. Without an addressed
    // buffer the callback receives address 0.
    if (job.prepare) {
        job.prepare(addressed ? addressed->Address() : vk::DeviceAddress{0}, extra_bytes);
    }

    // Each constructor submits its own upload, so the images are already filled and in the General
    // layout before the dispatch is recorded.
    std::vector<std::unique_ptr<DeviceImage>> images;
    for (const ImageDesc& desc : job.images) {
        images.push_back(std::make_unique<DeviceImage>(gpu, desc));
    }
    std::vector<std::unique_ptr<NearestSampler>> samplers;
    for (std::uint32_t i = 0; i < job.samplers; ++i) {
        samplers.push_back(std::make_unique<NearestSampler>(gpu));
    }
    // Buffers 0 and 1, the further buffers, then the images, then the samplers.
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // The binding number is the count of bindings so far, so call order decides it. With one
    // further buffer, two images and one sampler, the buffers take 0 to 2, the images 3 and 4, and
    // the sampler 5.
    const auto add_binding = [&](vk::DescriptorType type) {
        bindings.push_back({.binding = static_cast<std::uint32_t>(bindings.size()),
                            .descriptorType = type,
                            .descriptorCount = 1,
                            .stageFlags = vk::ShaderStageFlagBits::eCompute});
    };
    for (std::size_t i = 0; i < 2 + extras.size(); ++i) {
        add_binding(vk::DescriptorType::eStorageBuffer);
    }
    for (const ImageDesc& desc : job.images) {
        add_binding(desc.storage ? vk::DescriptorType::eStorageImage
                                 : vk::DescriptorType::eSampledImage);
    }
    for (std::uint32_t i = 0; i < job.samplers; ++i) {
        add_binding(vk::DescriptorType::eSampler);
    }
    const vk::DescriptorSetLayout set_layout = device.createDescriptorSetLayout(
        vk::DescriptorSetLayoutCreateInfo{.bindingCount =
                                              static_cast<std::uint32_t>(bindings.size()),
                                          .pBindings = bindings.data()},
        nullptr, dld);
    const vk::PushConstantRange push_range{.stageFlags = vk::ShaderStageFlagBits::eCompute,
                                           .offset = 0,
                                           .size = static_cast<std::uint32_t>(job.push_data.size())};
    // Vulkan does not accept a push constant range of size zero, so without push data the count is
    // 0 and push_range is ignored.
    const vk::PipelineLayout layout = device.createPipelineLayout(
        vk::PipelineLayoutCreateInfo{.setLayoutCount = 1,
                                     .pSetLayouts = &set_layout,
                                     .pushConstantRangeCount = job.push_data.empty() ? 0u : 1u,
                                     .pPushConstantRanges = &push_range},
        nullptr, dld);
    // The buffer count follows the job, but the other counts are fixed: the pool is sized for up
    // to 8 storage images, 8 sampled images and 8 samplers per job.
    const std::array<vk::DescriptorPoolSize, 4> pool_sizes{{
        {.type = vk::DescriptorType::eStorageBuffer,
         .descriptorCount = static_cast<std::uint32_t>(2 + extras.size())},
        {.type = vk::DescriptorType::eStorageImage, .descriptorCount = 8},
        {.type = vk::DescriptorType::eSampledImage, .descriptorCount = 8},
        {.type = vk::DescriptorType::eSampler, .descriptorCount = 8},
    }};
    const vk::DescriptorPool pool = device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{.maxSets = 1,
                                     .poolSizeCount = static_cast<std::uint32_t>(pool_sizes.size()),
                                     .pPoolSizes = pool_sizes.data()},
        nullptr, dld);

    // The pipeline may still be null when an earlier step throws. The descriptor set needs no call
    // of its own, since destroying the pool frees it.
    auto cleanup = [&](vk::Pipeline pipeline) {
        if (pipeline) {
            device.destroyPipeline(pipeline, nullptr, dld);
        }
        device.destroyDescriptorPool(pool, nullptr, dld);
        device.destroyPipelineLayout(layout, nullptr, dld);
        device.destroyDescriptorSetLayout(set_layout, nullptr, dld);
    };

    // Declared outside the try block so that the handler can pass on whatever was created by then.
    vk::Pipeline pipeline;
    try {
        const vk::DescriptorSet set = device.allocateDescriptorSets(
            vk::DescriptorSetAllocateInfo{.descriptorPool = pool, .descriptorSetCount = 1,
                                          .pSetLayouts = &set_layout},
            dld).front();
        std::vector<vk::DescriptorBufferInfo> infos{
            {.buffer = input.Handle(), .offset = 0, .range = VK_WHOLE_SIZE},
            {.buffer = output.Handle(), .offset = 0, .range = VK_WHOLE_SIZE},
        };
        for (const auto& extra : extras) {
            infos.push_back({.buffer = extra->Handle(), .offset = 0, .range = VK_WHOLE_SIZE});
        }
        // At this point infos holds just the buffers, so its size is also the binding number of
        // the first image.
        const std::size_t first_image = infos.size();
        // The writes store pointers into this vector, so it gets its full size up front; growing
        // it in the loop would leave them dangling. The slots of buffer bindings stay unused.
        std::vector<vk::DescriptorImageInfo> image_infos(bindings.size());
        std::vector<vk::WriteDescriptorSet> writes;
        for (std::uint32_t b = 0; b < bindings.size(); ++b) {
            vk::WriteDescriptorSet write{.dstSet = set,
                                         .dstBinding = b,
                                         .descriptorCount = 1,
                                         .descriptorType = bindings[b].descriptorType};
            if (b < first_image) {
                write.pBufferInfo = &infos[b];
            } else if (b < first_image + images.size()) {
                // General is the layout in which DeviceImage leaves its image, and the descriptor
                // has to name the actual one.
                image_infos[b] = vk::DescriptorImageInfo{.imageView = images[b - first_image]->View(),
                                                         .imageLayout = vk::ImageLayout::eGeneral};
                write.pImageInfo = &image_infos[b];
            } else {
                // Taking off the buffers and the images gives the sampler's index: in the example
                // above, binding 5 gives 5 - 3 - 2 = 0.
                image_infos[b] = vk::DescriptorImageInfo{
                    .sampler = samplers[b - first_image - images.size()]->Handle()};
                write.pImageInfo = &image_infos[b];
            }
            writes.push_back(write);
        }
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
            // Makes the shader's writes visible to the host, which reads the mapped bytes once the
            // submit is over.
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

    ComputeResult result;
    const auto bytes = output.Bytes();
    // The buffer may be larger than the request because of the 4-byte minimum, so the copy is cut
    // to output_size; a request of 0 returns an empty vector.
    result.output.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(job.output_size));
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const auto extra = extras[i]->Bytes();
        // The length comes from the job for the same reason, so each returned buffer is as long as
        // the one passed in.
        result.buffers.emplace_back(extra.begin(),
                                    extra.begin() + static_cast<std::ptrdiff_t>(job.buffers[i].size()));
    }
    return result;
}

} // namespace ks::test
