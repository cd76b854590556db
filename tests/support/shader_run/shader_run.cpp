/*
 * Runs a guest compute program on a Vulkan device and brings its results back to guest memory.
 * RunShader chains the steps: TranslateCompute builds the program and its records, EmitModule
 * turns them into validated SPIR-V, and Dispatch copies the described guest ranges into host
 * buffers and device images. DispatchModule then does the Vulkan work for one dispatch, after
 * which Dispatch copies written data back. The resource lists in the shader's info drive the
 * binding order, which is buffers, then images, then samplers.
 */
#include "shader_run/shader_run.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu_bench/compute_image.h"
#include "gpu_bench/gpu_device.h"
#include "gpu_bench/host_buffer.h"
#include "gpu_bench/spirv_check.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "shader_records/runtime_records.h"

namespace ks::test {

namespace {

// Must stay a power of two, because BindGuest builds its rounding mask from it.
constexpr std::uint64_t kBindAlignment = 64;
constexpr std::uint32_t kPgmRsrc1 = 0x0F;      // 64 vector registers

/// One bound buffer: the host copy and where its bytes came from.
struct BoundBuffer {
    std::unique_ptr<HostBuffer> host;
    std::uint64_t guest_start = 0; ///< the bound start (64-byte aligned)
    std::size_t guest_size = 0;    ///< bytes copied from guest memory (0: none)
    // Set just for guest buffers that the shader record marks as written.
    bool copy_back = false;
};

// With a stride of zero the record count is itself a byte count. Stride 16 with 4 records gives 64
// bytes, and so does stride 0 with 64 records. The stride is widened to 64 bits first so that the
// product cannot wrap at 32 bits.
std::size_t DescriptorBytes(const AmdGpu::Buffer& buffer) {
    const std::uint64_t stride = buffer.Stride();
    return static_cast<std::size_t>(stride == 0 ? buffer.NumRecords()
                                                : buffer.NumRecords() * stride);
}

// Copies the guest range of one buffer descriptor into a host buffer and records in the push data
// how far the real base lies past the bound start. For base 0x2000000050 and 10 bytes, the bound
// start is 0x2000000040, the offset 16, the guest size 26 and the host size 28.
BoundBuffer BindGuest(GpuDevice& gpu, GuestArena& memory, const Shader::Info& info,
                      const Shader::BufferResource& record, std::uint32_t index,
                      Shader::PushData& push) {
    const AmdGpu::Buffer buffer = record.GetSharp(info);
    const std::size_t size = DescriptorBytes(buffer);
    BoundBuffer bound;
    // An empty descriptor still needs something at its binding number, so it gets a 16-byte
    // buffer. Its guest size stays zero and nothing is copied back.
    if (size == 0) {
        bound.host = std::make_unique<HostBuffer>(gpu, 16, vk::BufferUsageFlagBits::eStorageBuffer);
        return bound;
    }
    const std::uint64_t base = buffer.BaseAddress();
    if (!memory.Contains(base, size)) {
        throw std::invalid_argument("buffer descriptor outside the guest arena");
    }
    // Rounding down cannot leave the arena, since the arena base is itself a multiple of 64. The
    // bytes between the rounded start and the base are copied along with the buffer.
    bound.guest_start = base & ~(kBindAlignment - 1);
    bound.guest_size = static_cast<std::size_t>(base - bound.guest_start) + size;
    push.AddOffset(index, static_cast<std::uint32_t>(base - bound.guest_start));
    // Rounded up to whole words so that a word access to the last bytes stays inside the buffer,
    // and kept at 16 bytes or more. The padding has no guest counterpart, so guest_size leaves it
    // out.
    const vk::DeviceSize host_size = std::max<vk::DeviceSize>((bound.guest_size + 3) / 4 * 4, 16);
    bound.host =
        std::make_unique<HostBuffer>(gpu, host_size, vk::BufferUsageFlagBits::eStorageBuffer);
    const auto bytes = memory.Bytes(bound.guest_start, bound.guest_size);
    std::copy(bytes.begin(), bytes.end(), bound.host->Bytes().begin());
    // Buffers that are not marked as written are left out of the copy back, so their guest bytes
    // are not touched after the dispatch.
    bound.copy_back = record.is_written;
    return bound;
}

// Binds the flattened user data words as a storage buffer. They come from the shader info and not
// from the arena, so copy_back stays false. The 16-byte minimum keeps the buffer valid when there
// are no words.
BoundBuffer BindFlatbuf(GpuDevice& gpu, const Shader::Info& info) {
    const auto words = info.flattened_ud_data;
    BoundBuffer bound;
    bound.host = std::make_unique<HostBuffer>(
        gpu, std::max<vk::DeviceSize>(words.size_bytes(), 16), vk::BufferUsageFlagBits::eStorageBuffer);
    std::memcpy(bound.host->Bytes().data(), words.data(), words.size_bytes());
    return bound;
}

// Minimum size of the GDS buffer, used even when the caller supplies fewer words or none.
constexpr std::size_t kGdsBytes = 64 * 1024;

/// A buffer of `bytes` (at least the words'), starting with the words.
BoundBuffer BindWords(GpuDevice& gpu, const std::vector<std::uint32_t>* words, std::size_t bytes) {
    // The largest of the three wins, so longer word lists grow the buffer and are not cut. A null
    // pointer means no initial words. With 10 words and 64 KiB requested, the buffer is 64 KiB and
    // 40 bytes of it are filled.
    const std::size_t size = std::max<std::size_t>(
        {bytes, words != nullptr ? words->size() * 4 : 0, std::size_t{16}});
    BoundBuffer bound;
    bound.host = std::make_unique<HostBuffer>(gpu, (size + 3) / 4 * 4,
                                              vk::BufferUsageFlagBits::eStorageBuffer);
    auto host = bound.host->Bytes();
    // Clearing first gives the part after the words a known value, which matters for shared
    // memory, where no words are passed at all.
    std::fill(host.begin(), host.end(), std::byte{0});
    if (words != nullptr) {
        std::memcpy(host.data(), words->data(), words->size() * 4);
    }
    return bound;
}

/// One bound image: the device copy of a linear guest image and where its
/// texels came from.
struct BoundImage {
    std::unique_ptr<DeviceImage> device;
    std::uint64_t guest_base = 0;
    std::size_t guest_size = 0;
    bool copy_back = false;
};

// The size sets how many guest bytes an image spans, so a new format needs its exact texel size
// here. Formats not listed throw, because guessing a size would copy the wrong range.
std::uint32_t TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
    case vk::Format::eR8G8B8A8Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sint:
    case vk::Format::eR16G16Sfloat:
        return 4;
    case vk::Format::eR32G32Sfloat:
    case vk::Format::eR32G32Uint:
    case vk::Format::eR16G16B16A16Sfloat:
        return 8;
    case vk::Format::eR32G32B32A32Sfloat:
    case vk::Format::eR32G32B32A32Uint:
        return 16;
    default:
        throw std::invalid_argument("image format the runner does not bind");
    }
}

