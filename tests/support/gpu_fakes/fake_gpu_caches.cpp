/*
 * Stands in for the GPU caches in tests, backed by one host-visible mirror buffer for a fixed
 * guest range. Lookups turn a guest address into an offset in the mirror or answer null outside
 * it, and lookups for writing also add their range to the GPU-modified list that later queries
 * scan. Stream allocations come from a separate wrapping ring. Buffers exist only when an instance
 * was given.
 */
#include "gpu_fakes/fake_gpu_caches.h"

#include <cstring>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/owned_gpu_caches.h"

namespace ks::test {
namespace {

// Ranges are half-open, so touching ends do not overlap: {0x1000, 0x100} against address 0x1100
// gives 0x1100 < 0x1100, which is false.
bool Overlaps(const std::pair<u64, u64>& range, u64 address, u64 size) {
    return range.first < address + size && address < range.first + range.second;
}

} // namespace

FakeGpuCaches::FakeGpuCaches(const Vulkan::Instance* instance, u64 mirror_base_,
                             u64 mirror_size_)
    : mirror_base{mirror_base_}, mirror_size{mirror_size_}, device_instance{instance} {
    if (instance != nullptr) {
        stream = std::make_unique<VideoCore::Buffer>(*instance, 0, 1 << 20,
                                                     VideoCore::MemoryType::HostCached, "Stream");
        gds = std::make_unique<VideoCore::Buffer>(*instance, 0, kGdsSize,
                                                  VideoCore::MemoryType::HostCached, "GDS Buffer");
        mirror = std::make_unique<VideoCore::Buffer>(*instance, mirror_base, mirror_size,
                                                     VideoCore::MemoryType::HostCached, "Mirror");
        null_buffer = Vulkan::MakeNullBuffer(*instance);
    }
}

void FakeGpuCaches::Note(const char* what, u64 address, u64 size) {
    log.push_back(fmt::format("{} {:#x} {:#x}", what, address, size));
}

std::vector<std::string> FakeGpuCaches::TakeLog() {
    return std::exchange(log, {});
}

void FakeGpuCaches::OnGpuMap(u64 address, u64 size) {
    Note("OnGpuMap", address, size);
}

void FakeGpuCaches::OnGpuUnmap(u64 address, u64 size) {
    Note("OnGpuUnmap", address, size);
}

bool FakeGpuCaches::IsRegionGpuModified(u64 address, u64 size) {
    for (const auto& range : gpu_modified) {
        if (Overlaps(range, address, size)) {
            return true;
        }
    }
    return false;
}

std::pair<VideoCore::Buffer*, u64> FakeGpuCaches::ObtainBuffer(u64 address, u32 size,
                                                               bool written) {
    Note(written ? "ObtainWritten" : "Obtain", address, size);
    // The request is logged before this check, so a miss shows in the log too. The whole range
    // must fit: one that starts inside the mirror and runs past its end is refused.
    if (mirror == nullptr || address < mirror_base || address + size > mirror_base + mirror_size) {
        return {nullptr, 0};
    }
    if (written) {
        gpu_modified.emplace_back(address, size);
    }
    return {mirror.get(), address - mirror_base};
}

// Unlike ObtainBuffer, this leaves gpu_modified untouched; the flags show only as a number in the
// log.
std::pair<VideoCore::Buffer*, u64> FakeGpuCaches::ObtainBufferWithFlags(
    u64 address, u32 size, VideoCore::ObtainBufferFlags flags) {
    log.push_back(fmt::format("ObtainFlags{} {:#x} {:#x}", static_cast<u32>(flags), address, size));
    if (mirror == nullptr || address < mirror_base || address + size > mirror_base + mirror_size) {
        return {nullptr, 0};
    }
    return {mirror.get(), address - mirror_base};
}

void FakeGpuCaches::MarkRegionAsGpuModified(u64 address, u64 size) {
    Note("MarkGpuModified", address, size);
    gpu_modified.emplace_back(address, size);
}

void FakeGpuCaches::InvalidateBuffers(u64 address, u64 size, bool) {
    Note("InvalidateBuffers", address, size);
}

void FakeGpuCaches::ReadBuffers(u64 address, u64 size, bool) {
    Note("ReadBuffers", address, size);
}

void FakeGpuCaches::DropGpuModified(u64 address, u64 size) {
    Note("DropGpuModified", address, size);
}

bool FakeGpuCaches::HasImageAt(u64 address, u64 size) {
    for (const auto& range : image_starts) {
        // The image must begin exactly at address; with equal starts, Overlaps then only rules out
        // a zero size on either side.
        if (range.first == address && Overlaps(range, address, size)) {
            return true;
        }
    }
    return false;
}

void FakeGpuCaches::InvalidateImages(u64 address, u64 size) {
    Note("InvalidateImages", address, size);
}

void FakeGpuCaches::InvalidateImagesFromGpu(u64 address, u64 size) {
    Note("InvalidateImagesFromGpu", address, size);
}

void FakeGpuCaches::UnmapImages(u64 address, u64 size) {
    Note("UnmapImages", address, size);
}

u32* FakeGpuCaches::PendingClears(u64 meta_address) {
    const auto it = meta.find(meta_address);
    // The pointer leads into the map itself, so a caller's write changes the stored value, and it
    // stays valid until that entry is erased.
    return it == meta.end() ? nullptr : &it->second;
}

std::pair<VideoCore::Buffer*, u64> FakeGpuCaches::ObtainBindingBuffer(u64 address, u32 size,
                                                                      const void*, bool written,
                                                                      bool formatted) {
    Note(written ? (formatted ? "BindWrittenFormatted" : "BindWritten")
                 : (formatted ? "BindFormatted" : "Bind"),
         address, size);
    const u64 at = address - mirror_base + binding_shift;
    // An address below the base makes the unsigned subtraction wrap, which the second test
    // catches. With base 0x10000, shift 4 and address 0x10100, at is 0x104, and the shifted end is
    // what must fit.
    if (mirror == nullptr || address < mirror_base || at + size > mirror_size) {
        return {nullptr, 0};
    }
    if (written) {
        gpu_modified.emplace_back(address, size);
    }
    return {mirror.get(), at};
}

std::pair<VideoCore::Buffer*, u64> FakeGpuCaches::StreamCopy(const void* data, u64 size,
                                                             u64 alignment) {
    Note("StreamCopy", 0, size);
    const u64 offset = StreamReserve(size, alignment);
    std::memcpy(stream->Mapped().data() + offset, data, size);
    return {stream.get(), offset};
}

std::pair<VideoCore::Buffer*, u64> FakeGpuCaches::StreamZeroed(u64 size, u64 alignment) {
    Note("StreamZeroed", 0, size);
    // Both refusals come before the reservation, so a failed call leaves the cursor where it was.
    if (stream_full || size > stream->SizeBytes()) {
        return {nullptr, 0};
    }
    const u64 offset = StreamReserve(size, alignment);
    std::memset(stream->Mapped().data() + offset, 0, size);
    return {stream.get(), offset};
}

u64 FakeGpuCaches::StreamReserve(u64 size, u64 alignment) {
    // Rounds the cursor up to a multiple of alignment, which must not be zero: cursor 10 with
    // alignment 16 gives 25 / 16 * 16 = 16.
    u64 offset = (stream_cursor + alignment - 1) / alignment * alignment;
    // A block that does not fit before the end starts over at offset 0, so earlier blocks keep
    // their bytes only until the ring wraps over them.
    if (offset + size > stream->SizeBytes()) {
        offset = 0;
    }
    stream_cursor = offset + size;
    return offset;
}

vk::Sampler FakeGpuCaches::GetSampler(const AmdGpu::Sampler& descriptor, u64, bool) {
    samplers_asked.push_back(descriptor);
    // One default sampler, created at the first request, answers each descriptor; differences
    // between descriptors show only in samplers_asked.
    if (!sampler) {
        sampler = device_instance->GetDevice().createSamplerUnique({});
    }
    return *sampler;
}

} // namespace ks::test
