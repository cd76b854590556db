/*
 * Chooses a Vulkan device, its queue family, extensions, features and memory budget as plain
 * computations over records that the caller has already queried. The main path is
 * NegotiateDeviceExtensions, which turns the extension table and the available names into a plan
 * with capability flags, followed by BuildDeviceCreateChain, which uses such flags to link the
 * matching feature records. Both take the same kind of feature report, and the two calls should
 * see the same one, since the chain relies on checks made during negotiation. The remaining
 * functions rank devices, pick a queue family, format versions and size the budget, and share no
 * state.
 */
#include "gpu/video_core/renderer_vulkan/device_choice.h"

#include <algorithm>
#include <numeric>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/device_extension_table.h"

namespace Vulkan {

namespace {

// Says when a table row's extension is requested. AfterPrevious looks at the row directly above
// and UnlessAmdVertexParameter at a flag set by an earlier row, so the order of the table is part
// of its meaning.
enum class Rule { Required, Optional, AfterPrevious, NotOnDriver29, UnlessAmdVertexParameter };

using CapabilityFlag = bool DeviceCapabilities::*;

// The capability names of the extension table, as member pointers.
namespace cap {
// Used by table rows that have no flag to set. It is a null member pointer, so the test on
// row.capability skips the write for them.
inline constexpr CapabilityFlag none = nullptr;
// Makes constants such as cap::maintenance5 = &DeviceCapabilities::maintenance5. A table row that
// names a capability outside the list then fails to compile.
#define KS_VK_CAP_POINTER(member) inline constexpr CapabilityFlag member = &DeviceCapabilities::member;
KS_VK_CAPABILITIES(KS_VK_CAP_POINTER)
#undef KS_VK_CAP_POINTER
} // namespace cap

// One extension of the table: its name, the condition for requesting it, and the flag that records
// the outcome.
struct ExtensionRow {
    const char* name;
    Rule rule;
    CapabilityFlag capability;
};

// The macro pastes the bare rule and capability words of the table behind Rule:: and cap::, so the
// table itself needs neither type.
constexpr ExtensionRow kExtensionRows[] = {
#define KS_VK_EXTENSION_ROW(name, rule, capability) ExtensionRow{name, Rule::rule, cap::capability},
    KS_VK_DEVICE_EXTENSIONS(KS_VK_EXTENSION_ROW)
#undef KS_VK_EXTENSION_ROW
};
// A row adds at most one name to the enabled list, so bounding the number of rows also bounds that
// list.
static_assert(std::size(kExtensionRows) <= kMaxEnabledDeviceExtensions);

// Exact, case-sensitive comparison of the text; a linear search is enough for a list walked once
// per requested extension.
bool Contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Any nonzero value becomes 1, so the log lines show plain 0 or 1.
int AsNumber(vk::Bool32 value) {
    return value ? 1 : 0;
}

/// The feature lines logged when an extension that reports features is enabled.
void LogReportedFeatures(CapabilityFlag capability, const DeviceFeatureReport& report) {
    // Member pointers compare equal when they name the same flag, which lets the capability itself
    // select the lines. A capability without a branch here logs nothing more.
    if (capability == cap::dynamic_state_3) {
        LOG_INFO(Render_Vulkan, "- extendedDynamicState3ColorWriteMask: {}",
                 AsNumber(report.dynamic_state_3.extendedDynamicState3ColorWriteMask));
    } else if (capability == cap::list_restart) {
        LOG_INFO(Render_Vulkan, "- primitiveTopologyListRestart: {}",
                 AsNumber(report.list_restart.primitiveTopologyListRestart));
        LOG_INFO(Render_Vulkan, "- primitiveTopologyPatchListRestart: {}",
                 AsNumber(report.list_restart.primitiveTopologyPatchListRestart));
    } else if (capability == cap::shader_atomic_float2) {
        LOG_INFO(Render_Vulkan, "- shaderBufferFloat32AtomicMinMax: {}",
                 AsNumber(report.shader_atomic_float2.shaderBufferFloat32AtomicMinMax));
        LOG_INFO(Render_Vulkan, "- shaderImageFloat32AtomicMinMax: {}",
                 AsNumber(report.shader_atomic_float2.shaderImageFloat32AtomicMinMax));
    } else if (capability == cap::workgroup_memory_explicit_layout) {
        const auto& w = report.workgroup_memory_explicit_layout;
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout: {}",
                 AsNumber(w.workgroupMemoryExplicitLayout));
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayoutScalarBlockLayout: {}",
                 AsNumber(w.workgroupMemoryExplicitLayoutScalarBlockLayout));
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout16BitAccess: {}",
                 AsNumber(w.workgroupMemoryExplicitLayout16BitAccess));
    } else if (capability == cap::image_2d_view_of_3d) {
        LOG_INFO(Render_Vulkan, "- image2DViewOf3D: {}",
                 AsNumber(report.image_2d_view_of_3d.image2DViewOf3D));
        LOG_INFO(Render_Vulkan, "- sampler2DViewOf3D: {}",
                 AsNumber(report.image_2d_view_of_3d.sampler2DViewOf3D));
    } else if (capability == cap::shader_clock) {
        LOG_INFO(Render_Vulkan, "- shaderSubgroupClock: {}",
                 AsNumber(report.shader_clock.shaderSubgroupClock));
    }
}

} // namespace