/// The view swizzle of a sampled image: its destination selects (storage
/// images are bound without one; the shader applies them).
vk::ComponentMapping ViewComponents(const AmdGpu::CompMapping& select) {
    const auto one = [](AmdGpu::CompSwizzle swizzle) {
        switch (swizzle) {
        case AmdGpu::CompSwizzle::Zero:
            return vk::ComponentSwizzle::eZero;
        case AmdGpu::CompSwizzle::One:
            return vk::ComponentSwizzle::eOne;
        case AmdGpu::CompSwizzle::Red:
            return vk::ComponentSwizzle::eR;
        case AmdGpu::CompSwizzle::Green:
            return vk::ComponentSwizzle::eG;
        case AmdGpu::CompSwizzle::Blue:
            return vk::ComponentSwizzle::eB;
        case AmdGpu::CompSwizzle::Alpha:
            return vk::ComponentSwizzle::eA;
        }
        // Reached when a select field holds a number that matches none of the cases above.
        throw std::invalid_argument("invalid destination select");
    };
    return {one(select.r), one(select.g), one(select.b), one(select.a)};
}

/// A linear image from the T#: rows of `pitch` texels, layers one after
/// another; the Vulkan format from the guest format list.
BoundImage BindImage(GpuDevice& gpu, GuestArena& memory, const Shader::Info& info,
                     const Shader::ImageResource& record) {
    // Each image record gets one view and one binding number, which cannot serve a shader that
    // picks the mip level at run time.
    if (record.storage_mip_kind == Shader::StorageMipKind::Dynamic) {
        throw std::invalid_argument("the runner binds one view per image");
    }
    const AmdGpu::Image image = record.GetSharp(info);
    const vk::Format format =
        Vulkan::LiverpoolToVK::SurfaceFormat(image.GetDataFmt(), image.GetNumberFmt());
    const std::uint32_t texel = TexelBytes(format);
    const std::uint32_t width = image.Width();
    const std::uint32_t height = image.Height();
    // The depth field holds the layer count minus one, so a field of 2 means 3 layers. For images
    // that are not arrays the field is ignored.
    const std::uint32_t layers = record.is_array ? image.DepthField() + 1 : 1;
    // The texels are handed over as one tightly packed span. Padding at the end of the rows would
    // shift each row after the first.
    if (image.Pitch() != width) {
        throw std::invalid_argument("the runner binds images whose pitch is their width");
    }
    BoundImage bound;
    // The base is kept in 256-byte units, 32 bits in word 0 and 6 more in word 1. The arena base
    // 0x2000000000 is stored as 0x20000000 in word 0, and the shift by 8 restores it. Both words
    // are widened before shifting so that no high bits are lost.
    bound.guest_base = (std::uint64_t{image.words[0]} | std::uint64_t{image.words[1] & 0x3F} << 32)
                       << 8;
    bound.guest_size = std::size_t{width} * height * layers * texel;
    if (!memory.Contains(bound.guest_base, bound.guest_size)) {
        throw std::invalid_argument("image descriptor outside the guest arena");
    }
    // Vulkan requires the identity swizzle on storage image views, so the destination selects go
    // into the view for sampled images alone.
    bound.device = std::make_unique<DeviceImage>(
        gpu, ImageDesc{.format = format,
                       .width = width,
                       .height = height,
                       .layers = layers,
                       .texels = memory.Bytes(bound.guest_base, bound.guest_size),
                       .storage = record.is_storage,
                       .components = record.is_storage ? vk::ComponentMapping{}
                                                       : ViewComponents(image.DstSelect())});
    // Storage images are copied back whether or not the shader wrote to them; an untouched one
    // returns the texels it was given.
    bound.copy_back = record.is_storage;
    return bound;
}

} // namespace

