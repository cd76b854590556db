#include "gpu/video_core/texture_cache/vulkan_texture_host.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include <xxhash.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/resident_copies.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/texture_cache/write_order.h"

namespace VideoCore {

namespace {

/// Host bytes for the CPU tiling that start on a 64-byte line: the widest
/// movers run on such bytes only. Kept per thread by the callers, so that a
/// small image's conversion allocates nothing.
struct alignas(64) TilingLine {
    u8 bytes[64];
};

std::span<u8> TilingScratch(std::vector<TilingLine>& lines, u64 size) {
    lines.resize((size + 63) / 64);
    return {lines.empty() ? nullptr : lines.front().bytes, size};
}

/// Linear texels in a buffer the device copies: the guest's packing, or the
/// host's where a stand-in converts (each texel wider or narrower).
struct HostTexels {
    /// Texels to convert: none without a conversion.
    u64 count = 0;
    u64 size = 0;
    u32 element_bits = 0;
    u32 guest_bytes = 1;
    u32 host_bytes = 1;

    /// Where the texel at guest linear offset `offset` lies.
    u64 Offset(u64 offset) const {
        return offset / guest_bytes * host_bytes;
    }
};

HostTexels HostTexelsOf(const StandIn& stand_in, u64 linear_size, u32 element_bits) {
    if (!stand_in.Converts()) {
        return {.count = 0, .size = linear_size, .element_bits = element_bits};
    }
    const u64 count = linear_size / stand_in.guest_bytes;
    return {.count = count,
            .size = count * stand_in.host_bytes,
            .element_bits = stand_in.host_bytes * 8,
            .guest_bytes = stand_in.guest_bytes,
            .host_bytes = stand_in.host_bytes};
}

/// The guest bytes the CPU tiling of the resident levels reads and writes:
/// the resident size, or more where a level that is not whole micro tiles
/// has its last row of tiles reach past it (a colour target whose slice is
/// not a whole number of tile rows); the GPU draws such a target's pixels there.
u64 TiledGuestBytes(const CpuTiling::Params& params, u64 resident_size) {
    return std::max(resident_size, CpuTiling::TiledExtent(params));
}

/// Writes tiled bytes back over [start, start + extent): the resident size
/// must land; the bytes past it that a partial last tile row reaches land
/// where guest memory takes them (a mapping may stop at the resident size),
/// a page at a time. False when the resident bytes were refused.
bool WriteTiledGuestBytes(const GuestMemoryAccess& memory, u64 start, const u8* bytes,
                          u64 resident_size, u64 extent) {
    if (memory.write(start, bytes, extent)) {
        return true;
    }
    if (extent <= resident_size || !memory.write(start, bytes, resident_size)) {
        return false;
    }
    constexpr u64 kPage = 4096;
    for (u64 at = resident_size; at < extent;) {
        const u64 next = std::min(extent, ((start + at) / kPage + 1) * kPage - start);
        memory.write(start + at, bytes + at, next - at);
        at = next;
    }
    return true;
}

/// The CPU tiling of an image whose resident levels the download packs back
/// to back as the converter does; none otherwise. `any_size`: whatever the
/// image's size (its texels must pass through host memory), else only where
/// the CPU is preferred.
std::optional<CpuTiling::Params> PackedCpuTiling(const ImageInfo& info,
                                                 const ResidentCopies& copies, u64 total,
                                                 bool any_size = false) {
    // A small tiled image is downloaded linear into host memory and tiled
    // there; its levels must lie back to back as the converter packs them.
    const u32 count = info.mip_count - info.first_mip;
    if (copies.size() != static_cast<size_t>(count)) {
        return std::nullopt;
    }
    std::optional<CpuTiling::Params> cpu_tiling = any_size
                                                      ? TileManager::CpuTilingOf(info, count)
                                                      : TileManager::CpuTilingPreferred(info);
    u64 packed = 0;
    for (size_t i = 0; cpu_tiling && i < copies.size(); ++i) {
        if (copies[i].bufferOffset != packed) {
            cpu_tiling.reset();
        }
        packed += info.mip_layout[info.first_mip + i].size;
    }
    if (cpu_tiling && CpuTiling::LinearBytes(*cpu_tiling) != total) {
        cpu_tiling.reset();
    }
    return cpu_tiling;
}

/// What writing a GPU-modified image back copies: its resident guest range,
/// the download of its levels packed into `total` bytes, the CPU tiling
/// when one fits the packing, and how the texels convert when the image is
/// held in a stand-in format.
struct WriteBackPlan {
    u64 start;
    u64 size;
    u64 total;
    ResidentCopies copies;
    std::optional<CpuTiling::Params> cpu_tiling;
    StandIn stand_in;
};

/// Whether the plane `layout` lays out of an image held in a stand-in format
/// can meet its guest bytes: the same bytes, or a conversion on the CPU
/// (`cpu_tiling` found); else a warning naming what is not done.
bool StandInMeetsGuestBytes(const Image& image, const ImageInfo& layout, const StandIn& stand_in,
                            bool cpu_tiling, const char* what) {
    if (stand_in.kind == StandInKind::Same || (stand_in.Converts() && cpu_tiling)) {
        return true;
    }
    LOG_WARNING_ONCE(Render_Vulkan,
                     "Image at {:#x} is held as {} in place of {}{}: it is not {}",
                     layout.guest_address, Vulkan::FormatName(image.host_format),
                     Vulkan::FormatName(layout.format),
                     stand_in.Converts() ? " in a layout the CPU tiling does not cover"
                                         : ", whose texels do not convert to the guest's",
                     what);
    return false;
}

/// The plan of the image's plane laid out as `info`.
std::optional<WriteBackPlan> PlanWriteBack(const Image& image, const ImageInfo& info) {
    WriteBackPlan plan{.start = ResidentStart(info), .size = ResidentSize(info), .total = 0};
    // Samples have no guest layout here: such an image is never written
    // back in part.
    if (!(image.flags & GpuModified) || plan.start == 0 || plan.size == 0 ||
        image.backing == nullptr || info.sample_count >= 2) {
        return std::nullopt;
    }
    plan.total = AppendResidentMipCopies(info, plan.copies);
    if (plan.copies.empty() || plan.total > plan.size) {
        return std::nullopt;
    }
    // Texels held in a stand-in format pass through host memory, where they
    // are converted to the guest's.
    plan.stand_in = PlaneStandIn(info, image.host_format);
    plan.cpu_tiling = PackedCpuTiling(info, plan.copies, plan.total, plan.stand_in.Converts());
    if (!StandInMeetsGuestBytes(image, info, plan.stand_in, plan.cpu_tiling.has_value(),
                                "written back")) {
        return std::nullopt;
    }
    return plan;
}

std::optional<WriteBackPlan> PlanWriteBack(const Image& image) {
    return PlanWriteBack(image, image.info);
}

} // namespace

GuestMemoryAccess GuestMemoryAccess::MemoryFront() {
    return {
        .read =
            [](u64 address, void* out, u64 size) {
                Core::MemoryManager::Instance()->CopySparseMemory(address, out, size);
            },
        .write =
            [](u64 address, const void* in, u64 size) {
                return Core::MemoryManager::Instance()->TryWriteBacking(address, in, size);
            },
    };
}

VulkanTextureHost::VulkanTextureHost(const Vulkan::Instance& instance_,
                                     Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime_,
                                     TileManager& tile_manager_, GuestMemoryAccess memory_,
                                     TextureCacheBufferSide* buffer_cache_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, tile_manager{tile_manager_},
      memory{std::move(memory_)}, buffer_cache{buffer_cache_} {}

VulkanTextureHost::~VulkanTextureHost() = default;

u64 VulkanTextureHost::CurrentTick() const {
    return scheduler.CurrentTick();
}

void VulkanTextureHost::DeferUntilGpuDone(std::function<void()> operation) {
    scheduler.DeferOperation([operation = std::move(operation)] { operation(); });
}

u64 VulkanTextureHost::HashGuestMemory(u64 address, u64 size) {
    // The bytes pass through a small window that stays in the cache: no
    // buffer of the image's size is zeroed only to be read over. Streaming
    // gives the same hash as one call over all the bytes.
    constexpr u64 kWindow = 64ull << 10;
    thread_local std::vector<u8> window(kWindow);
    thread_local const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state{
        XXH3_createState(), XXH3_freeState};
    XXH3_64bits_reset(state.get());
    for (u64 done = 0; done < size;) {
        const u64 chunk = std::min(kWindow, size - done);
        memory.read(address + done, window.data(), chunk);
        XXH3_64bits_update(state.get(), window.data(), chunk);
        done += chunk;
    }
    return XXH3_64bits_digest(state.get());
}

std::pair<Buffer*, u64> VulkanTextureHost::ReadResidentBytes(const ImageInfo& info, u64 size) {
    if (buffer_cache != nullptr) {
        if (size > std::numeric_limits<u32>::max()) {
            LOG_WARNING(Render_Vulkan, "Image at {:#x} too large to upload ({:#x} bytes)",
                        info.guest_address, size);
            return {nullptr, 0};
        }
        // The tile manager only reads the buffer.
        const auto [buffer, offset] =
            buffer_cache->ObtainBufferForImage(ResidentStart(info), static_cast<u32>(size));
        return {const_cast<Buffer*>(buffer), offset};
    }
    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingBufferPool().Request(size, MemoryType::HostUncached, 16);
    if (staging.mapped_data == nullptr) {
        LOG_ERROR(Render_Vulkan, "No staging memory for an upload of {:#x} bytes", size);
        return {nullptr, 0};
    }
    memory.read(ResidentStart(info), staging.mapped_data, size);
    staging.buffer->Flush(staging.offset, size);
    return {staging.buffer, staging.offset};
}

bool VulkanTextureHost::UploadImage(Image& image, RefreshSite) {
    const ImageInfo& info = image.info;
    const u64 size = ResidentSize(info);
    if (size == 0 || image.backing == nullptr) {
        return false;
    }
    ResidentCopies copies;
    AppendResidentMipCopies(info, copies);
    if (copies.empty()) {
        return false;
    }
    if (const StandIn stand_in = PlaneStandIn(info, image.host_format);
        stand_in.kind != StandInKind::Same) {
        // The guest's texels are converted on the CPU: from guest memory
        // holding what buffers wrote there too.
        const auto cpu_tiling =
            TileManager::CpuTilingOf(info, static_cast<u32>(copies.size()));
        if (!StandInMeetsGuestBytes(image, info, stand_in, cpu_tiling.has_value(),
                                    "filled from guest memory")) {
            return false;
        }
        if (buffer_cache != nullptr && buffer_cache->IsRegionGpuModified(ResidentStart(info), size)) {
            buffer_cache->ReadBackGpuWrites(ResidentStart(info), size);
        }
        UploadDetiledOnCpu(image, *cpu_tiling, {copies.data(), copies.size()}, size, stand_in);
        return false;
    }
    if (const auto cpu_tiling = TileManager::CpuTilingPreferred(info);
        cpu_tiling &&
        (buffer_cache == nullptr || !buffer_cache->IsRegionGpuModified(ResidentStart(info), size)) &&
        UploadDetiledOnCpu(image, *cpu_tiling, {copies.data(), copies.size()}, size)) {
        return false;
    }
    const auto [guest_bytes, guest_offset] = ReadResidentBytes(info, size);
    if (guest_bytes == nullptr) {
        return false;
    }
    const auto [source, offset] = tile_manager.DetileImage(guest_bytes, guest_offset, info);
    if (source == nullptr) {
        return false;
    }
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += offset;
    }
    runtime.UploadImage(&image, source, {copies.data(), copies.size()});
    // Arenas map guest addresses; staging buffers have none.
    return guest_bytes->CpuAddr() != 0;
}

VulkanTextureHost::HostStaging VulkanTextureHost::RequestLinearStaging(u64 size, u32 element_bits,
                                                                      bool for_download) {
    // Copies start at multiples of the element size (12-byte elements too)
    // and of 64, a line, for the CPU tiling's widest moves.
    const u64 alignment = std::lcm<u64>(64, std::max(element_bits / 8, 1u));
    const Vulkan::StagingBufferRef staging = runtime.GetStagingBufferPool().Request(
        size + alignment, for_download ? MemoryType::HostCached : MemoryType::HostUncached, 16);
    if (staging.mapped_data == nullptr) {
        return {};
    }
    const u64 padding = (alignment - staging.offset % alignment) % alignment;
    return {staging.buffer, staging.offset + padding, staging.mapped_data + padding};
}

void VulkanTextureHost::ReadBackBufferWrites(u64 start, u64 size) {
    if (buffer_cache != nullptr && buffer_cache->IsRegionGpuModified(start, size)) {
        buffer_cache->ReadBackGpuWrites(start, size);
    }
}

bool VulkanTextureHost::DetileGuestBytes(const CpuTiling::Params& params, u64 start, u64 size,
                                         std::span<u8> linear) {
    // A level that is not whole micro tiles reaches past the resident size.
    const u64 extent = TiledGuestBytes(params, size);
    thread_local std::vector<TilingLine> lines;
    const std::span<u8> guest_bytes = TilingScratch(lines, extent);
    memory.read(start, guest_bytes.data(), extent);
    return TileManager::DetileOnCpu(params, guest_bytes, linear);
}

bool VulkanTextureHost::UploadDetiledOnCpu(Image& image, const CpuTiling::Params& params,
                                           ResidentCopySpan copies, u64 size,
                                           const StandIn& stand_in) {
    const ImageInfo& info = image.info;
    const u64 linear_size = CpuTiling::LinearBytes(params);
    const HostTexels texels = HostTexelsOf(stand_in, linear_size, info.element_bits);
    const HostStaging staging = RequestLinearStaging(texels.size, texels.element_bits, false);
    if (staging.data == nullptr) {
        return false;
    }
    thread_local std::vector<TilingLine> guest_lines;
    const std::span<u8> linear = stand_in.Converts() ? TilingScratch(guest_lines, linear_size)
                                                     : std::span<u8>{staging.data, linear_size};
    if (!DetileGuestBytes(params, ResidentStart(info), size, linear)) {
        return false;
    }
    if (stand_in.Converts() &&
        !ToHostTexels(stand_in, linear, {staging.data, texels.size}, texels.count)) {
        return false;
    }
    staging.buffer->Flush(staging.offset, texels.size);
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset = texels.Offset(copy.bufferOffset) + staging.offset;
    }
    runtime.UploadImage(&image, staging.buffer, copies);
    return true;
}