// Returns the size in bytes of the biggest single heap, not a sum: device-local heaps of 8 GiB and
// 256 MiB give 8 GiB. The result is 0 when no heap is device local.
u64 LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    u64 largest = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
        }
    }
    return largest;
}

// Returns indexes into devices, best first, and leaves the input untouched. The criteria apply in
// turn: Vulkan 1.3 support, discrete type, not being a CPU device, then heap size. For example,
// with 0 = integrated 1.3, 1 = discrete 1.2 and 2 = discrete 1.3, the order is 2, 0, 1. An empty
// input gives an empty list.
std::vector<std::size_t> RankPhysicalDevices(std::span<const DeviceRankInfo> devices) {
    std::vector<std::size_t> order(devices.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The stable sort keeps devices that tie on all criteria in their input order, so the choice
    // between equal devices is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a_index, std::size_t b_index) {
        const DeviceRankInfo& a = devices[a_index];
        const DeviceRankInfo& b = devices[b_index];
        // Only reaching 1.3 counts, not how far a version goes beyond it; a 1.4 device and a 1.3
        // device tie here and go on to the next test.
        const bool a13 = a.api_version >= VK_API_VERSION_1_3;
        const bool b13 = b.api_version >= VK_API_VERSION_1_3;
        if (a13 != b13) {
            return a13;
        }
        const bool a_discrete = a.type == vk::PhysicalDeviceType::eDiscreteGpu;
        const bool b_discrete = b.type == vk::PhysicalDeviceType::eDiscreteGpu;
        if (a_discrete != b_discrete) {
            return a_discrete;
        }
        const bool a_cpu = a.type == vk::PhysicalDeviceType::eCpu;
        const bool b_cpu = b.type == vk::PhysicalDeviceType::eCpu;
        if (a_cpu != b_cpu) {
            // The sense is reversed compared with the tests above: a goes first when b is the CPU
            // device, which puts software devices behind other non-discrete types.
            return b_cpu;
        }
        // The comparison must stay strict. With >= two equal devices would each sort before the
        // other, which breaks the ordering that the sort requires.
        return a.largest_device_local_heap > b.largest_device_local_heap;
    });
    return order;
}

// Scans to the end without stopping, so the last family with graphics support wins: if families 0
// and 2 have it, the result is 2. Without such a family the result is empty.
std::optional<QueueChoice> ChooseGraphicsQueueFamily(
    std::span<const vk::QueueFamilyProperties> families) {
    std::optional<QueueChoice> choice;
    for (u32 i = 0; i < families.size(); ++i) {
        if (families[i].queueFlags & vk::QueueFlagBits::eGraphics) {
            // The timestamp bit count is saved together with the index because it belongs to this
            // family; a count of 0 means its queues support no timestamps.
            choice = QueueChoice{i, families[i].timestampValidBits};
        }
    }
    return choice;
}

