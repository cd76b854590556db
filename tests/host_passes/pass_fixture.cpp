/*
 * Puts texels into single-level colour images and reads them back, running recorded GPU work
 * synchronously on the graphics queue. Upload and Readback each create a StagingBuffer, hand a
 * recording lambda to Submit and rely on its wait: once it returns the GPU is done, so the staging
 * memory can be read or destroyed. The command pool behind Submit exists only between SetUp and
 * TearDown. Layouts are not tracked in PassImage, so callers must pass the one the image is really
 * in.
 */
#include "pass_fixture.h"

#include <cstring>

#include "gpu/video_core/renderer_vulkan/host_passes/owned_handle.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace ks::test {

namespace {

/// A mapped host buffer for uploads and read-backs.
class StagingBuffer {
public:
    // With VMA_MEMORY_USAGE_AUTO, VMA picks host-visible memory only if a host access flag is
    // given. Random access rather than sequential write is requested because Readback also reads
    // through the pointer. `size` must not be zero, as Vulkan forbids empty buffers.
    StagingBuffer(VmaAllocator allocator_, std::size_t size) : allocator{allocator_} {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VmaAllocationCreateInfo alloc{};
        alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT |
                      VMA_ALLOCATION_CREATE_MAPPED_BIT;
        alloc.usage = VMA_MEMORY_USAGE_AUTO;
        VmaAllocationInfo result{};
        EXPECT_EQ(vmaCreateBuffer(allocator, &info, &alloc, &buffer, &allocation, &result),
                  VK_SUCCESS);
        mapped = static_cast<std::byte*>(result.pMappedData);
    }
    // The GPU must have finished with the buffer by now; Upload and Readback ensure it by
    // destroying it after Submit has returned.
    ~StagingBuffer() {
        vmaDestroyBuffer(allocator, buffer, allocation);
    }
    // A copy would destroy the same buffer and allocation a second time.
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;

    // Makes host writes visible to the device when the memory is not coherent. Call it after the
    // last write and before the submit.
    void Flush() {
        vmaFlushAllocation(allocator, allocation, 0, VK_WHOLE_SIZE);
    }
    // The counterpart for reading: call it after the GPU work has finished and before touching
    // `mapped`.
    void Invalidate() {
        vmaInvalidateAllocation(allocator, allocation, 0, VK_WHOLE_SIZE);
    }

    // Borrowed from the instance, which must outlive the buffer.
    VmaAllocator allocator;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    // Stays valid for the allocation's whole life because of the MAPPED flag, so there is no map
    // or unmap call.
    std::byte* mapped = nullptr;
};

// Readback sizes its buffer from this, so a format whose texels are not 4 bytes needs its own case
// before tests use it.
std::size_t TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    case vk::Format::eR16G16B16A16Sfloat:
        return 8;
    default:
        return 4;
    }
}

// The buffer row length and image height stay 0, which Vulkan takes as tightly packed rows. The
// buffer side therefore spans exactly width * height * texel size bytes.
vk::BufferImageCopy WholeImage(const PassImage& image) {
    return vk::BufferImageCopy{
        .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        .imageExtent = {image.extent.width, image.extent.height, 1},
    };
}

} // namespace

OneShotCommands::OneShotCommands(Vulkan::Instance& instance_) : instance{instance_} {
    const vk::CommandPoolCreateInfo info{
        .flags = vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
        .queueFamilyIndex = instance.GetGraphicsQueueFamilyIndex(),
    };
    EXPECT_EQ(instance.GetDevice().createCommandPool(&info, nullptr, &pool, Vulkan::Dispatcher()),
              vk::Result::eSuccess);
}

OneShotCommands::~OneShotCommands() {
    instance.GetDevice().destroyCommandPool(pool, nullptr, Vulkan::Dispatcher());
}

void HostPassTest::SetUp() {
    VulkanInstanceTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before Vk() is used.
    if (IsSkipped()) {
        return;
    }
    commands = std::make_unique<OneShotCommands>(Vk());
}

void HostPassTest::TearDown() {
    // The pool is destroyed through the instance's device, so it goes before the base class tears
    // down. After a skipped SetUp the pointer is null and this does nothing.
    commands.reset();
    VulkanInstanceTest::TearDown();
}

vk::Device HostPassTest::Device() {
    return Vk().GetDevice();
}

VmaAllocator HostPassTest::Allocator() {
    return Vk().GetAllocator();
}

std::unique_ptr<PassImage> HostPassTest::MakeImage(vk::Format format, vk::Extent2D extent,
                                                   vk::ImageUsageFlags usage) {
    return MakePassImage(Vk(), format, extent, usage);
}

