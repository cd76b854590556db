#include "compute_image.h"

#include <algorithm>
#include <stdexcept>

#include "host_buffer.h"

namespace ks::test {

DeviceImage::DeviceImage(GpuDevice& gpu, const ImageDesc& desc) : gpu_{gpu}, desc_{desc} {
    desc_.texels = {};
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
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
    memory_ = device.allocateMemory(vk::MemoryAllocateInfo{.allocationSize = requirements.size,
                                                           .memoryTypeIndex = gpu.FindMemoryType(
                                                               requirements.memoryTypeBits, {})},
                                    nullptr, dld);
    device.bindImageMemory(image_, memory_, 0, dld);
    view_ = device.createImageView(
        vk::ImageViewCreateInfo{
            .image = image_,
            .viewType = desc.layers > 1 ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D,
            .format = desc.format,
            .components = desc.components,
            .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, desc.layers},
        },
        nullptr, dld);

    HostBuffer staging{gpu, std::max<vk::DeviceSize>(desc.texels.size(), 4),
                       vk::BufferUsageFlagBits::eTransferSrc};
    std::ranges::copy(desc.texels, staging.Bytes().begin());
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, desc.layers};
    gpu.Submit([&](vk::CommandBuffer cmd) {
        const vk::ImageMemoryBarrier to_transfer{
            .dstAccessMask = vk::AccessFlagBits::eTransferWrite,
            .oldLayout = vk::ImageLayout::eUndefined,
            .newLayout = vk::ImageLayout::eTransferDstOptimal,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = image_,
            .subresourceRange = range,
        };
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_transfer, dld);
        if (!desc.texels.empty()) {
            const vk::BufferImageCopy region{
                .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, desc.layers},
                .imageExtent = {desc.width, desc.height, 1},
            };
            cmd.copyBufferToImage(staging.Handle(), image_, vk::ImageLayout::eTransferDstOptimal,
                                  region, dld);
        }
        const vk::ImageMemoryBarrier to_general{
            .srcAccessMask = vk::AccessFlagBits::eTransferWrite,
            .dstAccessMask = vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite,
            .oldLayout = vk::ImageLayout::eTransferDstOptimal,
            .newLayout = vk::ImageLayout::eGeneral,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = image_,
            .subresourceRange = range,
        };
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, to_general, dld);
    });
}

void DeviceImage::ReadTexels(std::span<std::byte> out) {
    const auto& dld = gpu_.Dispatch();
    HostBuffer staging{gpu_, std::max<vk::DeviceSize>(out.size(), 4),
                       vk::BufferUsageFlagBits::eTransferDst};
    gpu_.Submit([&](vk::CommandBuffer cmd) {
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                              desc_.layers};
        const vk::ImageMemoryBarrier to_transfer{
            .srcAccessMask = vk::AccessFlagBits::eShaderWrite,
            .dstAccessMask = vk::AccessFlagBits::eTransferRead,
            .oldLayout = vk::ImageLayout::eGeneral,
            .newLayout = vk::ImageLayout::eTransferSrcOptimal,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = image_,
            .subresourceRange = range,
        };
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_transfer, dld);
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, desc_.layers},
            .imageExtent = {desc_.width, desc_.height, 1},
        };
        cmd.copyImageToBuffer(image_, vk::ImageLayout::eTransferSrcOptimal, staging.Handle(),
                              region, dld);
        const vk::ImageMemoryBarrier to_general{
            .srcAccessMask = vk::AccessFlagBits::eTransferRead,
            .dstAccessMask = vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite,
            .oldLayout = vk::ImageLayout::eTransferSrcOptimal,
            .newLayout = vk::ImageLayout::eGeneral,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = image_,
            .subresourceRange = range,
        };
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, to_general, dld);
        const vk::MemoryBarrier to_host{.srcAccessMask = vk::AccessFlagBits::eTransferWrite,
                                        .dstAccessMask = vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {}, dld);
    });
    const auto bytes = staging.Bytes();
    std::copy_n(bytes.begin(), out.size(), out.begin());
}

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
