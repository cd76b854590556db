// Buffer binding: one storage-buffer descriptor per buffer resource of a
// stage, all of the stage's buffers one array write. Guest V#s resolve to
// cache buffers (their start offset, below the device's alignment, goes to
// the push data); the special buffers (flattened user data, page table,
// fault buffer, GDS, shared memory, clip planes) come from the caches and
// the stream buffer. Anything without memory behind it is a null descriptor.
#include <boost/container/small_vector.hpp>

#include "gpu/common/guest_copy_scope.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/binding_checks.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

/// The six user clip planes, four floats each.
constexpr u32 kClipPlaneFirst = 0xA16F;
constexpr u32 kClipPlaneBytes = 96;
/// Largest shared-memory block a dispatch may ask the stream buffer for.
constexpr u64 kMaxSharedMemoryBytes = u64{256} << 20;

constexpr vk::DescriptorBufferInfo kNullBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};

vk::DescriptorBufferInfo BufferInfoOf(const VideoCore::Buffer& buffer, u64 offset, u64 size) {
    return {buffer.Handle(), offset, size};
}

/// Whether the buffer binds before the others: a written guest buffer, but
/// not one over an image. A read binding of an image's memory takes the
/// image's newest texels only while the image is not yet marked as
/// overwritten, which the written binding does: a written buffer over an
/// image keeps its place among the others.
bool BindsFirst(const Shader::Info& info, const Shader::BufferResource& resource,
                const VideoCore::TextureCache* textures) {
    if (resource.buffer_type != Shader::BufferType::Guest || !resource.is_written) {
        return false;
    }
    if (textures == nullptr) {
        return true;
    }
    const AmdGpu::Buffer sharp = resource.GetSharp(info);
    const u64 size = GuestBufferBytes(sharp);
    return sharp.BaseAddress() == 0 || size == 0 ||
           !textures->HasImageInRange(sharp.BaseAddress(), size);
}

} // namespace

bool Rasterizer::BindBuffers(const Shader::Info& info, Shader::Backend::Bindings& bindings) {
    const u32 first = buffer_info_count;
    const u32 binding = bindings.unified;
    const bool is_compute = info.stage == Shader::HwStage::Compute;
    const vk::PipelineStageFlags2 stage = is_compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                     : vk::PipelineStageFlagBits2::eAllGraphics;
    bool ok = true;
    const u32 count = static_cast<u32>(info.buffers.size());
    if (count > kMaxBufferInfos - buffer_info_count) {
        UNREACHABLE_MSG("Buffer info list is full");
    }
    buffer_info_count += count;
    const u32 first_user_data = bindings.user_data;
    // Written guest buffers first (BindsFirst): a page that one draw both
    // reads and writes is then copied from guest memory once, by the written
    // binding, which also re-watches it; the read binding after it finds the
    // page current. Read first, the page (kept unwatched for the CPU's next
    // store) would be copied again by the written binding.
    boost::container::small_vector<u32, 16> order;
    boost::container::small_vector<bool, 16> first_pass(count, false);
    const VideoCore::TextureCache* const textures = caches->Textures();
    for (u32 i = 0; i < count; ++i) {
        first_pass[i] = BindsFirst(info, info.buffers[i], textures);
        if (first_pass[i]) {
            order.push_back(i);
        }
    }
    const size_t written_first = order.size();
    for (u32 i = 0; i < count; ++i) {
        if (!first_pass[i]) {
            order.push_back(i);
        }
    }
    const u64 merges_before = caches->ArenaMerges();
    for (const u32 i : order) {
        const Shader::BufferResource& resource = info.buffers[i];
        vk::DescriptorBufferInfo& out = buffer_infos[first + i];
        out = kNullBufferInfo;
        const vk::AccessFlags2 access =
            resource.is_written
                ? vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite
                : vk::AccessFlags2{vk::AccessFlagBits2::eShaderRead};
        switch (resource.buffer_type) {
        case Shader::BufferType::Guest:
            BindGuestBuffer(info, resource, i, first_user_data + i, out);
            break;
        case Shader::BufferType::Flatbuf: {
            const u64 size = info.flattened_ud_data.size_bytes();
            if (size != 0) {
                const auto [buffer, offset] =
                    caches->StreamCopy(info.flattened_ud_data.data(), size, storage_alignment);
                out = BufferInfoOf(*buffer, offset, size);
            }
            break;
        }
        case Shader::BufferType::BdaPagetable:
        case Shader::BufferType::FaultBuffer: {
            const VideoCore::Buffer* buffer =
                resource.buffer_type == Shader::BufferType::BdaPagetable ? caches->PageTableBuffer()
                                                                         : caches->FaultBuffer();
            if (buffer != nullptr) {
                out = BufferInfoOf(*buffer, 0, buffer->SizeBytes());
            }
            break;
        }
        case Shader::BufferType::GdsBuffer: {
            VideoCore::Buffer& gds = caches->GdsBuffer();
            const u64 size = gds.SizeBytes();
            out = BufferInfoOf(gds, 0, size);
            if (size != 0 && runtime.MayNeedBarrier(&gds, resource.is_written) &&
                runtime.IsBufferAccessedSlow(&gds, 0, size, resource.is_written, stage,
                                             HazardAccess(access, is_compute))) {
                barriers_pending = true;
            }
            pending_buffer_accesses.push_back({&gds, 0, size, access});
            break;
        }
        case Shader::BufferType::SharedMemory: {
            const u64 size = liverpool != nullptr
                                 ? SharedMemoryBytes(liverpool->ComputeRegs(static_cast<u32>(
                                       std::max(liverpool->CurrentQueue(), 0))))
                                 : 0;
            if (size == 0) {
                break;
            }
            const auto [buffer, offset] = size <= kMaxSharedMemoryBytes
                                              ? caches->StreamZeroed(size, storage_alignment)
                                              : std::pair<VideoCore::Buffer*, u64>{nullptr, 0};
            if (buffer == nullptr) {
                LOG_WARNING(Render_Vulkan,
                            "Shared memory of {:#x} bytes for shader {:#x} cannot be had; "
                            "dispatch skipped",
                            size, info.pgm_hash);
                ++draw_counters.binding.shared_memory_refused;
                ok = false;
                break;
            }
            out = BufferInfoOf(*buffer, offset, size);
            break;
        }
        case Shader::BufferType::ClipPlanes:
            if (((*regs)[RasterizerRegs::PaClClipCntl] & 0x3F) != 0) {
                const auto [buffer, offset] = caches->StreamCopy(
                    regs->Array().data() + kClipPlaneFirst, kClipPlaneBytes, storage_alignment);
                out = BufferInfoOf(*buffer, offset, kClipPlaneBytes);
            }
            break;
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(resource.buffer_type));
        }
    }
    // A later binding whose range joined arenas replaced the arena a written
    // binding before it named: the shader's stores would land in the old
    // arena, and the merged one, which guest reads and later bindings see,
    // would never get them. The written bindings are looked up again.
    if (caches->ArenaMerges() != merges_before) {
        for (size_t k = 0; k < written_first; ++k) {
            const u32 i = order[k];
            const Shader::BufferResource& resource = info.buffers[i];
            vk::DescriptorBufferInfo& out = buffer_infos[first + i];
            out = kNullBufferInfo;
            BindGuestBuffer(info, resource, i, first_user_data + i, out);
        }
    }
    bindings.user_data += count;
    if (entered_copy_scope) {
        Core::GuestCopyScope::LeaveTlsGuestCopyScope();
        entered_copy_scope = false;
    }
    ++draw_counters.binding.buffer_calls;
    draw_counters.binding.buffers_bound += count;
    draw_counters.binding.buffers_max = std::max<u64>(draw_counters.binding.buffers_max, count);
    draw_counters.binding.buffer_infos += count; // one info a buffer
    draw_counters.binding.buffer_infos_max = std::max<u64>(draw_counters.binding.buffer_infos_max, count);
    bindings.unified += count;
    if (!use_bind_plan && count != 0) {
        AppendWrite(binding, count, vk::DescriptorType::eStorageBuffer, &buffer_infos[first],
                    nullptr);
    }
    return ok;
}