void VulkanTextureHost::CopyImage(Image& dst, Image& src, u32 first_level) {
    runtime.CopyImage(&src, &dst, first_level);
}

void VulkanTextureHost::CopyMip(Image& dst, Image& src, u32 mip, u32 layer) {
    runtime.CopyMip(&src, &dst, mip, layer);
}

void VulkanTextureHost::CopyColorAndDepth(Image& dst, Image& src) {
    runtime.CopyColorAndDepth(&src, &dst);
}

bool VulkanTextureHost::CopyThroughGuestLayout(Image& dst, Image& src) {
    if (PlaneStandIn(src.info, src.host_format).kind != StandInKind::Same ||
        PlaneStandIn(dst.info, dst.host_format).kind != StandInKind::Same) {
        // Texels held in a stand-in format meet another layout through guest
        // memory, converted each way on the CPU.
        WriteBackImage(src, false);
        UploadImage(dst, RefreshSite::Other);
        return true;
    }
    const u64 start = ResidentStart(dst.info);
    const u64 size = std::max(ResidentSize(dst.info), ResidentSize(src.info));
    if (start != ResidentStart(src.info) || size == 0 || dst.backing == nullptr ||
        src.backing == nullptr || size > std::numeric_limits<u32>::max()) {
        return false;
    }
    ResidentCopies src_copies;
    ResidentCopies dst_copies;
    AppendResidentMipCopies(src.info, src_copies);
    AppendResidentMipCopies(dst.info, dst_copies);
    if (src_copies.empty() || dst_copies.empty() ||
        !TileManager::ShadersCoverLevels(src.info, static_cast<u32>(src_copies.size())) ||
        !TileManager::ShadersCoverLevels(dst.info, static_cast<u32>(dst_copies.size()))) {
        return false;
    }
    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingBufferPool().Request(size, MemoryType::HostCached, 16);
    if (staging.mapped_data == nullptr) {
        return false;
    }
    // Bytes src's texels do not reach (padding, a larger dst's tail) keep
    // the guest's values.
    memory.read(start, staging.mapped_data, size);
    staging.buffer->Flush(staging.offset, size);
    if (!tile_manager.TileImage(src, {src_copies.data(), src_copies.size()}, staging.buffer,
                                staging.offset)) {
        return false;
    }
    const auto [linear, offset] = tile_manager.DetileImage(staging.buffer, staging.offset, dst.info);
    if (linear == nullptr) {
        return false;
    }
    for (vk::BufferImageCopy& copy : dst_copies) {
        copy.bufferOffset += offset;
    }
    runtime.UploadImage(&dst, linear, {dst_copies.data(), dst_copies.size()});
    return true;
}

