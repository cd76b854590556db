// Image and sampler binding: the T#s of a stage's image resources become
// texture-cache images and views in the layout their use needs (one
// descriptor each, or one per level for per-level storage arrays), its S#s
// samplers. Unusable T#s bind Vulkan null descriptors and leave the bind
// incomplete (`bind_miss`), so no plan is kept from it.
#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/binding_checks.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

/// Per-draw binding bits of an image (Image::bind_flags).
constexpr u32 kImageBound = 0x1;
// BindImageInfos answers this bit by looking the image up again from its description before it
// takes a view.
constexpr u32 kImageReplaced = 0x4;
// Set by BindTextures and read by BindImageInfos, which then leaves a colour image out of the
// read-only layout.
constexpr u32 kImageKeepGeneral = 0x8;
constexpr u32 kImageBoundStorage = 0x10;

/// Register pair of the border-colour table's address (in 256-byte units).
constexpr u32 kBorderColorBase = 0xA020;

// The full description starts from a value-initialised object, so nothing of the binding entry's
// earlier use survives. FillLeanDesc instead writes into the reused entry.
VideoCore::TextureCache::ImageDesc ImageDescOf(const Shader::ImageResource& resource,
                                               const AmdGpu::Image& tsharp) {
    VideoCore::TextureCache::ImageDesc desc{};
    desc.binding = resource.is_storage ? VideoCore::TextureCache::BindingType::Storage
                                       : VideoCore::TextureCache::BindingType::Texture;
    desc.tsharp = tsharp;
    desc.is_depth = resource.is_depth;
    desc.is_array = resource.is_array;
    return desc;
}

/// The lean description of a single-view texture: the fields the texture
/// cache reads; it derives the image and view from the T# (a memo hit fills
/// the memo fields, every other lookup clears them).
void FillLeanDesc(VideoCore::TextureCache::ImageDesc& desc, const Shader::ImageResource& resource,
                  const AmdGpu::Image& tsharp) {
    desc.binding = resource.is_storage ? VideoCore::TextureCache::BindingType::Storage
                                       : VideoCore::TextureCache::BindingType::Texture;
    desc.tsharp = tsharp;
    desc.is_depth = resource.is_depth;
    desc.is_array = resource.is_array;
    // Entries of image_bindings are reused by later calls. A ready flag left by an earlier
    // per-level view would pass off that use's view_info as this texture's.
    desc.info_ready = false;
    desc.view_ready = false;
}

} // namespace

// A negative image marks a target slot without an image, so the sign is tested before the cast to
// u32.
bool Rasterizer::IsColorTargetOfDraw(Common::SlotId id) const {
    for (const TargetSlot& target : color_targets) {
        if (target.image >= 0 && static_cast<u32>(target.image) == id.index) {
            return true;
        }
    }
    return false;
}

