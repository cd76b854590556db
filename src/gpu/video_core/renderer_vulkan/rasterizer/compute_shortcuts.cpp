/*
 * Decides from a compute shader's buffers, its workgroup counts and the images in the texture
 * cache whether a transfer can stand in for the dispatch, and records that transfer at once.
 * TakeComputeShortcut tries the recognisers in turn; they turn descriptors into an address and a
 * byte size and look for an image there through ShortcutImageAt. The two zero fills known by hash
 * end in TryClearImageZeroHLE, while the pattern fill clears with a colour read from guest memory.
 * The metadata clear needs no image and only sets a pending mask. Commands are recorded after the
 * checks have passed, so a false result leaves the whole job to the shader.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcuts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_caches.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

using Shader::BufferType;

/// COMPUTE_NUM_THREAD_X within a queue's compute group (low 16 bits).
constexpr u32 kShortcutNumThreadXWord = 7;
// Serves both as the thread count that a copy or image clear must declare and as the factor from
// workgroups to threads: a DimX of 4 stands for 256 threads.
constexpr u32 kShortcutWorkgroupThreads = 64;

// The mask drops the upper half of the word, so bits set there do not hide a 64-thread group. The
// byte sums of the fills and the copy rest on this test.
bool ShortcutWorkgroupIs64(const AmdGpu::ComputeProgram& cs) {
    return (cs.words[kShortcutNumThreadXWord] & 0xFFFF) == kShortcutWorkgroupThreads;
}

/// max(stride, 1) × records.
u64 ShortcutBufferBytes(const AmdGpu::Buffer& buffer) {
    // Widened before the multiplication so that the product cannot wrap at 32 bits. A stride of 0
    // counts each record as one byte: 4096 records of stride 0 and 256 records of stride 16 both
    // give 4096.
    return u64{std::max(buffer.Stride(), 1u)} * buffer.NumRecords();
}

/// Bytes at the address read through the memory front, when every one is
/// mapped and no newer GPU write holds them.
template <size_t N>
std::optional<std::array<u8, N>> ShortcutReadGuest(ComputeShortcutPorts& ports, u64 address) {
    // Both tests come before the copy: a range clamped below N runs into unmapped memory, and
    // bytes the GPU has since written are stale in guest memory. The callers answer nullopt by
    // declining.
    if (ports.memory.ClampRangeSize(address, N) != N ||
        ports.caches.IsRegionGpuModified(address, N)) {
        return std::nullopt;
    }
    std::array<u8, N> bytes{};
    ports.memory.CopySparseMemory(address, bytes.data(), N);
    return bytes;
}

/// The image starting at the address with exactly `size` resident bytes
/// (touched); null when there is none.
VideoCore::Image* ShortcutImageAt(ComputeShortcutPorts& ports, u64 address, u64 size,
                                  bool gpu_modified_only, Common::SlotId* id_out = nullptr) {
    VideoCore::TextureCache* textures = ports.caches.Textures();
    if (textures == nullptr) {
        return nullptr;
    }
    const Common::SlotId id = textures->FindImageFromRange(address, size, gpu_modified_only);
    // The lookup can come back empty or name an image that is no longer live, so both are ruled
    // out before GetImage. The touch below happens before the caller's own checks, so a candidate
    // that is later declined counts as touched too.
    if (!id || !textures->IsImageLive(id)) {
        return nullptr;
    }
    VideoCore::Image& image = textures->GetImage(id);
    textures->TouchImage(image);
    if (id_out != nullptr) {
        *id_out = id;
    }
    return &image;
}

// From level 0 and layer 0 over all levels and layers. That fits because both clears first require
// the fill to be as large as the image's whole guest size.
VideoCore::SubresourceRange ShortcutWholeImage(const VideoCore::Image& image) {
    return {0, 0, image.info.mip_count, image.info.layer_count};
}

// Expects one written buffer and two read ones, the first holding an 8-byte dword count and the
// second a 4-byte fill value. Each thread is taken to write one dword, so the cleared size is the
// smallest of the count, the threads and the target's room.
bool IsCountedZeroFill(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                       ComputeShortcutPorts& ports) {
    // Threads are counted from DimX alone, which holds only while Y and Z are 1. Three buffers are
    // the least that can match; a fourth passes only if it is the flattened user data skipped
    // below.
    if (cs.DimY() != 1 || cs.DimZ() != 1 || !info.images.empty() || info.buffers.size() < 3 ||
        info.buffers.size() > 4) {
        return false;
    }
    const Shader::BufferResource* target = nullptr;
    std::array<const Shader::BufferResource*, 2> sources{};
    size_t read_only = 0;
    for (const Shader::BufferResource& buffer : info.buffers) {
        if (buffer.buffer_type == BufferType::Flatbuf) {
            continue;
        }
        if (buffer.buffer_type != BufferType::Guest) {
            return false;
        }
        if (buffer.is_written) {
            if (target != nullptr) {
                return false;
            }
            target = &buffer;
        } else {
            // A third read-only buffer would be written past the end of the array, and it would
            // also leave open which one holds the count.
            if (read_only == sources.size()) {
                return false;
            }
            sources[read_only++] = &buffer;
        }
    }
    if (target == nullptr || read_only != 2) {
        return false;
    }
    const AmdGpu::Buffer target_sharp = target->GetSharp(info);
    const AmdGpu::Buffer count_sharp = sources[0]->GetSharp(info);
    const AmdGpu::Buffer value_sharp = sources[1]->GetSharp(info);
    // The sizes are those of the two reads that follow: 8 bytes for the count and 4 for the value.
    if (target_sharp.BaseAddress() == 0 || count_sharp.BaseAddress() == 0 ||
        value_sharp.BaseAddress() == 0 || ShortcutBufferBytes(count_sharp) < 8 ||
        ShortcutBufferBytes(value_sharp) < 4) {
        return false;
    }
    const auto count = ShortcutReadGuest<8>(ports, count_sharp.BaseAddress());
    const auto value = ShortcutReadGuest<4>(ports, value_sharp.BaseAddress());
    if (!count || !value) {
        return false;
    }
    // The value must be zero because the clear at the end can write nothing else, and a count with
    // any of its upper 32 bits set is declined.
    const u64 count_value = std::bit_cast<u64>(*count);
    if (std::bit_cast<u32>(*value) != 0 || (count_value >> 32) != 0) {
        return false;
    }
    // With a count of 5000, a DimX of 64 (4096 threads) and a target of 32768 bytes (8192 dwords),
    // 4096 dwords are filled, or 16384 bytes. If that is less than the image's size, no image
    // matches and the shader runs; a count of 0 is declined as an empty range.
    const u64 dwords = std::min({count_value, u64{cs.DimX()} * kShortcutWorkgroupThreads,
                                 ShortcutBufferBytes(target_sharp) / 4});
    return TryClearImageZeroHLE(ports, target_sharp.BaseAddress(), dwords * 4);
}

// A workgroup is taken to clear 1024 bytes, 16 for each of its 64 threads, cut off at the end of
// the buffer. A DimX of 16 over a 20000-byte buffer gives 16384 bytes, and the image must have
// exactly that size.
bool IsBlockZeroFill(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                     ComputeShortcutPorts& ports) {
    if (cs.DimY() != 1 || cs.DimZ() != 1 || !info.images.empty() || info.buffers.size() != 1 ||
        info.buffers[0].buffer_type != BufferType::Guest || !info.buffers[0].is_written) {
        return false;
    }
    const AmdGpu::Buffer sharp = info.buffers[0].GetSharp(info);
    return TryClearImageZeroHLE(ports, sharp.BaseAddress(),
                                std::min(u64{cs.DimX()} * 1024, ShortcutBufferBytes(sharp)));
}

/// Buffer 2 of a two- or three-buffer shader, when present, is the
/// flattened user data.
bool ShortcutThirdBufferIsUserData(const Shader::Info& info) {
    return info.buffers.size() == 2 ||
           (info.buffers.size() == 3 && info.buffers[2].buffer_type == BufferType::Flatbuf);
}

// No hash names this shader, so its shape has to: a raw 16-byte buffer that is read, a formatted
// buffer that is written, and a dispatch whose size matches the image to the byte. Loosening one
// of these tests would let unrelated shaders be replaced by a clear.
bool IsPatternFill(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                   ComputeShortcutPorts& ports) {
    if (!info.images.empty() || !ShortcutThirdBufferIsUserData(info)) {
        return false;
    }
    const Shader::BufferResource& value_res = info.buffers[0];
    const Shader::BufferResource& image_res = info.buffers[1];
    if (value_res.is_formatted || value_res.is_written || !image_res.is_formatted ||
        !image_res.is_written) {
        return false;
    }
    const AmdGpu::Buffer value_sharp = value_res.GetSharp(info);
    const AmdGpu::Buffer image_sharp = image_res.GetSharp(info);
    // Sixteen bytes fill the four 32-bit components of a clear colour exactly.
    if (ShortcutBufferBytes(value_sharp) != 16) {
        return false;
    }
    u32 format = static_cast<u32>(image_sharp.GetDataFmt());
    // The mapped number is used only to look up the element size; the clear itself goes by the
    // image's own format.
    format = format == 7 ? 6 : format == 8 ? 9 : format;
    const u32 bits = AmdGpu::BitsPerBlock(static_cast<AmdGpu::DataFormat>(format));
    const u64 size = ShortcutBufferBytes(image_sharp);
    // Each workgroup is taken to write 128 elements, two per thread. With 32-bit elements and a
    // DimX of 32 that makes 4 × 32 × 128 = 16384 bytes. A format without a size is declined.
    if (bits == 0 || size != u64{bits / 8} * cs.DimX() * 128) {
        return false;
    }
    Common::SlotId id{};
    VideoCore::Image* image = ShortcutImageAt(ports, image_sharp.BaseAddress(), size, false, &id);
    if (image == nullptr || image->info.guest_size != size || image->info.element_bits != bits ||
        image->info.is_depth || image->backing == nullptr) {
        return false;
    }
    // The value is read only now, and only when guest memory holds it.
    const auto value = ShortcutReadGuest<16>(ports, value_sharp.BaseAddress());
    if (!value) {
        return false;
    }
    vk::ClearValue clear{};
    // The words go in unconverted; Vulkan reads the clear colour as float, signed or unsigned
    // according to the image's format.
    std::memcpy(clear.color.uint32.data(), value->data(), value->size());
    ports.runtime.ClearImage(image, ShortcutWholeImage(*image), clear);
    ports.caches.Textures()->NoteGpuWrite(id);
    return true;
}

} // namespace

// The recognisers repeat the stage test because they can be called on their own: an indirect
// dispatch goes straight to IsComputeMetaClear.
bool TakeComputeShortcut(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                         ComputeShortcutPorts& ports) {
    if (info.stage != Shader::HwStage::Compute) {
        return false;
    }
    return IsComputeImageCopy(info, cs, ports) || IsComputeMetaClear(info, ports) ||
           IsComputeImageClear(info, cs, ports);
}

bool IsComputeImageCopy(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                        ComputeShortcutPorts& ports) {
    if (info.stage != Shader::HwStage::Compute || !ShortcutWorkgroupIs64(cs) ||
        info.buffers.size() < 2 || !info.images.empty() || !ShortcutThirdBufferIsUserData(info)) {
        return false;
    }
    const Shader::BufferResource& first = info.buffers[0];
    const Shader::BufferResource& second = info.buffers[1];
    // Exactly one of the two must be written, since that flag alone gives the direction of the
    // copy.
    if (!first.is_formatted || !second.is_formatted || first.is_written == second.is_written) {
        return false;
    }
    const AmdGpu::Buffer first_sharp = first.GetSharp(info);
    const AmdGpu::Buffer second_sharp = second.GetSharp(info);
    const u64 size = ShortcutBufferBytes(first_sharp);
    // Each 64-thread group is taken to move 256 bytes, 4 per thread, so 65536 bytes need a DimX of
    // 256. A dispatch that covers just part of the buffers keeps its shader.
    if (size != ShortcutBufferBytes(second_sharp) || cs.DimX() != size / 256) {
        return false;
    }
    Common::SlotId first_id{};
    Common::SlotId second_id{};
    VideoCore::Image* first_image =
        ShortcutImageAt(ports, first_sharp.BaseAddress(), size, true, &first_id);
    VideoCore::Image* second_image =
        ShortcutImageAt(ports, second_sharp.BaseAddress(), size, false, &second_id);
    // A copy of the bytes is a copy of the texels only where both images lay
    // them out alike (padded pitches, whatever raw pitch each descriptor
    // gives; one tiling) over one extent: otherwise the shader moves the bytes.
    if (first_image == nullptr || second_image == nullptr || first_id == second_id) {
        return false;
    }
    const VideoCore::ImageInfo& a = first_image->info;
    const VideoCore::ImageInfo& b = second_image->info;
    if (!a.LaidOutAs(b) || a.width != b.width || a.height != b.height || a.depth != b.depth ||
        a.guest_size != size) {
        return false;
    }
    // The source is the first argument, so the images swap places when the first buffer is the
    // written one.
    if (first.is_written) {
        ports.runtime.CopyColorAndDepth(second_image, first_image);
    } else {
        ports.runtime.CopyColorAndDepth(first_image, second_image);
    }
    return true;
}

// Looks only at buffers and never at workgroup counts, which is why it can also replace an
// indirect dispatch, whose counts are not in the registers.
bool IsComputeMetaClear(const Shader::Info& info, ComputeShortcutPorts& ports) {
    // An XOR is taken as a tiled address computation: metadata is tiled.
    if (info.stage != Shader::HwStage::Compute || info.has_bitwise_xor || info.buffers.empty()) {
        return false;
    }
    // Holds the mask of the first registered surface found. The loop goes on after a match,
    // because a later buffer that reads metadata must still turn the whole shader down.
    u32* cleared = nullptr;
    for (const Shader::BufferResource& buffer : info.buffers) {
        if (buffer.buffer_type != BufferType::Guest) {
            continue;
        }
        u32* pending = ports.caches.PendingClears(buffer.GetSharp(info).BaseAddress());
        if (pending == nullptr) {
            continue;
        }
        if (!buffer.is_written) {
            return false; // reading metadata: a copy, not a clear
        }
        if (cleared == nullptr) {
            cleared = pending;
        }
    }
    if (cleared == nullptr) {
        return false;
    }
    // The counter moves only when the mask changes. A mask of 0x3 becomes 0xFFFFFFFF and adds one;
    // the same clear again adds nothing but still returns true, so the dispatch is dropped.
    if (*cleared != ~0u) {
        *cleared = ~0u;
        VideoCore::Skipcache::Framework::Instance().metadata_change_counter.fetch_add(
            1, std::memory_order_relaxed);
    }
    return true;
}

bool IsComputeImageClear(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                         ComputeShortcutPorts& ports) {
    if (info.stage != Shader::HwStage::Compute || !ShortcutWorkgroupIs64(cs)) {
        return false;
    }
    // A known hash whose checks fail is not tried as a pattern fill; the shader runs.
    switch (info.pgm_hash) {
    case kCountedZeroFillHash:
        return IsCountedZeroFill(info, cs, ports);
    case kBlockZeroFillHash:
        return IsBlockZeroFill(info, cs, ports);
    default:
        return IsPatternFill(info, cs, ports);
    }
}

// The image must start at the address and have exactly this size. A 16384-byte fill at the start
// of a 32768-byte image is declined, as clearing the whole image would wipe bytes the shader
// leaves alone.
bool TryClearImageZeroHLE(ComputeShortcutPorts& ports, u64 address, u64 size) {
    if (address == 0 || size == 0) {
        return false;
    }
    Common::SlotId id{};
    VideoCore::Image* image = ShortcutImageAt(ports, address, size, false, &id);
    if (image == nullptr) {
        return false;
    }
    const VideoCore::ImageInfo& info = image->info;
    if (info.guest_address != address || info.guest_size != size ||
        info.format == vk::Format::eUndefined || image->backing == nullptr || info.is_depth ||
        info.has_stencil || image->stencil_of_uid != 0 || info.sample_count != 1 ||
        image->backing->num_samples != 1) {
        return false;
    }
    ports.caches.Textures()->TrackImage(id);
    ports.runtime.ClearImage(image, ShortcutWholeImage(*image), vk::ClearValue{});
    ports.caches.Textures()->NoteGpuWrite(id);
    return true;
}

} // namespace Vulkan