bool VulkanTextureHost::CopyStencilPlane(Image& dst, Image& depth,
                                         std::span<const ByteRange> ranges) {
    if (dst.backing == nullptr || depth.backing == nullptr || !depth.info.has_stencil ||
        dst.info.is_depth || dst.info.element_bits != 8 || dst.info.sample_count != 1 ||
        depth.info.sample_count != 1) {
        return false;
    }
    // Only the texels whose bytes the plane holds newest: a later writer's
    // bytes came in with the upload and stay.
    const std::optional<std::vector<TexelRect>> texels = TexelsWithin(dst.info, ranges);
    if (!texels) {
        LOG_WARNING_ONCE(Render_Vulkan,
                         "Image at {:#x} reads a stencil plane partly written since it was "
                         "drawn, in a layout the CPU tiling does not cover: the guest's bytes "
                         "are read",
                         dst.info.guest_address);
        return false;
    }
    if (texels->empty()) {
        return false;
    }
    runtime.CopyStencilToColor(&depth, &dst, *texels);
    return true;
}

bool VulkanTextureHost::UploadStencilPlane(Image& depth, const ImageInfo& info,
                                           std::span<const ByteRange> ranges) {
    if (depth.backing == nullptr || !info.stencil_only || info.sample_count != 1 ||
        info.first_mip != 0 || info.mip_count != 1) {
        return false;
    }
    const std::optional<std::vector<TexelRect>> texels = TexelsWithin(info, ranges);
    const std::optional<CpuTiling::Params> params = TileManager::CpuTilingOf(info, 1);
    if (!texels || !params) {
        LOG_WARNING_ONCE(Render_Vulkan,
                         "Stencil plane at {:#x} is laid out in a way the CPU tiling does not "
                         "cover: the guest's bytes are not taken in",
                         info.guest_address);
        return false;
    }
    if (texels->empty()) {
        return false;
    }
    ReadBackBufferWrites(ResidentStart(info), ResidentSize(info));
    const u64 linear_size = CpuTiling::LinearBytes(*params);
    const HostStaging staging = RequestLinearStaging(linear_size, 8, false);
    if (staging.data == nullptr ||
        !DetileGuestBytes(*params, ResidentStart(info), ResidentSize(info),
                          {staging.data, linear_size})) {
        return false;
    }
    staging.buffer->Flush(staging.offset, linear_size);
    const MipInfo& level = info.mip_layout[0];
    std::vector<vk::BufferImageCopy> regions;
    regions.reserve(texels->size());
    for (const TexelRect& rect : *texels) {
        regions.push_back({
            .bufferOffset = staging.offset +
                            (u64{rect.layer} * level.height + rect.y) * level.pitch + rect.x,
            .bufferRowLength = level.pitch,
            .bufferImageHeight = level.height,
            .imageSubresource = {vk::ImageAspectFlagBits::eStencil, 0, rect.layer, rect.layers},
            .imageOffset = {static_cast<s32>(rect.x), static_cast<s32>(rect.y), 0},
            .imageExtent = {rect.width, rect.height, 1},
        });
    }
    runtime.UploadImage(&depth, staging.buffer, regions);
    return true;
}

