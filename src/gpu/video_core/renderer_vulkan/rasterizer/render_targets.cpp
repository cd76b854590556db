// The colour and depth targets of a draw: found from the registers, brought
// into their attachment layouts, with pending fast clears applied as clear
// load operations, and the rendering state the scheduler begins.
#include <algorithm>
#include <bit>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image_view.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

using namespace RasterizerRegs;

// The kBound bits are tested in an image's bind_flags, the kTarget bits are set in its
// target_flags. The value 0x8 means storage in the first word and depth target in the second, so
// the two sets must not be mixed.
constexpr u32 kBoundSampled = 0x1;
constexpr u32 kBoundStorage = 0x8;
constexpr u32 kTargetColor = 0x4;
constexpr u32 kTargetDepth = 0x8;

bool TestBit(u32 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

/// Takes bit `slice` mod 32 of the pending mask at the address; whether it was set.
bool ConsumePendingClear(GpuCaches& caches, u64 meta_address, u32 slice) {
    // A null mask means that no metadata surface is known at this address, so nothing can be
    // pending.
    u32* mask = caches.PendingClears(meta_address);
    if (mask == nullptr) {
        return false;
    }
    // The mask has 32 bits, so slices 32 apart share one: slice 33 uses bit 1, as slice 1 does.
    const u32 bit = 1u << (slice % 32);
    const bool pending = (*mask & bit) != 0;
    // Taking the bit makes the clear happen once: the next draw to the slice loads what this one
    // left. The fill that sets the mask in FillBuffer bumps the same counter, so both ends of a
    // fast clear count as metadata changes.
    if (pending) {
        *mask &= ~bit;
        VideoCore::Skipcache::Framework::Instance().metadata_change_counter.fetch_add(
            1, std::memory_order_relaxed);
    }
    return pending;
}

} // namespace

// Each test counts only together with the buffer it works on. Depth writes (bit 2) or a clear
// request do not bind the target by themselves.
bool Rasterizer::DepthTargetUsed() const {
    const u32 control = (*regs)[DbDepthControl];
    const AmdGpu::DepthBuffer buffer = DepthBufferOf(*regs);
    return (TestBit(control, 1) && buffer.HasDepth()) || (TestBit(control, 0) && buffer.HasStencil());
}

// Finds the draw's targets, either by replaying the memo or through PrepareRenderStateFull. The
// result is false on the paths that bypass the memo; otherwise it tells whether rt_memo is valid
// at the end. BeginRendering works on the targets left here, so this has to run first.
bool Rasterizer::PrepareRenderState(const GraphicsPipelineView& pipeline) {
    using VideoCore::Skipcache::CacheId;
    // Only reported: the draw goes on without the correction.
    if (TestBit((*regs)[CbColorControl], 3)) {
        LOG_WARNING(Render_Vulkan, "Color buffers require gamma correction");
    }
    if (!MemosOn()) {
        PrepareRenderStateFull(pipeline);
        return false;
    }
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    const u64 lane_stamp = RtLaneStamp();
    const u64 all_stamp = AllWritesStamp();
    // The moves are counted against the stamps of the previous call, for statistics. Of the two
    // stamps only the lane stamp also takes part in the memo's probe.
    draw_counters.memos.rt_stamp_moves += lane_stamp != draw_counters.memos.rt_last_lane ? 1 : 0;
    draw_counters.memos.rt_all_moves += all_stamp != draw_counters.memos.rt_last_all ? 1 : 0;
    draw_counters.memos.rt_last_lane = lane_stamp;
    draw_counters.memos.rt_last_all = all_stamp;
    if (!framework.ShouldProbe(CacheId::RenderTargets)) {
        PrepareRenderStateFull(pipeline);
        return false;
    }
    ++framework.Cache(CacheId::RenderTargets).counters.eligible;
    // Both generations are loaded once, before any lookup, and the same values go to the probe and
    // to the populate step. A new record is thus stored under the state its lookups started from,
    // not one they may have moved on to.
    const u64 image_gen = framework.global_texture_generation.load(std::memory_order_relaxed);
    const u64 pipeline_gen = framework.pipeline_epoch.load(std::memory_order_relaxed);
    bool verify = false;
    if (RtMemoProbe(pipeline, lane_stamp, image_gen, pipeline_gen)) {
        switch (CountMemoHit(CacheId::RenderTargets)) {
        case MemoHitUse::Skip:
            RtMemoReplay();
            return true;
        // A hit that is still being learned runs the full path and leaves the record as it is.
        case MemoHitUse::Learn:
            PrepareRenderStateFull(pipeline);
            return rt_memo.valid != 0;
        case MemoHitUse::Verify:
            // The full path runs although the memo hit, and the flag lets the step after it tell
            // this case from a miss.
            verify = true;
            break;
        }
    }
    PrepareRenderStateFull(pipeline);
    RtMemoVerifyPopulate(verify, pipeline, lane_stamp, image_gen, pipeline_gen);
    return rt_memo.valid != 0;
}

