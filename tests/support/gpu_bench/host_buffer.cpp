/*
 * Owns test buffers and shader modules for the length of a scope. A buffer is created, given
 * host-visible coherent memory, mapped once and zeroed, so the host reads and writes it through a
 * plain pointer with no flush or invalidate. Shader words are validated before a module is made
 * from them. Both classes keep a reference to the device, which must outlive them.
 */
#include "host_buffer.h"

#include <cstring>
#include <stdexcept>

#include "spirv_check.h"

namespace ks::test {

HostBuffer::HostBuffer(GpuDevice& gpu, vk::DeviceSize size, vk::BufferUsageFlags usage)
    : gpu_{gpu}, size_{size} {
    const auto& dld = gpu.Dispatch();
    const vk::Device device = gpu.Device();
    buffer_ = device.createBuffer(vk::BufferCreateInfo{.size = size, .usage = usage}, nullptr, dld);
    const auto requirements = device.getBufferMemoryRequirements(buffer_, dld);
    // Buffers reached by device address need memory allocated for it.
    const vk::MemoryAllocateFlagsInfo address_flags{.flags = vk::MemoryAllocateFlagBits::eDeviceAddress};
    const bool addressed = static_cast<bool>(usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    memory_ = device.allocateMemory(
        vk::MemoryAllocateInfo{
            .pNext = addressed ? &address_flags : nullptr,
            .allocationSize = requirements.size,
            .memoryTypeIndex = gpu.FindMemoryType(requirements.memoryTypeBits,
                                                  vk::MemoryPropertyFlagBits::eHostVisible |
                                                      vk::MemoryPropertyFlagBits::eHostCoherent)},
        nullptr, dld);
    device.bindBufferMemory(buffer_, memory_, 0, dld);
    // Maps the requested length, which may be less than requirements.size; the zero fill gives
    // bytes that no one writes a known value.
    mapped_ = device.mapMemory(memory_, 0, size, {}, dld);
    std::memset(mapped_, 0, static_cast<std::size_t>(size));
}

vk::DeviceAddress HostBuffer::Address() const {
    return gpu_.Device().getBufferAddress(vk::BufferDeviceAddressInfo{.buffer = buffer_},
                                          gpu_.Dispatch());
}

// The GPU must have finished with the buffer by now. The buffer goes before the memory it is bound
// to.
HostBuffer::~HostBuffer() {
    const auto& dld = gpu_.Dispatch();
    gpu_.Device().unmapMemory(memory_, dld);
    gpu_.Device().destroyBuffer(buffer_, nullptr, dld);
    gpu_.Device().freeMemory(memory_, nullptr, dld);
}

ShaderModule::ShaderModule(GpuDevice& gpu, std::span<const std::uint32_t> words) : gpu_{gpu} {
    // An empty string means the words passed. Throwing here comes before any module exists, so
    // nothing is left to destroy.
    if (const std::string errors = ValidateSpirv(words); !errors.empty()) {
        throw std::invalid_argument("invalid SPIR-V module:\n" + errors);
    }
    module_ = gpu.Device().createShaderModule(
        vk::ShaderModuleCreateInfo{.codeSize = words.size_bytes(), .pCode = words.data()}, nullptr,
        gpu.Dispatch());
}

ShaderModule::~ShaderModule() {
    gpu_.Device().destroyShaderModule(module_, nullptr, gpu_.Dispatch());
}

} // namespace ks::test
