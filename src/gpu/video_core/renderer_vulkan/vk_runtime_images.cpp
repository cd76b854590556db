// Vulkan::Runtime's image operations: sample-count backings, copies between
// images (directly or through a buffer), depth-stencil copies, resolves and
// colour clears, each with its transitions and batched barriers.
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/blit_helper.h"
#include "gpu/video_core/texture_cache/held_texels.h"
#include "gpu/video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;


// Splits image types into volumes, whose third dimension is depth, and layered images, whose third
// dimension is the layer count. 1D counts as layered, and any other value is treated as
// unreachable.
bool Is3D(const VideoCore::ImageInfo& info) {
    switch (info.type) {
    case vk::ImageType::e3D:
        return true;
    case vk::ImageType::e1D:
    case vk::ImageType::e2D:
        return false;
    }
    UNREACHABLE_MSG("Unexpected image type {}", static_cast<u32>(info.type));
}

// A copy between a buffer and an image may name only one aspect, so a combined depth and stencil
// mask is reduced to depth here. A colour mask passes through unchanged.
vk::ImageAspectFlags WithoutStencil(vk::ImageAspectFlags aspect) {
    return aspect & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
}

// 0 stays 0, 1 becomes 1024, 1024 stays 1024 and 1025 becomes 2048.
u64 RoundUpKiB(u64 bytes) {
    return (bytes + 1023) / 1024 * 1024;
}

// Rounds once, after adding up the backings: two of 100 bytes count as 1024, not 2048. Because of
// this, the cost of one more backing has to be taken as the difference of two totals.
u64 BackingBytes(const VideoCore::Image& image) {
    u64 total = 0;
    for (const auto& backing : image.backing_images) {
        total += backing.image.allocation_size;
    }
    return RoundUpKiB(total);
}

} // namespace

// A volume always has one layer, and its depth slices pair with the layers of a layered partner;
// depth matters only in that mixed case. A volume of depth 8 copied to an image of 12 layers gives
// {1, 8}, while two layered images of 6 and 4 layers give {4, 4}.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src_info,
                                       const VideoCore::ImageInfo& dst_info, u32 depth) {
    const bool src_3d = Is3D(src_info);
    const bool dst_3d = Is3D(dst_info);
    u32 sl = src_info.layer_count;
    u32 dl = dst_info.layer_count;
    if (src_3d && sl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D source layers {} to 1.", sl);
        sl = 1;
    }
    if (dst_3d && dl != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D destination layers {} to 1.", dl);
        dl = 1;
    }
    // Two volumes both have one layer by now, so only two layered images can still differ here.
    if (src_3d == dst_3d) {
        if (sl != dl) {
            LOG_WARNING(Render_Vulkan,
                        "Coercing copy source layers {} and destination layers {} to minimum.", sl,
                        dl);
            sl = dl = std::min(sl, dl);
        }
    } else if (src_3d) {
        if (dl != depth) {
            LOG_WARNING(Render_Vulkan, "Coercing copy 2D destination layers {} to 3D source depth {}",
                        dl, depth);
            dl = depth;
        }
    } else if (sl != depth) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 2D source layers {} to 3D destination depth {}",
                    sl, depth);
        sl = depth;
    }
    return {sl, dl};
}

// Both transitions are stored before they are tested, so that the second one is queued even when
// the first already asks for a flush. One flush then covers both, and it has to come before the
// caller records its copy.
void Runtime::TransitForCopy(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_queued = Transit(src, Layout::eTransferSrcOptimal, Stage::eCopy,
                                    Access::eTransferRead, std::nullopt);
    const bool dst_queued = Transit(dst, Layout::eTransferDstOptimal, Stage::eCopy,
                                    Access::eTransferWrite, std::nullopt);
    if (src_queued || dst_queued) {
        FlushBarriers();
    }
}

