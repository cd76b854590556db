/*
 * Creates small 2D colour images for compute shaders, reads them back, and makes a nearest-filter
 * sampler. An image is built in one go: handle, memory and view come first, then a staging upload
 * that ends with the image in the General layout. Reading back takes the image out of that layout
 * and returns it there, so shader work and reads can alternate. Both classes keep a reference to
 * the GpuDevice, which must outlive them because their destructors still call it.
 */
#include "compute_image.h"

#include <algorithm>
#include <stdexcept>

#include "host_buffer.h"

namespace ks::test {

namespace {

// Moves every layer of a colour image from one layout to another in one barrier.
void TransitionImage(vk::CommandBuffer cmd, const vk::detail::DispatchLoaderDynamic& dld,
                     vk::Image image, std::uint32_t layers, vk::ImageLayout from, vk::ImageLayout to,
                     vk::AccessFlags src_access, vk::AccessFlags dst_access,
                     vk::PipelineStageFlags src_stage, vk::PipelineStageFlags dst_stage) {
    // The barrier covers mip level 0 and the layers from 0 on, which is all that DeviceImage
    // creates. Ignored queue families mean that no ownership transfer takes place.
    const vk::ImageMemoryBarrier barrier{
        .srcAccessMask = src_access,
        .dstAccessMask = dst_access,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, layers},
    };
    cmd.pipelineBarrier(src_stage, dst_stage, {}, {}, {}, barrier, dld);
}

// Both accesses are listed because the same transitions serve storage images, which a shader may
// write, and sampled images, which it can only read.
constexpr vk::AccessFlags kShaderAccess =
    vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite;

} // namespace

DeviceImage::DeviceImage(GpuDevice& gpu, const ImageDesc& desc) : gpu_{gpu}, desc_{desc} {
    // The stored copy keeps the format, extent and layer count for ReadTexels but drops the span,
    // so the caller's texels need to live only until this constructor returns. The upload below
    // must therefore read desc, not desc_.
    desc_.texels = {};
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
    // Both transfer usages are set for either kind of image, since the upload copies into it and
    // ReadTexels copies out of it.
    image_ = device.createImage(
        vk::ImageCreateInfo{
            .imageType = vk::ImageType::e2D,
            .format = desc.format,
            .extent = {desc.width, desc.height, 1},
            .mipLevels = 1,
            .arrayLayers = desc.layers,
            .samples = vk::SampleCountFlagBits::e1,
            .tiling = vk::ImageTiling::eOptimal,
            .usage = vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eTransferSrc |
                     (desc.storage ? vk::ImageUsageFlagBits::eStorage
                                   : vk::ImageUsageFlagBits::eSampled),
            .initialLayout = vk::ImageLayout::eUndefined,
        },
        nullptr, dld);
    const auto requirements = device.getImageMemoryRequirements(image_, dld);
    // No property flags are asked for, so FindMemoryType returns the lowest type index the image
    // allows. The host reaches the texels through staging buffers and never maps this memory.
    memory_ = device.allocateMemory(vk::MemoryAllocateInfo{.allocationSize = requirements.size,
                                                           .memoryTypeIndex = gpu.FindMemoryType(
                                                               requirements.memoryTypeBits, {})},
                                    nullptr, dld);
    device.bindImageMemory(image_, memory_, 0, dld);
    // The view type follows the layer count: 1 layer gives a plain 2D view, 6 layers a 2D array.
    // The shader's image declaration has to match.
    view_ = device.createImageView(
        vk::ImageViewCreateInfo{
            .image = image_,
            .viewType = desc.layers > 1 ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D,
            .format = desc.format,
            .components = desc.components,
            .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, desc.layers},
        },
        nullptr, dld);

    // Vulkan forbids buffers of size zero, so an image without texels still gets 4 staging bytes.
    HostBuffer staging{gpu, std::max<vk::DeviceSize>(desc.texels.size(), 4),
                       vk::BufferUsageFlagBits::eTransferSrc};
    std::ranges::copy(desc.texels, staging.Bytes().begin());
    // The staging buffer is destroyed when the constructor ends, so the copy has to be finished
    // once Submit returns.
    gpu.Submit([&](vk::CommandBuffer cmd) {
        TransitionImage(cmd, dld, image_, desc.layers, vk::ImageLayout::eUndefined,
                        vk::ImageLayout::eTransferDstOptimal, {},
                        vk::AccessFlagBits::eTransferWrite, vk::PipelineStageFlagBits::eTopOfPipe,
                        vk::PipelineStageFlagBits::eTransfer);
        // Without texels the copy is skipped and the contents stay undefined, but the transitions
        // still run, so the image reaches the General layout either way.
        if (!desc.texels.empty()) {
            // Row length and image height are left at zero, which means tightly packed. A 4x2
            // image of 16-byte texels with 3 layers thus reads 4 * 2 * 16 * 3 = 384 bytes.
            const vk::BufferImageCopy region{
                .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, desc.layers},
                .imageExtent = {desc.width, desc.height, 1},
            };
            cmd.copyBufferToImage(staging.Handle(), image_, vk::ImageLayout::eTransferDstOptimal,
                                  region, dld);
        }
        TransitionImage(cmd, dld, image_, desc.layers, vk::ImageLayout::eTransferDstOptimal,
                        vk::ImageLayout::eGeneral, vk::AccessFlagBits::eTransferWrite,
                        kShaderAccess, vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eComputeShader);
    });
}

