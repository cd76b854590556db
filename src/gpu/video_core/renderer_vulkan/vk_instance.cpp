// Construction of Vulkan::Instance: device choice, extension and feature
// negotiation, logical device and queue, the start-up report.
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/backend_hooks.h"
#include "gpu/video_core/renderer_vulkan/device_choice.h"
#include "gpu/video_core/renderer_vulkan/instance_choice.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {

// Asks twice: a null array first to learn the count, then again to fill the handles. If a device
// appears between the two calls, the second answers VK_INCOMPLETE and the loop starts over with a
// fresh count. An empty result is not an error here; the windowed constructor checks for it.
std::vector<vk::PhysicalDevice> EnumeratePhysicalDevices(vk::Instance instance) {
    auto& dld = Dispatcher();
    std::vector<VkPhysicalDevice> handles;
    VkResult result;
    do {
        u32 count = 0;
        result = dld.vkEnumeratePhysicalDevices(static_cast<VkInstance>(instance), &count, nullptr);
        if (result != VK_SUCCESS) {
            // Leaves the loop without testing its condition, so the error code reaches the
            // assertion below.
            break;
        }
        handles.resize(count);
        result = dld.vkEnumeratePhysicalDevices(static_cast<VkInstance>(instance), &count,
                                                handles.data());
        // The second call may write fewer entries than were counted, and `count` then holds the
        // number written. Shrinking to it drops the blank handles at the end.
        handles.resize(count);
    } while (result == VK_INCOMPLETE);
    ASSERT_MSG(result == VK_SUCCESS, "Failed to enumerate physical devices: {}",
               ResultName(static_cast<vk::Result>(result)));
    return {handles.begin(), handles.end()};
}

// Uses the same count-then-fill loop as the device list, but a failure is logged and gives an
// empty list instead of an assertion. CreateDevice() later treats an empty list as a reason to
// give up.
std::vector<std::string> GetSupportedExtensions(vk::PhysicalDevice physical) {
    auto& dld = Dispatcher();
    std::vector<VkExtensionProperties> props;
    VkResult result;
    do {
        u32 count = 0;
        result = dld.vkEnumerateDeviceExtensionProperties(static_cast<VkPhysicalDevice>(physical),
                                                          nullptr, &count, nullptr);
        if (result != VK_SUCCESS) {
            break;
        }
        props.resize(count);
        result = dld.vkEnumerateDeviceExtensionProperties(static_cast<VkPhysicalDevice>(physical),
                                                          nullptr, &count, props.data());
        props.resize(count);
    } while (result == VK_INCOMPLETE);
    std::vector<std::string> names;
    if (result != VK_SUCCESS) {
        LOG_ERROR(Render_Vulkan, "Could not query supported extensions: {}",
                  ResultName(static_cast<vk::Result>(result)));
        return names;
    }
    for (const auto& p : props) {
        names.emplace_back(p.extensionName);
    }
    return names;
}

// A non-negative index selects that device as enumerated and must be below the device count; a
// negative one leaves the choice to the ranking. The ranking path takes the front of the result,
// so `devices` must not be empty, which the constructor asserts first.
vk::PhysicalDevice ChoosePhysicalDevice(const std::vector<vk::PhysicalDevice>& devices,
                                        int index) {
    if (index >= 0) {
        ASSERT_MSG(static_cast<std::size_t>(index) < devices.size(),
                   "Invalid physical device index {} provided when only {} devices exist", index,
                   devices.size());
        return devices[static_cast<std::size_t>(index)];
    }
    // Filled in the order of `devices`, so a position returned by the ranking can be used as an
    // index into `devices` as well.
    std::vector<DeviceRankInfo> infos;
    for (vk::PhysicalDevice pd : devices) {
        vk::PhysicalDeviceProperties2 props{};
        pd.getProperties2(&props, Dispatcher());
        vk::PhysicalDeviceMemoryProperties memory{};
        pd.getMemoryProperties(&memory, Dispatcher());
        infos.push_back({props.properties.apiVersion, props.properties.deviceType,
                         LargestDeviceLocalHeap(memory)});
    }
    return devices[RankPhysicalDevices(infos).front()];
}

} // namespace

