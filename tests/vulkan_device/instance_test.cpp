// Vulkan::Instance on the test device: the start-up report, the device
// index setting, validation, the format table and memory, shader modules
// and object names.
#include <cstdlib>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan_to_string.hpp>

#include "child_process/child_process.h"
#include "gpu/common/settings.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu_bench/gpu_test.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Only the yes or no is kept; the text that SharedGpuDevice writes into `why` is dropped. The
// fixture below turns a false into a skip in the parent, while the child asserts on it, so a
// device that is there for the parent and gone for the child shows up as a failure.
bool HaveDevice() {
    std::string why;
    return ks::test::SharedGpuDevice(&why) != nullptr;
}

// Built in a child process so that the log threshold and settings are fresh.
TEST(InstanceChild, CreateFromSettings) {
    // An ordinary run of the whole binary selects this test too. It skips there, and the body runs
    // just in a process started through RunSelf, whose environment the parent test has chosen.
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs as a child of the tests below";
    }
    ASSERT_TRUE(HaveDevice());
    const auto& settings = EmulatorSettingsImpl::GetInstance();
    ks::test::ValidationWatch validation;
    // The watch starts before the inner block opens and is checked after that block closes. The
    // block is what makes the check cover destruction: without it the instance would still be
    // alive when ExpectNone runs, and a message from its destructor would come too late.
    validation.Start();
    // Headless unless the parent asks for an X11 window (no surface is made),
    // as the runtime makes it: only then has the device's swapchain extension
    // the instance's surface extension it needs.
    const char* window = std::getenv("KS_TEST_WINDOW_TYPE");
    const Frontend::WindowSystemInfo window_info{
        .type = window != nullptr && std::string_view{window} == "x11"
                    ? Frontend::WindowSystemType::X11
                    : Frontend::WindowSystemType::Headless};
    {
        Vulkan::Instance instance{window_info, settings.GetGpuId(),
                                  settings.IsVkValidationEnabled(), false};
        // This line is a marker for the parents, which search the child's stderr for "created on
        // llvmpipe". A child that skips also exits with 0, so the marker is what proves that the
        // constructor was reached and returned.
        std::fprintf(stderr, "created on %s\n", std::string{instance.GetModelName()}.c_str());
    }
    // A message fails the child, and so the parent's test.
    validation.ExpectNone("while the instance was made and destroyed");
}

// These tests build no instance in their own process; they start the child test with chosen
// environment variables and judge it by its exit and its output. A skip in SetUp keeps the test
// body from running, so no child is started without a device.
class InstanceReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDevice()) {
            GTEST_SKIP() << "no Vulkan device";
        }
    }
};