// Copies the image through a staging buffer sized from out, while the copied region comes from the
// stored extent. A shorter span would make the copy run past the staging buffer.
void DeviceImage::ReadTexels(std::span<std::byte> out) {
    const auto& dld = gpu_.Dispatch();
    HostBuffer staging{gpu_, std::max<vk::DeviceSize>(out.size(), 4),
                       vk::BufferUsageFlagBits::eTransferDst};
    gpu_.Submit([&](vk::CommandBuffer cmd) {
        // Naming the shader write as source access makes the results of an earlier dispatch
        // available to the copy.
        TransitionImage(cmd, dld, image_, desc_.layers, vk::ImageLayout::eGeneral,
                        vk::ImageLayout::eTransferSrcOptimal, vk::AccessFlagBits::eShaderWrite,
                        vk::AccessFlagBits::eTransferRead,
                        vk::PipelineStageFlagBits::eComputeShader,
                        vk::PipelineStageFlagBits::eTransfer);
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, desc_.layers},
            .imageExtent = {desc_.width, desc_.height, 1},
        };
        cmd.copyImageToBuffer(image_, vk::ImageLayout::eTransferSrcOptimal, staging.Handle(),
                              region, dld);
        TransitionImage(cmd, dld, image_, desc_.layers, vk::ImageLayout::eTransferSrcOptimal,
                        vk::ImageLayout::eGeneral, vk::AccessFlagBits::eTransferRead,
                        kShaderAccess, vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eComputeShader);
        // The host reads the staging memory next, so the transfer writes need their own barrier to
        // become visible to it.
        const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eTransferWrite,
                                        .dstAccessMask = vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {}, dld);
    });
    const auto bytes = staging.Bytes();
    std::copy_n(bytes.begin(), out.size(), out.begin());
}

// The view goes before its image, and the image before the memory bound to it.
DeviceImage::~DeviceImage() {
    const auto& dld = gpu_.Dispatch();
    gpu_.Device().destroyImageView(view_, nullptr, dld);
    gpu_.Device().destroyImage(image_, nullptr, dld);
    gpu_.Device().freeMemory(memory_, nullptr, dld);
}

NearestSampler::NearestSampler(GpuDevice& gpu) : gpu_{gpu} {
    sampler_ = gpu.Device().createSampler(
        vk::SamplerCreateInfo{
            .magFilter = vk::Filter::eNearest,
            .minFilter = vk::Filter::eNearest,
            .mipmapMode = vk::SamplerMipmapMode::eNearest,
            .addressModeU = vk::SamplerAddressMode::eClampToEdge,
            .addressModeV = vk::SamplerAddressMode::eClampToEdge,
            .addressModeW = vk::SamplerAddressMode::eClampToEdge,
            .maxLod = 0.0f,
        },
        nullptr, gpu.Dispatch());
}

NearestSampler::~NearestSampler() {
    gpu_.Device().destroySampler(sampler_, nullptr, gpu_.Dispatch());
}

} // namespace ks::test