// Assembles the source, or takes ready code words, and translates them with records built from the
// job. When translation yields nothing, the returned shader has no program, so callers must test
// for it before EmitModule.
std::unique_ptr<TranslatedShader> TranslateCompute(GuestArena& memory, const ShaderRunJob& job) {
    // Gather routines run during translation and may load through bad pointers.
    InstallGpuFaultChain();
    // Ready code words win over the source when both are given.
    const std::vector<std::uint32_t> words =
        job.code.empty() ? Shader::Gcn::Testing::Assemble(job.source)
                         : std::vector<std::uint32_t>(job.code.begin(), job.code.end());
    auto shader = std::make_unique<TranslatedShader>();
    // The code is placed in the arena first because Info needs its guest address. It takes arena
    // space on each call.
    shader->code_address = memory.Place(std::span<const std::uint32_t>{words});
    // Rounded up to 512-byte blocks: 1 becomes 512, 513 becomes 1024 and 0 stays 0. Dispatch sizes
    // the shared memory buffer from this value, and the register below counts the same blocks.
    shader->lds_bytes = (job.lds_bytes + 511) / 512 * 512;
    shader->gds = job.gds;
    const std::uint64_t hash = std::hash<std::string_view>{}(job.source);
    shader->info = std::make_unique<Shader::Info>(Shader::HwStage::Compute, Shader::SwStage::Compute,
                                                  hash, shader->code_address, job.user_data);
    // The second register takes the user register count from bit 1, the workgroup id enables at
    // bits 7 to 9, the wave flag at bit 10 and the shared memory block count from bit 15. Four
    // user registers, the X id and 600 bytes of shared memory give 8 | 0x80 | (2 << 15) = 0x10088.
    // The count is masked to five bits, so 32 would become 0.
    shader->runtime_info = Shader::Testing::ComputeRuntime(
        {.program = {.pgm_rsrc1 = kPgmRsrc1,
                     .pgm_rsrc2 = ((job.user_sgprs & 0x1F) << 1) |
                                  (((job.lds_bytes + 511) / 512) << 15) |
                                  (job.workgroup_id_x || job.workgroup_id[0] ? 1u << 7 : 0u) |
                                  (job.workgroup_id[1] ? 1u << 8 : 0u) |
                                  (job.workgroup_id[2] ? 1u << 9 : 0u) |
                                  (job.wave_in_group ? 1u << 10 : 0u)},
         .num_threads = job.workgroup_size});
    shader->profile = job.profile.value_or(Shader::Testing::LavapipeProfile());
    shader->pools = std::make_unique<Shader::Pools>();
    auto program = Shader::TranslateProgram(words, *shader->pools, *shader->info,
                                            shader->runtime_info, shader->profile);
    // Direct reads are resolved only after a successful translation, and before the caller can use
    // the info for binding.
    if (program) {
        shader->program.emplace(std::move(*program));
        shader->info->ResolveDirectReads();
    }
    return shader;
}