// Walks the table once, collecting names to enable and setting capability flags. If
// missing_extension or missing_feature is set, the walk ended early and the enabled list and flags
// cover just the rows reached so far, so check both before using the plan.
ExtensionPlan NegotiateDeviceExtensions(const std::vector<std::string>& available, u32 driver_id,
                                        const DeviceFeatureReport& report) {
    ExtensionPlan plan;
    // Appends the name only when it is available, so a false result leaves plan.enabled unchanged.
    // The AfterPrevious case depends on this.
    const auto request = [&](const char* name) {
        if (Contains(available, name)) {
            LOG_INFO(Render_Vulkan, "Enabling extension: {}", name);
            plan.enabled.push_back(name);
            return true;
        }
        LOG_WARNING(Render_Vulkan, "Extension {} unavailable.", name);
        return false;
    };

    // Starts false, so an AfterPrevious rule in the very first row would request nothing.
    bool previous_enabled = false;
    for (const ExtensionRow& row : kExtensionRows) {
        bool enabled = false;
        switch (row.rule) {
        case Rule::Required:
            if (!request(row.name)) {
                // Returns at once, since a device without a required extension cannot be used and
                // later rows would add nothing useful.
                plan.missing_extension = row.name;
                return plan;
            }
            enabled = true;
            break;
        case Rule::Optional:
            enabled = request(row.name);
            break;
        case Rule::AfterPrevious:
            // With the first half of the pair absent, the second is not requested and no warning
            // is logged for it.
            if (!previous_enabled) {
                break;
            }
            enabled = request(row.name);
            // The failed request pushed nothing, so the last name in the list is still the one
            // from the row above, and removing the last element removes the right one.
            if (!enabled) {
                // The pair goes together: take the first one back.
                plan.enabled.pop_back();
            }
            break;
        case Rule::NotOnDriver29:
            // On the excluded driver the extension is not even looked up, so it stays off although
            // the driver may list it, and no warning appears.
            if (driver_id != kDriverIdMoltenVk) {
                enabled = request(row.name);
            }
            break;
        case Rule::UnlessAmdVertexParameter:
            // Reads a flag that this same loop writes, so the row that sets it must stand earlier
            // in the table; before that row the flag is still false.
            if (!plan.caps.amd_shader_explicit_vertex_parameter) {
                enabled = request(row.name);
            }
            break;
        }
        // The flag is written for a disabled row too. If two rows name the same capability, the
        // later row therefore decides its value.
        if (row.capability) {
            plan.caps.*row.capability = enabled;
            if (enabled) {
                LogReportedFeatures(row.capability, report);
            }
        }
        // Updated for skipped rows as well, so AfterPrevious judges its direct neighbour in the
        // table and not the last extension that was enabled.
        previous_enabled = enabled;

        // The name is wrapped in a string_view to compare text; comparing the raw pointers would
        // compare addresses.
        if (enabled && std::string_view{row.name} == "VK_EXT_robustness2") {
            const auto& r = report.robustness2;
            // BuildDeviceCreateChain requests these three features unconditionally, and asking for
            // an unsupported feature makes device creation fail, so they are checked here. The
            // first absent one is reported: if both robustImageAccess2 and nullDescriptor are
            // missing, the plan names robustImageAccess2.
            if (!r.robustBufferAccess2) {
                plan.missing_feature = "robustBufferAccess2";
            } else if (!r.robustImageAccess2) {
                plan.missing_feature = "robustImageAccess2";
            } else if (!r.nullDescriptor) {
                plan.missing_feature = "nullDescriptor";
            }
            if (plan.missing_feature) {
                return plan;
            }
        }
    }
    return plan;
}

