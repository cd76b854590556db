/*
 * Opens the Vulkan loader, creates the instance and turns debug messages into log lines and
 * counters. CreateInstance runs the sequence: it fills the shared dispatcher with the global
 * functions, picks layers and extensions from what the loader lists, chains the optional
 * structures, creates the instance and fills the dispatcher again for it. Only then can
 * CreateDebugCallback find its function. Messages arrive in DebugUtilsCallback, whose atomics and
 * mutex-guarded text the query functions read.
 */
#include "gpu/video_core/renderer_vulkan/vk_platform.h"

#include <atomic>
#include <array>
#include <mutex>

#include <dlfcn.h>

#include "gpu/common/path_util.h"
#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/instance_choice.h"

namespace Vulkan {

namespace {

constexpr const char* kLoaderName = "libvulkan.so.1";
// The assertion texts in CreateInstance spell out 1 and 3 by hand, so they must change together
// with this constant.
constexpr u32 kRequiredVersion = VK_API_VERSION_1_3;
constexpr const char* kLayerSettingsExtension = "VK_EXT_layer_settings";

// False until CreateInstance has succeeded; object naming reads it to decide whether to do
// anything.
std::atomic<bool> g_debug_utils_enabled{false};
// Errors raise both counters; a validation or performance warning raises only the second.
std::atomic<u64> g_debug_error_messages{0};
std::atomic<u64> g_debug_validation_messages{0};
// Guards the string below, which a callback on one thread may replace while another thread copies
// it.
std::mutex g_last_validation_mutex;
std::string g_last_validation_message;

/// Counts an error of any kind, or a warning of the validation or
/// performance checks, and keeps its text.
void NoteValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                           VkDebugUtilsMessageTypeFlagsEXT type, const char* id, const char* text) {
    const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    // A warning needs a matching type as well: a performance warning counts, while one that is
    // only of the general type does not. An error counts whatever its type.
    const bool checked_warning =
        (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0 &&
        (type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) != 0;
    if (!error && !checked_warning) {
        return;
    }
    {
        // The text is stored before the counter rises with release order. A reader that sees the
        // new count through the acquire load therefore finds a text already in place.
        std::scoped_lock lock{g_last_validation_mutex};
        g_last_validation_message = std::string{id} + ": " + text;
    }
    g_debug_validation_messages.fetch_add(1, std::memory_order_release);
}

// Uses Vulkan's two-call pattern: ask for the count, then fetch that many entries. If the list
// grew between the calls, the second one returns VK_INCOMPLETE and the loop starts over with a new
// count. The caller must check the result before using the names, since they are filled in
// whatever the outcome.
vk::Result EnumerateLayerNames(std::vector<std::string>& names) {
    auto& dld = Dispatcher();
    std::vector<VkLayerProperties> props;
    VkResult result;
    do {
        u32 count = 0;
        result = dld.vkEnumerateInstanceLayerProperties(&count, nullptr);
        if (result != VK_SUCCESS) {
            break;
        }
        props.resize(count);
        result = dld.vkEnumerateInstanceLayerProperties(&count, props.data());
        // Trims the tail if fewer entries came back than were counted: with 5 counted and 4
        // written, the fifth would otherwise become an empty name.
        props.resize(count);
    } while (result == VK_INCOMPLETE);
    names.clear();
    for (const auto& p : props) {
        names.emplace_back(p.layerName);
    }
    return static_cast<vk::Result>(result);
}

/// The instance extensions a layer offers (file-local; logged on failure).
std::vector<std::string> GetLayerExtensions(const char* layer) {
    std::vector<std::string> names;
    const vk::Result result = EnumerateInstanceExtensionNames(layer, names);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties of {}: {}", layer,
                  ResultName(result));
        // The enumeration may leave names behind even when it fails, so they are dropped and the
        // layer counts as offering nothing.
        names.clear();
    }
    return names;
}

// The static local runs the lambda once, even with several threads calling, and later calls get
// the same handle. It is not closed here, because the dispatcher's function pointers lead into
// this library.
void* OpenLoader() {
    static void* const dl = [] {
        void* handle = dlopen(kLoaderName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, which must not reach the formatter as a string.
            const char* why = dlerror();
            ASSERT_MSG(false, "Failed to load the Vulkan loader {}: {}", kLoaderName,
                       why ? why : "unknown error");
        }
        return handle;
    }();
    return dl;
}

} // namespace

