// Fixed-function passes the guest issues as draws with a special register
// state: the fast-clear eliminate (writes a compressed target's pending clear
// colour), the resolve of target 0 into target 1, and the depth/stencil copy
// from the read surfaces to the write surfaces. Each records one transfer.
#include <fmt/format.h>

#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image_view.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {

// Without a liverpool attached the extent stays value-initialised, so the target descriptions are
// then built from the registers alone.
AmdGpu::CbDbExtent Rasterizer::ColorExtent(u32 index) const {
    return liverpool != nullptr ? liverpool->cb_extents[index] : AmdGpu::CbDbExtent{};
}

AmdGpu::CbDbExtent Rasterizer::DepthExtent() const {
    return liverpool != nullptr ? liverpool->db_extent : AmdGpu::CbDbExtent{};
}

// The Base register counts in units of 256 bytes, hence the shift by 8: a Base of 0x12345 gives
// 0x1234500. With Info bit 7 set, the low byte of View is added, so a View of 3 then gives
// 0x1234503. The passes below put the result in their marker labels.
u64 Rasterizer::ColorTargetAddress(u32 index) const {
    const AmdGpu::ColorBuffer buffer = ColorBufferAt(*regs, index);
    u64 address = u64{buffer.words[AmdGpu::ColorBuffer::Base]} << 8;
    if (((buffer.words[AmdGpu::ColorBuffer::Info] >> 7) & 1) != 0) {
        address += buffer.words[AmdGpu::ColorBuffer::View] & 0xFF;
    }
    return address;
}

// Works from target 0 and the pending-clear mask kept under its Cmask address. Each early return
// leaves the mask untouched, so a clear that could not be carried out here stays pending.
void Rasterizer::EliminateFastClear() {
    VideoCore::TextureCache* textures = caches->Textures();
    const AmdGpu::ColorBuffer buffer = ColorBufferAt(*regs, 0);
    const u32 info = buffer.words[AmdGpu::ColorBuffer::Info];
    if (textures == nullptr || buffer.words[AmdGpu::ColorBuffer::Base] == 0 ||
        ((info >> 2) & 0x1F) == 0 || ((info >> 13) & 1) == 0) {
        return;
    }
    auto desc = ColorTargetDesc(*regs, 0, ColorExtent(0));
    if (!desc) {
        return;
    }
    // The image has to be found before any mask bit is dropped. Clearing the bits first would lose
    // the pending colour when the lookup fails.
    const Common::SlotId id = textures->FindImage(*desc, false);
    if (!id) {
        return;
    }
    VideoCore::ImageView* view = textures->FindRenderTarget(id, *desc);
    const u64 cmask = u64{buffer.words[AmdGpu::ColorBuffer::Cmask]} << 8;
    const u32 view_word = buffer.words[AmdGpu::ColorBuffer::View];
    const u32 first = SliceStart(view_word);
    const u32* pending = caches->PendingClears(cmask);
    // The view's first slice alone decides whether there is work. If its bit is clear, nothing is
    // recorded, whatever the other bits hold.
    if (pending == nullptr || ((*pending >> (first % 32)) & 1) == 0) {
        return;
    }
    // SliceMax is inclusive: a view from slice 2 to 4 turns a mask of 0b11100 into 0. The mask is
    // fetched again for each slice and may be null.
    for (u32 slice = first; slice <= SliceMax(view_word); ++slice) {
        if (u32* mask = caches->PendingClears(cmask); mask != nullptr) {
            const u32 before = *mask;
            *mask &= ~(1u << (slice % 32));
            // The metadata counter moves only when a bit really went from 1 to 0; a slice that was
            // already clear is no change.
            if (*mask != before) {
                VideoCore::Skipcache::Framework::Instance().metadata_change_counter.fetch_add(
                    1, std::memory_order_relaxed);
            }
        }
    }
    VideoCore::Image& image = textures->GetImage(id);
    textures->TouchImage(image);
    const vk::ClearColorValue color = LiverpoolToVK::ColorBufferClearValue(buffer);
    const std::string label =
        fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", ColorTargetAddress(0), cmask);
    if (settings.host_markers) {
        BeginLabel(label);
    }
    // The range comes from the render target view when there is one and otherwise from the
    // description, so a null view does not stop the clear.
    const VideoCore::SubresourceRange range =
        view != nullptr ? view->info.range : desc->view_info.range;
    runtime.ClearImage(&image, range, vk::ClearValue{color});
    if (settings.host_markers) {
        EndLabel();
    }
}