// Finds the images behind the bound targets without building views or transitions;
// BeginRenderingFull does that later. The descriptions are kept next to the image indices because
// a colour image replaced in between has to be looked up again.
void Rasterizer::PrepareRenderStateFull(const GraphicsPipelineView& pipeline) {
    const AmdGpu::Regs& r = *regs;
    VideoCore::TextureCache* textures = caches->Textures();
    // Reset before the early return, so that targets of the previous draw never survive into this
    // one, even without a texture cache.
    color_targets.fill({});
    color_descs.fill({});
    depth_target = {};
    if (textures == nullptr) {
        return;
    }
    const u32 mode = (r[CbColorControl] >> 4) & 7;
    const u32 mask = pipeline.color_target_mask;
    // One past the highest target in the mask, so gaps are visited and skipped: mask 0b101 has 29
    // leading zeros and gives 3, with slot 1 unused. Slot numbers stay equal to the shader's
    // output numbers.
    const u32 count = mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(mask));
    for (u32 i = 0; i < count; ++i) {
        const AmdGpu::ColorBuffer buffer = ColorBufferAt(r, i);
        // A slot is used only if the colour mode is nonzero, its four write-mask bits are not all
        // clear, it has a base address, bits 2 to 6 of its info word are nonzero, and the pipeline
        // writes it. With CbTargetMask 0x0F00 only slot 2 passes the mask test.
        const bool used = mode != 0 && ((r[CbTargetMask] >> (4 * i)) & 0xF) != 0 &&
                          buffer.words[AmdGpu::ColorBuffer::Base] != 0 &&
                          ((buffer.words[AmdGpu::ColorBuffer::Info] >> 2) & 0x1F) != 0 &&
                          TestBit(mask, i);
        if (!used) {
            continue;
        }
        auto desc = ColorTargetDesc(r, i, ColorExtent(i));
        if (!desc) {
            continue;
        }
        const Common::SlotId id = textures->FindImage(*desc, false);
        if (!id) {
            continue;
        }
        // The list holds the images this draw uses; the second lookup in BeginRenderingFull adds
        // its replacement here too.
        bound_images.push_back(static_cast<s32>(id.index));
        color_targets[i].image = static_cast<s32>(id.index);
        color_descs[i] = *desc;
        VideoCore::Image& image = textures->GetImage(id);
        textures->TouchImage(image);
        image.target_flags |= kTargetColor;
    }
    if (DepthTargetUsed()) {
        if (auto desc = DepthTargetDesc(r, DepthExtent(), false)) {
            if (const Common::SlotId id = textures->FindImage(*desc, false); id) {
                bound_images.push_back(static_cast<s32>(id.index));
                depth_target.image = static_cast<s32>(id.index);
                depth_desc = *desc;
                VideoCore::Image& image = textures->GetImage(id);
                textures->TouchImage(image);
                image.target_flags |= kTargetDepth;
            }
        }
    }
}