// Looks for a backing with the wanted sample count, creates it when there is none, optionally
// draws the current contents into it, and switches the image over last. Callers pass copy as false
// when they are about to overwrite the contents anyway. An image without a backing, or already at
// that count, is left alone. Only colour images may change their count.
void Runtime::SetBackingSamples(VideoCore::Image* image, u32 num_samples, bool copy) {
    if (image->backing == nullptr || image->backing->num_samples == num_samples) {
        return;
    }
    ASSERT_MSG(!image->info.is_depth, "Swapping samples is only valid for color images");
    VideoCore::Image::BackingImage* next = nullptr;
    for (auto& candidate : image->backing_images) {
        if (candidate.num_samples == num_samples) {
            next = &candidate;
        }
    }
    // Kept as an index, which stays valid even if adding a backing moves the elements; a pointer
    // into the array would not.
    const std::size_t current_index = static_cast<std::size_t>(image->backing -
                                                               image->backing_images.data());
    if (next == nullptr) {
        // Taken before the new backing is added, so that the memory counter grows by the
        // difference alone: totals of 2048 before and 3072 after add 1024.
        const u64 old_total = BackingBytes(*image);
        vk::ImageCreateInfo create = image->backing->image.create_info;
        create.samples = LiverpoolToVK::NumSamples(num_samples, image->supported_samples);
        // Storage access to multisampled images is a separate device feature, so the usage is
        // dropped for them; a single-sample backing keeps what the current one has.
        if (create.samples != vk::SampleCountFlagBits::e1) {
            create.usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
        }
        VideoCore::UniqueImage made{instance.GetDevice(), instance.GetAllocator()};
        made.Create(create);
        VideoCore::Image::BackingImage& added = image->AddBacking(std::move(made), num_samples);
        // Nothing has used the new backing yet, so there is no work to wait for. This stage
        // becomes the source stage of the barrier below when the contents are copied.
        added.state.stage = Stage::eTopOfPipe;
        if (image->memory_counter != nullptr) {
            *image->memory_counter += BackingBytes(*image) - old_total;
        }
        const auto& info = image->info;
        SetObjectName(instance.GetDevice(), added.image.image,
                      "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", info.width,
                      info.height, info.depth, AmdGpu::NameOf(AmdGpu::TileMode{info.tile_mode}),
                      FormatName(info.format), info.guest_address, info.guest_size,
                      info.layer_count, info.mip_count, num_samples);
        next = &added;
    }
    if (copy) {
        scheduler.EndRendering();
        // The draw and the barrier below cover a single level, so an image with more levels or
        // layers cannot carry its contents over this way.
        ASSERT(image->info.mip_count == 1 && image->info.layer_count == 1);
        VideoCore::Image::BackingImage& old = image->backing_images[current_index];
        // The image still points to its old backing here, so this transition applies to the one
        // that is read. That is why the pointer is switched only at the end.
        Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                Access::eShaderRead, std::nullopt);
        // The target is not the current backing yet, so its barrier is written by hand. The
        // undefined old layout discards whatever it held, which is fine because the draw fills it.
        // It joins the same batch as the transition above, and one flush emits both.
        pending_image_barriers.push_back(vk::ImageMemoryBarrier2{
            .srcStageMask = next->state.stage,
            .dstStageMask = Stage::eColorAttachmentOutput,
            .dstAccessMask = Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
            .oldLayout = Layout::eUndefined,
            .newLayout = Layout::eColorAttachmentOptimal,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = next->image.image,
            .subresourceRange = {image->aspect_mask, 0, 1, 0, image->info.layer_count},
        });
        FlushBarriers();
        blit_helper->CopyBetweenMsImages(image->info.width, image->info.height, next->num_samples,
                                         image->info.format, old.num_samples >= 2,
                                         old.image.image, next->image.image);
        // The handwritten barrier did not update the tracked state, so it is set here to match.
        // With a stale layout, the next transition of this backing would start from the wrong one.
        next->state = {Stage::eColorAttachmentOutput,
                       Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
                       Layout::eColorAttachmentOptimal};
        // The whole backing now shares one state, so states kept for single subresources no longer
        // apply and nothing diverges from it.
        next->subresource_states.clear();
        next->divergent_count = 0;
        ++next->state_stamp;
    }
    image->backing = next;
    // The image keeps its own copies of the sample count and the stamp, and these must change
    // together with the pointer.
    image->backing_samples = next->num_samples;
    image->backing_stamp = next->state_stamp;
}