// Both targets must be described and found before anything is recorded; a failure at any step
// returns without a label or a transfer.
void Rasterizer::Resolve() {
    VideoCore::TextureCache* textures = caches->Textures();
    auto source = ColorTargetDesc(*regs, 0, ColorExtent(0));
    auto destination = ColorTargetDesc(*regs, 1, ColorExtent(1));
    if (textures == nullptr || !source || !destination) {
        return;
    }
    const Common::SlotId src = textures->FindImage(*source, true);
    if (!src) {
        return;
    }
    textures->TouchImage(textures->GetImage(src));
    // Slot ids, not image references, are carried past this second lookup. GetImage runs again for
    // the transfer, so no reference taken before the lookup is used after it.
    const Common::SlotId dst = textures->FindImage(*destination, true);
    if (!dst) {
        return;
    }
    textures->TouchImage(textures->GetImage(dst));
    const std::string label = fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", ColorTargetAddress(0),
                                          ColorTargetAddress(1));
    if (settings.host_markers) {
        BeginLabel(label);
    }
    runtime.ResolveImage(&textures->GetImage(src), &textures->GetImage(dst),
                         source->view_info.range, destination->view_info.range);
    // Only the destination is noted as written, since the resolve just reads the source.
    textures->NoteGpuWrite(dst);
    if (settings.host_markers) {
        EndLabel();
    }
}

// Both bool parameters are ignored; the surfaces and slices come from the registers. The last
// argument of DepthTargetDesc picks the read surfaces (false) or the write surfaces (true).
void Rasterizer::DepthStencilCopy(bool, bool) {
    using namespace RasterizerRegs;
    VideoCore::TextureCache* textures = caches->Textures();
    auto source = DepthTargetDesc(*regs, DepthExtent(), false);
    auto destination = DepthTargetDesc(*regs, DepthExtent(), true);
    if (textures == nullptr || !source || !destination) {
        return;
    }
    const u32 view = (*regs)[DbDepthView];
    // This check also guards the layer count below: a start of 5 with a maximum of 2 would narrow
    // to 65534 layers.
    if (SliceStart(view) > SliceMax(view)) {
        return; // no slices
    }
    const Common::SlotId src = textures->FindImage(*source, false);
    if (!src) {
        return;
    }
    textures->TouchImage(textures->GetImage(src));
    const Common::SlotId dst = textures->FindImage(*destination, false);
    if (!dst) {
        return;
    }
    textures->TouchImage(textures->GetImage(dst));
    textures->AssociateStencil(dst, destination->info);
    // One range serves both images, so the same layers of level 0 are read and written. Slices 2
    // to 5 give base layer 2 and 4 layers.
    const VideoCore::SubresourceRange range{
        .base_level = 0,
        .base_layer = static_cast<u16>(SliceStart(view)),
        .level_count = 1,
        .layer_count = static_cast<u16>(SliceMax(view) - SliceStart(view) + 1),
    };
    const AmdGpu::Regs& r = *regs;
    const std::string label = fmt::format(
        "DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}", u64{r[DbZReadBase]} << 8,
        u64{r[DbStencilReadBase]} << 8, u64{r[DbZWriteBase]} << 8, u64{r[DbStencilWriteBase]} << 8);
    if (settings.host_markers) {
        BeginLabel(label);
    }
    runtime.CopyDepthStencil(&textures->GetImage(src), &textures->GetImage(dst), range);
    textures->NoteGpuWrite(dst);
    if (settings.host_markers) {
        EndLabel();
    }
}

} // namespace Vulkan