void VulkanTextureHost::EnsureNativeSamples(Image& image) {
    // Only colour images ever change backings; a depth image is always native.
    if (image.backing == nullptr || image.info.is_depth ||
        (image.backing_samples < 2) == (image.info.sample_count < 2)) {
        return;
    }
    // The runtime copies between sample counts for one level and layer only.
    const bool copy = image.info.mip_count == 1 && image.info.layer_count == 1;
    if (!copy) {
        LOG_WARNING(Render_Vulkan, "Image at {:#x} returns to {} samples without its contents",
                    image.info.guest_address, image.info.sample_count);
    }
    runtime.SetBackingSamples(&image, image.info.sample_count, copy);
}

void VulkanTextureHost::UseWriteOrder(std::shared_ptr<WriteOrder> write_order) {
    order = std::move(write_order);
}

VulkanTextureHost::LandedRanges VulkanTextureHost::LandHeldBytes(u64 uid, HeldPlane plane,
                                                                 u64 up_to, u64 start, u64 size,
                                                                 u64 extent, const u8* bytes) {
    LandedRanges landed;
    const u64 end = start + size;
    const auto write = [&](u64 begin, u64 stop) {
        const bool ok = stop == end
                            ? WriteTiledGuestBytes(memory, begin, bytes + (begin - start),
                                                   stop - begin, start + extent - begin)
                            : memory.write(begin, bytes + (begin - start), stop - begin);
        if (ok) {
            landed.push_back({begin, stop});
        }
        return ok;
    };
    if (order == nullptr) {
        write(start, end);
    } else {
        order->Land(uid, plane, up_to, start, end, write);
    }
    return landed;
}