// In PassImage the view is declared after the image, so it is destroyed first, as Vulkan expects
// of a view and its image.
std::unique_ptr<PassImage> MakePassImage(Vulkan::Instance& instance, vk::Format format,
                                         vk::Extent2D extent, vk::ImageUsageFlags usage) {
    const vk::Device device = instance.GetDevice();
    auto image = std::make_unique<PassImage>();
    image->image = VideoCore::UniqueImage(device, instance.GetAllocator());
    image->image.Create(vk::ImageCreateInfo{
        .imageType = vk::ImageType::e2D,
        .format = format,
        .extent = {extent.width, extent.height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = vk::SampleCountFlagBits::e1,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = usage | vk::ImageUsageFlagBits::eTransferSrc |
                 vk::ImageUsageFlagBits::eTransferDst,
        .sharingMode = vk::SharingMode::eExclusive,
        .initialLayout = vk::ImageLayout::eUndefined,
    });
    const vk::ImageViewCreateInfo view_info{
        .image = image->image.image,
        .viewType = vk::ImageViewType::e2D,
        .format = format,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    vk::ImageView view;
    EXPECT_EQ(device.createImageView(&view_info, nullptr, &view, Vulkan::Dispatcher()),
              vk::Result::eSuccess);
    image->view = Vulkan::HostPasses::Own(device, view);
    image->extent = extent;
    image->format = format;
    return image;
}

// `texels` must cover the whole image, since the copy region does: a 4x2 image of 32-bit RGBA
// floats takes 4 * 2 * 16 = 128 bytes.
void HostPassTest::Upload(PassImage& image, std::span<const std::byte> texels,
                          vk::ImageLayout layout) {
    StagingBuffer staging{Allocator(), texels.size()};
    std::memcpy(staging.mapped, texels.data(), texels.size());
    staging.Flush();
    Submit([&](vk::CommandBuffer cmdbuf) {
        // UNDEFINED as the old layout lets the driver drop the former contents, which is fine
        // because the copy overwrites every texel. It also makes Upload work whatever layout the
        // image was in.
        Transition(cmdbuf, image.image.image, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eTransferDstOptimal);
        const vk::BufferImageCopy region = WholeImage(image);
        cmdbuf.copyBufferToImage(staging.buffer, image.image.image,
                                 vk::ImageLayout::eTransferDstOptimal, 1, &region,
                                 Vulkan::Dispatcher());
        Transition(cmdbuf, image.image.image, vk::ImageLayout::eTransferDstOptimal, layout);
    });
}

// `layout` must be the image's current layout, because the first transition starts from it;
// UNDEFINED would allow the contents to be discarded.
std::vector<std::byte> HostPassTest::Readback(PassImage& image, vk::ImageLayout layout) {
    // The first factor is widened so that the product is computed in std::size_t. A 2560x1440
    // frame with 4-byte texels gives 14,745,600 bytes.
    const std::size_t size =
        std::size_t{image.extent.width} * image.extent.height * TexelBytes(image.format);
    StagingBuffer staging{Allocator(), size};
    Submit([&](vk::CommandBuffer cmdbuf) {
        Transition(cmdbuf, image.image.image, layout, vk::ImageLayout::eTransferSrcOptimal);
        const vk::BufferImageCopy region = WholeImage(image);
        cmdbuf.copyImageToBuffer(image.image.image, vk::ImageLayout::eTransferSrcOptimal,
                                 staging.buffer, 1, &region, Vulkan::Dispatcher());
        Transition(cmdbuf, image.image.image, vk::ImageLayout::eTransferSrcOptimal, layout);
    });
    staging.Invalidate();
    // Copies the bytes out, as the mapping ends with `staging`.
    return std::vector<std::byte>(staging.mapped, staging.mapped + size);
}

vk::CommandBuffer OneShotCommands::Begin() {
    const vk::CommandBufferAllocateInfo info{
        .commandPool = pool, .level = vk::CommandBufferLevel::ePrimary, .commandBufferCount = 1};
    vk::CommandBuffer cmdbuf;
    EXPECT_EQ(instance.GetDevice().allocateCommandBuffers(&info, &cmdbuf, Vulkan::Dispatcher()),
              vk::Result::eSuccess);
    const vk::CommandBufferBeginInfo begin{
        .flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    EXPECT_EQ(cmdbuf.begin(&begin, Vulkan::Dispatcher()), vk::Result::eSuccess);
    return cmdbuf;
}

// Waits for the whole queue instead of a fence, so other work submitted to it is waited for too.
void OneShotCommands::EndAndWait(vk::CommandBuffer cmdbuf) {
    cmdbuf.end(Vulkan::Dispatcher());
    const vk::SubmitInfo submit{.commandBufferCount = 1, .pCommandBuffers = &cmdbuf};
    const vk::Queue queue = instance.GetGraphicsQueue();
    EXPECT_EQ(queue.submit(1, &submit, {}, Vulkan::Dispatcher()), vk::Result::eSuccess);
    queue.waitIdle(Vulkan::Dispatcher());
    // A command buffer may not be freed while it is pending, so this has to follow the wait.
    instance.GetDevice().freeCommandBuffers(pool, 1, &cmdbuf, Vulkan::Dispatcher());
}

} // namespace ks::test
