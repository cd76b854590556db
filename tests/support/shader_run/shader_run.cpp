#include "shader_run/shader_run.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu_bench/gpu_device.h"
#include "gpu_bench/host_buffer.h"
#include "gpu_bench/spirv_check.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "shader_records/runtime_records.h"

namespace ks::test {

namespace {

constexpr std::uint64_t kBindAlignment = 64;
constexpr std::uint32_t kPgmRsrc1 = 0x0F;      // 64 vector registers
constexpr std::uint32_t kPgmRsrc2 = 16u << 1;  // 16 user-data registers

/// One bound buffer: the host copy and where its bytes came from.
struct BoundBuffer {
    std::unique_ptr<HostBuffer> host;
    std::uint64_t guest_start = 0; ///< the bound start (64-byte aligned)
    std::size_t guest_size = 0;    ///< bytes copied from guest memory (0: none)
    bool copy_back = false;
};

std::size_t DescriptorBytes(const AmdGpu::Buffer& buffer) {
    const std::uint64_t stride = buffer.Stride();
    return static_cast<std::size_t>(stride == 0 ? buffer.NumRecords()
                                                : buffer.NumRecords() * stride);
}

BoundBuffer BindGuest(GpuDevice& gpu, GuestArena& memory, const Shader::Info& info,
                      const Shader::BufferResource& record, std::uint32_t index,
                      Shader::PushData& push) {
    const AmdGpu::Buffer buffer = record.GetSharp(info);
    const std::size_t size = DescriptorBytes(buffer);
    BoundBuffer bound;
    if (size == 0) {
        bound.host = std::make_unique<HostBuffer>(gpu, 16, vk::BufferUsageFlagBits::eStorageBuffer);
        return bound;
    }
    const std::uint64_t base = buffer.BaseAddress();
    if (!memory.Contains(base, size)) {
        throw std::invalid_argument("buffer descriptor outside the guest arena");
    }
    bound.guest_start = base & ~(kBindAlignment - 1);
    bound.guest_size = static_cast<std::size_t>(base - bound.guest_start) + size;
    push.AddOffset(index, static_cast<std::uint32_t>(base - bound.guest_start));
    const vk::DeviceSize host_size = std::max<vk::DeviceSize>((bound.guest_size + 3) / 4 * 4, 16);
    bound.host =
        std::make_unique<HostBuffer>(gpu, host_size, vk::BufferUsageFlagBits::eStorageBuffer);
    const auto bytes = memory.Bytes(bound.guest_start, bound.guest_size);
    std::copy(bytes.begin(), bytes.end(), bound.host->Bytes().begin());
    bound.copy_back = record.is_written;
    return bound;
}

BoundBuffer BindFlatbuf(GpuDevice& gpu, const Shader::Info& info) {
    const auto words = info.flattened_ud_data;
    BoundBuffer bound;
    bound.host = std::make_unique<HostBuffer>(
        gpu, std::max<vk::DeviceSize>(words.size_bytes(), 16), vk::BufferUsageFlagBits::eStorageBuffer);
    std::memcpy(bound.host->Bytes().data(), words.data(), words.size_bytes());
    return bound;
}

constexpr std::size_t kGdsBytes = 64 * 1024;

/// A buffer of `bytes` (at least the words'), starting with the words.
BoundBuffer BindWords(GpuDevice& gpu, const std::vector<std::uint32_t>* words, std::size_t bytes) {
    const std::size_t size = std::max<std::size_t>(
        {bytes, words != nullptr ? words->size() * 4 : 0, std::size_t{16}});
    BoundBuffer bound;
    bound.host = std::make_unique<HostBuffer>(gpu, (size + 3) / 4 * 4,
                                              vk::BufferUsageFlagBits::eStorageBuffer);
    auto host = bound.host->Bytes();
    std::fill(host.begin(), host.end(), std::byte{0});
    if (words != nullptr) {
        std::memcpy(host.data(), words->data(), words->size() * 4);
    }
    return bound;
}

} // namespace

std::unique_ptr<TranslatedShader> TranslateCompute(GuestArena& memory, const ShaderRunJob& job) {
    // Gather routines run during translation and may load through bad pointers.
    InstallGpuFaultChain();
    const std::vector<std::uint32_t> words =
        job.code.empty() ? Shader::Gcn::Testing::Assemble(job.source)
                         : std::vector<std::uint32_t>(job.code.begin(), job.code.end());
    auto shader = std::make_unique<TranslatedShader>();
    shader->code_address = memory.Place(std::span<const std::uint32_t>{words});
    shader->lds_bytes = (job.lds_bytes + 511) / 512 * 512;
    shader->gds = job.gds;
    const std::uint64_t hash = std::hash<std::string_view>{}(job.source);
    shader->info = std::make_unique<Shader::Info>(Shader::HwStage::Compute, Shader::SwStage::Compute,
                                                  hash, shader->code_address, job.user_data);
    shader->runtime_info = Shader::Testing::ComputeRuntime(
        {.program = {.pgm_rsrc1 = kPgmRsrc1,
                     .pgm_rsrc2 = kPgmRsrc2 | (((job.lds_bytes + 511) / 512) << 15) |
                                  (job.workgroup_id_x ? 1u << 7 : 0u)},
         .num_threads = job.workgroup_size});
    shader->profile = job.profile.value_or(Shader::Testing::LavapipeProfile());
    shader->pools = std::make_unique<Shader::Pools>();
    auto program = Shader::TranslateProgram(words, *shader->pools, *shader->info,
                                            shader->runtime_info, shader->profile);
    if (program) {
        shader->program.emplace(std::move(*program));
        shader->info->ResolveDirectReads();
    }
    return shader;
}

void EmitModule(TranslatedShader& shader) {
    Shader::Backend::Bindings bindings{};
    shader.spirv = Shader::Backend::SPIRV::EmitSPIRV(shader.profile, shader.runtime_info,
                                                     *shader.program, bindings);
    if (const std::string errors = ValidateSpirv(shader.spirv); !errors.empty()) {
        throw std::invalid_argument("spirv-val rejects the module:\n" + errors + "\n" +
                                    DisassembleSpirv(shader.spirv));
    }
}

void DispatchModule(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                    std::span<HostBuffer* const> buffers, std::span<const BindingKind> kinds,
                    std::span<const std::byte> push_data, std::array<std::uint32_t, 3> groups) {
    std::vector<vk::DescriptorType> types;
    for (const BindingKind kind : kinds) {
        types.push_back(kind == BindingKind::Uniform ? vk::DescriptorType::eUniformBuffer
                                                     : vk::DescriptorType::eStorageBuffer);
    }
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
    const ShaderModule module{gpu, spirv};
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (std::uint32_t i = 0; i < buffers.size(); ++i) {
        layout_bindings.push_back({.binding = i,
                                   .descriptorType = types[i],
                                   .descriptorCount = 1,
                                   .stageFlags = vk::ShaderStageFlagBits::eCompute});
    }
    const vk::DescriptorSetLayout set_layout = device.createDescriptorSetLayout(
        vk::DescriptorSetLayoutCreateInfo{
            .bindingCount = static_cast<std::uint32_t>(layout_bindings.size()),
            .pBindings = layout_bindings.data()},
        nullptr, dld);
    const vk::PushConstantRange push_range{.stageFlags = vk::ShaderStageFlagBits::eCompute,
                                           .offset = 0,
                                           .size = static_cast<std::uint32_t>(push_data.size())};
    const vk::PipelineLayout layout = device.createPipelineLayout(
        vk::PipelineLayoutCreateInfo{.setLayoutCount = 1,
                                     .pSetLayouts = &set_layout,
                                     .pushConstantRangeCount = push_data.empty() ? 0u : 1u,
                                     .pPushConstantRanges = &push_range},
        nullptr, dld);
    const std::uint32_t pool_count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(buffers.size()));
    const std::array<vk::DescriptorPoolSize, 2> pool_sizes{{
        {.type = vk::DescriptorType::eStorageBuffer, .descriptorCount = pool_count},
        {.type = vk::DescriptorType::eUniformBuffer, .descriptorCount = pool_count},
    }};
    const vk::DescriptorPool pool = device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{.maxSets = 1, .poolSizeCount = 2, .pPoolSizes = pool_sizes.data()},
        nullptr, dld);
    vk::Pipeline pipeline;
    auto cleanup = [&] {
        if (pipeline) {
            device.destroyPipeline(pipeline, nullptr, dld);
        }
        device.destroyDescriptorPool(pool, nullptr, dld);
        device.destroyPipelineLayout(layout, nullptr, dld);
        device.destroyDescriptorSetLayout(set_layout, nullptr, dld);
    };
    try {
        const vk::DescriptorSet set =
            device
                .allocateDescriptorSets(vk::DescriptorSetAllocateInfo{.descriptorPool = pool,
                                                                      .descriptorSetCount = 1,
                                                                      .pSetLayouts = &set_layout},
                                        dld)
                .front();
        std::vector<vk::DescriptorBufferInfo> infos;
        infos.reserve(buffers.size());
        std::vector<vk::WriteDescriptorSet> writes;
        for (std::uint32_t i = 0; i < buffers.size(); ++i) {
            infos.push_back({.buffer = buffers[i]->Handle(), .offset = 0, .range = VK_WHOLE_SIZE});
            writes.push_back({.dstSet = set,
                              .dstBinding = i,
                              .descriptorCount = 1,
                              .descriptorType = types[i],
                              .pBufferInfo = &infos.back()});
        }
        device.updateDescriptorSets(writes, {}, dld);
        const vk::ComputePipelineCreateInfo pipeline_info{
            .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                      .module = module.Handle(),
                      .pName = "main"},
            .layout = layout,
        };
        pipeline = device.createComputePipeline({}, pipeline_info, nullptr, dld).value;
        gpu.Submit([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, dld);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, layout, 0, set, {}, dld);
            if (!push_data.empty()) {
                cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0,
                                  static_cast<std::uint32_t>(push_data.size()), push_data.data(),
                                  dld);
            }
            cmd.dispatch(groups[0], groups[1], groups[2], dld);
            const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eShaderWrite,
                                            .dstAccessMask = vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {}, dld);
        });
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