// The shader must hold a program, since the optional is dereferenced without a test. Binding
// numbers start afresh for each module, in line with Dispatch, which numbers its resources from
// zero.
void EmitModule(TranslatedShader& shader) {
    Shader::Backend::Bindings bindings{};
    shader.spirv = Shader::Backend::SPIRV::EmitSPIRV(shader.profile, shader.runtime_info,
                                                     *shader.program, bindings);
    // An empty string means the module is valid. Otherwise the exception carries the validator's
    // text and the disassembly, and the rejected words remain in the shader.
    if (const std::string errors = ValidateSpirv(shader.spirv); !errors.empty()) {
        throw std::invalid_argument("spirv-val rejects the module:\n" + errors + "\n" +
                                    DisassembleSpirv(shader.spirv));
    }
}

// Builds the layout, pool and pipeline for a single dispatch and destroys them again. Everything
// sits in descriptor set 0 with consecutive bindings: two buffers, one image and one sampler get
// bindings 0 and 1, 2, and 3. The kinds span needs exactly one entry per buffer, because the
// position in types is also the binding number.
void DispatchModule(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                    std::span<HostBuffer* const> buffers, std::span<const BindingKind> kinds,
                    std::span<const std::byte> push_data, std::array<std::uint32_t, 3> groups,
                    std::span<const ImageBinding> images,
                    std::span<NearestSampler* const> samplers) {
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
    for (const ImageBinding& image : images) {
        types.push_back(image.storage ? vk::DescriptorType::eStorageImage
                                      : vk::DescriptorType::eSampledImage);
    }
    types.insert(types.end(), samplers.size(), vk::DescriptorType::eSampler);
    // Continues at the first binding after the buffers, so the buffers are not declared twice.
    for (std::uint32_t i = static_cast<std::uint32_t>(buffers.size()); i < types.size(); ++i) {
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
    // Vulkan does not accept a push constant range of size zero, so without push data the range
    // count is zero and the range is ignored.
    const vk::PipelineLayout layout = device.createPipelineLayout(
        vk::PipelineLayoutCreateInfo{.setLayoutCount = 1,
                                     .pSetLayouts = &set_layout,
                                     .pushConstantRangeCount = push_data.empty() ? 0u : 1u,
                                     .pPushConstantRanges = &push_range},
        nullptr, dld);
    // Vulkan wants a count above zero for each pool size, hence the minimum of one. Each buffer
    // type gets room for all the buffers, so any mix of uniform and storage fits; images and
    // samplers are sized the same way.
    const std::uint32_t pool_count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(buffers.size()));
    const std::uint32_t image_count =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(images.size() + samplers.size()));
    const std::array<vk::DescriptorPoolSize, 5> pool_sizes{{
        {.type = vk::DescriptorType::eStorageBuffer, .descriptorCount = pool_count},
        {.type = vk::DescriptorType::eUniformBuffer, .descriptorCount = pool_count},
        {.type = vk::DescriptorType::eStorageImage, .descriptorCount = image_count},
        {.type = vk::DescriptorType::eSampledImage, .descriptorCount = image_count},
        {.type = vk::DescriptorType::eSampler, .descriptorCount = image_count},
    }};
    const vk::DescriptorPool pool = device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{.maxSets = 1,
                                     .poolSizeCount = static_cast<std::uint32_t>(pool_sizes.size()),
                                     .pPoolSizes = pool_sizes.data()},
        nullptr, dld);
    // Stays null until creation succeeds, which lets the cleanup below run after a failure at an
    // earlier step. The lambda captures by reference and so sees the later assignment.
    vk::Pipeline pipeline;
    auto cleanup = [&] {
        if (pipeline) {
            device.destroyPipeline(pipeline, nullptr, dld);
        }
        // Destroying the pool also frees the descriptor set allocated from it.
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
        // The writes keep pointers into this vector. Without the reservation a growing vector
        // would move its elements and leave those pointers dangling.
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
        std::vector<vk::DescriptorImageInfo> image_infos;
        image_infos.reserve(images.size() + samplers.size());
        for (const ImageBinding& image : images) {
            // The layout named here must be the one the image is in when the dispatch runs.
            image_infos.push_back(
                {.imageView = image.image->View(), .imageLayout = vk::ImageLayout::eGeneral});
        }
        for (NearestSampler* const sampler : samplers) {
            image_infos.push_back({.sampler = sampler->Handle()});
        }
        // Images and samplers share one list, so entry k belongs to binding buffers.size() + k.
        // The pointers are taken after the list is complete, when it no longer grows.
        for (std::uint32_t k = 0; k < image_infos.size(); ++k) {
            const std::uint32_t binding = static_cast<std::uint32_t>(buffers.size()) + k;
            writes.push_back({.dstSet = set,
                              .dstBinding = binding,
                              .descriptorCount = 1,
                              .descriptorType = types[binding],
                              .pImageInfo = &image_infos[k]});
        }
        // The set must be written before the command buffer that binds it is recorded, as Vulkan
        // does not allow plain updates of a set in recorded use.
        device.updateDescriptorSets(writes, {}, dld);
        const vk::ComputePipelineCreateInfo pipeline_info{
            .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                      .module = module.Handle(),
                      .pName = "main"},
            .layout = layout,
        };
        pipeline = device.createComputePipeline({}, pipeline_info, nullptr, dld).value;
        // The pipeline, pool and layouts are destroyed right after this call, so it relies on
        // Submit not returning while the device still uses them.
        gpu.Submit([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, dld);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, layout, 0, set, {}, dld);
            // Goes with the range count above: with no data the layout has no range to push into.
            if (!push_data.empty()) {
                cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0,
                                  static_cast<std::uint32_t>(push_data.size()), push_data.data(),
                                  dld);
            }
            cmd.dispatch(groups[0], groups[1], groups[2], dld);
            // Makes the shader's writes visible to the host. Waiting for the submission alone does
            // not guarantee that, and the copy back could read stale bytes.
            const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eShaderWrite,
                                            .dstAccessMask = vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {}, dld);
        });
    } catch (...) {
        // The exception is passed on unchanged once the Vulkan objects are gone.
        cleanup();
        throw;
    }
    cleanup();
}

