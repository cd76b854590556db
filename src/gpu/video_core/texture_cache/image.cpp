/*
 * Owns Vulkan images allocated through VMA and tracks the layout, access and stages they were last
 * used with. An Image picks its format and usage from the guest description, creates one backing
 * image, and caches views per backing. Barrier requests compare the wanted state with the tracked
 * one, append the barriers needed and store the new state. Tracking is for the whole image until a
 * request names part of it, then per subresource until the states agree again. Stamps and a global
 * generation counter record that tracked state moved.
 */
#include "gpu/video_core/texture_cache/image.h"

#include <utility>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image_create_info.h"
#include "gpu/video_core/texture_cache/image_view.h"

namespace VideoCore {

// Incremented before use, so the first image gets uid 1.
std::atomic<u64> Image::global_image_uid{0};

namespace {

/// Tracked accesses that always get a barrier, even to the same state:
/// write-after-write must be ordered.
constexpr vk::AccessFlags2 kAlwaysBarrierAccess = vk::AccessFlagBits2::eShaderWrite |
                                                  vk::AccessFlagBits2::eTransferWrite |
                                                  vk::AccessFlagBits2::eMemoryWrite;

// The stages are not compared. A repeated read in the same layout with the same access needs no
// barrier, while a repeated eShaderWrite does, even when nothing else differs.
bool NeedsBarrier(const Image::State& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    return state.layout != layout || state.access != access ||
           static_cast<bool>(state.access & kAlwaysBarrierAccess);
}

// Unlike NeedsBarrier, this ignores whether the access is a write. It defines what divergent_count
// counts: entries whose layout or access is not that of the backing's state.
bool Differs(const Image::State& a, const Image::State& b) {
    return a.layout != b.layout || a.access != b.access;
}

/// Memos that skip binding work compare this generation: tracked image
/// state moved.
void RaiseImageStateGeneration() {
    Skipcache::Framework::Instance().image_state_generation.fetch_add(1,
                                                                      std::memory_order_relaxed);
}

} // namespace

UniqueImage::UniqueImage(vk::Device device_, VmaAllocator allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    if (allocation != VK_NULL_HANDLE) {
        vmaDestroyImage(allocator, static_cast<VkImage>(image), allocation);
    }
}

// The assignment starts with Destroy, which reads allocation, so that member must have a null
// default before this body runs.
UniqueImage::UniqueImage(UniqueImage&& other) noexcept {
    *this = std::move(other);
}

// Frees the image held so far, then takes over the other's handles. Nulling allocation in the
// source is what keeps its destructor from freeing the same image.
UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this != &other) {
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, VK_NULL_HANDLE);
        image = std::exchange(other.image, vk::Image{});
        create_info = other.create_info;
        allocation_size = std::exchange(other.allocation_size, 0);
    }
    return *this;
}

// Needs an empty object; the assertion guards against overwriting, and so leaking, an image
// already held.
void UniqueImage::Create(const vk::ImageCreateInfo& info) {
    ASSERT_MSG(!image, "The image already exists");
    create_info = info;
    VmaAllocationCreateInfo alloc{};
    alloc.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    alloc.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    const auto& raw_info = static_cast<const VkImageCreateInfo&>(info);
    VkImage raw = VK_NULL_HANDLE;
    VmaAllocationInfo alloc_info{};
    VkResult result = vmaCreateImage(allocator, &raw_info, &alloc, &raw, &allocation, &alloc_info);
    // With the within-budget flag VMA reports out of device memory rather than exceed the heap
    // budget. The second attempt drops the flag, so creation fails for good only if that attempt
    // fails too.
    if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        alloc.flags &= ~VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
        LOG_WARNING(Render_Vulkan, "Allocating image of size {} bytes over budget.",
                    alloc_info.size);
        result = vmaCreateImage(allocator, &raw_info, &alloc, &raw, &allocation, &alloc_info);
    }
    ASSERT_MSG(result == VK_SUCCESS, "Failed allocating image with error {}",
               Vulkan::ResultName(static_cast<vk::Result>(result)));
    image = raw;
    allocation_size = alloc_info.size;
}