// Builds one region per level that both images have, starting at first_level, and records them all
// in one command. The extents come from the source. Differing formats are only logged, and the
// copy still goes ahead.
void Runtime::CopyImage(VideoCore::Image* src, VideoCore::Image* dst, u32 first_level) {
    if (src->info.format != dst->info.format) {
        LOG_DEBUG(Render_Vulkan,
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  FormatName(src->info.format), FormatName(dst->info.format));
    }
    const u32 levels = std::min(src->info.mip_count, dst->info.mip_count);
    const u32 width = src->info.width;
    const u32 height = src->info.height;
    const bool src_3d = Is3D(src->info);
    const bool dst_3d = Is3D(dst->info);
    // A volume destination decides the depth; otherwise the source's depth is used, which matters
    // when the source is the volume.
    const u32 depth = dst_3d ? dst->info.depth : src->info.depth;
    // The destination may lose its old contents when its backing changes, but the source must
    // bring its contents along, as the copy reads them.
    SetBackingSamples(dst, dst->info.sample_count, false);
    SetBackingSamples(src, src->info.sample_count, true);

    SmallVector<vk::ImageCopy, 8> regions;
    for (u32 level = first_level; level < levels; ++level) {
        // Each level halves the size, but never below one texel: 100x60 becomes 12x7 at level 3
        // and 1x1 at level 7.
        vk::Extent3D extent{std::max(width >> level, 1u), std::max(height >> level, 1u), 1};
        const u32 d = std::max(depth >> level, 1u);
        // Worked out for each level, because a volume's depth shrinks with the level while a layer
        // count does not. A volume of depth 16 has 4 slices at level 2, so a layered destination
        // takes 4 layers there.
        auto [sl, dl] = SanitizeCopyLayers(src->info, dst->info, d);
        if (!src_3d && !dst_3d) {
            sl = dl = std::min(sl, dl);
        } else if (src_3d && dst_3d) {
            sl = dl = 1;
            extent.depth = d;
        } else if (src_3d) {
            // Between a volume and a layered image, the volume's side names one layer and the
            // extent's depth equals the other side's layer count, so slice n goes to layer n. The
            // branch below is the mirror case.
            sl = 1;
            extent.depth = dl;
        } else {
            dl = 1;
            extent.depth = sl;
        }
        regions.push_back(vk::ImageCopy{
            .srcSubresource = {WithoutStencil(src->aspect_mask), level, 0, sl},
            .dstSubresource = {WithoutStencil(dst->aspect_mask), level, 0, dl},
            .extent = extent,
        });
    }
    // Happens when first_level is not below the smaller level count. Leaving here keeps an active
    // rendering pass open.
    if (regions.empty()) {
        return;
    }
    // Transfer commands are not allowed inside dynamic rendering, so the pass ends before anything
    // is recorded.
    scheduler.EndRendering();
    TransitForCopy(src, dst);
    const u32 zone = OpenTransferZone(src->info.guest_size, kImageCopy);
    scheduler.CommandBuffer().copyImage(src->backing->image.image, Layout::eTransferSrcOptimal,
                                        dst->backing->image.image, Layout::eTransferDstOptimal,
                                        static_cast<u32>(regions.size()), regions.data(),
                                        Dispatcher());
    CloseZone(zone);
    MarkWrittenFrom(src, dst);
}

