/*
 * Fills a small buffer on the GPU and compares every word on the CPU, which exercises instance,
 * device, memory, command and queue handling in one pass. vulkan_smoke opens the system loader and
 * hands its lookup function to run, which creates the instance, loads the remaining entry points
 * into Calls and then works through the steps in order. Handles are stored in Objects as they are
 * created, so an early return at any step still releases what exists. The loader library has to
 * stay open until run has returned, because that cleanup calls into it.
 */
#include "loader/vulkan_check/vulkan_smoke.h"

#include <dlfcn.h>
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ks::loader {
namespace {

// A multiple of 4, since the fill and the comparison both work in 32-bit words: 4096 / 4 = 1024 of
// them. The result line spells the size out in its text, so change both together.
constexpr VkDeviceSize kBufferSize = 4096;
constexpr uint32_t kFillValue = 0xB100DB0E;

// The entry points the check uses, fetched from the loader.
struct Calls {
    PFN_vkGetInstanceProcAddr get_instance_proc = nullptr;
// Each name in the list becomes a typed null pointer: KS_VK_CALL(vkCreateDevice) declares
// PFN_vkCreateDevice vkCreateDevice. The same list drives load, so a new entry point needs only
// one new line there.
#define KS_VK_CALL(name) PFN_##name name = nullptr;
#include "loader/vulkan_check/vulkan_smoke_calls.def"
#undef KS_VK_CALL

    // Needs get_instance_proc set and a live instance, because these lookups are made for that
    // instance.
    void load(VkInstance instance) {
#define KS_VK_CALL(name) name = reinterpret_cast<PFN_##name>(get_instance_proc(instance, #name));
#include "loader/vulkan_check/vulkan_smoke_calls.def"
#undef KS_VK_CALL
    }
};

// Everything made so far, destroyed in reverse order whatever the outcome.
struct Objects {
    // A reference, because Objects is constructed before load has run; the destructor then sees
    // the pointers filled in later.
    Calls& vk;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;

    // A null handle means the step was never reached and is skipped. Destroying the pool also
    // frees its command buffer, the buffer goes before the memory bound to it, and the device goes
    // after everything made from it.
    ~Objects() {
        if (device) {
            if (pool) vk.vkDestroyCommandPool(device, pool, nullptr);
            if (buffer) vk.vkDestroyBuffer(device, buffer, nullptr);
            if (memory) vk.vkFreeMemory(device, memory, nullptr);
            vk.vkDestroyDevice(device, nullptr);
        }
        if (instance) vk.vkDestroyInstance(instance, nullptr);
    }
};

// A failing call's line; the check then ends with exit code 1.
bool failed(VkResult result, const char* call) {
    // Only VK_SUCCESS passes; positive status codes such as VK_INCOMPLETE count as failures too,
    // so a caller that accepts one must test for it first.
    if (result == VK_SUCCESS) return false;
    std::fprintf(stderr, "Vulkan: %s returned %d\n", call, static_cast<int>(result));
    return true;
}
// Returns 1 from the enclosing function, and Objects then cleans up. The call's source text goes
// into the message, so a failure reads like "vk.vkCreateDevice(gpu, &dci, NULL, &device) returned
// -3".
#define KS_VK_CHECK(call) \
    if (failed((call), #call)) return 1

int run(Calls& vk) {
    Objects o{vk};
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Kestrane native probe";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    // Without an instance the loader hands out only global commands, so this one is fetched
    // separately from the list.
    const auto vkCreateInstance =
        reinterpret_cast<PFN_vkCreateInstance>(vk.get_instance_proc(nullptr, "vkCreateInstance"));
    if (!vkCreateInstance) {
        std::fprintf(stderr, "Vulkan: the loader offers no vkCreateInstance\n");
        return 1;
    }
    // An alias into Objects: the handle is registered for cleanup the moment the call writes it.
    // The other handles below follow the same pattern.
    VkInstance& instance = o.instance;
    KS_VK_CHECK(vkCreateInstance(&ici, NULL, &instance));
    // Has to come directly after creation, since even destroying the instance goes through a
    // pointer loaded here.
    vk.load(instance);

    // Room for one device only. With three GPUs present the call writes the first, leaves count at
    // 1 and returns VK_INCOMPLETE, which is therefore accepted below.
    uint32_t count = 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    const VkResult listed = vk.vkEnumeratePhysicalDevices(instance, &count, &gpu);
    if (listed != VK_INCOMPLETE && failed(listed, "vkEnumeratePhysicalDevices(instance, &count, &gpu)"))
        return 1;
    if (count == 0 || !gpu) {
        std::fprintf(stderr, "Vulkan: no physical devices\n");
        return 1;
    }
    uint32_t families = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family_props(families);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &families, family_props.data());
    // The value families stands for "none found" and also keeps the loop going, so the first match
    // ends it. A graphics queue is enough here because it also accepts transfer commands such as
    // the fill.
    uint32_t family = families;
    for (uint32_t i = 0; i < families && family == families; ++i)
        if (family_props[i].queueCount > 0 && (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))
            family = i;
    if (family == families) {
        std::fprintf(stderr, "Vulkan: no graphics queue\n");
        return 1;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VkDevice& device = o.device;
    KS_VK_CHECK(vk.vkCreateDevice(gpu, &dci, NULL, &device));
    VkQueue queue = VK_NULL_HANDLE;
    vk.vkGetDeviceQueue(device, family, 0, &queue);

    VkBufferCreateInfo bci{};

    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = kBufferSize;
    // vkCmdFillBuffer requires this usage on its target.
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer& buffer = o.buffer;
    KS_VK_CHECK(vk.vkCreateBuffer(device, &bci, NULL, &buffer));
    VkMemoryRequirements req{};
    vk.vkGetBufferMemoryRequirements(device, buffer, &req);
    VkPhysicalDeviceMemoryProperties mem{};
    vk.vkGetPhysicalDeviceMemoryProperties(gpu, &mem);
    constexpr VkMemoryPropertyFlags kWanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Bit i of memoryTypeBits says whether type i suits the buffer: 0b1010 allows types 1 and 3
    // only. Of those, the first that is both host-visible and coherent is taken; coherence is what
    // lets the readback skip vkInvalidateMappedMemoryRanges.
    uint32_t type = mem.memoryTypeCount;
    for (uint32_t i = 0; i < mem.memoryTypeCount && type == mem.memoryTypeCount; ++i)
        if ((req.memoryTypeBits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & kWanted) == kWanted)
            type = i;
    if (type == mem.memoryTypeCount) {
        std::fprintf(stderr, "Vulkan: no coherent host memory\n");
        return 1;
    }
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The required size may exceed kBufferSize because of alignment, so it is used instead of the
    // constant.
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory& memory = o.memory;
    KS_VK_CHECK(vk.vkAllocateMemory(device, &mai, NULL, &memory));
    KS_VK_CHECK(vk.vkBindBufferMemory(device, buffer, memory, 0));

    VkCommandPoolCreateInfo pci{};

    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.queueFamilyIndex = family;
    VkCommandPool& pool = o.pool;
    KS_VK_CHECK(vk.vkCreateCommandPool(device, &pci, NULL, &pool));
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    KS_VK_CHECK(vk.vkAllocateCommandBuffers(device, &cai, &cmd));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    KS_VK_CHECK(vk.vkBeginCommandBuffer(cmd, &begin));
    vk.vkCmdFillBuffer(cmd, buffer, 0, VK_WHOLE_SIZE, kFillValue);
    // Makes the transfer's writes visible to host reads. Waiting for the queue only proves that
    // the work has finished, not that the CPU can see its result.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                            &barrier, 0, nullptr, 0, nullptr);
    KS_VK_CHECK(vk.vkEndCommandBuffer(cmd));
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    KS_VK_CHECK(vk.vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    // No fence is used; this wait is what allows the mapping to be read and the objects to be
    // destroyed afterwards.
    KS_VK_CHECK(vk.vkQueueWaitIdle(queue));

    void* mapped = nullptr;
    KS_VK_CHECK(vk.vkMapMemory(device, memory, 0, kBufferSize, 0, &mapped));
    bool pass = true;
    const auto* words = static_cast<const uint32_t*>(mapped);
    // One wrong word among the 1024 leaves pass false for the rest of the loop.
    for (size_t i = 0; i < kBufferSize / 4; ++i) pass = pass && words[i] == kFillValue;
    vk.vkUnmapMemory(device, memory);

    VkPhysicalDeviceProperties props{};
    vk.vkGetPhysicalDeviceProperties(gpu, &props);
    std::printf("Vulkan: %s; command submission + 4096-byte readback %s\n", props.deviceName,
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

} // namespace

int vulkan_smoke() {
    void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!loader) {
        std::fprintf(stderr, "Vulkan: cannot load libvulkan.so.1\n");
        return 1;
    }
    Calls vk;
    vk.get_instance_proc =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    // Objects lives inside run, so its destructor has finished before dlclose unloads the code it
    // calls.
    const int result = vk.get_instance_proc ? run(vk) : 1;
    if (!vk.get_instance_proc) std::fprintf(stderr, "Vulkan: the loader offers no vkGetInstanceProcAddr\n");
    dlclose(loader);
    return result;
}

} // namespace ks::loader