// Works like EnumerateLayerNames, with the same retry and trim. A null layer asks for the
// extensions of the Vulkan implementation and its implicit layers; a name asks for those of that
// layer alone. The dispatcher must already hold the global functions.
vk::Result EnumerateInstanceExtensionNames(const char* layer, std::vector<std::string>& names) {
    auto& dld = Dispatcher();
    std::vector<VkExtensionProperties> props;
    VkResult result;
    do {
        u32 count = 0;
        result = dld.vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
        if (result != VK_SUCCESS) {
            break;
        }
        props.resize(count);
        result = dld.vkEnumerateInstanceExtensionProperties(layer, &count, props.data());
        props.resize(count);
    } while (result == VK_INCOMPLETE);
    names.clear();
    for (const auto& p : props) {
        names.emplace_back(p.extensionName);
    }
    return static_cast<vk::Result>(result);
}

// An empty list takes the same path as a failed query: it is logged and no layer is enabled, so
// the instance can still be created without layers.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    std::vector<std::string> available;
    const vk::Result result = EnumerateLayerNames(available);
    if (result != vk::Result::eSuccess || available.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query layer properties: {}", ResultName(result));
        return {};
    }
    return ChooseInstanceLayers(available, enable_validation, enable_crash_diagnostic);
}

// Passes null as the layer, so extensions that only an explicitly enabled layer offers are not in
// this list; CreateInstance adds the layer settings extension separately.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils) {
    std::vector<std::string> available;
    const vk::Result result = EnumerateInstanceExtensionNames(nullptr, available);
    if (result != vk::Result::eSuccess || available.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties: {}", ResultName(result));
        return {};
    }
    return ChooseInstanceExtensions(available, window_type, enable_debug_utils,
                                    EmulatorSettingsImpl::GetInstance().IsHdrAllowed());
}

namespace {

/// Every severity and type, to DebugUtilsCallback.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo(const void* next) {
    // The next pointer continues the structure chain. What it points to must stay alive until the
    // create call has returned.
    return {
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
        .pNext = next,
        .flags = 0,
        .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
        .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
        .pfnUserCallback = &DebugUtilsCallback,
        .pUserData = nullptr,
    };
}

// Compares the characters, not the pointers, since equal names may live at different addresses.
bool Contains(const std::vector<const char*>& names, std::string_view name) {
    return std::find_if(names.begin(), names.end(),
                        [name](const char* e) { return std::string_view{e} == name; }) != names.end();
}

} // namespace

vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic) {
    LOG_INFO(Render_Vulkan, "Creating vulkan instance");

    void* dl = OpenLoader();
    auto get_instance_proc_addr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(dl, "vkGetInstanceProcAddr"));
    ASSERT_MSG(get_instance_proc_addr != nullptr, "The Vulkan loader {} lacks vkGetInstanceProcAddr",
               kLoaderName);
    auto& dld = Dispatcher();
    // Loads the functions that need no instance. The enumeration helpers called below depend on
    // them.
    dld.init(get_instance_proc_addr);

    // A Vulkan 1.0 loader does not have this function, so a null pointer means version 1.0 and
    // takes the failing branch.
    if (dld.vkEnumerateInstanceVersion) {
        u32 version = 0;
        const auto result = static_cast<vk::Result>(dld.vkEnumerateInstanceVersion(&version));
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
                   ResultName(result));
        // The packed number holds the major version from bit 22, the minor from bit 12 and the
        // patch below, so a plain comparison orders versions. For 1.2.0 it is 4202496: shifted by
        // 22 it gives 1, shifted by 12 it gives 1026, and the mask leaves 2.
        ASSERT_MSG(version >= kRequiredVersion,
                   "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
                   version >> 22, (version >> 12) & 0x3ff);
    } else {
        ASSERT_MSG(false, "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1,
                   3, 1, 0);
    }

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);

    // The settings are chained only when a layer offers the extension that
    // reads them: any other layer would see an unknown structure.
    bool layer_settings_found = false;
    for (const char* layer : layers) {
        const auto layer_extensions = GetLayerExtensions(layer);
        if (std::find(layer_extensions.begin(), layer_extensions.end(), kLayerSettingsExtension) !=
            layer_extensions.end()) {
            layer_settings_found = true;
        } else {
            LOG_ERROR(Render_Vulkan, "Settings for layer {} not available.", layer);
        }
    }
    // Added once after the loop, however many layers offer it, so the extension list gets no
    // duplicate from here.
    if (layer_settings_found) {
        extensions.push_back(kLayerSettingsExtension);
    }

    LOG_INFO(Render_Vulkan, "Enabled instance extensions: {}", JoinNames(extensions));
    LOG_INFO(Render_Vulkan, "Enabled instance layers: {}", JoinNames(layers));

    // The crash-diagnostic output folder is only worked out (and the user
    // folder tree only built) when that layer is asked for.
    static std::string crash_diagnostic_path;
    // The static string keeps the path for later calls, and its characters stay valid for the
    // setting that points at them.
    if (enable_crash_diagnostic && crash_diagnostic_path.empty()) {
        crash_diagnostic_path = Common::FS::GetUserPathString(Common::FS::PathType::LogDir);
    }
    const char* crash_path = crash_diagnostic_path.c_str();

    const auto& settings = EmulatorSettingsImpl::GetInstance();
    const VkBool32 v_true = VK_TRUE;
    const VkBool32 v_false = VK_FALSE;
    const VkBool32 v_sync = settings.IsVkValidationSyncEnabled() ? VK_TRUE : VK_FALSE;
    // The setting stores the address of the value, so the argument must be a variable that
    // outlives vkCreateInstance. Passing VK_TRUE directly would leave a pointer to a dead
    // temporary.
    const auto boolean = [](const char* layer, const char* name, const VkBool32& value) {
        return VkLayerSettingEXT{layer, name, VK_LAYER_SETTING_TYPE_BOOL32_EXT, 1, &value};
    };
    const char* validation = kValidationLayerName;
    // The size must match the number of entries: with fewer than 12 the code still compiles, but
    // the rest are zeroed settings with null names that settingCount would include.
    const std::array<VkLayerSettingEXT, 12> layer_settings{
        boolean(validation, "validate_core", v_true),
        boolean(validation, "validate_sync", v_sync),
        boolean(validation, "syncval_submit_time_validation", v_sync),
        boolean(validation, "gpuav_enable", v_false),
        boolean(validation, "gpuav_descriptor_checks", v_false),
        boolean(validation, "gpuav_buffers_validation", v_false),
        boolean(validation, "gpuav_indirect_draws_buffers", v_false),
        boolean(validation, "gpuav_indirect_dispatches_buffers", v_false),
        boolean(validation, "gpuav_indirect_trace_rays_buffers", v_false),
        boolean(validation, "gpuav_buffer_copies", v_false),
        VkLayerSettingEXT{"lunarg_crash_diagnostic", "output_path", VK_LAYER_SETTING_TYPE_STRING_EXT,
                          1, &crash_path},
        boolean("lunarg_crash_diagnostic", "sync_after_commands", v_true),
    };
    const VkLayerSettingsCreateInfoEXT layer_settings_info{
        .sType = VK_STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO_EXT,
        .pNext = nullptr,
        .settingCount = static_cast<u32>(layer_settings.size()),
        .pSettings = layer_settings.data(),
    };
    const VkApplicationInfo app_info{
        .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
        .pNext = nullptr,
        .pApplicationName = "Mirrowen",
        .applicationVersion = VK_MAKE_VERSION(1, 0, 0),
        .pEngineName = "Mirrowen Vulkan",
        .engineVersion = VK_MAKE_VERSION(1, 0, 0),
        .apiVersion = [&] {
            // Requests the loader's full version, not just the required minimum; the check above
            // has already ensured it is at least 1.3.
            u32 version = VK_API_VERSION_1_0;
            dld.vkEnumerateInstanceVersion(&version);
            return version;
        }(),
    };
    // The messenger chained here hears the layers' messages about instance
    // creation and destruction themselves, which no later messenger sees.
    const bool debug_utils = Contains(extensions, "VK_EXT_debug_utils");
    // With debug utils the chain runs from the create info to the messenger to the settings.
    // Without it the messenger is left out and the settings, if wanted, hang directly on the
    // create info.
    const void* settings_next = layer_settings_found ? &layer_settings_info : nullptr;
    const VkDebugUtilsMessengerCreateInfoEXT creation_messenger = MessengerInfo(settings_next);
    const VkInstanceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
        .pNext = debug_utils ? static_cast<const void*>(&creation_messenger) : settings_next,
        .flags = 0,
        .pApplicationInfo = &app_info,
        .enabledLayerCount = static_cast<u32>(layers.size()),
        .ppEnabledLayerNames = layers.data(),
        .enabledExtensionCount = static_cast<u32>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
    };
    VkInstance instance = VK_NULL_HANDLE;
    const auto result = static_cast<vk::Result>(dld.vkCreateInstance(&create_info, nullptr, &instance));
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}", ResultName(result));

    // Functions that belong to an instance can only be looked up once it exists, so this second
    // pass must come before anything that uses them, such as CreateDebugCallback. The debug flag
    // is raised after it.
    dld.init(vk::Instance{instance});
    g_debug_utils_enabled = debug_utils;
    // The deleter calls through this dispatcher, which must therefore outlive the returned handle.
    return vk::UniqueInstance{
        vk::Instance{instance},
        vk::detail::ObjectDestroy<vk::detail::NoParent, vk::detail::DispatchLoaderDynamic>{nullptr, dld}};
}