// Puts level 0 of the source into level mip of the destination, starting at slice, which is a
// depth slice in a volume and an array layer otherwise. Unlike in CopyImage, the destination also
// keeps its contents if its backing changes, since only part of it is written.
void Runtime::CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice) {
    // Sizes are compared in blocks: a shift of 2 turns texels into 4x4 blocks. A compressed
    // destination 256 wide has 256 >> 4 = 16 blocks in a row at mip 2, which matches an
    // uncompressed source 16 texels wide.
    const u32 s_src = src->info.is_block_compressed ? 2 : 0;
    const u32 s_dst = dst->info.is_block_compressed ? 2 : 0;
    ASSERT(std::max(dst->info.width >> (mip + s_dst), 1u) == src->info.width >> s_src);
    ASSERT(std::max(dst->info.height >> (mip + s_dst), 1u) == src->info.height >> s_src);
    // The level's pitch as its layout pads it (a linear level of a few
    // texels is padded to 16 or more), or the pitch shifted down.
    const u32 src_pitch = std::max(src->info.PaddedPitch(0) >> s_src, 1u);
    // A level beyond the layout table counts as pitch 0 instead of reading past the array, which
    // leaves the shifted pitch as the one that can match.
    const u32 laid_out = mip < VideoCore::kMaxMipLevels ? dst->info.mip_layout[mip].pitch : 0;
    ASSERT(std::max(dst->info.LevelPitch(mip) >> s_dst, 1u) == src_pitch ||
           std::max(laid_out >> s_dst, 1u) == src_pitch);
    // Region for layers going into a volume: the slice becomes the z offset and the source's layer
    // count the depth. Six layers at slice 4 fill z 4 to 9.
    vk::ImageCopy region{
        .srcSubresource = {src->aspect_mask, 0, 0, src->info.layer_count},
        .dstSubresource = {src->aspect_mask, mip, 0, 1},
        .dstOffset = {0, 0, static_cast<s32>(slice)},
        .extent = {src->info.width, src->info.height, src->info.layer_count},
    };
    // In the other cases, a layered destination or a volume source, the region is rebuilt with
    // slice as the destination's base layer.
    if (!Is3D(dst->info) || Is3D(src->info)) {
        const auto [sl, dl] = SanitizeCopyLayers(src->info, dst->info, src->info.depth);
        region = vk::ImageCopy{
            .srcSubresource = {src->aspect_mask, 0, 0, sl},
            .dstSubresource = {src->aspect_mask, mip, slice, dl},
            .extent = {src->info.width, src->info.height, src->info.depth},
        };
    }
    // Else a 2D image's layers go into the volume's depth slices from `slice`.
    SetBackingSamples(dst, dst->info.sample_count, true);
    SetBackingSamples(src, src->info.sample_count, true);
    scheduler.EndRendering();
    TransitForCopy(src, dst);
    const u32 zone = OpenTransferZone(src->info.guest_size, kImageCopy);
    scheduler.CommandBuffer().copyImage(src->backing->image.image, Layout::eTransferSrcOptimal,
                                        dst->backing->image.image, Layout::eTransferDstOptimal, 1,
                                        &region, Dispatcher());
    CloseZone(zone);
    MarkWrittenFrom(src, dst);
}

// Chooses the route by sample counts. Two single-sample images are copied directly, or through a
// scratch buffer when Vulkan does not allow the direct copy. A single-sample source for a
// multisampled depth image is drawn instead, because an image copy cannot change the sample count.
void Runtime::CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    const u32 src_samples = src->info.sample_count;
    const u32 dst_samples = dst->info.sample_count;
    if (src_samples == 1 && dst_samples == 1) {
        // Without maintenance8, an image copy cannot mix colour with depth, so the images must be
        // of the same kind; in either case their aspects must match.
        const bool same_kind = src->info.is_depth == dst->info.is_depth;
        if (src->aspect_mask == dst->aspect_mask &&
            (instance.IsMaintenance8Supported() || same_kind)) {
            CopyImage(src, dst);
            return;
        }
        // Stage through device-local scratch of the copy's own size.
        const vk::BufferImageCopy region{
            .imageSubresource = {WithoutStencil(src->aspect_mask), 0, 0,
                                 std::min(src->info.layer_count, dst->info.layer_count)},
            .imageExtent = {src->info.width, src->info.height, src->info.depth},
        };
        // The size is 0 for a format without a block size, so at least one byte is requested.
        const u64 size = std::max<u64>(BufferImageCopySize(region, src->info.format), 1);
        const StagingBufferRef staging_ref =
            staging.Request(size, VideoCore::MemoryType::DeviceLocal, 0, false, false);
        CopyImageWithBuffer(src, dst, staging_ref.buffer, staging_ref.offset);
        return;
    }
    if (src_samples == 1 && dst_samples > 1 && dst->info.is_depth) {
        // The draw samples the source and writes depth as an attachment, so both images need
        // drawing layouts here rather than transfer layouts.
        const bool src_queued = Transit(src, Layout::eShaderReadOnlyOptimal,
                                        Stage::eFragmentShader, Access::eShaderRead, std::nullopt);
        const bool dst_queued = Transit(
            dst, Layout::eDepthStencilAttachmentOptimal,
            Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
            Access::eDepthStencilAttachmentWrite, std::nullopt);
        if (src_queued || dst_queued) {
            FlushBarriers();
        }
        const u32 zone = OpenTransferZone(dst->info.guest_size, kImageCopy);
        blit_helper->ReinterpretColorAsMsDepth(dst->info.width, dst->info.height, dst_samples,
                                               src->info.format, dst->info.format,
                                               src->backing->image.image,
                                               dst->backing->image.image);
        CloseZone(zone);
        return;
    }
    LOG_WARNING(Render_Vulkan, "Unimplemented depth overlap copy");
}

