/*
 * Brings up a Vulkan 1.3 device without a window, and offers memory type lookup and one-shot
 * command submission on its single queue. Create fills a GpuDevice step by step: loader, instance,
 * message callback, physical device, logical device, queue and command pool. A failure at any of
 * these steps drops the half-built object, and the destructor releases only what exists.
 * Validation messages arrive through the callback and collect in a locked list until TakeMessages
 * empties it.
 */
#include "gpu_device.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ks::test {

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// These are wishes, not requirements: Create enables the ones the device lists and goes on without
// the others.
constexpr const char* kWantedDeviceExtensions[] = {
    VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
};

// Vulkan calls this with the GpuDevice registered as user data. The messenger subscribes to
// warnings and errors alone, so whatever is not an error is labelled a warning. Returning VK_FALSE
// lets the Vulkan call that triggered the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void* user) {
    const char* level =
        (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "error" : "warning";
    std::string text = std::string{level} + ": " + (data->pMessage ? data->pMessage : "");
    static_cast<GpuDevice*>(user)->AddMessage(std::move(text));
    return VK_FALSE;
}

bool HasLayer(const vk::detail::DispatchLoaderDynamic& dld, const char* name) {
    for (const auto& layer : vk::enumerateInstanceLayerProperties(dld)) {
        if (std::string_view{layer.layerName.data()} == name) {
            return true;
        }
    }
    return false;
}