// Fills the records in c, then links the wanted ones through pNext, with features2 as the head.
// The links are addresses inside c, so c must stay alive and in place until the chain has been
// used; a copy would still point into the original.
void BuildDeviceCreateChain(const DeviceFeatureReport& report, const DeviceCapabilities& caps,
                            DeviceCreateChain& c) {
    const auto& f = report.core;
    // Features are copied by name rather than as a whole struct, so one not listed stays false
    // even when the device reports it. Designated initialisers must follow the declaration order
    // of the Vulkan struct.
    c.features2.features = vk::PhysicalDeviceFeatures{
        .robustBufferAccess = f.robustBufferAccess,
        .imageCubeArray = f.imageCubeArray,
        .independentBlend = f.independentBlend,
        .geometryShader = f.geometryShader,
        .tessellationShader = f.tessellationShader,
        .sampleRateShading = f.sampleRateShading,
        .dualSrcBlend = f.dualSrcBlend,
        .logicOp = f.logicOp,
        .multiDrawIndirect = f.multiDrawIndirect,
        .depthClamp = f.depthClamp,
        .depthBiasClamp = f.depthBiasClamp,
        .fillModeNonSolid = f.fillModeNonSolid,
        .depthBounds = f.depthBounds,
        .wideLines = f.wideLines,
        .multiViewport = f.multiViewport,
        .samplerAnisotropy = f.samplerAnisotropy,
        .vertexPipelineStoresAndAtomics = f.vertexPipelineStoresAndAtomics,
        .fragmentStoresAndAtomics = f.fragmentStoresAndAtomics,
        .shaderImageGatherExtended = f.shaderImageGatherExtended,
        .shaderStorageImageExtendedFormats = f.shaderStorageImageExtendedFormats,
        .shaderStorageImageMultisample = f.shaderStorageImageMultisample,
        .shaderClipDistance = f.shaderClipDistance,
        .shaderCullDistance = f.shaderCullDistance,
        .shaderFloat64 = f.shaderFloat64,
        .shaderInt64 = f.shaderInt64,
        .shaderInt16 = f.shaderInt16,
        .sparseBinding = f.sparseBinding,
        .sparseResidencyBuffer = f.sparseResidencyBuffer,
    };
    // Assigning a whole record also resets its pNext to null, which is why all records are filled
    // before the linking loop runs.
    c.vk11 = vk::PhysicalDeviceVulkan11Features{
        .storageBuffer16BitAccess = report.vk11.storageBuffer16BitAccess,
        .shaderDrawParameters = report.vk11.shaderDrawParameters,
    };
    const auto& v12 = report.vk12;
    c.vk12 = vk::PhysicalDeviceVulkan12Features{
        .samplerMirrorClampToEdge = v12.samplerMirrorClampToEdge,
        .drawIndirectCount = v12.drawIndirectCount,
        .storageBuffer8BitAccess = v12.storageBuffer8BitAccess,
        .shaderBufferInt64Atomics = v12.shaderBufferInt64Atomics,
        .shaderSharedInt64Atomics = v12.shaderSharedInt64Atomics,
        .shaderFloat16 = v12.shaderFloat16,
        .shaderInt8 = v12.shaderInt8,
        .scalarBlockLayout = v12.scalarBlockLayout,
        .uniformBufferStandardLayout = v12.uniformBufferStandardLayout,
        .separateDepthStencilLayouts = v12.separateDepthStencilLayouts,
        .hostQueryReset = v12.hostQueryReset,
        .timelineSemaphore = v12.timelineSemaphore,
        .bufferDeviceAddress = v12.bufferDeviceAddress,
        .shaderOutputLayer = v12.shaderOutputLayer,
    };
    const auto& v13 = report.vk13;
    c.vk13 = vk::PhysicalDeviceVulkan13Features{
        .robustImageAccess = v13.robustImageAccess,
        .shaderDemoteToHelperInvocation = v13.shaderDemoteToHelperInvocation,
        .subgroupSizeControl = v13.subgroupSizeControl,
        .synchronization2 = v13.synchronization2,
        .dynamicRendering = v13.dynamicRendering,
        .maintenance4 = v13.maintenance4,
    };
    // From here on, values fixed to True do not consult the report. For the optional records, the
    // capability flag in the link table below decides whether the request reaches the driver at
    // all.
    c.custom_border_color = decltype(c.custom_border_color){.customBorderColors = vk::True, .customBorderColorWithoutFormat = vk::True};
    // This value comes from the report, because the extension can be present while this particular
    // feature is not; the record may then be linked with the feature off.
    c.dynamic_state_3 = decltype(c.dynamic_state_3){.extendedDynamicState3ColorWriteMask =
                             report.dynamic_state_3.extendedDynamicState3ColorWriteMask};
    c.depth_clip_control = decltype(c.depth_clip_control){.depthClipControl = vk::True};
    c.depth_clip_enable = decltype(c.depth_clip_enable){.depthClipEnable = vk::True};
    // May be fixed to True because negotiation stops with missing_feature when the device lacks
    // one of the three.
    c.robustness2 = decltype(c.robustness2){.robustBufferAccess2 = vk::True, .robustImageAccess2 = vk::True,
                     .nullDescriptor = vk::True};
    c.vertex_input_dynamic_state = decltype(c.vertex_input_dynamic_state){.vertexInputDynamicState = vk::True};
    c.list_restart = decltype(c.list_restart){
        .primitiveTopologyListRestart = report.list_restart.primitiveTopologyListRestart,
        .primitiveTopologyPatchListRestart = report.list_restart.primitiveTopologyPatchListRestart};
    c.fragment_shader_barycentric = decltype(c.fragment_shader_barycentric){.fragmentShaderBarycentric = vk::True};
    c.provoking_vertex = decltype(c.provoking_vertex){.provokingVertexLast = vk::True};
    // Has no capability flag and is linked unconditionally, as is robustness2.
    c.vertex_attribute_divisor = decltype(c.vertex_attribute_divisor){.vertexAttributeInstanceRateDivisor = vk::True};
    c.maintenance5 = decltype(c.maintenance5){.maintenance5 = vk::True};
    c.maintenance6 = decltype(c.maintenance6){.maintenance6 = vk::True};
    c.maintenance8 = decltype(c.maintenance8){.maintenance8 = vk::True};
    // This record and the next come from two separate structures but share the flag
    // attachment_feedback_loop, so they enter the chain together or not at all.
    c.feedback_loop_layout = decltype(c.feedback_loop_layout){.attachmentFeedbackLoopLayout = vk::True};
    c.feedback_loop_dynamic = decltype(c.feedback_loop_dynamic){.attachmentFeedbackLoopDynamicState = vk::True};
    c.shader_atomic_float2 = decltype(c.shader_atomic_float2){
        .shaderBufferFloat32AtomicMinMax = report.shader_atomic_float2.shaderBufferFloat32AtomicMinMax,
        .shaderImageFloat32AtomicMinMax = report.shader_atomic_float2.shaderImageFloat32AtomicMinMax};
    const auto& w = report.workgroup_memory_explicit_layout;
    c.workgroup_memory_explicit_layout = decltype(c.workgroup_memory_explicit_layout){
        .workgroupMemoryExplicitLayout = w.workgroupMemoryExplicitLayout,
        .workgroupMemoryExplicitLayoutScalarBlockLayout = w.workgroupMemoryExplicitLayoutScalarBlockLayout,
        .workgroupMemoryExplicitLayout16BitAccess = w.workgroupMemoryExplicitLayout16BitAccess};
    c.image_2d_view_of_3d = decltype(c.image_2d_view_of_3d){.image2DViewOf3D = report.image_2d_view_of_3d.image2DViewOf3D,
                             .sampler2DViewOf3D = report.image_2d_view_of_3d.sampler2DViewOf3D};
    c.image_view_min_lod = decltype(c.image_view_min_lod){.minLod = vk::True};
    c.shader_clock = decltype(c.shader_clock){.shaderSubgroupClock = report.shader_clock.shaderSubgroupClock};

    // Link the kept records in chain order.
    struct Link {
        // Typed as void* so that records of different types fit one table; next is the address of
        // the same record's pNext and must be paired with it correctly by hand.
        void* record;
        void** next;
        bool kept;
    };
    // A record filled above but not listed here never reaches the driver, so a new feature record
    // needs an entry as well as an assignment.
    const Link links[] = {
        {&c.features2, &c.features2.pNext, true},
        {&c.vk11, &c.vk11.pNext, true},
        {&c.vk12, &c.vk12.pNext, true},
        {&c.vk13, &c.vk13.pNext, true},
        {&c.custom_border_color, &c.custom_border_color.pNext, caps.custom_border_color},
        {&c.dynamic_state_3, &c.dynamic_state_3.pNext, caps.dynamic_state_3},
        {&c.depth_clip_control, &c.depth_clip_control.pNext, caps.depth_clip_control},
        {&c.depth_clip_enable, &c.depth_clip_enable.pNext, caps.depth_clip_enable},
        {&c.robustness2, &c.robustness2.pNext, true},
        {&c.vertex_input_dynamic_state, &c.vertex_input_dynamic_state.pNext,
         caps.vertex_input_dynamic_state},
        {&c.list_restart, &c.list_restart.pNext, caps.list_restart},
        {&c.fragment_shader_barycentric, &c.fragment_shader_barycentric.pNext,
         caps.fragment_shader_barycentric},
        {&c.provoking_vertex, &c.provoking_vertex.pNext, caps.provoking_vertex},
        {&c.vertex_attribute_divisor, &c.vertex_attribute_divisor.pNext, true},
        {&c.maintenance5, &c.maintenance5.pNext, caps.maintenance5},
        {&c.maintenance6, &c.maintenance6.pNext, caps.maintenance6},
        {&c.maintenance8, &c.maintenance8.pNext, caps.maintenance8},
        {&c.feedback_loop_layout, &c.feedback_loop_layout.pNext, caps.attachment_feedback_loop},
        {&c.feedback_loop_dynamic, &c.feedback_loop_dynamic.pNext, caps.attachment_feedback_loop},
        {&c.shader_atomic_float2, &c.shader_atomic_float2.pNext, caps.shader_atomic_float2},
        {&c.workgroup_memory_explicit_layout, &c.workgroup_memory_explicit_layout.pNext,
         caps.workgroup_memory_explicit_layout},
        {&c.image_2d_view_of_3d, &c.image_2d_view_of_3d.pNext, caps.image_2d_view_of_3d},
        {&c.image_view_min_lod, &c.image_view_min_lod.pNext, caps.image_view_min_lod},
        {&c.shader_clock, &c.shader_clock.pNext, caps.shader_clock},
    };
    // Points at the pNext of the last kept record. If custom_border_color is dropped and
    // dynamic_state_3 kept, tail still refers to vk13.pNext, which then receives the address of
    // dynamic_state_3.
    void** tail = nullptr;
    // Clearing pNext comes before the kept test, so dropped records hold no stale link and the
    // last kept one ends the chain. For features2 this is the sole reset, since only its features
    // member was assigned.
    for (const Link& link : links) {
        *link.next = nullptr;
        if (!link.kept) {
            continue;
        }
        // Null just for the first entry, which has no predecessor to link from.
        if (tail) {
            *tail = link.record;
        }
        tail = link.next;
    }
}