// Clearing the handles makes a second call, or the destructor after it, do nothing. As Vulkan
// requires, the GPU must have finished with the image by then.
void UniqueImage::Destroy() {
    if (allocation != VK_NULL_HANDLE) {
        vmaDestroyImage(allocator, static_cast<VkImage>(image), allocation);
    }
    allocation = VK_NULL_HANDLE;
    image = vk::Image{};
}

// Makes no Vulkan image: it fills in the description, the aspects and the uid. The other
// constructor delegates here first.
Image::Image(const ImageInfo& info_)
    : info{info_}, aspect_mask{ImageUseFor(info_, ImageDeviceSupport{}).aspect} {
    uid = ++global_image_uid;
}

namespace {

/// The sample counts the device offers for the image; one sample when it
/// refuses the combination (logged when the format is the reason).
vk::SampleCountFlags QuerySupportedSamples(const Vulkan::Instance& instance,
                                           const vk::ImageCreateInfo& create) {
    // Flags, usage and format all affect the answer, so they must be final in the create info
    // before this query.
    const vk::PhysicalDeviceImageFormatInfo2 query{
        .format = create.format,
        .type = create.imageType,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = create.usage,
        .flags = create.flags,
    };
    vk::ImageFormatProperties2 properties{};
    const vk::Result result = instance.GetPhysicalDevice().getImageFormatProperties2(
        &query, &properties, Vulkan::Dispatcher());
    if (result == vk::Result::eSuccess) {
        return properties.imageFormatProperties.sampleCounts;
    }
    if (result == vk::Result::eErrorFormatNotSupported) {
        LOG_ERROR(Render_Vulkan,
                  "image format {} type {} is not supported (flags {:#x}, usage {:#x})",
                  Vulkan::FormatName(create.format), static_cast<u32>(create.imageType),
                  static_cast<u32>(create.flags), static_cast<u32>(create.usage));
    }
    // One sample is returned for any failure, so the caller still goes on to create the image.
    return vk::SampleCountFlagBits::e1;
}

} // namespace

Image::Image(const Vulkan::Instance& instance_, const ImageInfo& info_) : Image{info_} {
    instance = &instance_;
    // An image without a format stays without a backing, so view and barrier calls, which
    // dereference the backing, must not be made on it.
    if (info.format == vk::Format::eUndefined) {
        return;
    }
    const ImageUse use = ImageUseFor(info, ImageDeviceSupport::Of(instance_));
    usage = use.usage;
    format_features = use.format_features;
    const vk::Format format = ImageFormatIn(instance_.GetFormatTable(), info, use);
    if (format == vk::Format::eUndefined) {
        // The texture cache refuses such requests before it makes an image.
        LOG_ERROR(Render_Vulkan, "No format for an image of {} on this device; none made",
                  Vulkan::FormatName(info.format));
        return;
    }
    // The format really used on the device, which may differ from info.format.
    host_format = format;
    vk::ImageCreateInfo create{
        .flags = use.flags,
        .imageType = info.type,
        .format = format,
        .extent = {info.width, info.height, info.depth},
        .mipLevels = info.mip_count,
        .arrayLayers = info.layer_count,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = usage,
        .sharingMode = vk::SharingMode::eExclusive,
        .initialLayout = vk::ImageLayout::eUndefined,
    };
    supported_samples = QuerySupportedSamples(instance_, create);
    // Fitted to what the device offers, so it can differ from the guest's count, which is what the
    // backing records below.
    create.samples = Vulkan::LiverpoolToVK::NumSamples(info.sample_count, supported_samples);
    UniqueImage image{instance_.GetDevice(), instance_.GetAllocator()};
    image.Create(create);
    Vulkan::SetObjectName(instance_.GetDevice(), image.image,
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}", info.width,
                          info.height, info.depth,
                          AmdGpu::NameOf(static_cast<AmdGpu::TileMode>(info.tile_mode)),
                          Vulkan::FormatName(create.format), info.guest_address, info.guest_size,
                          info.layer_count, info.mip_count, info.sample_count);
    AddBacking(std::move(image), info.sample_count);
}