// Returns the rendering state for the targets PrepareRenderState found. On the full path the
// reference is to the member render_state, which the next call overwrites, so a caller must not
// keep it across draws.
const RenderState& Rasterizer::BeginRendering(const GraphicsPipelineView& pipeline) {
    using VideoCore::Skipcache::CacheId;
    // Starts false so that the path which bypasses the memo reports no hit.
    br_memo_hit = false;
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    // With linear readback on, the memo is not used at all, and every draw takes the full path.
    if (!MemosOn() || settings.readback_linear ||
        !framework.ShouldProbe(CacheId::BeginRendering)) {
        BeginRenderingFull(pipeline);
        return render_state;
    }
    // Made before BeginRenderingFull, whose own lookups and clears may move the counters; the
    // probe and the later populate or verify step share this one token.
    const VideoCore::Skipcache::DrawToken token = MakeToken(RtLaneStamp());
    ++framework.Cache(CacheId::BeginRendering).counters.eligible;
    const bool hit = BrProbe(token, pipeline);
    bool verify = false;
    if (hit) {
        switch (CountMemoHit(CacheId::BeginRendering)) {
        case MemoHitUse::Skip:
            return BrApplyHit(pipeline);
        case MemoHitUse::Verify:
            verify = true;
            break;
        // Runs the full path, and since this was a hit, the record is neither compared nor
        // replaced below.
        case MemoHitUse::Learn:
            break;
        }
    }
    BeginRenderingFull(pipeline);
    if (verify) {
        BrVerify(render_state, token);
    } else if (!hit) {
        BrPopulate(render_state, token, pipeline);
    }
    // Despite the name this is also true after a miss whose result was stored: it says that the
    // memo is valid, not that work was saved.
    br_memo_hit = br_memo.valid != 0;
    return render_state;
}