TEST_F(InstanceReport, LogsTheDeviceAndItsExtensions) {
    const auto child = ks::test::RunSelf("InstanceChild.CreateFromSettings",
                                         {{"KS_GPU_LOG", "info"}, {"KS_GPU_ID", std::nullopt},
                                          {"DH_GPU_ID", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const std::string& log = child.err;
    // Each entry is searched for by itself, so the order of the log lines is not checked. Entries
    // stop before the parts that may vary: "vk_platform.cpp:" leaves out the source line, and
    // "GPU_Vulkan_Version: 1.3." accepts any patch number. The entries ending in a colon and a
    // space ask for the report line whatever its value is.
    for (const char* line : {
             "<Info> vk_platform.cpp:",
             "Creating vulkan instance",
             "Enabled instance extensions: VK_EXT_debug_utils",
             "Found 1 physical devices",
             "GPU_Vendor: llvmpipe",
             "GPU_Model: llvmpipe",
             "GPU_Integrated: No",
             "GPU_Vulkan_Driver: llvmpipe ",
             "GPU_Vulkan_Version: 1.3.",
             "GPU_Vulkan_Extensions: ",
             "Physical device subgroup size 8",
             "Enabling extension: VK_KHR_swapchain",
             "Enabling extension: VK_EXT_robustness2",
             "Extension VK_KHR_maintenance5 unavailable.",
             "Extension VK_EXT_attachment_feedback_loop_dynamic_state unavailable.",
             "Extension VK_EXT_memory_budget unavailable.",
             "Extension VK_AMD_gcn_shader unavailable.",
             "- extendedDynamicState3ColorWriteMask: ",
             "- primitiveTopologyListRestart: ",
             "- shaderSubgroupClock: ",
             "Block Texel View support: ",
             "created on llvmpipe",
         }) {
        EXPECT_THAT(log, HasSubstr(line));
    }
    // The search text stops after "VK_LAYER", so any layer with that usual prefix fails the test,
    // not just the validation layer. A line that lists no layers still passes.
    EXPECT_THAT(log, Not(HasSubstr("Enabled instance layers: VK_LAYER")));
}

TEST_F(InstanceReport, ValidationSettingEnablesTheLayer) {
    const auto child = ks::test::RunSelf("InstanceChild.CreateFromSettings",
                                         {{"KS_GPU_LOG", "info"}, {"KS_VK_VALIDATION", "1"},
                                          {"KS_TEST_WINDOW_TYPE", "x11"}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    // Both outcomes are accepted, since the layer may or may not be installed on the machine. When
    // it is reported as unavailable, the newline right after "layers: " proves that the list
    // stayed empty. In either case the instance must still be made, which the search for "created
    // on llvmpipe" after the branches checks.
    if (child.err.find("Requested layer VK_LAYER_KHRONOS_validation is not available") !=
        std::string::npos) {
        EXPECT_THAT(child.err, HasSubstr("Enabled instance layers: \n"));
    } else {
        EXPECT_THAT(child.err, HasSubstr("Enabled instance layers: VK_LAYER_KHRONOS_validation"));
        // An installed layer without VK_EXT_layer_settings is named.
        if (child.err.find("VK_EXT_layer_settings") == std::string::npos) {
            EXPECT_THAT(child.err,
                        HasSubstr("Settings for layer VK_LAYER_KHRONOS_validation not available."));
        }
    }
    EXPECT_THAT(child.err, HasSubstr("created on llvmpipe"));
    // The layer has nothing to say about the instance's creation: not
    // through the messenger chained to it, not on its own output.
    EXPECT_THAT(child.out + child.err, Not(HasSubstr("VUID-VkInstanceCreateInfo")));
}

TEST_F(InstanceReport, DeviceIndexOutOfRangeStops) {
    struct Case {
        const char* variable;
        const char* value;
    };
    for (const Case c : {Case{"KS_GPU_ID", "1"}, Case{"DH_GPU_ID", "7"}}) {
        // The variable under test is in this list twice, first with nullopt and then with its
        // value, so the expectation relies on the later entry taking effect. The other variable
        // stays at nullopt, which keeps the two ways of choosing a device apart.
        const auto child = ks::test::RunSelf("InstanceChild.CreateFromSettings",
                                             {{"KS_GPU_ID", std::nullopt},
                                              {"DH_GPU_ID", std::nullopt},
                                              {c.variable, c.value}});
        // The failed assertion ends the child with a trap, so the signal is compared here and not
        // an exit code. For the second case the message must read "Invalid physical device index 7
        // provided when only 1 devices exist", which also shows that the value came from
        // DH_GPU_ID.
        EXPECT_EQ(child.signal, SIGTRAP) << child.err;
        EXPECT_THAT(child.err,
                    HasSubstr(std::string{"Assertion Failed!\nInvalid physical device index "} +
                              c.value + " provided when only 1 devices exist"));
    }
    // 0 names the one device; any negative value ranks.
    for (const char* value : {"0", "-1", "-5"}) {
        const auto child =
            ks::test::RunSelf("InstanceChild.CreateFromSettings", {{"KS_GPU_ID", value}});
        EXPECT_EQ(child.exit_code, 0) << value << child.err;
    }
}

class InstanceOnDevice : public ks::test::VulkanInstanceTest {};

TEST_F(InstanceOnDevice, QueriesDescribeTheSoftwareDevice) {
    auto& vk = Vk();
    EXPECT_THAT(std::string{vk.GetModelName()}, HasSubstr("llvmpipe"));
    EXPECT_EQ(vk.GetDriverID(), vk::DriverId::eMesaLlvmpipe);
    EXPECT_FALSE(vk.IsIntegrated());
    EXPECT_EQ(vk.GetGraphicsQueue(), vk.GetPresentQueue());
    EXPECT_EQ(vk.GetGraphicsQueueFamilyIndex(), vk.GetPresentQueueFamilyIndex());
    // With 64 valid bits the timestamp mask is all ones, so nothing is cut from a GPU timestamp on
    // this device. The period has to be above zero because a tick difference is scaled by it to
    // get a time; a zero would make each measured time zero.
    EXPECT_EQ(vk.GetTimestampValidBits(), 64u);
    EXPECT_GT(vk.GetTimestampPeriod(), 0.0f);
    EXPECT_EQ(vk.vk11_props.subgroupSize, 8u);
    EXPECT_NE(vk.GetAllocator(), nullptr);
    EXPECT_FALSE(vk.IsMemoryBudgetSupported());
    EXPECT_FALSE(vk.IsMaintenance5Supported());
    EXPECT_FALSE(vk.IsAttachmentFeedbackLoopLayoutSupported());
    EXPECT_FALSE(vk.IsDynamicColorWriteMaskEnabled());
    EXPECT_TRUE(vk.IsCustomBorderColorSupported());
    EXPECT_TRUE(vk.IsListRestartSupported());
    EXPECT_FALSE(vk.IsAmdGcnShaderSupported());
    // Lavapipe asks for the KHR barycentric extension only when it offers it.
    const auto& exts = vk.GetAvailableExtensions();
    const bool offers_barycentric = std::find(exts.begin(), exts.end(),
                                              "VK_KHR_fragment_shader_barycentric") != exts.end();
    EXPECT_EQ(vk.IsFragmentShaderBarycentricSupported(), offers_barycentric);
    EXPECT_EQ(vk.GetMaxSamplerAllocationCount(), vk.properties.limits.maxSamplerAllocationCount);
}

TEST_F(InstanceOnDevice, MemoryBudgetOfTheOneHeap) {
    auto& vk = Vk();
    // This is an assertion because the lines below read heap 0 and expect it to be the one valid
    // heap; on a device with more heaps their numbers would mean nothing.
    ASSERT_EQ(vk.memory_properties.memoryHeapCount, 1u);
    const u64 heap = vk.memory_properties.memoryHeaps[0].size;
    EXPECT_EQ(vk.GetValidHeaps(), std::vector<u64>{0});
    // An eighth of the heap is held back, but at most 1 GiB. A 4 GiB heap keeps 512 MiB back and
    // leaves 3.5 GiB; for a 16 GiB heap the eighth would be 2 GiB, so the cap applies and 15 GiB
    // are left.
    EXPECT_EQ(vk.GetTotalMemoryBudget(), heap - std::min<u64>(heap / 8, 1ull << 30));

    // The allocator hands out memory on the device.
    VkBufferCreateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = 1 << 20;
    buffer_info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VmaAllocationCreateInfo alloc_info{};
    alloc_info.usage = VMA_MEMORY_USAGE_AUTO;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    ASSERT_EQ(vmaCreateBuffer(vk.GetAllocator(), &buffer_info, &alloc_info, &buffer, &allocation,
                              nullptr),
              VK_SUCCESS);
    // The buffer and its memory were made by one call and are given back by one call. The
    // assertion above ends the test if creation failed, so this line works on a buffer that
    // exists.
    vmaDestroyBuffer(vk.GetAllocator(), buffer, allocation);
}

TEST_F(InstanceOnDevice, FormatTableHoldsTheDevicesAnswers) {
    auto& vk = Vk();
    EXPECT_EQ(vk.GetFormatTable().size(), 75u);
    using B = vk::FormatFeatureFlagBits2;
    // Every listed format, as lavapipe answers directly.
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        // The 64-bit feature flags come back in the structure chained through pNext, so the chain
        // has to be set up before the query. The table is expected to hold the optimal-tiling and
        // the buffer features joined in one mask; linear-tiling features are not part of the
        // comparison.
        vk::FormatProperties3 direct{};
        vk::FormatProperties2 props2{.pNext = &direct};
        vk.GetPhysicalDevice().getFormatProperties2(row.vk_format, &props2, Vulkan::Dispatcher());
        EXPECT_EQ(vk.GetFormatFeatureFlags(row.vk_format),
                  direct.optimalTilingFeatures | direct.bufferFeatures)
            << vk::to_string(row.vk_format);
    }
    EXPECT_TRUE(vk.IsFormatSupported(vk::Format::eR8G8B8A8Unorm,
                                     B::eColorAttachment | B::eSampledImage | B::eStorageImage));
    EXPECT_TRUE(vk.IsFormatSupported(vk::Format::eD32Sfloat, B::eDepthStencilAttachment));
    EXPECT_TRUE(vk.IsFormatSupported(vk::Format::eBc1RgbaUnormBlock, B::eSampledImage));
    EXPECT_EQ(vk.GetSupportedFormat(vk::Format::eR8G8B8A8Unorm, B::eColorAttachment),
              vk::Format::eR8G8B8A8Unorm);
    // Lavapipe has no D16S8: the first replacement it offers stands in.
    const vk::Format ds = vk.GetSupportedFormat(vk::Format::eD16UnormS8Uint,
                                                B::eDepthStencilAttachment);
    // The replacement is checked by its feature and not by its name, so the test holds for
    // whichever candidate the driver offers. The name is printed on failure to show which one was
    // picked.
    EXPECT_TRUE(vk.IsFormatSupported(ds, B::eDepthStencilAttachment)) << vk::to_string(ds);
}

// The first word of each instruction has its length in words in the upper half and the opcode in
// the lower half, so adding an operand means raising the length too: 0x00060010 opens an
// instruction of six words. The 6 in the header is the bound on ids and must stay above the
// highest id used, 5.
TEST_F(InstanceOnDevice, ShaderModuleFromWords) {
    // The smallest valid compute shader: an empty main.
    const std::vector<unsigned int> words{
        0x07230203, 0x00010000, 0, 6, 0,
        0x00020011, 1,                                   // OpCapability Shader
        0x0003000E, 0, 1,                                // OpMemoryModel Logical GLSL450
        0x0005000F, 5, 4, 0x6E69616D, 0,                 // OpEntryPoint GLCompute %4 "main"
        0x00060010, 4, 17, 1, 1, 1,                      // OpExecutionMode LocalSize 1 1 1
        0x00020013, 2,                                   // %2 = OpTypeVoid
        0x00030021, 3, 2,                                // %3 = OpTypeFunction %2
        0x00050036, 2, 4, 0, 3,                          // %4 = OpFunction
        0x000200F8, 5,                                   // OpLabel
        0x000100FD,                                      // OpReturn
        0x00010038,                                      // OpFunctionEnd
    };
    const vk::Device device = Vk().GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(words, device);
    ASSERT_TRUE(module);
    Vulkan::SetObjectName(device, module, "empty.comp");
    // The first call names the module with plain text and this one goes through the format
    // arguments, giving "shader 1 of 0x40". The test still owns the module afterwards and destroys
    // it itself.
    Vulkan::SetObjectName(device, module, "shader {} of {:#x}", 1, 0x40u);
    device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
}

TEST(ObjectNameChild, WithoutDebugUtilsNothingIsCalled) {
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs as a child of the test below";
    }
    // No instance exists in this process: naming must not touch a null entry.
    Vulkan::SetObjectName(vk::Device{}, vk::Buffer{}, "Buffer {:#x}:{:#x}", u64{1}, u64{2});
    // Reaching this line is the proof: a call through a null entry would have ended the process
    // before it. The parent test searches for the text, so the two have to change together.
    std::fprintf(stderr, "named nothing\n");
}

TEST(ObjectName, IsANoOpWithoutDebugUtils) {
    const auto child = ks::test::RunSelf("ObjectNameChild.WithoutDebugUtilsNothingIsCalled",
                                         {{"KS_GPU_LOG", "debug"}});
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_THAT(child.err, HasSubstr("named nothing"));
    EXPECT_THAT(child.err, Not(HasSubstr("Could not set object debug name")));
}

} // namespace