// Lists the sType of the records in link order, which shows what a built chain contains. It relies
// on Vulkan structures starting with sType and pNext, and on the chain ending in null; a null head
// gives an empty list.
std::vector<vk::StructureType> ChainTypes(const void* head) {
    std::vector<vk::StructureType> types;
    for (auto* node = static_cast<const VkBaseInStructure*>(head); node; node = node->pNext) {
        types.push_back(static_cast<vk::StructureType>(node->sType));
    }
    return types;
}

std::string ReadableVersion(u32 version) {
    // Unpacks 10 bits of major, 10 of minor and 12 of patch: 4206842 is (1 << 22) + (3 << 12) +
    // 250 and prints as 1.3.250.
    return fmt::format("{}.{}.{}", version >> 22, (version >> 12) & 0x3ff, version & 0xfff);
}

// Drivers pack their version number in their own ways, so the driver id selects the layout; ids
// not listed use the standard Vulkan packing.
std::string DriverVersionName(u32 driver_id, u32 v) {
    switch (driver_id) {
    case 4: // NVIDIA proprietary
        // Fields of 10, 8, 8 and 6 bits: 2245558272 is (535 << 22) + (98 << 14) and prints as
        // 535.98.0.0.
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
    case 5: // Intel proprietary on Windows
        // The low 14 bits are the second part: 1656895 is (101 << 14) + 2111 and prints as
        // 101.2111.
        return fmt::format("{}.{}", v >> 14, v & 0x3fff);
    default:
        return ReadableVersion(v);
    }
}