// Needs a shader that has been through EmitModule, since it uses the finished SPIR-V. The copies
// made here live until the function ends, which covers both the dispatch and the copy back.
void Dispatch(GpuDevice& gpu, GuestArena& memory, const TranslatedShader& shader,
              std::array<std::uint32_t, 3> groups) {
    const Shader::Info& info = *shader.info;

    // BindGuest adds the buffer offsets to this block, so it is complete only after the loop and
    // must not be sent earlier.
    Shader::PushData push{};
    std::vector<BoundBuffer> bound;
    // Each pass adds exactly one entry or throws, so bound[index] belongs to info.buffers[index].
    // The push offsets, the binding numbers and the GDS copy back depend on that match.
    for (std::uint32_t index = 0; index < info.buffers.size(); ++index) {
        const Shader::BufferResource& record = info.buffers[index];
        switch (record.buffer_type) {
        case Shader::BufferType::Guest:
            bound.push_back(BindGuest(gpu, memory, info, record, index, push));
            break;
        case Shader::BufferType::Flatbuf:
            bound.push_back(BindFlatbuf(gpu, info));
            break;
        // Without caller words the shader sees 64 KiB of zeros.
        case Shader::BufferType::GdsBuffer:
            bound.push_back(BindWords(gpu, shader.gds, kGdsBytes));
            break;
        case Shader::BufferType::SharedMemory:
            // Each workgroup gets its own block in one buffer. With 512 bytes and 2 x 2 x 1 groups
            // that is 2048 bytes. The first factor is widened so that the product is computed in
            // std::size_t.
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
    std::vector<BoundImage> images;
    std::vector<ImageBinding> image_bindings;
    for (const Shader::ImageResource& record : info.images) {
        images.push_back(BindImage(gpu, memory, info, record));
        // The pointer stays valid when the images vector grows, because the vector moves the
        // owning unique_ptr and not the device image.
        image_bindings.push_back({images.back().device.get(), record.is_storage});
    }
    std::vector<std::unique_ptr<NearestSampler>> samplers;
    std::vector<NearestSampler*> sampler_bindings;
    // Every sampler record gets a nearest sampler; the filter and clamp fields of its guest
    // descriptor are not consulted here.
    for (std::uint32_t i = 0; i < info.samplers.size(); ++i) {
        samplers.push_back(std::make_unique<NearestSampler>(gpu));
        sampler_bindings.push_back(samplers.back().get());
    }
    // All four buffer types bound above are storage buffers, so one kind covers the list.
    const std::vector<BindingKind> kinds(hosts.size(), BindingKind::Storage);
    DispatchModule(gpu, shader.spirv, hosts, kinds, std::as_bytes(std::span{&push, 1}), groups,
                   image_bindings, sampler_bindings);
    // Copying back starts after the dispatch has returned. Images go first, then GDS words, then
    // guest buffers, so where an image and a written buffer share guest bytes, the buffer's copy
    // is the one that stays.
    for (BoundImage& image : images) {
        if (image.copy_back) {
            image.device->ReadTexels(memory.Bytes(image.guest_base, image.guest_size));
        }
    }
    // Just the words the caller supplied are updated, and the rest of the 64 KiB is dropped.
    // BindWords made the host buffer at least as large as the word list, so the copy stays within
    // it.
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
            // Copies the guest size, without the host padding. The bytes before the real base go
            // back too, with the values they were loaded with unless the shader changed them.
            std::copy_n(host.begin(), buffer.guest_size, guest.begin());
        }
    }
}

// Returns the shader after the run so that a test can inspect its info, program and SPIR-V. Any
// failing step throws, and guest results are present only after a normal return.
std::unique_ptr<TranslatedShader> RunShader(GpuDevice& gpu, GuestArena& memory,
                                            const ShaderRunJob& job) {
    auto shader = TranslateCompute(memory, job);
    // TranslateCompute reports failure through an empty program; stopping here keeps EmitModule
    // from dereferencing it.
    if (!shader->program) {
        throw std::runtime_error("the shader was not translated");
    }
    EmitModule(*shader);
    Dispatch(gpu, memory, *shader, job.groups);
    return shader;
}

} // namespace ks::test