void Rasterizer::BindGuestBuffer(const Shader::Info& info, const Shader::BufferResource& resource,
                                 u32 index, u32 slot, vk::DescriptorBufferInfo& out) {
    const AmdGpu::Buffer sharp = resource.GetSharp(info);
    const u64 base = sharp.BaseAddress();
    const u64 size = GuestBufferBytes(sharp);
    if (base == 0 || size == 0) {
        return;
    }
    if (!resource.is_written && !entered_copy_scope) {
        entered_copy_scope = !Core::GuestCopyScope::EnterTlsGuestCopyScope();
    }
    void* host = nullptr;
    const u64 mapped = std::min<u64>(memory->ClampRangeAndResolve(base, size, &host),
                                     kMaxGuestBindingBytes);
    if (mapped == 0) {
        return;
    }
    const auto [buffer, offset] = caches->ObtainBindingBuffer(
        base, static_cast<u32>(mapped), host, resource.is_written, resource.is_formatted);
    if (buffer == nullptr) {
        return;
    }
    const u64 aligned = offset - offset % storage_alignment;
    const u64 adjust = offset - aligned;
    if (adjust % 4 != 0) {
        WarnUnalignedBufferBinding(index, info.pgm_hash);
    }
    push_data.AddOffset(slot, static_cast<u32>(adjust));
    out = BufferInfoOf(*buffer, aligned, mapped + adjust);
    if (buffer == runtime.untracked_buffer && !resource.is_written) {
        return;
    }
    const bool is_compute = info.stage == Shader::HwStage::Compute;
    const vk::AccessFlags2 access =
        resource.is_written ? vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite
                            : vk::AccessFlags2{vk::AccessFlagBits2::eShaderRead};
    pending_buffer_accesses.push_back({buffer, offset, mapped, access});
    if (buffer != runtime.untracked_buffer && runtime.MayNeedBarrier(buffer, resource.is_written) &&
        runtime.IsBufferAccessedSlow(buffer, offset, mapped, resource.is_written,
                                     is_compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                : vk::PipelineStageFlagBits2::eAllGraphics,
                                     HazardAccess(access, is_compute))) {
        barriers_pending = true;
    }
    if (resource.is_written) {
        if (VideoCore::TextureCache* textures = caches->Textures()) {
            textures->InvalidateMemoryFromGPU(base, mapped, info.pgm_hash, is_compute ? 1 : 2);
        }
    }
}

} // namespace Vulkan