// Copies `region` of `src` into `buffer`, then from there into the same
// region of `dst` in its `dst_aspect`; both images are in their transfer
// layouts.
void Runtime::CopyImageThroughBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                     VideoCore::Buffer* buffer, vk::BufferImageCopy region,
                                     vk::ImageAspectFlags dst_aspect, u64 size,
                                     std::span<vk::BufferImageCopy> dst_parts) {
    const u32 zone = OpenTransferZone(size, kImageCopy);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.copyImageToBuffer(src->backing->image.image, Layout::eTransferSrcOptimal,
                             buffer->Handle(), 1, &region, Dispatcher());
    // The second copy reads what the first one wrote, so the write must be finished and visible in
    // between. The barrier is recorded directly and not queued, because it belongs between these
    // two commands.
    const vk::MemoryBarrier2 between{
        .srcStageMask = Stage::eCopy,
        .srcAccessMask = Access::eTransferWrite,
        .dstStageMask = Stage::eCopy,
        .dstAccessMask = Access::eTransferRead,
    };
    const vk::DependencyInfo dependency{.dependencyFlags = vk::DependencyFlagBits::eByRegion,
                                        .memoryBarrierCount = 1,
                                        .pMemoryBarriers = &between};
    cmdbuf.pipelineBarrier2(&dependency, Dispatcher());
    // The region was passed by value, so it can serve again with another aspect. The buffer offset
    // stays the same, and the second copy reads where the first one wrote.
    region.imageSubresource.aspectMask = dst_aspect;
    if (dst_parts.empty()) {
        // Points at the local region, which is enough because the command reads its regions while
        // it is being recorded.
        dst_parts = {&region, 1};
    }
    // The parts belong to the caller, and their aspect is overwritten in place.
    for (vk::BufferImageCopy& part : dst_parts) {
        part.imageSubresource.aspectMask = dst_aspect;
    }
    cmdbuf.copyBufferToImage(buffer->Handle(), dst->backing->image.image,
                             Layout::eTransferDstOptimal, static_cast<u32>(dst_parts.size()),
                             dst_parts.data(), Dispatcher());
    CloseZone(zone);
}

// Uses the caller's buffer from offset on as the stopover between the images. Both images must
// share exactly one level, and the copied range must end within the buffer. Stencil is not carried
// over.
void Runtime::CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                  VideoCore::Buffer* buffer, u64 offset) {
    ASSERT(std::min(src->info.mip_count, dst->info.mip_count) == 1);
    SetBackingSamples(dst, dst->info.sample_count, false);
    SetBackingSamples(src, src->info.sample_count, true);
    vk::BufferImageCopy region{
        .bufferOffset = offset,
        .imageSubresource = {WithoutStencil(src->aspect_mask), 0, 0,
                             std::min(src->info.layer_count, dst->info.layer_count)},
        .imageExtent = {src->info.width, src->info.height, src->info.depth},
    };
    const u32 size = BufferImageCopySize(region, src->info.format);
    ASSERT_MSG(offset + size <= buffer->SizeBytes(), "Copy of {:#x} bytes past its buffer", size);
    scheduler.EndRendering();
    // The compound assignments always run their right side, so each transition is queued whatever
    // the earlier ones returned, and a single flush serves them all.
    bool flush = Transit(src, Layout::eTransferSrcOptimal, Stage::eCopy, Access::eTransferRead,
                         std::nullopt);
    flush |= Transit(dst, Layout::eTransferDstOptimal, Stage::eCopy, Access::eTransferWrite,
                     std::nullopt);
    if (size != 0 && MayNeedBarrier(buffer, false)) {
        flush |= IsBufferAccessedSlow(buffer, offset, size, false, Stage::eCopy,
                                      Access::eTransferRead);
    }
    if (flush) {
        FlushBarriers();
    }
    CopyImageThroughBuffer(src, dst, buffer, region, WithoutStencil(dst->aspect_mask), size);
    MarkWrittenFrom(src, dst);
}

