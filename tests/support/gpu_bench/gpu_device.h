#pragma once

// A headless Vulkan device for tests: lavapipe through the loader (opened at
// run time), the Khronos validation layer when installed, and every warning
// or error message of the validation layer collected for the test to fail on.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vulkan/vulkan.hpp>

namespace ks::test {

class GpuDevice {
public:
    /// Creates the device, or returns null and says why in *why_not (no
    /// loader, no instance, no device with a graphics and compute queue).
    static std::unique_ptr<GpuDevice> Create(std::string* why_not);
    ~GpuDevice();

    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    const vk::detail::DispatchLoaderDynamic& Dispatch() const {
        return dld_;
    }
    vk::Instance Instance() const {
        return instance_;
    }
    vk::PhysicalDevice Physical() const {
        return physical_;
    }
    vk::Device Device() const {
        return device_;
    }
    vk::Queue Queue() const {
        return queue_;
    }
    std::uint32_t QueueFamily() const {
        return queue_family_;
    }
    bool HasValidation() const {
        return validation_;
    }
    std::string DeviceName() const;

    /// The validation messages since the last call.
    std::vector<std::string> TakeMessages();

    /// Index of a memory type with all the flags among the allowed bits.
    std::uint32_t FindMemoryType(std::uint32_t allowed_bits, vk::MemoryPropertyFlags flags) const;

    /// Records with the callback and waits for the GPU to finish the work.
    template <typename Record>
    void Submit(Record&& record) {
        vk::CommandBuffer cmd = BeginCommands();
        record(cmd);
        EndAndWait(cmd);
    }

    void AddMessage(std::string message);

private:
    GpuDevice() = default;
    vk::CommandBuffer BeginCommands();
    void EndAndWait(vk::CommandBuffer cmd);

    std::unique_ptr<vk::detail::DynamicLoader> loader_;
    vk::detail::DispatchLoaderDynamic dld_;
    vk::Instance instance_;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    vk::PhysicalDevice physical_;
    vk::Device device_;
    vk::Queue queue_;
    std::uint32_t queue_family_ = 0;
    vk::CommandPool pool_;
    bool validation_ = false;

    std::mutex messages_mutex_;
    std::vector<std::string> messages_;
};

} // namespace ks::test