u64 DebugErrorMessageCount() {
    return g_debug_error_messages.load(std::memory_order_relaxed);
}

u64 DebugValidationMessageCount() {
    return g_debug_validation_messages.load(std::memory_order_acquire);
}

// Returns a copy made under the lock, so a later message cannot change the caller's text.
std::string LastValidationMessage() {
    std::scoped_lock lock{g_last_validation_mutex};
    return g_last_validation_message;
}

bool IsDebugUtilsEnabled() {
    return g_debug_utils_enabled;
}

// The messenger belongs to the instance and must be destroyed before it.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance) {
    const VkDebugUtilsMessengerCreateInfoEXT info = MessengerInfo(nullptr);
    auto& dld = Dispatcher();
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    // Preset so that a missing function fails the same check as a failed call, with a fitting
    // result in the message.
    vk::Result result = vk::Result::eErrorExtensionNotPresent;
    if (dld.vkCreateDebugUtilsMessengerEXT) {
        result = static_cast<vk::Result>(dld.vkCreateDebugUtilsMessengerEXT(
            static_cast<VkInstance>(instance), &info, nullptr, &messenger));
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               ResultName(result));
    return vk::UniqueDebugUtilsMessengerEXT{vk::DebugUtilsMessengerEXT{messenger},
                                            vk::detail::ObjectDestroy<vk::Instance,
                                                                      vk::detail::DispatchLoaderDynamic>{
                                                instance, nullptr, dld}};
}

// Vulkan may call this from whichever thread triggered the message, even from several at once, so
// it touches shared state only through atomics and the mutex.
VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT type,
    const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void*) {
    // The message id is optional in Vulkan; the placeholder keeps null out of the string building
    // and the log.
    const char* id = callback_data && callback_data->pMessageIdName ? callback_data->pMessageIdName
                                                                    : "<null>";
    const char* text =
        callback_data && callback_data->pMessage ? callback_data->pMessage : "<null>";
    NoteValidationMessage(severity, type, id, text);
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        g_debug_error_messages.fetch_add(1, std::memory_order_relaxed);
        LOG_ERROR(Render_Vulkan, "{}: {}", id, text);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        // Warnings are logged at info level, so the log level alone does not tell them from
        // information; the validation counter does.
        LOG_INFO(Render_Vulkan, "{}: {}", id, text);
    } else {
        LOG_DEBUG(Render_Vulkan, "{}: {}", id, text);
    }
    // False lets the Vulkan call that triggered the message carry on; true would ask the layer to
    // abort it.
    return VK_FALSE;
}

} // namespace Vulkan
