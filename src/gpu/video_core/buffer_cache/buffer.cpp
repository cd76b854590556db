/*
 * Creates and frees Vulkan buffers according to a memory type. A small table maps the type to
 * allocator settings, UniqueBuffer::Create turns those settings into a buffer with bound memory
 * (or without any, for sparse buffers), and Buffer's constructor names the result and records its
 * mapping and coherence. Flush and Invalidate later use that record to decide whether the host
 * caches need any work at all.
 */
#include "gpu/video_core/buffer_cache/buffer.h"

#include <utility>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace VideoCore {

namespace {

// One row of allocator settings. The preferred properties are a wish, so the memory that is
// actually chosen may lack them.
struct MemoryPolicy {
    const char* name;
    VmaMemoryUsage usage;
    VmaAllocationCreateFlags flags;
    VkMemoryPropertyFlags preferred;
};

// PolicyOf indexes this table by the enum's value, so the rows must stay in MemoryType's order:
// value 2 has to find HostCached.
constexpr MemoryPolicy kPolicies[] = {
    {"DeviceLocal", VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, 0, 0},
    {"HostUncached", VMA_MEMORY_USAGE_AUTO_PREFER_HOST,
     VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT,
     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
    {"HostCached", VMA_MEMORY_USAGE_AUTO_PREFER_HOST,
     VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT,
     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
    {"Stream", VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE,
     VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT,
     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
    {"Sparse", VMA_MEMORY_USAGE_UNKNOWN, 0, 0},
};

// Returns null for a value past the table, such as 5. The four lookups below turn that into
// "Invalid", an unknown usage or zero flags.
const MemoryPolicy* PolicyOf(MemoryType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(kPolicies) ? &kPolicies[index] : nullptr;
}

constexpr vk::BufferUsageFlags kAllBufferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

} // namespace

const char* BufferTypeName(MemoryType type) {
    const MemoryPolicy* policy = PolicyOf(type);
    return policy ? policy->name : "Invalid";
}

VmaMemoryUsage MemoryUsageVma(MemoryType type) {
    const MemoryPolicy* policy = PolicyOf(type);
    return policy ? policy->usage : VMA_MEMORY_USAGE_UNKNOWN;
}

VmaAllocationCreateFlags MemoryUsageVmaFlags(MemoryType type) {
    const MemoryPolicy* policy = PolicyOf(type);
    return policy ? policy->flags : 0;
}

VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type) {
    const MemoryPolicy* policy = PolicyOf(type);
    return policy ? policy->preferred : 0;
}

UniqueBuffer::UniqueBuffer(vk::Device device_, VmaAllocator allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// The members start with their default null handles, so the Destroy inside the assignment finds
// nothing to free.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept {
    *this = std::move(other);
}

// The old buffer is freed first, then the handles move and the source is left null, so a single
// owner destroys them. Device and allocator are merely copied. Without the self check, Destroy
// would free the buffer being moved.
UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        Destroy();
        device = other.device;
        buffer = std::exchange(other.buffer, vk::Buffer{});
        device_address = std::exchange(other.device_address, 0);
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, VK_NULL_HANDLE);
    }
    return *this;
}