void Dispatch(GpuDevice& gpu, GuestArena& memory, const TranslatedShader& shader,
              std::array<std::uint32_t, 3> groups) {
    const Shader::Info& info = *shader.info;

    Shader::PushData push{};
    std::vector<BoundBuffer> bound;
    for (std::uint32_t index = 0; index < info.buffers.size(); ++index) {
        const Shader::BufferResource& record = info.buffers[index];
        switch (record.buffer_type) {
        case Shader::BufferType::Guest:
            bound.push_back(BindGuest(gpu, memory, info, record, index, push));
            break;
        case Shader::BufferType::Flatbuf:
            bound.push_back(BindFlatbuf(gpu, info));
            break;
        case Shader::BufferType::GdsBuffer:
            bound.push_back(BindWords(gpu, shader.gds, kGdsBytes));
            break;
        case Shader::BufferType::SharedMemory:
            bound.push_back(BindWords(
                gpu, nullptr,
                std::size_t{shader.lds_bytes} * groups[0] * groups[1] * groups[2]));
            break;
        default:
            throw std::invalid_argument("buffer type the runner does not bind");
        }
    }

    std::vector<HostBuffer*> hosts;
    for (const BoundBuffer& buffer : bound) {
        hosts.push_back(buffer.host.get());
    }
    const std::vector<BindingKind> kinds(hosts.size(), BindingKind::Storage);
    DispatchModule(gpu, shader.spirv, hosts, kinds, std::as_bytes(std::span{&push, 1}), groups);
    for (std::uint32_t index = 0; index < info.buffers.size(); ++index) {
        if (info.buffers[index].buffer_type == Shader::BufferType::GdsBuffer && shader.gds) {
            const auto host = bound[index].host->Bytes();
            std::memcpy(shader.gds->data(), host.data(), shader.gds->size() * 4);
        }
    }
    for (const BoundBuffer& buffer : bound) {
        if (buffer.copy_back) {
            const auto host = buffer.host->Bytes();
            auto guest = memory.Bytes(buffer.guest_start, buffer.guest_size);
            std::copy_n(host.begin(), buffer.guest_size, guest.begin());
        }
    }
}

std::unique_ptr<TranslatedShader> RunShader(GpuDevice& gpu, GuestArena& memory,
                                            const ShaderRunJob& job) {
    auto shader = TranslateCompute(memory, job);
    if (!shader->program) {
        throw std::runtime_error("the shader was not translated");
    }
    EmitModule(*shader);
    Dispatch(gpu, memory, *shader, job.groups);
    return shader;
}

} // namespace ks::test