// The new backing becomes current only if there was none. With two backings and index 0 current,
// adding a third leaves index 0 current; with an empty list the index is 0, the new entry. The
// returned reference lasts until the list grows again.
Image::BackingImage& Image::AddBacking(UniqueImage image, u32 num_samples) {
    const std::size_t current =
        backing ? static_cast<std::size_t>(backing - backing_images.data()) : backing_images.size();
    BackingImage& added = backing_images.emplace_back();
    added.image = std::move(image);
    added.num_samples = num_samples;
    // Growing the list moves the backings: point at the current one again.
    backing = &backing_images[current];
    backing_samples = backing->num_samples;
    backing_stamp = backing->state_stamp;
    return backing_images.back();
}

// Searches the current backing only, so the same view description gets a separate view on each
// backing. A miss creates the view.
ImageView& Image::FindView(const ImageViewInfo& view_info) {
    ASSERT_MSG(view_slots != nullptr, "Image without a view slot vector");
    const BackingImage& b = *backing;
    for (u32 i = 0; i < b.views.size(); ++i) {
        if (b.views[i].info == view_info) {
            return (*view_slots)[b.view_ids[i]];
        }
    }
    return (*view_slots)[InsertView(view_info)];
}

vk::ImageView Image::FindViewHandle(const ImageViewInfo& view_info) {
    return FindView(view_info).image_view;
}

Common::SlotId Image::InsertView(const ImageViewInfo& view_info) {
    ASSERT_MSG(view_slots != nullptr && instance != nullptr && backing != nullptr,
               "A view needs a backing and a view slot vector");
    const Common::SlotId id = view_slots->Insert(*instance, view_info, *this);
    // views and view_ids are parallel lists: FindView uses an index found in one to read the
    // other, so both must grow together.
    backing->views.push_back({view_info, (*view_slots)[id].image_view});
    backing->view_ids.push_back(id);
    return id;
}

// A remembered no-op holds the stamp it was recorded at, so raising the stamp makes it stale. The
// copy in backing_stamp has to follow each change.
void Image::BumpStamp() {
    ++backing->state_stamp;
    backing_stamp = backing->state_stamp;
}

// Remembers that this exact request needed no barrier at the current stamp. It must run after any
// BumpStamp of the same call, or the record would be stale at once.
void Image::RecordNoopBarrier(vk::ImageLayout layout, vk::AccessFlags2 access,
                              vk::PipelineStageFlags2 stages,
                              std::optional<SubresourceRange> range) {
    BackingImage& b = *backing;
    b.noop_stamp = b.state_stamp;
    b.noop_layout = layout;
    b.noop_access = access;
    b.noop_stage = stages;
    b.noop_range = range ? range->Pack() : kWholeImageRangeKey;
}