void VulkanTextureHost::SettleWriteBacks() {
    if (!has_unsettled.load(std::memory_order_acquire)) {
        return;
    }
    LandedRanges landed;
    {
        std::scoped_lock lock{settle_mutex};
        for (const auto& range : unsettled) {
            landed.push_back(range);
        }
        unsettled.clear();
        has_unsettled.store(false, std::memory_order_release);
    }
    SettleLanded(landed);
}

void VulkanTextureHost::SettleLanded(const LandedRanges& landed) {
    if (buffer_cache == nullptr) {
        return;
    }
    for (const auto& [begin, end] : landed) {
        buffer_cache->UnmarkRegionAsGpuModified(begin, end - begin, true);
    }
}

bool VulkanTextureHost::PrepareLanding(const Image& image, HeldPlane plane, u64 start,
                                       u64 size) {
    if (order == nullptr) {
        return true;
    }
    WriteOrder::Pieces pieces =
        order->PiecesOf(image.uid, plane, image.write_stamp, start, start + size);
    if (pieces.empty()) {
        return false;
    }
    if (buffer_cache != nullptr) {
        // The landing settles whole pages; what buffers wrote beside it on
        // them must not be lost.
        constexpr u64 kPage = 4096;
        const u64 first = pieces.front().begin / kPage * kPage;
        const u64 last = (pieces.back().end + kPage - 1) / kPage * kPage;
        buffer_cache->ReadBackGpuWrites(first, last - first);
    }
    return true;
}

void VulkanTextureHost::ImageDeleted(Image& image) {
    {
        std::scoped_lock lock{live_mutex};
        in_flight.erase(image.uid);
    }
    write_back_landed.notify_all();
}

bool VulkanTextureHost::WriteBacksInFlight() {
    std::scoped_lock lock{live_mutex};
    return !in_flight.empty();
}

void VulkanTextureHost::LandWriteBacks() {
    // Past this bound the priority thread is taken to be stopped or stuck.
    constexpr auto kLandBound = std::chrono::seconds{2};
    u64 tick = 0;
    {
        std::scoped_lock lock{live_mutex};
        if (in_flight.empty()) {
            return;
        }
        tick = newest_write_back_tick;
    }
    if (!scheduler.IsSubmitted(tick)) {
        scheduler.Flush(Vulkan::Scheduler::FlushReason::Readback);
    }
    // This thread waits for the GPU and lands the write-backs itself: the
    // worker is not woken for them (a job it took already lands there).
    if (scheduler.MasterSemaphore()->Wait(tick)) {
        scheduler.RunDuePriorityOperations();
    }
    scheduler.ReleaseHeldPriorityOperations();
    std::unique_lock lock{live_mutex};
    if (!write_back_landed.wait_for(lock, kLandBound, [&] { return in_flight.empty(); })) {
        LOG_ERROR(Render_Vulkan, "Image write-backs did not land within {} s",
                  kLandBound.count());
    }
}