// Works in two passes. The first resolves every T# and gathers bind flags on the images, the
// second (BindImageInfos) picks layouts. They can't be merged: a storage use late in the list
// changes the layout an earlier sampled use of the same image needs.
void Rasterizer::BindTextures(const Shader::Info& info, Shader::Backend::Bindings& bindings) {
    image_binding_count = 0;
    image_desc_count = 0;
    const u32 first = image_info_count;
    VideoCore::TextureCache* textures = caches->Textures();
    // Hints are matched to descriptors by position, so descriptors that skip the lookup must still
    // use theirs up. The step is clamped to the hints left: with 2 left and a count of 5, the
    // cursor moves by 2.
    const auto skip_hints = [&](u32 count) {
        image_hint_cursor += std::min<ptrdiff_t>(count, image_hint_end - image_hint_cursor);
    };
    // Entries without an image id become null descriptors, which keeps the number of infos equal
    // to the number of descriptors each resource declares.
    const auto append_empty = [&](u32 count) {
        for (u32 k = 0; k < count; ++k) {
            if (image_binding_count == kMaxImageInfos) {
                BindAssertFailed("Image binding list is full");
            }
            image_bindings[image_binding_count++] = ImageBinding{};
        }
    };

    for (const Shader::ImageResource& resource : info.images) {
        const AmdGpu::Image tsharp = resource.GetSharp(info);
        const u32 count = ImageDescriptorCount(resource, tsharp);
        const bool single_view = resource.storage_mip_kind == Shader::StorageMipKind::None;
        // The address is 38 bits in 256-byte units: all of word 0 and the low 6 bits of word 1.
        // Word 0 = 0x00123400 with low bits 0x01 gives 0x100123400, shifted to the byte address
        // 0x10012340000.
        const u64 address = (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8;
        // Only per-level storage resources pay for the metadata lookup; for single views the first
        // test ends the expression.
        const bool is_meta =
            !single_view && textures != nullptr && textures->IsMeta(address).has_value();
        const bool usable = textures != nullptr &&
                            CheckTsharp(tsharp, !single_view, is_meta) == TsharpVerdict::Usable;
        if (!usable) {
            bind_miss = true;
            skip_hints(count);
            append_empty(count);
        } else {
            // A constant-level resource adds the same storage_mip_level on every pass of the loop
            // below, so more than one descriptor would repeat one level.
            if (resource.storage_mip_kind == Shader::StorageMipKind::Constant && count != 1) {
                BindAssertFailed("A single-level view over several levels");
            }
            for (u32 level = 0; level < count; ++level) {
                if (image_binding_count == kMaxImageInfos) {
                    BindAssertFailed("Image binding list is full");
                }
                ImageBinding& entry = image_bindings[image_binding_count++];
                entry.id = {};
                if (single_view && bind_image_lean) {
                    FillLeanDesc(entry.desc, resource, tsharp);
                    ++draw_counters.binding.lean_descriptions;
                } else {
                    entry.desc = ImageDescOf(resource, tsharp);
                    ++draw_counters.binding.full_descriptions;
                }
                if (!single_view) {
                    const auto view = VideoCore::ViewInfoFromTexture(
                        tsharp, resource.is_storage, resource.is_depth, resource.is_array);
                    if (view) {
                        entry.desc.view_info = *view;
                        // The level counts from the T#'s own base level. With base level 2, a
                        // dynamic array of 3 descriptors gets levels 2, 3 and 4, while a constant
                        // storage_mip_level of 3 gets level 5.
                        entry.desc.view_info.range.base_level += static_cast<u16>(
                            resource.storage_mip_kind == Shader::StorageMipKind::Dynamic
                                ? level
                                : resource.storage_mip_level);
                        entry.desc.view_info.range.level_count = 1;
                        entry.desc.view_ready = true;
                    }
                }
                // A per-level descriptor takes a hint too, although the lookup below is given null
                // for it; otherwise later textures would read their neighbour's hint.
                u16* hint = nullptr;
                if (image_hint_cursor != image_hint_end) {
                    hint = image_hint_cursor++;
                }
                const Common::SlotId id =
                    textures->FindImageMemoized(entry.desc, tsharp, single_view ? hint : nullptr);
                if (!id) {
                    // This entry is already counted and keeps its empty id, so only the levels
                    // after it are filled up. With a count of 4 failing at level 1, two empty
                    // entries follow and the total is still 4.
                    bind_miss = true;
                    skip_hints(count - level - 1);
                    append_empty(count - level - 1);
                    break;
                }
                entry.id = id;
                VideoCore::Image& image = textures->GetImage(id);
                textures->TouchImage(image);
                // Tested before this binding adds its own bits, so a single use never triggers it.
                // Either order of a sampled and a storage use does, and so do two levels of one
                // storage array on the same image; two sampled uses do not.
                if ((image.bind_flags & kImageBound) != 0 &&
                    (resource.is_storage || (image.bind_flags & kImageBoundStorage) != 0)) {
                    // Bound twice in one draw, once for writing: both in GENERAL.
                    image.bind_flags |= kImageKeepGeneral;
                }
                image.bind_flags |= kImageBound | (resource.is_storage ? kImageBoundStorage : 0);
            }
        }
        if (!use_bind_plan) {
            image_desc_counts[image_desc_count++] = count;
        }
    }

    // Must come before the writes below, which point at the image_infos entries this call fills.
    BindImageInfos(info.stage == Shader::HwStage::Compute);

    if (!use_bind_plan) {
        // Each resource takes as many binding numbers as it has descriptors. With counts 1, 3, 1
        // and unified at 5, the writes start at bindings 5, 6 and 9, and the samplers follow at
        // 10.
        u32 at = first;
        for (u32 r = 0; r < image_desc_count; ++r) {
            const u32 count = image_desc_counts[r];
            AppendWrite(bindings.unified, count,
                        info.images[r].is_storage ? vk::DescriptorType::eStorageImage
                                                  : vk::DescriptorType::eSampledImage,
                        nullptr, &image_infos[at]);
            bindings.unified += count;
            at += count;
        }
    }
    BindSamplers(info, bindings);
}

// Appends exactly one info per binding entry, in the same order, since BindTextures cuts
// image_infos into resources by count alone.
void Rasterizer::BindImageInfos(bool is_compute) {
    VideoCore::TextureCache* textures = caches->Textures();
    const vk::PipelineStageFlags2 stage = is_compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                     : vk::PipelineStageFlagBits2::eAllGraphics;
    const bool feedback_layout = instance.IsAttachmentFeedbackLoopLayoutSupported();
    for (u32 b = 0; b < image_binding_count; ++b) {
        if (image_info_count == kMaxImageInfos) {
            UNREACHABLE_MSG("Image info list is full");
        }
        ImageBinding& entry = image_bindings[b];
        vk::DescriptorImageInfo& out = image_infos[image_info_count++];
        // Start as a null descriptor; the early continues for entries without an image leave it
        // like this.
        out = vk::DescriptorImageInfo{{}, {}, vk::ImageLayout::eGeneral};
        if (!entry.id) {
            continue;
        }
        VideoCore::Image* image = &textures->GetImage(entry.id);
        textures->TouchImage(*image);
        // The new lookup must replace entry.id as well as the pointer, because the view, the
        // target test and bound_images below all go by the id.
        if ((image->bind_flags & kImageReplaced) != 0) {
            image->bind_flags &= ~0xFu;
            entry.id = textures->FindImage(entry.desc, false);
            if (!entry.id) {
                continue;
            }
            image = &textures->GetImage(entry.id);
            textures->TouchImage(*image);
        }
        bound_images.push_back(static_cast<s32>(entry.id.index));
        const vk::ImageView view = textures->FindTexture(entry.id, entry.desc);
        const bool storage = entry.desc.binding == VideoCore::TextureCache::BindingType::Storage;
        // color_targets describes a draw, so a dispatch must not match against it.
        const bool target = !is_compute && IsColorTargetOfDraw(entry.id);
        bool transited = false;
        // A colour image that is both read and written in this draw, as a render target or through
        // a storage binding, can't be in a read-only layout. Depth images go to the branches
        // below.
        if ((target || (image->bind_flags & kImageKeepGeneral) != 0) && !image->info.is_depth) {
            target_sampled = target_sampled || target;
            vk::ImageLayout layout = vk::ImageLayout::eGeneral;
            vk::PipelineStageFlags2 stages = stage;
            vk::AccessFlags2 access =
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
            if (target) {
                stages |= vk::PipelineStageFlagBits2::eColorAttachmentOutput;
                access |= vk::AccessFlagBits2::eColorAttachmentRead |
                          vk::AccessFlagBits2::eColorAttachmentWrite;
                // The feedback-loop layout takes the place of GENERAL for a sampled target.
                // Attachment reads and writes stay in the access mask and shader access is
                // narrowed to reads.
                if (feedback_layout) {
                    layout = vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT;
                    access &= ~vk::AccessFlags2{vk::AccessFlagBits2::eShaderWrite};
                }
            }
            transited = runtime.Transit(image, layout, stages, access, std::nullopt);
        } else if (storage) {
            transited = runtime.Transit(
                image, vk::ImageLayout::eGeneral, stage,
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite, std::nullopt);
        } else {
            const vk::ImageLayout layout = image->info.is_depth
                                               ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                               : vk::ImageLayout::eShaderReadOnlyOptimal;
            // A hit means the same backing still carries the state stamp recorded after an earlier
            // transition, so Transit would have nothing to do and the recorded layout holds. A
            // zero stamp means nothing was recorded.
            const bool memo_hit = entry.desc.bind_noop_stamp != 0 && image->backing != nullptr &&
                                  entry.desc.bind_noop_stamp == image->backing->state_stamp &&
                                  entry.desc.memo_backing ==
                                      VideoCore::TextureCache::BackingIdentity(*image);
            if (memo_hit) {
                out = vk::DescriptorImageInfo{
                    {}, view, static_cast<vk::ImageLayout>(entry.desc.bind_layout)};
                continue;
            }
            // The barrier names graphics and compute stages whatever the current one is, so the
            // recorded no-op holds for later draws and dispatches alike.
            transited = runtime.Transit(image, layout,
                                        vk::PipelineStageFlagBits2::eAllGraphics |
                                            vk::PipelineStageFlagBits2::eComputeShader,
                                        vk::AccessFlagBits2::eShaderRead, std::nullopt);
            // Index 0xFFFF marks a description without a memo entry. Recording comes after
            // Transit, so that the memo describes the state the image ends up in.
            if (entry.desc.memo_index != 0xFFFF) {
                textures->RecordBindNoop(entry.id, entry.desc, layout);
            }
        }
        barriers_pending = barriers_pending || transited;
        // The descriptor takes the layout the backing is really in after the transition, not the
        // one asked for above.
        const vk::ImageLayout current =
            image->backing != nullptr ? image->backing->state.layout : vk::ImageLayout::eGeneral;
        out = vk::DescriptorImageInfo{{}, view, current};
    }
}

// Sampler infos share image_infos with the images and start where those ended, so this runs after
// BindImageInfos.
void Rasterizer::BindSamplers(const Shader::Info& info, Shader::Backend::Bindings& bindings) {
    const u32 first = image_info_count;
    // Low 32 bits from the first register, 8 more from the second, still in 256-byte units: 0x1000
    // and 0x2 give 0x200001000.
    const u64 border_base =
        u64{(*regs)[kBorderColorBase]} | (u64{(*regs)[kBorderColorBase + 1] & 0xFF} << 32);
    for (const Shader::SamplerResource& resource : info.samplers) {
        if (image_info_count == kMaxImageInfos) {
            UNREACHABLE_MSG("Image info list is full");
        }
        const AmdGpu::Sampler sharp = CheckSsharp(resource.GetSharp(info), border_base);
        const vk::Sampler sampler = caches->GetSampler(sharp, border_base, resource.is_depth);
        image_infos[image_info_count++] =
            vk::DescriptorImageInfo{sampler, {}, vk::ImageLayout::eGeneral};
    }
    const u32 count = static_cast<u32>(info.samplers.size());
    // Vulkan allows no write of zero descriptors, and with a full list image_infos[first] would
    // lie past the end.
    if (!use_bind_plan && count != 0) {
        AppendWrite(bindings.unified, count, vk::DescriptorType::eSampler, nullptr,
                    &image_infos[first]);
    }
    bindings.unified += count;
}

} // namespace Vulkan