// Leaves the chosen device, the logical device, the allocator and the tables empty, so the queries
// about them have nothing to report. `instance` is declared before `physical_devices` and is
// therefore ready when the enumeration runs.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(Frontend::WindowSystemType::Headless, enable_validation,
                              enable_crash_diagnostic)},
      physical_devices{EnumeratePhysicalDevices(*instance)} {}

// The steps depend on each other: the device is chosen first, then its properties are read, then
// the driver is identified, then the logical device is made, and the memory, format and tool
// reports come last. A failure in a required step ends in an assertion.
Instance::Instance(const Frontend::WindowSystemInfo& window, int physical_device_index,
                   bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(window.type, enable_validation, enable_crash_diagnostic)},
      physical_devices{EnumeratePhysicalDevices(*instance)} {
    if (enable_validation) {
        debug_callback = CreateDebugCallback(*instance);
    }
    ASSERT_MSG(!physical_devices.empty(), "No physical devices found");
    LOG_INFO(Render_Vulkan, "Found {} physical devices", physical_devices.size());

    physical_device = ChoosePhysicalDevice(physical_devices, physical_device_index);
    available_extensions = GetSupportedExtensions(physical_device);
    format_properties = GetFormatProperties(physical_device);
    // Must come before CollectDeviceParameters(), which logs the name, type and versions from this
    // record.
    physical_device.getProperties(&properties, Dispatcher());
    physical_device.getMemoryProperties(&memory_properties, Dispatcher());
    // Also stores `driver_id`, which the extension negotiation in CreateDevice() takes as an
    // input.
    CollectDeviceParameters();
    // The version is packed with the major number from bit 22, the minor from bit 12 and the patch
    // in the low 12 bits, so a plain comparison orders versions. Version 1.3.0 is 4206592 and any
    // 1.3 patch level passes. A 1.2 device fails, and the shifts print it as 1 and 2.
    ASSERT_MSG(properties.apiVersion >= VK_API_VERSION_1_3,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               properties.apiVersion >> 22, (properties.apiVersion >> 12) & 0x3ff);

    // Without a device nothing of the back end can run: stop here rather
    // than hand out null handles.
    const bool created = CreateDevice();
    ASSERT_MSG(created, "Failed to create the Vulkan device on {}", GetModelName());

    // Has to follow CreateDevice(), because it reads the memory budget flag from the negotiated
    // `caps`.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

// The body runs before the members are destroyed, so the overlay and the allocator are shut down
// while the device still exists. The unique handles then go in reverse order of declaration, the
// device before the instance. A headless instance has neither device nor allocator and skips both
// steps.
Instance::~Instance() {
    if (device && Hooks().overlay_shutdown) {
        Hooks().overlay_shutdown(*device);
    }
    if (allocator) {
        vmaDestroyAllocator(allocator);
        allocator = VK_NULL_HANDLE;
    }
}

// Queries features and properties, negotiates extensions, picks a queue family, then creates the
// device, its queues and the allocator. It logs and returns false when there are no extensions, no
// usable queue family or the creation fails. A missing required extension or feature is asserted
// instead.
bool Instance::CreateDevice() {
    auto& dld = Dispatcher();
    DeviceFeatureReport report{};
    // Links the records into one list, so that a single getFeatures2 call fills them all. A record
    // left out of the list would keep its initial values and its features would look unsupported.
    report.vk11.pNext = &report.vk12;
    report.vk12.pNext = &report.vk13;
    report.vk13.pNext = &report.robustness2;
    report.robustness2.pNext = &report.dynamic_state_3;
    report.dynamic_state_3.pNext = &report.list_restart;
    report.list_restart.pNext = &report.shader_atomic_float2;
    report.shader_atomic_float2.pNext = &report.workgroup_memory_explicit_layout;
    report.workgroup_memory_explicit_layout.pNext = &report.image_2d_view_of_3d;
    report.image_2d_view_of_3d.pNext = &report.shader_clock;
    vk::PhysicalDeviceFeatures2 features2{.pNext = &report.vk11};
    physical_device.getFeatures2(&features2, dld);
    // The core features arrive in the local head of the list, outside `report`, and are copied in
    // so that the negotiation sees them too.
    report.core = features2.features;
    features = features2.features;

    vk::PhysicalDevicePushDescriptorPropertiesKHR push{};
    vk::PhysicalDeviceVulkan13Properties p13{.pNext = &push};
    vk::PhysicalDeviceVulkan12Properties p12{.pNext = &p13};
    vk::PhysicalDeviceVulkan11Properties p11{.pNext = &p12};
    vk::PhysicalDeviceProperties2 props2{.pNext = &p11};
    physical_device.getProperties2(&props2, dld);
    vk11_props = p11;
    vk12_props = p12;
    vk13_props = p13;
    push_descriptor_props = push;
    // The copied records still point at the local ones they were chained to. Clearing the links
    // keeps the members from holding pointers into this function's stack frame.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    LOG_INFO(Render_Vulkan, "Physical device subgroup size {}", vk11_props.subgroupSize);

    // Also reached when the extension query itself failed, since GetSupportedExtensions() then
    // returns an empty list.
    if (available_extensions.empty()) {
        LOG_CRITICAL(Render_Vulkan, "No extensions supported by device.");
        return false;
    }

    ExtensionPlan plan =
        NegotiateDeviceExtensions(available_extensions, static_cast<u32>(driver_id), report);
    ASSERT_MSG(plan.missing_extension == nullptr, "Required Vulkan extension unavailable: {}",
               plan.missing_extension ? plan.missing_extension : "");
    ASSERT_MSG(plan.missing_feature == nullptr, "Required Vulkan feature unavailable: {}",
               plan.missing_feature ? plan.missing_feature : "");
    caps = plan.caps;
    // Takes the record by value and clears its link, because the links in `report` and `chain`
    // lead to locals that end with this function.
    const auto keep = [](auto record) {
        record.pNext = nullptr;
        return record;
    };
    // The optional records are stored only when their capability was negotiated. Otherwise the
    // member stays zero, and a direct read of it finds each feature off.
    if (caps.dynamic_state_3) {
        dynamic_state_3_features = keep(report.dynamic_state_3);
    }
    if (caps.list_restart) {
        list_restart_features = keep(report.list_restart);
    }
    if (caps.shader_atomic_float2) {
        shader_atomic_float2_features = keep(report.shader_atomic_float2);
    }
    if (caps.workgroup_memory_explicit_layout) {
        workgroup_memory_explicit_layout_features = keep(report.workgroup_memory_explicit_layout);
    }
    if (caps.image_2d_view_of_3d) {
        image_2d_view_of_3d_features = keep(report.image_2d_view_of_3d);
    }
    if (caps.shader_clock) {
        shader_clock_features = keep(report.shader_clock);
    }

    u32 family_count = 0;
    physical_device.getQueueFamilyProperties(&family_count, nullptr, dld);
    std::vector<vk::QueueFamilyProperties> families(family_count);
    physical_device.getQueueFamilyProperties(&family_count, families.data(), dld);
    if (families.empty()) {
        LOG_CRITICAL(Render_Vulkan, "Physical device reported no queues.");
        return false;
    }
    // One family has to serve both drawing and presenting; the whole renderer works with a single
    // queue from it.
    const auto queue = ChooseGraphicsQueueFamily(families);
    if (!queue) {
        LOG_CRITICAL(Render_Vulkan, "Unable to find graphics and/or present queues.");
        return false;
    }
    queue_family_index = queue->family_index;
    timestamp_valid_bits = queue->timestamp_valid_bits;

    DeviceCreateChain chain;
    BuildDeviceCreateChain(report, caps, chain);
    // These two come from the list handed to device creation, not from the device's report, so
    // queries on them answer for what was requested.
    vk12_features = keep(chain.vk12);
    vk13_features = keep(chain.vk13);

    const float priority = 1.0f;
    const vk::DeviceQueueCreateInfo queue_info{
        .queueFamilyIndex = queue_family_index,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    // Borrows pointers to `chain`, `plan.enabled` and `queue_info`, which must stay alive until
    // createDevice returns. The pEnabledFeatures field stays null, so core features can be
    // switched on only through the list.
    const vk::DeviceCreateInfo create_info{
        .pNext = chain.Head(),
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue_info,
        .enabledExtensionCount = static_cast<u32>(plan.enabled.size()),
        .ppEnabledExtensionNames = plan.enabled.data(),
    };
    vk::Device created;
    const vk::Result result = physical_device.createDevice(&create_info, nullptr, &created, dld);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to create device: {}", ResultName(result));
        return false;
    }
    // From here the member owns the handle, and its deleter calls through the shared dispatcher,
    // which must outlive this object.
    device = vk::UniqueDevice{
        created, vk::detail::ObjectDestroy<vk::detail::NoParent, vk::detail::DispatchLoaderDynamic>{
                     nullptr, dld}};
    // Loads the device-level functions for this device into the shared dispatcher. The queue
    // lookups below and the allocator use it afterwards.
    dld.init(created);
    // Both members receive queue 0 of the same family, hence the same VkQueue. Vulkan requires
    // submits and presents on one queue to be synchronised by the caller, so both need a common
    // lock when issued from different threads.
    present_queue = created.getQueue(queue_family_index, 0, dld);
    graphics_queue = created.getQueue(queue_family_index, 0, dld);

    // Overrides whatever the negotiation decided, so IsDynamicColorWriteMaskEnabled() answers
    // false for the created device.
    caps.dynamic_color_write_mask = false;
    // Needs the finished `device` member, which it passes to the allocator library.
    CreateAllocator();
    return true;
}

void Instance::CollectDeviceParameters() {
    vk::PhysicalDeviceDriverProperties driver{};
    vk::PhysicalDeviceProperties2 props2{.pNext = &driver};
    physical_device.getProperties2(&props2, Dispatcher());
    driver_id = driver.driverID;
    vendor_name = std::string{driver.driverName.data()};

    LOG_INFO(Render_Vulkan, "GPU_Vendor: {}", vendor_name);
    LOG_INFO(Render_Vulkan, "GPU_Model: {}", GetModelName());
    LOG_INFO(Render_Vulkan, "GPU_Integrated: {}", IsIntegrated() ? "Yes" : "No");
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Driver: {} {}", vendor_name, GetDriverVersionName());
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Version: {}", ReadableVersion(properties.apiVersion));
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Extensions: {}", JoinNames(available_extensions));
}

// Vulkan leaves the packing of driverVersion to each driver, so the number can be read only
// together with the driver id.
std::string Instance::GetDriverVersionName() const {
    return DriverVersionName(static_cast<u32>(driver_id), properties.driverVersion);
}

// MoltenVK gets a fixed 1024 in place of its reported limit; other drivers report their own.
u32 Instance::GetMaxSamplerAllocationCount() const {
    if (static_cast<u32>(driver_id) == kDriverIdMoltenVk) {
        return 1024;
    }
    return properties.limits.maxSamplerAllocationCount;
}

// Only writes to the log: nothing is stored, and a failed query does not stop the start-up. Driver
// ids 1 and 5 return before asking.
void Instance::CollectToolingInfo() const {
    const u32 id = static_cast<u32>(driver_id);
    if (id == 1 || id == 5) {
        return;
    }
    auto& dld = Dispatcher();
    // The entry is null when the function could not be loaded, and calling it would crash.
    if (!dld.vkGetPhysicalDeviceToolProperties) {
        return;
    }
    std::vector<VkPhysicalDeviceToolProperties> tools;
    VkResult result;
    do {
        u32 count = 0;
        result = dld.vkGetPhysicalDeviceToolProperties(static_cast<VkPhysicalDevice>(physical_device),
                                                       &count, nullptr);
        if (result != VK_SUCCESS) {
            break;
        }
        // Vulkan needs sType set in each element before the call. Resizing with this filled-in
        // copy sets it for new elements, and those kept from an earlier round still have theirs.
        VkPhysicalDeviceToolProperties blank{};
        blank.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TOOL_PROPERTIES;
        tools.resize(count, blank);
        result = dld.vkGetPhysicalDeviceToolProperties(static_cast<VkPhysicalDevice>(physical_device),
                                                       &count, tools.data());
        tools.resize(count);
    } while (result == VK_INCOMPLETE);
    if (result != VK_SUCCESS) {
        LOG_ERROR(Render_Vulkan, "Could not get Vulkan tool properties: {}",
                  ResultName(static_cast<vk::Result>(result)));
        return;
    }
    for (const auto& tool : tools) {
        LOG_INFO(Render_Vulkan, "Attached debugging tool: {}", tool.name);
    }
}

} // namespace Vulkan