// Builds render_state in a fixed order: depth view, colour targets by slot, then the depth
// target's clear and transition. The render area shrinks to the smallest attachment on the way. It
// has side effects beyond the state: pending clears are consumed and barriers queued, so running
// it twice for a draw would lose the clears.
void Rasterizer::BeginRenderingFull(const GraphicsPipelineView& pipeline) {
    const AmdGpu::Regs& r = *regs;
    VideoCore::TextureCache* textures = caches->Textures();
    attachment_feedback_loop = false;
    render_state = RenderState{};
    // Capped at 0xFFFF because the state stores the sizes in 16 bits.
    u32 width = std::min<u32>(instance.GetMaxFramebufferWidth(), 0xFFFF);
    u32 height = std::min<u32>(instance.GetMaxFramebufferHeight(), 0xFFFF);
    // Stands for "no attachment seen yet"; the last line turns it into one layer.
    u32 layers = 0xFFFF;
    const u32 mask = pipeline.color_target_mask;
    const u32 count = mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(mask));
    render_state.num_color_attachments = static_cast<u16>(count);
    // The depth target is looked up first: it takes in the bytes written
    // before this draw. A colour target over the same bytes stamps this
    // draw's write, which the depth target must not take in before the
    // draw ran (read only, it keeps what it had; the colour's bytes are the
    // newest after it). A target only tested against (no depth write, no
    // stencil test, no clear) is no writer of its bytes.
    VideoCore::ImageView* depth_view = nullptr;
    bool depth_writes = false;
    if (depth_target.image >= 0 && textures != nullptr) {
        const u32 db_control = r[DbDepthControl];
        const AmdGpu::DepthBuffer db = DepthBufferOf(r);
        // Three things make the draw a writer: depth test with depth writes, the stencil test, or
        // a clear request in the two low bits of DbRenderControl. A pending HTILE clear is not
        // known yet and is reported separately below.
        depth_writes = (TestBit(db_control, 1) && TestBit(db_control, 2) && db.HasDepth()) ||
                       (TestBit(db_control, 0) && db.HasStencil()) ||
                       (r[DbRenderControl] & 0x3) != 0;
        depth_view = textures->FindDepthTarget(Common::SlotId{static_cast<u32>(depth_target.image)},
                                               depth_desc, depth_writes);
    }
    for (u32 i = 0; i < count && textures != nullptr; ++i) {
        if (color_targets[i].image < 0) {
            continue;
        }
        Common::SlotId id{static_cast<u32>(color_targets[i].image)};
        VideoCore::Image* image = &textures->GetImage(id);
        textures->TouchImage(*image);
        // The new index goes back into color_targets, so that later users do not reach the
        // replaced image.
        if ((image->bind_flags & 0x4) != 0) {
            // Replaced while bound: look the target up again.
            id = textures->FindImage(color_descs[i], false);
            bound_images.push_back(static_cast<s32>(id.index));
            color_targets[i].image = static_cast<s32>(id.index);
            image = &textures->GetImage(id);
            textures->TouchImage(*image);
        }
        // Done before the view is looked up and the image transitioned, so that the attachment is
        // made from the refreshed image.
        textures->UpdateImage(id, VideoCore::RefreshSite::RenderTarget);
        const u32 samples = pipeline.color_samples[i];
        // A pipeline sample count of 0 leaves the image's backing as it is.
        if (image->info.sample_count != samples && samples != 0) {
            runtime.SetBackingSamples(image, samples, true);
        }
        VideoCore::ImageView* view = textures->FindRenderTarget(id, color_descs[i]);
        // The slot stays empty but is still counted in num_color_attachments, so later slots keep
        // their numbers.
        if (view == nullptr) {
            continue;
        }
        const VideoCore::SubresourceRange range = view->info.range;
        const AmdGpu::ColorBuffer buffer = ColorBufferAt(r, i);
        // Taken only once a view exists; taken earlier, the clear would be lost when the slot is
        // skipped. The register counts in units of 256 bytes, so 0x12345 names address 0x1234500,
        // and widening first keeps the top bits from being shifted out.
        const bool clear = ConsumePendingClear(
            *caches, u64{buffer.words[AmdGpu::ColorBuffer::Cmask]} << 8, range.base_layer);
        bool added = false;
        // The draw samples the image it renders to. Such an image needs a layout valid for both
        // uses: the feedback-loop layout where the device supports it, else the general one.
        if ((image->bind_flags & kBoundSampled) != 0) {
            ASSERT_MSG((image->bind_flags & kBoundStorage) == 0,
                       "Having image both as storage and render target is unsupported");
            const bool has_layout = instance.IsAttachmentFeedbackLoopLayoutSupported();
            vk::AccessFlags2 access = vk::AccessFlagBits2::eColorAttachmentRead |
                                      vk::AccessFlagBits2::eColorAttachmentWrite |
                                      vk::AccessFlagBits2::eShaderRead;
            if (!has_layout) {
                access |= vk::AccessFlagBits2::eShaderWrite;
            }
            // No range is given here, unlike in the plain case below, as the shader's reads are
            // not limited to the attachment's subresources.
            added = runtime.Transit(image,
                                    has_layout ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                                               : vk::ImageLayout::eGeneral,
                                    vk::PipelineStageFlagBits2::eColorAttachmentOutput |
                                        vk::PipelineStageFlagBits2::eAllGraphics,
                                    access, std::nullopt);
            attachment_feedback_loop = true;
        } else {
            added = runtime.Transit(image, vk::ImageLayout::eColorAttachmentOptimal,
                                    vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                    vk::AccessFlagBits2::eColorAttachmentRead |
                                        vk::AccessFlagBits2::eColorAttachmentWrite,
                                    range);
        }
        barriers_pending |= added;
        // Sizes are those of the view's mip level: a 1920x1080 image at level 2 gives 480x270. The
        // lower bound of 1 keeps small levels from shifting to 0.
        width = std::min(width, std::max(image->info.width >> range.base_level, 1u));
        height = std::min(height, std::max(image->info.height >> range.base_level, 1u));
        layers = std::min<u32>(layers, range.layer_count);
        RenderingAttachment& attachment = render_state.color_attachments[i];
        attachment.image_view = view->image_view;
        attachment.image_layout = static_cast<u32>(image->backing->state.layout);
        attachment.clear = clear ? 1 : 0;
        if (clear) {
            const vk::ClearColorValue value = LiverpoolToVK::ColorBufferClearValue(buffer);
            attachment.clear_value.color = value;
        }
        image->target_flags |= kTargetColor;
    }
    // Uses the view found before the colour loop. Looking it up again here would take in the
    // colour writes already stamped for this draw.
    if (depth_target.image >= 0 && textures != nullptr) {
        const Common::SlotId id{static_cast<u32>(depth_target.image)};
        VideoCore::ImageView* view = depth_view;
        VideoCore::Image& image = textures->GetImage(id);
        textures->TouchImage(image);
        if (view != nullptr) {
            const u32 control = r[DbDepthControl];
            const u32 render_control = r[DbRenderControl];
            const VideoCore::SubresourceRange range = view->info.range;
            // The register's clear counts only with depth test and depth writes both on. A pending
            // HTILE clear applies without them.
            bool clear_depth =
                TestBit(render_control, 0) && TestBit(control, 1) && TestBit(control, 2);
            const bool htile_pending =
                ConsumePendingClear(*caches, u64{r[DbHtileDataBase]} << 8, range.base_layer);
            clear_depth = clear_depth || htile_pending;
            // FindDepthTarget was told that the draw does not write, but the clear on load does
            // change the image, so the write is noted here.
            if (!depth_writes && htile_pending) {
                textures->NoteGpuWrite(id); // the load clears it
            }
            const bool clear_stencil = TestBit(render_control, 1);
            // A depth image flagged as replaced is not looked up again as a colour image is: its
            // view was already taken, so the flag must not be set by now.
            ASSERT(range.level_count == 1 && (image.bind_flags & 0x4) == 0);
            const bool has_stencil = image.info.has_stencil;
            const vk::ImageLayout attachment_layout =
                has_stencil ? vk::ImageLayout::eDepthStencilAttachmentOptimal
                            : vk::ImageLayout::eDepthAttachmentOptimal;
            // With a stencil buffer and the stencil test on, only the depth part may be read-only,
            // because the test can still write stencil.
            const vk::ImageLayout read_only =
                !has_stencil ? vk::ImageLayout::eDepthReadOnlyOptimal
                : TestBit(control, 0) ? vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal
                                  : vk::ImageLayout::eDepthStencilReadOnlyOptimal;
            vk::ImageLayout layout = attachment_layout;
            // Without depth writes a read-only layout is enough. An image already in the
            // attachment layout as a whole stays there, which saves a transition, unless the draw
            // also samples it; the empty subresource list is what shows that one layout holds for
            // the whole image.
            if (!TestBit(control, 2)) {
                const bool sampled = (image.bind_flags & kBoundSampled) != 0;
                const bool already = image.backing != nullptr &&
                                     image.backing->subresource_states.empty() &&
                                     image.backing->state.layout == attachment_layout;
                layout = (!sampled && already) ? attachment_layout : read_only;
            }
            // Depth and stencil are accessed in the early or the late tests depending on the
            // shader, so the barrier covers both stages.
            barriers_pending |= runtime.Transit(
                &image, layout,
                vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                    vk::PipelineStageFlagBits2::eLateFragmentTests,
                vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                    vk::AccessFlagBits2::eDepthStencilAttachmentWrite,
                range);
            width = std::min(width, image.info.width);
            height = std::min(height, image.info.height);
            layers = std::min<u32>(layers, range.layer_count);
            render_state.depth_attachment.image_view = view->image_view;
            render_state.depth_attachment.image_layout = static_cast<u32>(layout);
            const AmdGpu::DepthBuffer buffer = DepthBufferOf(r);
            // Depth and stencil share one attachment record and view, and differ in their flags,
            // load operations and clear values. A nonzero load operation is also what holds back
            // the interval flush, since a pass begun anew would lose the clear.
            if (buffer.HasDepth()) {
                render_state.has_depth_attachment = 1;
                render_state.depth_load_op = clear_depth ? 1 : 0;
                // The register holds float bits, so they are reinterpreted, not converted. Without
                // a clear a constant 0 is stored, and leftover register values do not make
                // otherwise equal states differ.
                render_state.depth_attachment.clear_value.depthStencil.depth =
                    clear_depth ? std::bit_cast<float>(r[DbDepthClear]) : 0.0f;
            }
            if (buffer.HasStencil()) {
                render_state.has_stencil_attachment = 1;
                render_state.stencil_load_op = clear_stencil ? 1 : 0;
                render_state.depth_attachment.clear_value.depthStencil.stencil =
                    clear_stencil ? r[DbStencilClear] : 0;
            }
            image.target_flags |= kTargetDepth;
        }
    }
    render_state.width = static_cast<u16>(width);
    render_state.height = static_cast<u16>(height);
    // The smallest layer count wins: six colour layers with a one-layer depth target give 1. With
    // no attachment at all the area is the framebuffer limit and one layer.
    render_state.num_layers = static_cast<u16>(layers == 0xFFFF ? 1 : layers);
}

} // namespace Vulkan