// Copies the whole common stencil plane into scratch memory, then only the wanted rectangles from
// there into the destination. Rectangles are clipped first, so that a call with nothing to copy
// returns before it takes scratch memory or ends rendering.
void Runtime::CopyStencilToColor(VideoCore::Image* src, VideoCore::Image* dst,
                                 std::span<const VideoCore::TexelRect> texels) {
    const u32 width = std::min(src->info.width, dst->info.width);
    const u32 height = std::min(src->info.height, dst->info.height);
    const u32 layers = std::min<u32>(src->info.layer_count, dst->info.layer_count);
    if (width == 0 || height == 0 || layers == 0) {
        return;
    }
    // The texels of each rectangle both extents hold, from where the whole
    // plane lands in the scratch (rows of `width`, `height` rows a layer).
    std::vector<vk::BufferImageCopy> parts;
    parts.reserve(texels.size());
    for (const VideoCore::TexelRect& rect : texels) {
        // Clips the rectangle to the common width. With a width of 100, a rectangle at x 90 that
        // is 20 wide keeps 10 texels. Testing x first stops the unsigned subtraction from wrapping
        // when the rectangle starts outside, and the part is then dropped for its zero size.
        const u32 part_width = rect.x < width ? std::min(rect.width, width - rect.x) : 0;
        const u32 part_height = rect.y < height ? std::min(rect.height, height - rect.y) : 0;
        const u32 part_layers = rect.layer < layers ? std::min(rect.layers, layers - rect.layer) : 0;
        if (part_width == 0 || part_height == 0 || part_layers == 0) {
            continue;
        }
        // The offset is that of the rectangle's first texel at one byte each, relative to the
        // plane for now. In a plane of 100x50, layer 1, y 2, x 90 gives (50 + 2) * 100 + 90 =
        // 5290. The row length and image height describe the full plane, so rows and layers are
        // stepped correctly. The u64 layer keeps the arithmetic in 64 bits.
        parts.push_back({
            .bufferOffset = (u64{rect.layer} * height + rect.y) * width + rect.x,
            .bufferRowLength = width,
            .bufferImageHeight = height,
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, rect.layer, part_layers},
            .imageOffset = {static_cast<s32>(rect.x), static_cast<s32>(rect.y), 0},
            .imageExtent = {part_width, part_height, 1},
        });
    }
    if (parts.empty()) {
        return;
    }
    vk::BufferImageCopy region{
        .bufferRowLength = width,
        .bufferImageHeight = height,
        .imageSubresource = {vk::ImageAspectFlagBits::eStencil, 0, 0, layers},
        .imageExtent = {width, height, 1},
    };
    // Vulkan stores a copied stencil plane as one byte per texel, so the texel count is also the
    // byte count.
    const u64 size = u64{width} * height * layers;
    const StagingBufferRef staging_ref =
        staging.Request(size, VideoCore::MemoryType::DeviceLocal, 4, false, false);
    region.bufferOffset = staging_ref.offset;
    VideoCore::Buffer* buffer = staging_ref.buffer;
    SetBackingSamples(dst, dst->info.sample_count, false);
    SetBackingSamples(src, src->info.sample_count, true);
    scheduler.EndRendering();
    bool flush = Transit(src, Layout::eTransferSrcOptimal, Stage::eCopy, Access::eTransferRead,
                         std::nullopt);
    flush |= Transit(dst, Layout::eTransferDstOptimal, Stage::eCopy, Access::eTransferWrite,
                     std::nullopt);
    // The scratch range is written first, so it is checked as a write against earlier uses of the
    // same memory.
    if (MayNeedBarrier(buffer, true)) {
        flush |= IsBufferAccessedSlow(buffer, region.bufferOffset, size, true, Stage::eCopy,
                                      Access::eTransferWrite);
    }
    if (flush) {
        FlushBarriers();
    }
    // The place in the staging buffer is known only after the request, so the relative offsets are
    // moved here, before the copy is recorded.
    for (vk::BufferImageCopy& part : parts) {
        part.bufferOffset += region.bufferOffset;
    }
    CopyImageThroughBuffer(src, dst, buffer, region, vk::ImageAspectFlagBits::eColor, size, parts);
    // Noted after the copy and not before, so that later users of the range wait for this write
    // while the check above did not see it.
    AccessBuffer(buffer, region.bufferOffset, size, Stage::eCopy, Access::eTransferWrite);
}

