// VideoCore::Buffer: one Vulkan buffer with its memory, allocated through the
// memory allocator by memory type, and the guest range it mirrors. Every
// buffer has a device address; host-visible types are mapped for their whole
// life. Three fields belong to the transfer runtime's hazard tracking
// (Vulkan::Runtime); the buffer only carries them.
#pragma once

#include <span>
#include <string>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

/// The allocation policies: 0 DeviceLocal, 1 HostUncached (uploads),
/// 2 HostCached (downloads), 3 Stream (device memory the host writes),
/// 4 Sparse (no memory; the owner binds it).
enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1,
    HostCached = 2,
    Stream = 3,
    Sparse = 4,
};

/// "DeviceLocal" ... "Sparse"; "Invalid" past the table.
const char* BufferTypeName(MemoryType type);
VmaMemoryUsage MemoryUsageVma(MemoryType type);
VmaAllocationCreateFlags MemoryUsageVmaFlags(MemoryType type);
VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type);

/// Owns one vk::Buffer and its allocation (none for sparse buffers).
class UniqueBuffer {
public:
    UniqueBuffer() = default;
    UniqueBuffer(vk::Device device, VmaAllocator allocator);
    ~UniqueBuffer();
    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    /// Creates the buffer; one retry over budget, then a failed assertion.
    void Create(const vk::BufferCreateInfo& info, MemoryType type, VmaAllocationInfo* out_info);
    void Destroy();

    vk::Device device{};
    vk::Buffer buffer{};
    u64 device_address = 0;
    VmaAllocator allocator = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
};

class Buffer {
public:
    /// Creates a buffer of size bytes for every use the GPU side has
    /// (transfers, uniform/storage/index/vertex/indirect, device address),
    /// named name or "Buffer {cpu_addr:#x}:{size:#x}".
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size, MemoryType type,
           std::string_view name);

    /// A record without a Vulkan buffer: code that only reads a buffer's
    /// size and tracking fields (the barrier tracker) works on it.
    struct Unbacked {};
    Buffer(Unbacked, u64 size, MemoryType type = MemoryType::DeviceLocal);

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    /// Flush or invalidate a mapped, non-coherent range; nothing otherwise.
    void Flush(u64 offset, u64 size);
    void Invalidate(u64 offset, u64 size);

    u64 CpuAddr() const {
        return cpu_addr;
    }
    u64 SizeBytes() const {
        return size_bytes;
    }
    vk::Buffer Handle() const {
        return buffer.buffer;
    }
    u64 DeviceAddress() const {
        return buffer.device_address;
    }
    MemoryType Type() const {
        return type;
    }
    /// The mapped memory; empty unless the type is host-visible.
    std::span<u8> Mapped() const {
        return mapped;
    }
    bool IsCoherent() const {
        return is_coherent;
    }

    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    std::span<u8> mapped{};
    bool is_coherent = false;
    MemoryType type = MemoryType::DeviceLocal;
    UniqueBuffer buffer;

    // Owned by Vulkan::Runtime: the tracker epoch of the buffer's record, the
    // record's index, and the epoch of the buffer's last recorded write.
    u64 tracking_epoch = 0;
    u32 tracking_index = 0;
    u64 last_write_epoch = 0;
};

} // namespace VideoCore