std::unique_ptr<Buffer> VulkanTextureHost::TakeBuffer(u64 size) {
    {
        std::scoped_lock lock{pool_mutex};
        const auto it = std::find_if(pool.begin(), pool.end(),
                                     [&](const auto& buffer) { return buffer->SizeBytes() >= size; });
        if (it != pool.end()) {
            std::unique_ptr<Buffer> buffer = std::move(*it);
            pool.erase(it);
            return buffer;
        }
    }
    const u64 bytes = std::max<u64>(std::bit_ceil(size), 64 << 10);
    return std::make_unique<Buffer>(instance, 0, bytes, MemoryType::HostCached,
                                    "Async Image Download");
}

void VulkanTextureHost::ReturnBuffer(std::unique_ptr<Buffer> buffer) {
    std::scoped_lock lock{pool_mutex};
    if (pool.size() < kMaxPooledBuffers && buffer->SizeBytes() <= kMaxPooledBuffer) {
        pool.push_back(std::move(buffer));
    }
}

size_t VulkanTextureHost::PooledBuffers() const {
    std::scoped_lock lock{pool_mutex};
    return pool.size();
}

bool VulkanTextureHost::WriteBackImage(Image& image, bool async) {
    if (order != nullptr && !order->Holds(image.uid)) {
        return true; // memory holds its newest bytes already
    }
    // Texels held in a stand-in format are converted on this thread.
    if (!async || PlaneStandIn(image.info, image.host_format).kind != StandInKind::Same) {
        return DownloadImageMemorySync(image);
    }
    if (!TileManager::IsTiled(image.info)) {
        return DownloadImageMemoryAsync(image);
    }
    // The asynchronous copy of rows suits linear images only: a tiled one
    // (written back when it is at most 8 texels wide) is tiled on the CPU
    // once the download landed, else tiled on the GPU and waited for.
    return WriteBackTiledAsync(image) || DownloadImageMemorySync(image);
}

bool VulkanTextureHost::WriteBackStencilPlane(Image& image) {
    if (!HasSeparateStencilPlane(image.info) ||
        (order != nullptr && !order->Holds(image.uid))) {
        return true; // memory holds its newest bytes already
    }
    return DownloadImageMemorySync(image, StencilPlaneOf(image.info), HeldPlane::Stencil);
}

bool VulkanTextureHost::WriteBackTiledAsync(Image& image) {
    std::optional<WriteBackPlan> plan = PlanWriteBack(image);
    if (!plan || !plan->cpu_tiling) {
        return false;
    }
    const u64 start = plan->start;
    const u64 size = plan->size;
    const u64 total = plan->total;
    ResidentCopies& copies = plan->copies;
    const CpuTiling::Params params = *plan->cpu_tiling;
    std::unique_ptr<Buffer> buffer = TakeBuffer(total);
    // The download fills each level's texels only; the rest of its padded
    // plane is tiled back too, so it starts as the guest's bytes detiled.
    if (!DetileGuestBytes(params, start, size, buffer->Mapped().first(total))) {
        ReturnBuffer(std::move(buffer));
        return false;
    }
    buffer->Flush(0, total);
    runtime.DownloadImage(&image, buffer.get(), {copies.data(), copies.size()});
    QueueWriteBack(image, std::move(buffer),
                   [this, params, start, size, total, uid = image.uid,
                    up_to = image.write_stamp](Buffer& owned) {
                       owned.Invalidate(0, total);
                       // Bytes no level's pixel maps to keep their guest values.
                       // The job's thread keeps the buffer: a fresh one each
                       // time was zeroed (and its pages faulted in) only for
                       // the read to overwrite every byte.
                       const u64 extent = TiledGuestBytes(params, size);
                       thread_local std::vector<TilingLine> lines;
                       const std::span<u8> tiled = TilingScratch(lines, extent);
                       memory.read(start, tiled.data(), extent);
                       if (!TileManager::TileOnCpu(params, owned.Mapped().first(total), tiled)) {
                           return LandedRanges{};
                       }
                       return LandHeldBytes(uid, HeldPlane::Texels, up_to, start, size, extent, tiled.data());
                   });
    return true;
}