void Image::GetBarriersSlow(Barriers& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                            vk::PipelineStageFlags2 stages, std::optional<SubresourceRange> range) {
    if (range && info.type == vk::ImageType::e3D) {
        // A 2D view of a volume (a target drawing into its slices) names
        // depth slices as layers; the volume has one layer.
        range->base_layer = 0;
        range->layer_count = 1;
    }
    BackingImage& b = *backing;
    const State wanted{stages, access, layout};
    // A range that spans all levels and layers counts as the whole image, which avoids splitting
    // the tracking for it.
    const bool partial =
        range && (range->base_level != 0 || range->base_layer != 0 ||
                  range->level_count < info.mip_count || range->layer_count < info.layer_count);
    // Source stages and access come from the tracked state, so the caller must pass the old state
    // before overwriting it. The aspects in aspect_mask move together, as there is no state per
    // aspect.
    const auto barrier = [&](const State& from, u32 level, u32 levels, u32 layer, u32 layers) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            .srcStageMask = from.stage,
            .srcAccessMask = from.access,
            .dstStageMask = stages,
            .dstAccessMask = access,
            .oldLayout = from.layout,
            .newLayout = layout,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = b.image.image,
            .subresourceRange = {aspect_mask, level, levels, layer, layers},
        });
    };

    bool appended = false;
    bool mode_changed = false;
    // Agreement covers layout and access but not stages, so the stages gathered while split are
    // merged into the single state. The next barrier then waits on them too.
    if (!b.subresource_states.empty() && b.divergent_count == 0) {
        // Every subresource agrees again: back to whole-image tracking.
        b.state.stage |= b.pending_stages;
        b.subresource_states.clear();
        b.pending_stages = {};
        BumpStamp();
        mode_changed = true;
    }
    if (b.subresource_states.empty()) {
        if (!NeedsBarrier(b.state, layout, access)) {
            RecordNoopBarrier(layout, access, stages, range);
            return;
        }
        if (!partial) {
            barrier(b.state, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
            appended = true;
        } else {
            // Each entry starts as a copy of the whole-image state, so none diverges yet; the loop
            // below then changes those in the range.
            b.subresource_states.assign(std::size_t{info.mip_count} * info.layer_count, b.state);
            b.divergent_count = 0;
            b.pending_stages = b.state.stage;
            mode_changed = true;
        }
    }
    if (!b.subresource_states.empty()) {
        const SubresourceRange whole{0, 0, info.mip_count, info.layer_count};
        const SubresourceRange r = partial ? *range : whole;
        bool per_subresource = false;
        for (u32 level = r.base_level; level < u32{r.base_level} + r.level_count; ++level) {
            for (u32 layer = r.base_layer; layer < u32{r.base_layer} + r.layer_count; ++layer) {
                // Layers are adjacent within a level: with 2 layers, level 2 layer 1 is entry 5.
                const std::size_t index = layer + std::size_t{level} * info.layer_count;
                ASSERT_MSG(index < b.subresource_states.size(),
                           "Subresource {} past the image's {} subresources", index,
                           b.subresource_states.size());
                State& entry = b.subresource_states[index];
                if (!NeedsBarrier(entry, layout, access)) {
                    continue;
                }
                barrier(entry, level, 1, layer, 1);
                per_subresource = true;
                // The count is adjusted against the old b.state: drop the entry if it diverged
                // before, add it if the wanted state diverges.
                if (Differs(entry, b.state)) {
                    --b.divergent_count;
                }
                if (Differs(wanted, b.state)) {
                    ++b.divergent_count;
                }
                entry = wanted;
            }
        }
        if (per_subresource) {
            b.pending_stages |= stages;
            BumpStamp();
            RaiseImageStateGeneration();
            appended = true;
        }
        // After a whole-image request each entry has the wanted layout and access, so the table
        // can go.
        if (!partial) {
            b.subresource_states.clear();
            b.divergent_count = 0;
            b.pending_stages = {};
            BumpStamp();
            mode_changed = true;
        }
    }
    if (!appended && !mode_changed) {
        RecordNoopBarrier(layout, access, stages, range);
        return;
    }
    if (!(wanted == b.state)) {
        BumpStamp();
    }
    // The baseline is about to become the wanted state, so the count is redone against it. With 4
    // levels in state A and level 1 moved to B, the loop leaves 1, but against B the other three
    // diverge, giving 3. Moving those to B brings it to 0, and the next call returns to
    // whole-image tracking.
    if (!b.subresource_states.empty() && Differs(wanted, b.state)) {
        b.divergent_count = 0;
        for (const State& entry : b.subresource_states) {
            b.divergent_count += Differs(entry, wanted) ? 1 : 0;
        }
    }
    b.state = wanted;
    RaiseImageStateGeneration();
}

} // namespace VideoCore