// Copies the same layers at level 0 between the backings that are current; unlike the other
// copies, it does not switch sample counts first.
void Runtime::CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                               const VideoCore::SubresourceRange& range) {
    scheduler.EndRendering();
    TransitForCopy(src, dst);
    // Only planes that both images have can be copied: depth with stencil against depth alone
    // leaves depth.
    const vk::ImageAspectFlags aspect = src->aspect_mask & dst->aspect_mask;
    // Both images hold the region: the smaller of the two in each dimension.
    const vk::ImageCopy region{
        .srcSubresource = {aspect, 0, range.base_layer, range.layer_count},
        .dstSubresource = {aspect, 0, range.base_layer, range.layer_count},
        .extent = {std::min(src->info.width, dst->info.width),
                   std::min(src->info.height, dst->info.height), 1},
    };
    const u32 zone = OpenTransferZone(dst->info.guest_size, kImageCopy);
    scheduler.CommandBuffer().copyImage(src->backing->image.image, Layout::eTransferSrcOptimal,
                                        dst->backing->image.image, Layout::eTransferDstOptimal, 1,
                                        &region, Dispatcher());
    CloseZone(zone);
    FinishImageGpuUpdate(dst, VideoCore::GpuModified, true);
}

// Brings the source's current backing into a single-sample destination, by a resolve if it is
// multisampled and by a plain copy if it is not. The ranges supply only the base layers; the layer
// counts come from the images.
void Runtime::ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                           const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    // A resolve needs a single-sample target. The switch comes before the transitions so that they
    // apply to the backing that is written, and its old contents are not carried over.
    SetBackingSamples(dst, 1, false);
    scheduler.EndRendering();
    // A resolve command requires a multisampled source, so a single-sample one takes the copy
    // path. The barrier stage follows the same choice, as it must cover the command that is
    // recorded.
    const bool single = src->backing->num_samples == 1;
    const vk::PipelineStageFlags2 stages = single ? Stage::eCopy : Stage::eResolve;
    const bool src_queued =
        Transit(src, Layout::eTransferSrcOptimal, stages, Access::eTransferRead, std::nullopt);
    const bool dst_queued =
        Transit(dst, Layout::eTransferDstOptimal, stages, Access::eTransferWrite, std::nullopt);
    if (src_queued || dst_queued) {
        FlushBarriers();
    }
    // With a depth of 1, a volume on either side limits the other image to one layer; two layered
    // images use the smaller of their counts.
    const auto [sl, dl] = SanitizeCopyLayers(src->info, dst->info, 1);
    const auto color = vk::ImageAspectFlagBits::eColor;
    const vk::ImageSubresourceLayers src_layers{color, 0, src_range.base_layer, sl};
    const vk::ImageSubresourceLayers dst_layers{color, 0, dst_range.base_layer, dl};
    const vk::Extent3D extent{std::min(src->info.width, dst->info.width),
                              std::min(src->info.height, dst->info.height), 1};
    const u32 zone = OpenTransferZone(src->info.guest_size, kImageCopy);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    if (single) {
        const vk::ImageCopy region{
            .srcSubresource = src_layers, .dstSubresource = dst_layers, .extent = extent};
        cmdbuf.copyImage(src->backing->image.image, Layout::eTransferSrcOptimal,
                         dst->backing->image.image, Layout::eTransferDstOptimal, 1, &region,
                         Dispatcher());
    } else {
        const vk::ImageResolve region{
            .srcSubresource = src_layers, .dstSubresource = dst_layers, .extent = extent};
        cmdbuf.resolveImage(src->backing->image.image, Layout::eTransferSrcOptimal,
                            dst->backing->image.image, Layout::eTransferDstOptimal, 1, &region,
                            Dispatcher());
    }
    CloseZone(zone);
    FinishImageGpuUpdate(dst, VideoCore::GpuModified, true);
}

// Works on colour images only, since it records a colour clear and reads the colour member of the
// value.
void Runtime::ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    scheduler.EndRendering();
    // Passes the range, where the copies pass none, so that only the cleared levels and layers are
    // moved to the transfer layout.
    if (Transit(image, Layout::eTransferDstOptimal, Stage::eClear, Access::eTransferWrite,
                range)) {
        FlushBarriers();
    }
    const u32 zone = OpenTransferZone(image->info.guest_size, kFill);
    const vk::ImageSubresourceRange subresources{vk::ImageAspectFlagBits::eColor,
                                                 range.base_level, range.level_count,
                                                 range.base_layer, range.layer_count};
    scheduler.CommandBuffer().clearColorImage(image->backing->image.image,
                                              Layout::eTransferDstOptimal, &value.color, 1,
                                              &subresources, Dispatcher());
    CloseZone(zone);
    // Marks the image GPU-written, since its contents now come from a command and not from guest
    // memory.
    FinishImageGpuUpdate(image, VideoCore::GpuModified, true);
}

} // namespace Vulkan
