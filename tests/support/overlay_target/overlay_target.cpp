/*
 * Draws into an off-screen RGBA image in place of a window and brings the pixels back to the CPU.
 * The constructor builds two resources: a device-local image with a view to render through, and a
 * host-visible buffer that stays mapped for the object's life. The record methods only add
 * commands to the caller's command buffer, and the image layout ties them together: the clear
 * leaves the layout that drawing and the readback expect. Pixel reads the mapped buffer directly,
 * so its values count only once the submitted readback has finished on the GPU.
 */
#include "overlay_target/overlay_target.h"

#include <stdexcept>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace ks::test {
namespace {

using Vulkan::Dispatcher;

// The one mip level and one layer of the image, shared by the view, the clear and the barriers so
// that they agree.
constexpr vk::ImageSubresourceRange kRange{
    .aspectMask = vk::ImageAspectFlagBits::eColor, .levelCount = 1, .layerCount = 1};

// Returns the first memory type that the resource allows and that has all the wanted flags. Bit i
// of `bits` stands for type i: with bits 0b0110, types 1 and 2 are candidates, and if type 1 lacks
// a flag the result is 2.
std::uint32_t MemoryType(vk::PhysicalDevice gpu, std::uint32_t bits,
                         vk::MemoryPropertyFlags flags) {
    vk::PhysicalDeviceMemoryProperties properties;
    gpu.getMemoryProperties(&properties, Dispatcher());
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        // Comparing with `flags` demands every flag; a plain non-zero test would accept
        // host-visible memory that is not coherent.
        if ((bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    throw std::runtime_error("no memory type for the overlay target");
}

void Check(vk::Result result, const char* what) {
    if (result != vk::Result::eSuccess) {
        throw std::runtime_error(what);
    }
}

void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
             vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
             vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    // Both queue family indices keep their equal defaults, so the barrier changes the layout
    // without passing ownership between queues.
    const vk::ImageMemoryBarrier2 barrier{.srcStageMask = src_stage,
                                          .srcAccessMask = src_access,
                                          .dstStageMask = dst_stage,
                                          .dstAccessMask = dst_access,
                                          .oldLayout = from,
                                          .newLayout = to,
                                          .image = image,
                                          .subresourceRange = kRange};
    const vk::DependencyInfo dependency{.imageMemoryBarrierCount = 1,
                                        .pImageMemoryBarriers = &barrier};
    cmd.pipelineBarrier2(&dependency, Dispatcher());
}

} // namespace

OverlayTarget::OverlayTarget(const Vulkan::Instance& instance, std::uint32_t width,
                             std::uint32_t height)
    : device_(instance.GetDevice()), width_(width), height_(height) {
    const vk::ImageCreateInfo image_info{
        .imageType = vk::ImageType::e2D,
        .format = kFormat,
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = vk::SampleCountFlagBits::e1,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc |
                 vk::ImageUsageFlagBits::eTransferDst,
    };
    Check(device_.createImage(&image_info, nullptr, &image_, Dispatcher()), "image");
    // Filled twice: for the image here, then again for the buffer, so each allocation must be made
    // before the next query.
    vk::MemoryRequirements requirements;
    device_.getImageMemoryRequirements(image_, &requirements, Dispatcher());
    const vk::MemoryAllocateInfo allocate{
        .allocationSize = requirements.size,
        .memoryTypeIndex = MemoryType(instance.GetPhysicalDevice(), requirements.memoryTypeBits,
                                      vk::MemoryPropertyFlagBits::eDeviceLocal)};
    Check(device_.allocateMemory(&allocate, nullptr, &image_memory_, Dispatcher()), "memory");
    // The C entry point returns a plain VkResult, hence the cast for Check.
    Check(
        static_cast<vk::Result>(Dispatcher().vkBindImageMemory(device_, image_, image_memory_, 0)),
        "bind");
    // The view comes after the bind because an image needs its memory before a view of it can be
    // made.
    const vk::ImageViewCreateInfo view_info{.image = image_,
                                            .viewType = vk::ImageViewType::e2D,
                                            .format = kFormat,
                                            .subresourceRange = kRange};
    Check(device_.createImageView(&view_info, nullptr, &view_, Dispatcher()), "view");

    // Four bytes for each pixel of kFormat, so 256 x 128 needs 131072 bytes. Widening `width`
    // first keeps the product in 64 bits.
    const vk::BufferCreateInfo buffer_info{.size = vk::DeviceSize{width} * height * 4,
                                           .usage = vk::BufferUsageFlagBits::eTransferDst};
    Check(device_.createBuffer(&buffer_info, nullptr, &buffer_, Dispatcher()), "buffer");
    device_.getBufferMemoryRequirements(buffer_, &requirements, Dispatcher());
    // Coherent memory lets Pixel read what the GPU wrote without invalidating the mapped range
    // first.
    const vk::MemoryAllocateInfo host_allocate{
        .allocationSize = requirements.size,
        .memoryTypeIndex = MemoryType(instance.GetPhysicalDevice(), requirements.memoryTypeBits,
                                      vk::MemoryPropertyFlagBits::eHostVisible |
                                          vk::MemoryPropertyFlagBits::eHostCoherent)};
    Check(device_.allocateMemory(&host_allocate, nullptr, &buffer_memory_, Dispatcher()), "memory");
    Check(static_cast<vk::Result>(
              Dispatcher().vkBindBufferMemory(device_, buffer_, buffer_memory_, 0)),
          "bind");
    void* mapped = nullptr;
    Check(device_.mapMemory(buffer_memory_, 0, VK_WHOLE_SIZE, {}, &mapped, Dispatcher()), "map");
    mapped_ = static_cast<const std::uint8_t*>(mapped);
}

// The GPU must be done with these objects by now. Each resource goes before the memory bound to
// it, and freeing the buffer's memory also ends its mapping.
OverlayTarget::~OverlayTarget() {
    device_.destroyBuffer(buffer_, nullptr, Dispatcher());
    device_.freeMemory(buffer_memory_, nullptr, Dispatcher());
    device_.destroyImageView(view_, nullptr, Dispatcher());
    device_.destroyImage(image_, nullptr, Dispatcher());
    device_.freeMemory(image_memory_, nullptr, Dispatcher());
}

void OverlayTarget::RecordClear(vk::CommandBuffer cmd, std::array<float, 4> colour) const {
    // Coming from the undefined layout drops the old contents, which the clear overwrites anyway.
    // It also makes the call valid whatever layout the image is in, be it new or left as a
    // transfer source by a readback. The broad source scope waits for any earlier use.
    Barrier(cmd, image_, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite);
    const vk::ClearColorValue value{colour};
    cmd.clearColorImage(image_, vk::ImageLayout::eTransferDstOptimal, &value, 1, &kRange,
                        Dispatcher());
    // Read access is included because blending and loading the attachment read the cleared colour.
    Barrier(cmd, image_, vk::ImageLayout::eTransferDstOptimal,
            vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eClear,
            vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite);
}

void OverlayTarget::RecordReadback(vk::CommandBuffer cmd) const {
    // Leaves the image as a transfer source, so RecordClear has to come before the next drawing.
    Barrier(cmd, image_, vk::ImageLayout::eColorAttachmentOptimal,
            vk::ImageLayout::eTransferSrcOptimal,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite, vk::PipelineStageFlagBits2::eCopy,
            vk::AccessFlagBits2::eTransferRead);
    // The buffer row length and image height stay zero, which means tightly packed rows; the
    // offset computed in Pixel relies on that.
    const vk::BufferImageCopy region{
        .imageSubresource = {.aspectMask = vk::ImageAspectFlagBits::eColor, .layerCount = 1},
        .imageExtent = {width_, height_, 1}};
    cmd.copyImageToBuffer(image_, vk::ImageLayout::eTransferSrcOptimal, buffer_, 1, &region,
                          Dispatcher());
    // Makes the copied bytes visible to host reads. It does not make the CPU wait: the caller
    // still has to wait for the submission to finish.
    const vk::BufferMemoryBarrier2 to_host{.srcStageMask = vk::PipelineStageFlagBits2::eCopy,
                                           .srcAccessMask = vk::AccessFlagBits2::eTransferWrite,
                                           .dstStageMask = vk::PipelineStageFlagBits2::eHost,
                                           .dstAccessMask = vk::AccessFlagBits2::eHostRead,
                                           .buffer = buffer_,
                                           .size = VK_WHOLE_SIZE};
    const vk::DependencyInfo dependency{.bufferMemoryBarrierCount = 1,
                                        .pBufferMemoryBarriers = &to_host};
    cmd.pipelineBarrier2(&dependency, Dispatcher());
}

// Needs x below width_ and y below height_. In a target 256 wide, pixel (10, 10) starts at byte
// (10 * 256 + 10) * 4 = 10280.
std::array<std::uint8_t, 4> OverlayTarget::Pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = mapped_ + (std::size_t{y} * width_ + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace ks::test
