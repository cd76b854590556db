// Device choice and negotiation over recorded device descriptions: ranking,
// queue family, extension requests with their pairings and exclusions, the
// feature chain handed to device creation, memory budgets, version names.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/device_choice.h"
#include "gpu/video_core/renderer_vulkan/instance_choice.h"

namespace {

using namespace Vulkan;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// The two versions are used as ranking keys. A 1.2 device ranks below a 1.3 device whatever its
// type or heap size, as the mixed machine case shows with a discrete GPU placed behind a CPU.
constexpr u32 kV12 = VK_API_VERSION_1_2;
constexpr u32 kV13 = VK_API_VERSION_1_3;
// The 64-bit literal matters because the heap sizes below are products of it. 4 * kGiB is already
// 2^32, which a 32-bit type cannot hold.
constexpr u64 kGiB = 1ull << 30;
using Type = vk::PhysicalDeviceType;

// `chosen` is an index into `devices`, because ranking returns positions in the input and not the
// records themselves.
struct RankCase {
    const char* name;
    std::vector<DeviceRankInfo> devices;
    std::size_t chosen;
};

TEST(DeviceRanking, ChoosesByVersionThenTypeThenHeap) {
    // Each row sets one key against the lesser ones. In the first three rows and the last, the
    // loser has the larger heap (for example 64 GiB on the CPU against 2 GiB on the integrated
    // GPU), so heap size can only matter once version and type are equal. Except in the tie row
    // the winner is listed second, so simply keeping the input order would not pass.
    const RankCase cases[] = {
        {"1.3 integrated beats 1.2 discrete",
         {{kV12, Type::eDiscreteGpu, 8 * kGiB}, {kV13, Type::eIntegratedGpu, 1 * kGiB}}, 1},
        {"discrete beats integrated",
         {{kV13, Type::eIntegratedGpu, 16 * kGiB}, {kV13, Type::eDiscreteGpu, 1 * kGiB}}, 1},
        {"integrated beats a CPU with a larger heap",
         {{kV13, Type::eCpu, 64 * kGiB}, {kV13, Type::eIntegratedGpu, 2 * kGiB}}, 1},
        {"larger device-local heap among equals",
         {{kV13, Type::eDiscreteGpu, 4 * kGiB}, {kV13, Type::eDiscreteGpu, 8 * kGiB}}, 1},
        {"equal devices keep enumeration order",
         {{kV13, Type::eDiscreteGpu, 8 * kGiB}, {kV13, Type::eDiscreteGpu, 8 * kGiB}}, 0},
        {"virtual GPU beats CPU",
         {{kV13, Type::eCpu, 2 * kGiB}, {kV13, Type::eVirtualGpu, 1 * kGiB}}, 1},
    };
    for (const auto& c : cases) {
        // front() needs a non-empty ranking, which holds here because each row lists two devices.
        EXPECT_EQ(RankPhysicalDevices(c.devices).front(), c.chosen) << c.name;
    }
}

// Checks the whole order and not just the winner, so that a caller can fall back along the list.
// The keys apply in turn: the three 1.3 devices come first, sorted discrete (3), integrated (2),
// CPU (0), and the 1.2 discrete GPU (1) comes last in spite of having the largest heap.
TEST(DeviceRanking, FullOrderOfAMixedMachine) {
    const std::vector<DeviceRankInfo> devices{
        {kV13, Type::eCpu, 2 * kGiB},          // 0
        {kV12, Type::eDiscreteGpu, 8 * kGiB},  // 1
        {kV13, Type::eIntegratedGpu, 1 * kGiB}, // 2
        {kV13, Type::eDiscreteGpu, 4 * kGiB},  // 3
    };
    EXPECT_THAT(RankPhysicalDevices(devices), ElementsAre(3u, 2u, 0u, 1u));
}

// The 32 GiB heap has no device-local flag and must be passed over, although it is the largest. Of
// the two device-local heaps, 6 GiB beats 256 MiB, so the result is a maximum and not a sum.
TEST(DeviceRanking, LargestDeviceLocalHeapIgnoresHostHeaps) {
    vk::PhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = 3;
    memory.memoryHeaps[0] = vk::MemoryHeap{.size = 32 * kGiB};
    memory.memoryHeaps[1] = vk::MemoryHeap{.size = 6 * kGiB, .flags = vk::MemoryHeapFlagBits::eDeviceLocal};
    memory.memoryHeaps[2] = vk::MemoryHeap{.size = 256 << 20, .flags = vk::MemoryHeapFlagBits::eDeviceLocal};
    EXPECT_EQ(LargestDeviceLocalHeap(memory), 6 * kGiB);
    // Lowering the count leaves the old entries in the array, so this also checks that nothing
    // past memoryHeapCount is read. Only the host heap remains in range, and the answer for no
    // device-local heap is 0.
    memory.memoryHeapCount = 1;
    EXPECT_EQ(LargestDeviceLocalHeap(memory), 0u);
}

// Families 0 and 2 both offer graphics, and the later one is taken even though the first also
// offers compute. The timestamp width has to come from the same family: 48 bits from family 2, not
// 36 from family 0 or 64 from the transfer family.
TEST(QueueFamilyChoice, LastGraphicsFamilyWins) {
    using Q = vk::QueueFlagBits;
    const std::vector<vk::QueueFamilyProperties> families{
        {.queueFlags = Q::eGraphics | Q::eCompute, .queueCount = 1, .timestampValidBits = 36},
        {.queueFlags = Q::eTransfer, .queueCount = 2, .timestampValidBits = 64},
        {.queueFlags = Q::eGraphics, .queueCount = 1, .timestampValidBits = 48},
    };
    const auto choice = ChooseGraphicsQueueFamily(families);
    // A fatal assertion, because the next two lines dereference the optional.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->family_index, 2u);
    EXPECT_EQ(choice->timestamp_valid_bits, 48u);

    const std::vector<vk::QueueFamilyProperties> compute_only{
        {.queueFlags = Q::eCompute, .queueCount = 1}};
    // Without a graphics family the result is an empty optional, not index 0, which would be a
    // valid family index. An empty family list gives the same answer.
    EXPECT_FALSE(ChooseGraphicsQueueFamily(compute_only).has_value());
    EXPECT_FALSE(ChooseGraphicsQueueFamily({}).has_value());
}

// Recorded extension lists of devices the tests do not have.
const std::vector<std::string> kRequired{"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                         "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"};

// Puts the four required extensions ahead of the extras, so a test that uses this helper cannot
// fail on a missing requirement and its outcome depends on the optional names alone.
std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> all = kRequired;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Sets the three robustness2 features that negotiation insists on and leaves the rest of the
// report value-initialized. Tests clear single bits from this state to provoke a refusal.
DeviceFeatureReport FullRobustness() {
    DeviceFeatureReport report{};
    report.robustness2.robustBufferAccess2 = vk::True;
    report.robustness2.robustImageAccess2 = vk::True;
    report.robustness2.nullDescriptor = vk::True;
    return report;
}

// The plan holds C strings, so the comparison goes through string_view to compare text. Comparing
// the pointers would depend on whether equal literals share storage.
bool Has(const ExtensionPlan& plan, std::string_view name) {
    return std::any_of(plan.enabled.begin(), plan.enabled.end(),
                       [&](const char* e) { return name == e; });
}

// Thirteen names are expected: four required and nine optional. The device lists
// VK_EXT_memory_budget before VK_EXT_custom_border_color, but the plan has them the other way
// round, which shows that the order comes from the negotiation and not from the device's list.
TEST(ExtensionNegotiation, DesktopDriverGetsEverythingItOffers) {
    const auto available = With({"VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance8",
                                 "VK_EXT_attachment_feedback_loop_layout",
                                 "VK_EXT_attachment_feedback_loop_dynamic_state",
                                 "VK_EXT_memory_budget", "VK_EXT_custom_border_color",
                                 "VK_KHR_fragment_shader_barycentric", "VK_KHR_shader_clock"});
    const ExtensionPlan plan = NegotiateDeviceExtensions(available, 1, FullRobustness());
    // A null pointer in both fields is how a plan reports success; otherwise one of them names
    // what was lacking.
    EXPECT_EQ(plan.missing_extension, nullptr);
    EXPECT_EQ(plan.missing_feature, nullptr);
    EXPECT_TRUE(plan.caps.maintenance5);
    EXPECT_TRUE(plan.caps.maintenance6);
    EXPECT_TRUE(plan.caps.maintenance8);
    EXPECT_TRUE(plan.caps.attachment_feedback_loop);
    EXPECT_TRUE(plan.caps.supports_memory_budget);
    EXPECT_TRUE(plan.caps.custom_border_color);
    EXPECT_TRUE(plan.caps.fragment_shader_barycentric);
    EXPECT_TRUE(plan.caps.shader_clock);
    // The extension behind this capability is not in the offered list, so the flag must stay off
    // while the others turn on.
    EXPECT_FALSE(plan.caps.depth_clip_control);
    // Request order: required ones first, then the table's order.
    std::vector<std::string> enabled(plan.enabled.begin(), plan.enabled.end());
    EXPECT_THAT(enabled, ElementsAreArray(std::vector<std::string>{
                             "VK_KHR_swapchain", "VK_KHR_push_descriptor",
                             "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2",
                             "VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance8",
                             "VK_EXT_attachment_feedback_loop_layout",
                             "VK_EXT_attachment_feedback_loop_dynamic_state",
                             "VK_EXT_custom_border_color", "VK_KHR_fragment_shader_barycentric",
                             "VK_EXT_memory_budget", "VK_KHR_shader_clock"}));
}

// The single attachment_feedback_loop capability stands for two extensions, and with only the
// layout one offered the pair is dropped whole. Enabling the half that exists would leave the
// enabled names at odds with the capability, which later decides whether both feature records are
// linked.
TEST(ExtensionNegotiation, FeedbackLoopLayoutWithoutDynamicStateEnablesNeither) {
    const auto plan = NegotiateDeviceExtensions(
        With({"VK_EXT_attachment_feedback_loop_layout", "VK_EXT_depth_range_unrestricted"}), 0,
        FullRobustness());
    EXPECT_FALSE(plan.caps.attachment_feedback_loop);
    EXPECT_FALSE(Has(plan, "VK_EXT_attachment_feedback_loop_layout"));
    EXPECT_FALSE(Has(plan, "VK_EXT_attachment_feedback_loop_dynamic_state"));
    // The extension requested right after the pair is unaffected.
    EXPECT_TRUE(Has(plan, "VK_EXT_depth_range_unrestricted"));
}

// Both ways of reading per-vertex values are offered, and the AMD one wins. The exclusion must
// reach the capability flag and the name list alike, since device creation uses the names while
// other code goes by the flags. The remaining AMD extensions are not affected by it.
TEST(ExtensionNegotiation, AmdVertexParameterExcludesBarycentric) {
    const auto plan = NegotiateDeviceExtensions(
        With({"VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric",
              "VK_AMD_gcn_shader", "VK_AMD_shader_trinary_minmax",
              "VK_AMD_mixed_attachment_samples"}),
        1, FullRobustness());
    EXPECT_TRUE(plan.caps.amd_shader_explicit_vertex_parameter);
    EXPECT_FALSE(plan.caps.fragment_shader_barycentric);
    EXPECT_FALSE(Has(plan, "VK_KHR_fragment_shader_barycentric"));
    EXPECT_TRUE(plan.caps.amd_gcn_shader);
    EXPECT_TRUE(plan.caps.amd_shader_trinary_minmax);
    EXPECT_TRUE(plan.caps.amd_mixed_attachment_samples);
}

// The same offer is negotiated twice with only the driver id changed, so the difference in result
// can come from nothing else. An extension that is offered may still be withheld for a particular
// driver.
TEST(ExtensionNegotiation, ListRestartIsNotAskedOnDriver29) {
    const auto offered = With({"VK_EXT_primitive_topology_list_restart"});
    EXPECT_TRUE(NegotiateDeviceExtensions(offered, 0, FullRobustness()).caps.list_restart);
    const auto plan = NegotiateDeviceExtensions(offered, kDriverIdMoltenVk, FullRobustness());
    EXPECT_FALSE(plan.caps.list_restart);
    EXPECT_FALSE(Has(plan, "VK_EXT_primitive_topology_list_restart"));
}

// Each case yields one reason at most: a missing extension or a missing feature, with the other
// field null. Features are reported in the order robustBufferAccess2, robustImageAccess2,
// nullDescriptor, so reordering the checks would change which name the user sees.
TEST(ExtensionNegotiation, MissingRequirementStopsAtTheFirst) {
    struct Case {
        std::vector<std::string> available;
        DeviceFeatureReport report;
        const char* missing_extension;
        const char* missing_feature;
    };
    DeviceFeatureReport no_null_descriptor = FullRobustness();
    no_null_descriptor.robustness2.nullDescriptor = vk::False;
    DeviceFeatureReport no_image_access = FullRobustness();
    no_image_access.robustness2.robustImageAccess2 = vk::False;
    // Two features are off here on purpose. Since robustImageAccess2 is expected, the case proves
    // that it is checked ahead of nullDescriptor.
    no_image_access.robustness2.nullDescriptor = vk::False;
    const Case cases[] = {
        {{"VK_KHR_push_descriptor", "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"},
         FullRobustness(), "VK_KHR_swapchain", nullptr},
        {{"VK_KHR_swapchain", "VK_KHR_push_descriptor", "VK_EXT_robustness2"}, FullRobustness(),
         "VK_EXT_vertex_attribute_divisor", nullptr},
        {kRequired, no_null_descriptor, nullptr, "nullDescriptor"},
        {kRequired, no_image_access, nullptr, "robustImageAccess2"},
        {kRequired, DeviceFeatureReport{}, nullptr, "robustBufferAccess2"},
    };
    for (const auto& c : cases) {
        const auto plan = NegotiateDeviceExtensions(c.available, 0, c.report);
        // EXPECT_STREQ accepts null pointers: two nulls match, and a null against a string is a
        // failure instead of a crash.
        EXPECT_STREQ(plan.missing_extension, c.missing_extension);
        EXPECT_STREQ(plan.missing_feature, c.missing_feature);
    }
}

// Offers every optional name at once to find the largest plan. Four required plus 28 optional
// names make 32, and the AMD exclusion takes one away, leaving 31. When an extension is added to
// the negotiation, this list and the count have to grow with it, and the fixed limit must still
// cover the total.
TEST(ExtensionNegotiation, NeverMoreNamesThanTheListHolds) {
    std::vector<std::string> everything = kRequired;
    for (const char* name :
         {"VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance8",
          "VK_EXT_attachment_feedback_loop_layout", "VK_EXT_attachment_feedback_loop_dynamic_state",
          "VK_EXT_depth_range_unrestricted", "VK_EXT_extended_dynamic_state3",
          "VK_EXT_custom_border_color", "VK_EXT_depth_clip_control", "VK_EXT_depth_clip_enable",
          "VK_EXT_vertex_input_dynamic_state", "VK_EXT_primitive_topology_list_restart",
          "VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric",
          "VK_EXT_provoking_vertex", "VK_EXT_shader_stencil_export",
          "VK_AMD_shader_image_load_store_lod", "VK_AMD_gcn_shader", "VK_AMD_shader_trinary_minmax",
          "VK_NV_framebuffer_mixed_samples", "VK_AMD_mixed_attachment_samples",
          "VK_EXT_shader_atomic_float", "VK_EXT_shader_atomic_float2",
          "VK_KHR_workgroup_memory_explicit_layout", "VK_EXT_image_2d_view_of_3d",
          "VK_EXT_image_view_min_lod", "VK_EXT_memory_budget", "VK_KHR_shader_clock"}) {
        everything.emplace_back(name);
    }
    const auto plan = NegotiateDeviceExtensions(everything, 1, FullRobustness());
    EXPECT_EQ(plan.enabled.size(), 31u); // barycentric is left out beside the AMD extension
    EXPECT_LE(plan.enabled.size(), kMaxEnabledDeviceExtensions);
    // Offered names alone do not turn this capability on. The report used here has just the
    // robustness2 bits set, so the feature behind it is not available.
    EXPECT_FALSE(plan.caps.dynamic_color_write_mask);
}

// Two filters apply when the chain is built. A capability decides whether an optional record is
// linked at all, and the device report decides which bits inside a record are set. A bit that the
// device reports but the renderer does not request must stay off.
TEST(FeatureChain, OptionalRecordsFollowTheirCapabilities) {
    DeviceFeatureReport report = FullRobustness();
    report.core.geometryShader = vk::True;
    report.core.depthBounds = vk::True;
    report.core.sparseResidencyImage2D = vk::True; // not asked for: stays off
    report.vk12.timelineSemaphore = vk::True;
    report.vk12.descriptorIndexing = vk::True; // not asked for: stays off
    report.vk13.synchronization2 = vk::True;
    report.vk13.dynamicRendering = vk::True;
    report.list_restart.primitiveTopologyPatchListRestart = vk::True;

    // Three capabilities lead to four optional records, because the feedback loop needs one for
    // its layout and one for its dynamic state. With the six records that are linked regardless,
    // the chain below has ten entries.
    DeviceCapabilities caps{};
    caps.list_restart = true;
    caps.maintenance5 = true;
    caps.attachment_feedback_loop = true;

    DeviceCreateChain chain;
    BuildDeviceCreateChain(report, caps, chain);
    using S = vk::StructureType;
    EXPECT_THAT(ChainTypes(chain.Head()),
                ElementsAre(S::ePhysicalDeviceFeatures2, S::ePhysicalDeviceVulkan11Features,
                            S::ePhysicalDeviceVulkan12Features, S::ePhysicalDeviceVulkan13Features,
                            S::ePhysicalDeviceRobustness2FeaturesEXT,
                            S::ePhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
                            S::ePhysicalDeviceVertexAttributeDivisorFeatures,
                            S::ePhysicalDeviceMaintenance5Features,
                            S::ePhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT,
                            S::ePhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT));
    EXPECT_TRUE(chain.features2.features.geometryShader);
    EXPECT_TRUE(chain.features2.features.depthBounds);
    EXPECT_FALSE(chain.features2.features.sparseResidencyImage2D);
    EXPECT_TRUE(chain.vk12.timelineSemaphore);
    EXPECT_FALSE(chain.vk12.descriptorIndexing);
    EXPECT_TRUE(chain.vk13.synchronization2);
    // Turning on the list_restart capability links the record but does not force its bits. The
    // report offers patch list restart only, so plain list restart stays off; requesting an
    // unsupported feature would make device creation fail.
    EXPECT_FALSE(chain.list_restart.primitiveTopologyListRestart);
    EXPECT_TRUE(chain.list_restart.primitiveTopologyPatchListRestart);
    EXPECT_TRUE(chain.robustness2.nullDescriptor);
}

// The macro list visits each capability, so a newly added one is switched on here without an edit.
// The expected count still needs updating if that capability brings its own record: 24 is the six
// fixed records plus 18 optional ones.
TEST(FeatureChain, EveryCapabilityOnLinksEveryRecordOnce) {
    DeviceCapabilities caps{};
#define KS_ALL_ON(member) caps.member = true;
    KS_VK_CAPABILITIES(KS_ALL_ON)
#undef KS_ALL_ON
    DeviceCreateChain chain;
    BuildDeviceCreateChain(FullRobustness(), caps, chain);
    auto types = ChainTypes(chain.Head());
    EXPECT_EQ(types.size(), 24u);
    // Sorting brings equal types next to each other, so adjacent_find reaches the end only if
    // there are no duplicates. Vulkan does not allow the same structure type twice in one of these
    // chains.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());

    // Rebuilding with everything off unlinks the optional records again.
    BuildDeviceCreateChain(FullRobustness(), DeviceCapabilities{}, chain);
    // The same chain object is reused, so a pNext pointer left over from the first build would
    // show up as a count above six.
    EXPECT_EQ(ChainTypes(chain.Head()).size(), 6u);
}

// `budget` is the expected total in bytes, and `valid` lists the indices of the heaps that were
// counted, in heap order.
struct BudgetCase {
    const char* name;
    std::vector<std::pair<u64, bool>> heaps; // size, device local
    bool integrated;
    u64 budget;
    std::vector<u64> valid;
};

TEST(MemoryBudget, FromHeapsWithoutBudgetExtension) {
    // On a discrete GPU the device-local heaps count, less an eighth capped at 1 GiB: 4 GiB gives
    // 3.5 GiB (3758096384), and 12 GiB gives 11 GiB rather than 10.5. On an integrated GPU host
    // heaps count as well, less 8 GiB with a floor of 2 GiB: 16 GiB gives 8 GiB, while 9 GiB would
    // leave 1 GiB and is raised to 2. For 4 GiB the subtraction would go below zero, which must
    // not wrap in unsigned arithmetic.
    const BudgetCase cases[] = {
        {"discrete 8 GiB", {{8 * kGiB, true}, {16 * kGiB, false}}, false, 7 * kGiB, {0}},
        {"discrete 4 GiB", {{4 * kGiB, true}}, false, 3758096384ull, {0}},
        {"discrete with host heap first", {{16 * kGiB, false}, {12 * kGiB, true}}, false,
         11 * kGiB, {1}},
        {"integrated 16 GiB", {{8 * kGiB, true}, {8 * kGiB, false}}, true, 8 * kGiB, {0, 1}},
        {"integrated 9 GiB floors at 2 GiB", {{9 * kGiB, true}}, true, 2 * kGiB, {0}},
        {"integrated 4 GiB floors at 2 GiB", {{4 * kGiB, false}}, true, 2 * kGiB, {0}},
    };
    for (const auto& c : cases) {
        vk::PhysicalDeviceMemoryProperties memory{};
        memory.memoryHeapCount = static_cast<u32>(c.heaps.size());
        for (std::size_t i = 0; i < c.heaps.size(); ++i) {
            memory.memoryHeaps[i].size = c.heaps[i].first;
            if (c.heaps[i].second) {
                memory.memoryHeaps[i].flags = vk::MemoryHeapFlagBits::eDeviceLocal;
            }
        }
        // A null budget record makes the calculation fall back to the plain heap sizes.
        const auto budget = ComputeMemoryBudget(memory, c.integrated, nullptr);
        EXPECT_EQ(budget.total, c.budget) << c.name;
        EXPECT_EQ(budget.valid_heaps, c.valid) << c.name;
    }
}

// The reported budgets differ from the heap sizes (6 of 8 GiB, 30 of 32 GiB), so using the wrong
// source would change the totals.
TEST(MemoryBudget, BudgetRecordsReplaceHeapSizes) {
    vk::PhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = 2;
    memory.memoryHeaps[0] = vk::MemoryHeap{.size = 8 * kGiB, .flags = vk::MemoryHeapFlagBits::eDeviceLocal};
    memory.memoryHeaps[1] = vk::MemoryHeap{.size = 32 * kGiB};
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.heapBudget[0] = 6 * kGiB;
    budget.heapUsage[0] = 1 * kGiB;
    budget.heapBudget[1] = 30 * kGiB;
    // The discrete total is 6 GiB less an eighth, or 5.25 GiB. The 1 GiB already in use on heap 0
    // is not subtracted in this case.
    EXPECT_EQ(ComputeMemoryBudget(memory, false, &budget).total, 6 * kGiB - (6 * kGiB) / 8);

    // Integrated: every heap counts, and what is in use comes off.
    budget.heapUsage[1] = 4 * kGiB;
    // Budgets of 6 and 30 GiB make 36, usage of 1 and 4 GiB takes off 5, and the fixed 8 GiB
    // reserve leaves 23 GiB.
    EXPECT_EQ(ComputeMemoryBudget(memory, true, &budget).total, 36 * kGiB - 5 * kGiB - 8 * kGiB);
}

// The first argument of DriverVersionName is the Vulkan driver id, which selects how the number is
// unpacked. Id 26 uses the standard Vulkan packing, and ids 4 and 5 have layouts of their own, so
// the same 32 bits would read differently under each.
TEST(VersionNames, PerDriverPacking) {
    EXPECT_EQ(ReadableVersion(VK_MAKE_API_VERSION(0, 1, 3, 230)), "1.3.230");
    EXPECT_EQ(DriverVersionName(26, VK_MAKE_API_VERSION(0, 22, 3, 6)), "22.3.6");
    // NVIDIA: 10 bits, 8 bits, 8 bits, 6 bits.
    const u32 nvidia = (550u << 22) | (120u << 14) | (3u << 6) | 1u;
    EXPECT_EQ(DriverVersionName(4, nvidia), "550.120.3.1");
    // Intel on Windows: 18 bits then 14 bits.
    EXPECT_EQ(DriverVersionName(5, (101u << 14) | 5333u), "101.5333");
}

TEST(InstanceChoice, LayersAndExtensionsFromWhatTheLoaderOffers) {
    const std::vector<std::string> no_layers{"VK_LAYER_MESA_device_select"};
    ::testing::internal::CaptureStderr();
    // A requested layer that the loader lacks is logged as an error and left out, so the caller
    // still gets a usable, here empty, list.
    EXPECT_TRUE(ChooseInstanceLayers(no_layers, true, false).empty());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::AllOf(::testing::HasSubstr("<Error> instance_choice.cpp:"),
                                 ::testing::HasSubstr(
                                     "Requested layer VK_LAYER_KHRONOS_validation is not available")));
    const std::vector<std::string> layers{"VK_LAYER_LUNARG_crash_diagnostic",
                                          "VK_LAYER_KHRONOS_validation"};
    // The result follows a fixed order with validation first, although the loader lists the crash
    // diagnostic layer first.
    EXPECT_THAT(ChooseInstanceLayers(layers, true, true),
                ElementsAre(std::string_view{kValidationLayerName},
                            std::string_view{kCrashDiagnosticLayerName}));
    // Layers that are available but not requested stay out.
    EXPECT_TRUE(ChooseInstanceLayers(layers, false, false).empty());

    const std::vector<std::string> loader{"VK_KHR_surface", "VK_KHR_xlib_surface",
                                          "VK_EXT_debug_utils"};
    using W = Frontend::WindowSystemType;
    // Converts the C strings to std::string so that the matchers compare text and not addresses.
    const auto names = [](std::vector<const char*> list) {
        return std::vector<std::string>(list.begin(), list.end());
    };
    // A headless run takes no surface extension even though the loader offers VK_KHR_surface.
    EXPECT_THAT(names(ChooseInstanceExtensions(loader, W::Headless, true, false)),
                ElementsAre("VK_EXT_debug_utils"));
    EXPECT_THAT(names(ChooseInstanceExtensions(loader, W::X11, true, true)),
                ElementsAre("VK_KHR_xlib_surface", "VK_KHR_surface", "VK_EXT_debug_utils"));
    // The loader offers no Wayland or Win32 surface extension, so only the generic one is returned
    // here and for Windows below. Names the loader lacks are dropped, and the debug extension is
    // absent because it was not requested.
    EXPECT_THAT(names(ChooseInstanceExtensions(loader, W::Wayland, false, false)),
                ElementsAre("VK_KHR_surface"));
    EXPECT_THAT(names(ChooseInstanceExtensions(loader, W::Windows, false, false)),
                ElementsAre("VK_KHR_surface"));
}

} // namespace
