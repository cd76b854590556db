/*
 * Creates a separate Vulkan instance and device through libvulkan.so.1 and uses the device to look
 * up three entry points for the default dispatcher. dovo4_refill_dispatch loads the loader's
 * functions, collects the slots, creates the device, fills the slots once and starts a background
 * thread that keeps refilling them. A step that fails before the fill prints one line and returns
 * with the slots untouched. The thread goes on using the device, g_device_proc and the entries, so
 * none of them may be released while it runs.
 */
#include "loader/vulkan_check/dispatch_refill.h"

#include <dlfcn.h>
#include <vulkan/vulkan_core.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace ks::loader {
namespace {

constexpr const char* kWantedExtensions[] = {
    "VK_EXT_vertex_input_dynamic_state",  "VK_AMD_buffer_marker",
    "VK_EXT_extended_dynamic_state3",     "VK_EXT_attachment_feedback_loop_layout",
    "VK_EXT_attachment_feedback_loop_dynamic_state",
};

void say(const char* what) { std::fprintf(stderr, "KS dispatch refill: %s\n", what); }

struct LoaderCalls {
    PFN_vkCreateInstance create_instance;
    PFN_vkEnumeratePhysicalDevices enumerate_devices;
    PFN_vkGetPhysicalDeviceProperties device_properties;
    PFN_vkEnumerateDeviceExtensionProperties device_extensions;
    PFN_vkCreateDevice create_device;
    PFN_vkGetDeviceProcAddr device_proc;
};

bool load_calls(LoaderCalls& c) {
    void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!loader) return false; // kept loaded for the poller's lookups
    const auto get = [&](const char* name) { return dlsym(loader, name); };
    c.create_instance = reinterpret_cast<PFN_vkCreateInstance>(get("vkCreateInstance"));
    c.enumerate_devices =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices"));
    c.device_properties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties"));
    c.device_extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        get("vkEnumerateDeviceExtensionProperties"));
    c.create_device = reinterpret_cast<PFN_vkCreateDevice>(get("vkCreateDevice"));
    c.device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(get("vkGetDeviceProcAddr"));
    // One missing symbol fails the whole load, so the code after it can call each member without a
    // null check.
    return c.create_instance && c.enumerate_devices && c.device_properties &&
           c.device_extensions && c.create_device && c.device_proc;
}

// The kept device and lookup, for the poller.
PFN_vkGetDeviceProcAddr g_device_proc = nullptr;

// Needs g_device_proc to be set, which happens just before the first fill_once call.
VoidFunction device_lookup(void* device, const char* name) {
    return reinterpret_cast<VoidFunction>(g_device_proc(static_cast<VkDevice>(device), name));
}

} // namespace

void dovo4_refill_dispatch() {
    LoaderCalls vk{};
    if (!load_calls(vk)) return say("loader symbols missing");
    // Static because the detached thread still uses the array after this function has returned.
    static DispatchEntry entries[3];
    if (default_dispatch_entries(entries) != 3) return say("no dispatcher object");

    VkApplicationInfo app{};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vk.create_instance(&ici, nullptr, &instance) != VK_SUCCESS) return say("instance failed");

    uint32_t count = 8;
    VkPhysicalDevice devices[8] = {};
    const VkResult listed = vk.enumerate_devices(instance, &count, devices);
    // VK_INCOMPLETE only means that there are more than eight devices, and the eight returned are
    // usable. After a real error the count becomes 0, so the search below finds nothing.
    if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) count = 0;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < count && !gpu; ++i) {
        VkPhysicalDeviceProperties props{};
        vk.device_properties(devices[i], &props);
        // Software renderers report the CPU type. The first other device wins, in the order the
        // loader lists them.
        if (props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) gpu = devices[i];
    }
    if (!gpu) return say("no non-CPU GPU"); // the instance is kept, as the device would be

    uint32_t offered = 512;
    std::vector<VkExtensionProperties> props(offered);
    // Error codes are negative, while VK_INCOMPLETE is positive, so a list cut off at 512
    // extensions is still searched.
    if (vk.device_extensions(gpu, nullptr, &offered, props.data()) < 0) offered = 0;
    // Only extensions the device offers are requested, because vkCreateDevice fails on an
    // unsupported one. Commands of an extension left out cannot be looked up, and their slots then
    // count as missing.
    std::vector<const char*> enabled;
    for (const char* want : kWantedExtensions)
        for (uint32_t i = 0; i < offered; ++i)
            if (std::strcmp(props[i].extensionName, want) == 0) enabled.push_back(want);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    // The device is used for lookups alone and no queue is fetched from it; one queue of the first
    // family is requested to create it.
    qci.queueFamilyIndex = 0;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    dci.ppEnabledExtensionNames = enabled.data();
    VkDevice device = VK_NULL_HANDLE;
    if (vk.create_device(gpu, &dci, nullptr, &device) != VK_SUCCESS) return say("device failed");

    // Must come before fill_once and the thread, since device_lookup calls through this pointer.
    g_device_proc = vk.device_proc;
    const size_t missing = fill_once(device_lookup, device, entries, 3, true);
    std::fprintf(stderr, "KS dispatch refill: boot fill %s\n", missing ? "INCOMPLETE" : "complete");
    // Runs until the process ends. A slot that is null, whether never filled or cleared since, is
    // tried again about every 100 ms, without the log lines of the first fill. The device handle
    // is captured by value because the local variable is gone by then.
    std::thread([device] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fill_once(device_lookup, device, entries, 3, false);
        }
    }).detach();
}

} // namespace ks::loader