bool VulkanTextureHost::DownloadImageMemoryAsync(Image& image) {
    const ImageInfo& info = image.info;
    if (info.mip_count > 1 || info.first_mip != 0 || info.width < info.PaddedPitch(0)) {
        // A chain: a draw may have written any of its levels. Rows padded
        // past the texels (the descriptor's pitch may be the width while
        // the layout pads it): the texels land on the rows as the layout
        // places them, and the padding keeps the guest's bytes.
        return DownloadLevelsAsync(image);
    }
    if (!(image.flags & GpuModified) || info.guest_address == 0 || info.sample_count >= 2 ||
        image.backing == nullptr) {
        return false;
    }
    const u64 size = u64{info.height} * info.LevelPitch(0) * info.depth * (info.element_bits / 8) *
                     info.layer_count;
    if (size == 0 || size > kMaxAsyncDownload || size > info.guest_size) {
        return false;
    }
    std::unique_ptr<Buffer> buffer = TakeBuffer(size);
    const vk::BufferImageCopy copy{
        .bufferOffset = 0,
        .bufferRowLength = info.LevelPitch(0),
        .bufferImageHeight = info.height,
        .imageSubresource{
            .aspectMask = info.is_depth ? vk::ImageAspectFlagBits::eDepth
                                        : vk::ImageAspectFlagBits::eColor,
            .mipLevel = 0,
            .baseArrayLayer = 0,
            .layerCount = info.layer_count,
        },
        .imageOffset{0, 0, 0},
        .imageExtent{info.width, info.height, info.depth},
    };
    runtime.DownloadImage(&image, buffer.get(), {&copy, 1});
    const u64 address = info.guest_address;
    QueueWriteBack(image, std::move(buffer),
                   [this, address, size, uid = image.uid,
                    up_to = image.write_stamp](Buffer& owned) {
                       owned.Invalidate(0, size);
                       return LandHeldBytes(uid, HeldPlane::Texels, up_to, address, size, size,
                                            owned.Mapped().data());
                   });
    return true;
}

bool VulkanTextureHost::DownloadLevelsAsync(Image& image) {
    std::optional<WriteBackPlan> plan = PlanWriteBack(image);
    if (!plan || plan->size > kMaxAsyncDownload || image.info.sample_count >= 2) {
        return false;
    }
    const u64 start = plan->start;
    const u64 size = plan->size;
    std::unique_ptr<Buffer> buffer = TakeBuffer(size);
    // The levels land where the guest keeps them; the bytes between and
    // past their texels (row padding) keep the guest's values.
    memory.read(start, buffer->Mapped().data(), size);
    buffer->Flush(0, size);
    runtime.DownloadImage(&image, buffer.get(), {plan->copies.data(), plan->copies.size()});
    QueueWriteBack(image, std::move(buffer),
                   [this, start, size, uid = image.uid, up_to = image.write_stamp](Buffer& owned) {
                       owned.Invalidate(0, size);
                       return LandHeldBytes(uid, HeldPlane::Texels, up_to, start, size, size,
                                            owned.Mapped().data());
                   });
    return true;
}

void VulkanTextureHost::QueueWriteBack(Image& image, std::unique_ptr<Buffer> buffer,
                                       std::function<LandedRanges(Buffer&)> store) {
    {
        std::scoped_lock lock{live_mutex};
        ++in_flight[image.uid];
        newest_write_back_tick = scheduler.CurrentTick();
    }
    const u64 uid = image.uid;
    Image* target = &image;
    // The job owns the buffer; it runs once the GPU passed the tick of the
    // copy: on the command-processor thread when a fence lands it
    // (LandWriteBacks), else on the scheduler's priority thread once the
    // command processor goes idle.
    auto job = [this, owned = std::move(buffer), store = std::move(store), uid,
                target]() mutable {
        LandedRanges written;
        {
            std::scoped_lock lock{live_mutex};
            const auto it = in_flight.find(uid);
            if (it != in_flight.end()) {
                if (--it->second == 0) {
                    in_flight.erase(it);
                }
                // Bytes the CPU wrote after the copy was recorded win.
                std::scoped_lock image_lock{target->mutex};
                if (!(target->flags & (CpuDirty | MaybeCpuDirty))) {
                    written = store(*owned);
                }
            }
        }
        if (!written.empty()) {
            write_backs.fetch_add(1, std::memory_order_relaxed);
            if (buffer_cache) {
                // The buffer cache's state belongs to the command-processor
                // thread: settled there before its next buffer write, or
                // once the GPU passed the current tick.
                {
                    std::scoped_lock settle_lock{settle_mutex};
                    unsettled.insert(unsettled.end(), written.begin(), written.end());
                    has_unsettled.store(true, std::memory_order_release);
                }
                scheduler.DeferOperation([this] { SettleWriteBacks(); });
            }
        }
        ReturnBuffer(std::move(owned));
        write_back_landed.notify_all();
    };
    scheduler.HoldPriorityOperationAt(scheduler.CurrentTick(), std::move(job));
}

void VulkanTextureHost::SupersedeBufferWrites(Image& image) {
    // Command-processor thread: the texture cache binds its targets there.
    const u64 start = ResidentStart(image.info);
    const u64 size = ResidentSize(image.info);
    if (buffer_cache != nullptr && start != 0 && buffer_cache->IsRegionGpuModified(start, size)) {
        buffer_cache->UnmarkRegionAsGpuModified(start, size, true);
    }
}