// Adds up the heaps that count for this kind of device and holds back a reserve. The budget
// pointer may be null, in which case full heap sizes stand in for the budgets and usage stays 0.
MemoryBudget ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory, bool integrated,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget) {
    constexpr u64 kGiB = 1ull << 30;
    MemoryBudget result;
    u64 total = 0;
    u64 usage = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        const bool device_local =
            static_cast<bool>(memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        // A discrete device counts its own memory alone, while an integrated one shares system
        // memory, so there all heaps count.
        if (!integrated && !device_local) {
            continue;
        }
        result.valid_heaps.push_back(i);
        // The budget arrays are indexed by heap number, like memoryHeaps, so i selects the same
        // heap in both.
        if (budget) {
            total += budget->heapBudget[i];
            usage += budget->heapUsage[i];
        } else {
            total += memory.memoryHeaps[i].size;
        }
    }
    if (integrated) {
        // Signed arithmetic, because the result can fall below zero and would wrap to a huge
        // number if unsigned. A total of 12 GiB with 1 GiB in use leaves 3 GiB; 8 GiB with 1 GiB
        // in use gives -1 GiB, which the next line raises to the 2 GiB minimum.
        const s64 left = static_cast<s64>(total) - static_cast<s64>(usage) - static_cast<s64>(8 * kGiB);
        total = static_cast<u64>(std::max<s64>(left, static_cast<s64>(2 * kGiB)));
    } else {
        // Holds back an eighth of the total, but at most 1 GiB: 4 GiB becomes 3.5 GiB, and 24 GiB
        // becomes 23 GiB. Current usage plays no part in this branch, and a total of 0 stays 0.
        total -= std::min(total / 8, kGiB);
    }
    result.total = total;
    return result;
}

} // namespace Vulkan