// A null layer asks for the extensions of the Vulkan implementation itself; a name asks for those
// which that layer provides.
bool HasInstanceExtension(const vk::detail::DispatchLoaderDynamic& dld, const char* layer,
                          const char* name) {
    for (const auto& ext : vk::enumerateInstanceExtensionProperties(
             layer ? vk::Optional<const std::string>{std::string{layer}} : nullptr, dld)) {
        if (std::string_view{ext.extensionName.data()} == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns null on failure and puts the reason into why_not when that is given. Exceptions from the
// loader and from the Vulkan set-up are turned into such reasons.
std::unique_ptr<GpuDevice> GpuDevice::Create(std::string* why_not) {
    auto fail = [why_not](std::string reason) -> std::unique_ptr<GpuDevice> {
        if (why_not) {
            *why_not = std::move(reason);
        }
        return nullptr;
    };
    // Headless runs use the software rasterizer unless the caller chose a driver.
    if (!std::getenv("VK_ICD_FILENAMES") && !std::getenv("VK_DRIVER_FILES") &&
        std::filesystem::exists(kLavapipeIcd)) {
        // The loader reads this variable when it looks for drivers, so it has to be set before the
        // first Vulkan call. It stays set for the whole process, and the final 0 keeps an existing
        // value.
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 0);
    }

    std::unique_ptr<GpuDevice> gpu{new GpuDevice};
    try {
        // The object keeps the loader because the function pointers in dld_ lead into the opened
        // library and would be useless once it is unloaded.
        gpu->loader_ = std::make_unique<vk::detail::DynamicLoader>("libvulkan.so.1");
    } catch (const std::exception& e) {
        return fail(std::string{"no Vulkan loader: "} + e.what());
    }
    auto get_proc = gpu->loader_->getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    if (!get_proc) {
        return fail("the Vulkan loader lacks vkGetInstanceProcAddr");
    }
    auto& dld = gpu->dld_;
    // The dispatch table is filled in three steps: global functions here, instance functions once
    // the instance exists, and device functions at the end. A call made before its step would go
    // through a null pointer.
    dld.init(get_proc);

    try {
        std::vector<const char*> layers;
        std::vector<const char*> extensions;
        // A machine without the validation layer still works; validation_ then keeps its initial
        // value and fewer messages arrive.
        if (HasLayer(dld, kValidationLayer)) {
            layers.push_back(kValidationLayer);
            gpu->validation_ = true;
        }
        // The extension may come from the Vulkan implementation or from the validation layer, so
        // both are asked, the second one only if that layer is going to be enabled.
        const bool debug_utils =
            HasInstanceExtension(dld, nullptr, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ||
            (gpu->validation_ &&
             HasInstanceExtension(dld, kValidationLayer, VK_EXT_DEBUG_UTILS_EXTENSION_NAME));
        if (debug_utils) {
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        }
        const vk::ApplicationInfo app{
            .pApplicationName = "ks_gpu_bench",
            .apiVersion = VK_API_VERSION_1_3,
        };
        const vk::InstanceCreateInfo instance_info{
            .pApplicationInfo = &app,
            .enabledLayerCount = static_cast<std::uint32_t>(layers.size()),
            .ppEnabledLayerNames = layers.data(),
            .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
            .ppEnabledExtensionNames = extensions.data(),
        };
        gpu->instance_ = vk::createInstance(instance_info, nullptr, dld);
        dld.init(gpu->instance_);

        if (debug_utils) {
            const VkDebugUtilsMessengerCreateInfoEXT messenger_info{
                .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
                .pNext = nullptr,
                .flags = 0,
                .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                   VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
                .pfnUserCallback = &OnDebugMessage,
                .pUserData = gpu.get(),
            };
            // The messenger needs the instance, so messages raised while the instance was being
            // created are not collected. The raw pointer in pUserData stays valid because
            // returning the unique_ptr does not move the object.
            dld.vkCreateDebugUtilsMessengerEXT(static_cast<VkInstance>(gpu->instance_),
                                               &messenger_info, nullptr, &gpu->messenger_);
        }

        // Any device with one queue family doing graphics and compute; a CPU
        // device first, so that runs do not depend on the host's GPU.
        std::vector<vk::PhysicalDevice> candidates = gpu->instance_.enumeratePhysicalDevices(dld);
        // A stable partition keeps the reported order within the CPU devices and within the rest,
        // so the choice is repeatable.
        std::stable_partition(candidates.begin(), candidates.end(), [&](vk::PhysicalDevice pd) {
            return pd.getProperties(dld).deviceType == vk::PhysicalDeviceType::eCpu;
        });
        bool found = false;
        for (vk::PhysicalDevice pd : candidates) {
            // The feature query below chains the 1.3 structure, so older devices are passed over,
            // even a CPU device that comes first.
            if (pd.getProperties(dld).apiVersion < VK_API_VERSION_1_3) {
                continue;
            }
            const auto families = pd.getQueueFamilyProperties(dld);
            for (std::uint32_t i = 0; i < families.size(); ++i) {
                const auto flags = families[i].queueFlags;
                // Both flags must be in one family because just one queue is created. The first
                // match ends both loops.
                if ((flags & vk::QueueFlagBits::eGraphics) && (flags & vk::QueueFlagBits::eCompute)) {
                    gpu->physical_ = pd;
                    gpu->queue_family_ = i;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            return fail("no Vulkan 1.3 device with a graphics and compute queue");
        }

        // Every feature the device offers, so that test shaders may use them.
        vk::PhysicalDeviceVulkan13Features features13{};
        // The structures are linked from features through 1.1 and 1.2 to 1.3, so one query fills
        // all four. The same chain then goes into the device creation, where each feature reported
        // as supported becomes enabled.
        vk::PhysicalDeviceVulkan12Features features12{.pNext = &features13};
        vk::PhysicalDeviceVulkan11Features features11{.pNext = &features12};
        vk::PhysicalDeviceFeatures2 features{.pNext = &features11};
        gpu->physical_.getFeatures2(&features, dld);

        std::vector<const char*> device_extensions;
        const auto available = gpu->physical_.enumerateDeviceExtensionProperties(nullptr, dld);
        for (const char* wanted : kWantedDeviceExtensions) {
            for (const auto& ext : available) {
                if (std::string_view{ext.extensionName.data()} == wanted) {
                    device_extensions.push_back(wanted);
                }
            }
        }
        const float priority = 1.0f;
        const vk::DeviceQueueCreateInfo queue_info{
            .queueFamilyIndex = gpu->queue_family_,
            .queueCount = 1,
            .pQueuePriorities = &priority,
        };
        const vk::DeviceCreateInfo device_info{
            .pNext = &features,
            .queueCreateInfoCount = 1,
            .pQueueCreateInfos = &queue_info,
            .enabledExtensionCount = static_cast<std::uint32_t>(device_extensions.size()),
            .ppEnabledExtensionNames = device_extensions.data(),
        };
        gpu->device_ = gpu->physical_.createDevice(device_info, nullptr, dld);
        dld.init(gpu->device_);
        gpu->queue_ = gpu->device_.getQueue(gpu->queue_family_, 0, dld);
        // The reset flag lets command buffers from this pool be reset one by one. The pool is tied
        // to the chosen family, so its buffers can go only to queues of that family.
        gpu->pool_ = gpu->device_.createCommandPool(
            vk::CommandPoolCreateInfo{.flags = vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                      .queueFamilyIndex = gpu->queue_family_},
            nullptr, dld);
    } catch (const std::exception& e) {
        return fail(std::string{"Vulkan set-up failed: "} + e.what());
    }
    return gpu;
}

// Each handle is tested because Create may have stopped halfway. The device goes idle first, since
// objects in use must not be destroyed. The messenger outlives the device, so complaints raised
// during the device's destruction are still recorded, and the instance goes last as the parent of
// both.
GpuDevice::~GpuDevice() {
    if (device_) {
        device_.waitIdle(dld_);
        if (pool_) {
            device_.destroyCommandPool(pool_, nullptr, dld_);
        }
        device_.destroy(nullptr, dld_);
    }
    if (messenger_ != VK_NULL_HANDLE) {
        dld_.vkDestroyDebugUtilsMessengerEXT(static_cast<VkInstance>(instance_), messenger_, nullptr);
    }
    if (instance_) {
        instance_.destroy(nullptr, dld_);
    }
}

std::string GpuDevice::DeviceName() const {
    return std::string{physical_.getProperties(dld_).deviceName.data()};
}

// The lock is needed because Vulkan may invoke the callback on whichever thread makes the call
// that triggers it.
void GpuDevice::AddMessage(std::string message) {
    std::lock_guard lock{messages_mutex_};
    messages_.push_back(std::move(message));
}

// Hands over the collected messages and leaves the list empty, so a second call returns only what
// arrived in between.
std::vector<std::string> GpuDevice::TakeMessages() {
    std::lock_guard lock{messages_mutex_};
    return std::exchange(messages_, {});
}

// Returns the lowest index that is set in allowed_bits and has at least the wanted flags. With
// allowed_bits 0b0110, type 0 is skipped; if type 1 lacks a flag and type 2 has them all, the
// result is 2. Empty flags accept the first allowed type.
std::uint32_t GpuDevice::FindMemoryType(std::uint32_t allowed_bits,
                                        vk::MemoryPropertyFlags flags) const {
    const auto properties = physical_.getMemoryProperties(dld_);
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((allowed_bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    throw std::runtime_error("no suitable Vulkan memory type");
}

// Allocates a fresh command buffer in the recording state; EndAndWait must receive it afterwards,
// as that is where it is freed. Neither method takes a lock, and Vulkan requires the pool and the
// queue to be used by one thread at a time.
vk::CommandBuffer GpuDevice::BeginCommands() {
    const vk::CommandBufferAllocateInfo info{
        .commandPool = pool_, .level = vk::CommandBufferLevel::ePrimary, .commandBufferCount = 1};
    vk::CommandBuffer cmd = device_.allocateCommandBuffers(info, dld_).front();
    cmd.begin(vk::CommandBufferBeginInfo{.flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, dld_);
    return cmd;
}

void GpuDevice::EndAndWait(vk::CommandBuffer cmd) {
    cmd.end(dld_);
    const vk::Fence fence = device_.createFence({}, nullptr, dld_);
    const vk::SubmitInfo submit{.commandBufferCount = 1, .pCommandBuffers = &cmd};
    queue_.submit(submit, fence, dld_);
    // The wait has practically no time limit, so a shader that never ends blocks the caller here.
    const vk::Result waited = device_.waitForFences(fence, vk::True, UINT64_MAX, dld_);
    device_.destroyFence(fence, nullptr, dld_);
    device_.freeCommandBuffers(pool_, cmd, dld_);
    // The result is checked after the fence and the command buffer are released, so this throw
    // does not leak them.
    if (waited != vk::Result::eSuccess) {
        throw std::runtime_error("Vulkan fence wait failed");
    }
}

} // namespace ks::test