bool VulkanTextureHost::DownloadImageMemorySync(Image& image) {
    return DownloadImageMemorySync(image, image.info, HeldPlane::Texels);
}

bool VulkanTextureHost::DownloadImageMemorySync(Image& image, const ImageInfo& layout,
                                                HeldPlane plane) {
    std::optional<WriteBackPlan> plan = PlanWriteBack(image, layout);
    if (!plan) {
        return false;
    }
    const u64 start = plan->start;
    const u64 size = plan->size;
    const u64 total = plan->total;
    ResidentCopies& copies = plan->copies;
    if (!PrepareLanding(image, plane, start, size)) {
        return true; // memory holds its newest bytes already
    }
    if (const std::optional<CpuTiling::Params>& cpu_tiling = plan->cpu_tiling) {
        return WriteBackTiledOnCpu(image, plane, *cpu_tiling, {copies.data(), copies.size()},
                                   start, size, total, plan->stand_in);
    }
    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingBufferPool().Request(size, MemoryType::HostCached, 16);
    if (staging.mapped_data == nullptr) {
        return false;
    }
    if (!TileManager::IsTiled(layout)) {
        // The levels' texels land where the guest keeps them; the bytes
        // between and past them (row padding) keep the guest's values.
        memory.read(start, staging.mapped_data, size);
        staging.buffer->Flush(staging.offset, size);
    }
    if (!tile_manager.TileImage(image, layout, {copies.data(), copies.size()}, staging.buffer,
                                staging.offset)) {
        // Nothing was tiled: the staging bytes are not the image.
        return false;
    }
    if (!scheduler.Finish()) {
        return false;
    }
    staging.buffer->Invalidate(staging.offset, size);
    LandedRanges written;
    {
        std::scoped_lock lock{image.mutex};
        if (plane == HeldPlane::Texels && (image.flags & CpuDirty)) {
            return false;
        }
        written = LandHeldBytes(image.uid, plane, image.write_stamp, start, size, size,
                                staging.mapped_data);
    }
    if (!written.empty()) {
        write_backs.fetch_add(1, std::memory_order_relaxed);
        SettleLanded(written);
    }
    return true;
}

bool VulkanTextureHost::WriteBackTiledOnCpu(Image& image, HeldPlane plane,
                                            const CpuTiling::Params& params,
                                            ResidentCopySpan copies, u64 start, u64 size,
                                            u64 linear_size, const StandIn& stand_in) {
    // The plane's elements are bytes; CPU tiling needs only that they line up.
    const u32 element_bits = plane == HeldPlane::Stencil ? 8 : image.info.element_bits;
    const HostTexels texels = HostTexelsOf(stand_in, linear_size, element_bits);
    const HostStaging staging = RequestLinearStaging(texels.size, texels.element_bits, true);
    if (staging.data == nullptr) {
        return false;
    }
    thread_local std::vector<TilingLine> linear_lines;
    const std::span<u8> linear = stand_in.Converts() ? TilingScratch(linear_lines, linear_size)
                                                     : std::span<u8>{staging.data, linear_size};
    // The download fills each level's texels only; the rest of its padded
    // plane is tiled back too, so it starts as the guest's bytes detiled
    // (converted to the host's texels and back: every guest texel comes
    // back exact).
    if (!DetileGuestBytes(params, start, size, linear)) {
        return false;
    }
    if (stand_in.Converts() &&
        !ToHostTexels(stand_in, linear, {staging.data, texels.size}, texels.count)) {
        return false;
    }
    staging.buffer->Flush(staging.offset, texels.size);
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset = texels.Offset(copy.bufferOffset) + staging.offset;
    }
    runtime.DownloadImage(&image, staging.buffer, copies);
    if (!scheduler.Finish()) {
        return false;
    }
    staging.buffer->Invalidate(staging.offset, texels.size);
    if (stand_in.Converts() &&
        !ToGuestTexels(stand_in, {staging.data, texels.size}, linear, texels.count)) {
        return false;
    }
    LandedRanges written;
    {
        std::scoped_lock lock{image.mutex};
        if (plane == HeldPlane::Texels && (image.flags & CpuDirty)) {
            return false;
        }
        // Bytes no level's pixel maps to keep their guest values.
        const u64 extent = TiledGuestBytes(params, size);
        thread_local std::vector<TilingLine> lines;
        const std::span<u8> guest_bytes = TilingScratch(lines, extent);
        memory.read(start, guest_bytes.data(), extent);
        if (!TileManager::TileOnCpu(params, linear, guest_bytes)) {
            return false;
        }
        written = LandHeldBytes(image.uid, plane, image.write_stamp, start, size, extent,
                                guest_bytes.data());
    }
    if (!written.empty()) {
        write_backs.fetch_add(1, std::memory_order_relaxed);
        SettleLanded(written);
    }
    return true;
}

} // namespace VideoCore