// Does not release a buffer already held, so the object must be empty here, otherwise the earlier
// handle is overwritten.
void UniqueBuffer::Create(const vk::BufferCreateInfo& info, MemoryType type,
                          VmaAllocationInfo* out_info) {
    const bool wants_address =
        static_cast<bool>(info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (type == MemoryType::Sparse) {
        vk::BufferCreateInfo sparse = info;
        sparse.flags |=
            vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        // The allocation stays null on this path, which is how Destroy later knows to free the
        // buffer through the device and not through the allocator.
        const vk::Result result =
            device.createBuffer(&sparse, nullptr, &buffer, Vulkan::Dispatcher());
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", Vulkan::ResultName(result));
    } else {
        VmaAllocationCreateInfo alloc{};
        // The first attempt stays within the heap's budget, and the retry below drops that limit
        // when the device reports it is out of memory.
        alloc.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT | MemoryUsageVmaFlags(type);
        if (wants_address) {
            alloc.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
        }
        alloc.usage = MemoryUsageVma(type);
        alloc.preferredFlags = MemoryUsagePreferredVmaFlags(type);
        const auto& raw_info = static_cast<const VkBufferCreateInfo&>(info);
        VkBuffer raw = VK_NULL_HANDLE;
        VkResult result =
            vmaCreateBuffer(allocator, &raw_info, &alloc, &raw, &allocation, out_info);
        if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
            alloc.flags &= ~VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
            LOG_WARNING(Render_Vulkan, "Allocating buffer of size {} bytes over budget.",
                        info.size);
            result = vmaCreateBuffer(allocator, &raw_info, &alloc, &raw, &allocation, out_info);
        }
        ASSERT_MSG(result == VK_SUCCESS, "Failed allocating buffer with error {}",
                   Vulkan::ResultName(static_cast<vk::Result>(result)));
        buffer = raw;
    }
    // A sparse buffer's address may be queried before memory is bound to it, so both paths share
    // this step.
    if (wants_address) {
        const vk::BufferDeviceAddressInfo address_info{.buffer = buffer};
        device_address = device.getBufferAddress(&address_info, Vulkan::Dispatcher());
        ASSERT_MSG(device_address != 0, "Failed to get buffer device address");
    }
}

// Resets the handles after freeing, so a second call, or the destructor after an explicit call,
// does nothing.
void UniqueBuffer::Destroy() {
    if (allocation != VK_NULL_HANDLE) {
        vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation);
    } else if (buffer) {
        device.destroyBuffer(buffer, nullptr, Vulkan::Dispatcher());
    }
    allocation = VK_NULL_HANDLE;
    buffer = vk::Buffer{};
    device_address = 0;
}

Buffer::Buffer(const Vulkan::Instance& instance, u64 cpu_addr_, u64 size, MemoryType type_,
               std::string_view name)
    : cpu_addr{cpu_addr_}, size_bytes{size}, type{type_}, buffer{instance.GetDevice(),
                                                                 instance.GetAllocator()} {
    const vk::BufferCreateInfo info{
        .size = size,
        .usage = kAllBufferUsage,
        .sharingMode = vk::SharingMode::eExclusive,
    };
    VmaAllocationInfo alloc_info{};
    buffer.Create(info, type, &alloc_info);
    if (name.empty()) {
        Vulkan::SetObjectName(instance.GetDevice(), buffer.buffer, "Buffer {:#x}:{:#x}", cpu_addr,
                              size);
    } else {
        Vulkan::SetObjectName(instance.GetDevice(), buffer.buffer, "{}", name);
    }
    // There is no allocation to query for a sparse buffer. It keeps an empty mapping, which also
    // turns Flush and Invalidate into no-ops.
    if (type == MemoryType::Sparse) {
        return;
    }
    VkMemoryPropertyFlags properties = 0;
    vmaGetAllocationMemoryProperties(instance.GetAllocator(), buffer.allocation, &properties);
    if (alloc_info.pMappedData != nullptr) {
        mapped = std::span<u8>{static_cast<u8*>(alloc_info.pMappedData), size};
    }
    // Read from the memory actually chosen, because coherence was only a preference in the policy
    // table.
    is_coherent = (properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

// The UniqueBuffer keeps null handles, so its destructor has nothing to free.
Buffer::Buffer(Unbacked, u64 size, MemoryType type_) : size_bytes{size}, type{type_} {}

// The offset counts from the start of the buffer's allocation and is not a guest address. Call it
// after the host wrote and before the GPU reads.
void Buffer::Flush(u64 offset, u64 size) {
    if (!mapped.empty() && !is_coherent) {
        vmaFlushAllocation(buffer.allocator, buffer.allocation, offset, size);
    }
}

// The counterpart for downloads: call it once the GPU has finished writing and before the host
// reads the mapping.
void Buffer::Invalidate(u64 offset, u64 size) {
    if (!mapped.empty() && !is_coherent) {
        vmaInvalidateAllocation(buffer.allocator, buffer.allocation, offset, size);
    }
}

} // namespace VideoCore
