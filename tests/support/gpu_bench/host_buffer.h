#pragma once

// A host-visible, coherent buffer that stays mapped for its lifetime.

#include <cstddef>
#include <span>

#include "gpu_device.h"

namespace ks::test {

class HostBuffer {
public:
    HostBuffer(GpuDevice& gpu, vk::DeviceSize size, vk::BufferUsageFlags usage);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::Buffer Handle() const {
        return buffer_;
    }
    vk::DeviceSize Size() const {
        return size_;
    }
    std::span<std::byte> Bytes() const {
        return {static_cast<std::byte*>(mapped_), static_cast<std::size_t>(size_)};
    }
    /// The buffer's device address; it must have been made with the
    /// shader-device-address usage.
    vk::DeviceAddress Address() const;

private:
    GpuDevice& gpu_;
    vk::DeviceSize size_;
    vk::Buffer buffer_;
    vk::DeviceMemory memory_;
    void* mapped_ = nullptr;
};

/// A shader module that is destroyed with the scope.
class ShaderModule {
public:
    /// Validates the words first and throws with the validator's text when
    /// they are not a valid module.
    ShaderModule(GpuDevice& gpu, std::span<const std::uint32_t> words);
    ~ShaderModule();
    ShaderModule(const ShaderModule&) = delete;
    ShaderModule& operator=(const ShaderModule&) = delete;

    vk::ShaderModule Handle() const {
        return module_;
    }

private:
    GpuDevice& gpu_;
    vk::ShaderModule module_;
};

} // namespace ks::test
