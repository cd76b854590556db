// Every kind of graphics pipeline the builder makes, built on the test device
// with the validation layer watching: depth, stencil and both, blending,
// several colour targets, generated and real tessellation, geometry, MSAA,
// and the state that depends on device features. Keys the device cannot
// draw are refused with their reason, never handed to the driver.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "pipeline_device_test.h"

// Named: the test programs are unity builds.
namespace pipeline_kinds_test {

using Shader::HwStage;
using Shader::SwStage;

// Feeds hand-made keys to GraphicsPipeline::Create and checks what comes back. A KindCase row
// becomes a key in KeyOf and a set of stage slots in Build, which pairs SPIR-V modules compiled in
// SetUp with Infos owned by the fixture. The tests then look at the returned pointer, the error
// text and the count of validation messages before and after. Key hashes and stage slots share one
// numbering (0 fragment, 1 hull, 2 domain, 3 vertex, 4 geometry), so KeyOf and Build have to
// change together.
const std::vector<u32> kRectVert{
#include "shaders/rect.vert.inc"
};
const std::vector<u32> kSolidFrag{
#include "shaders/solid.frag.inc"
};
const std::vector<u32> kMrtFrag{
#include "shaders/mrt.frag.inc"
};
const std::vector<u32> kDualFrag{
#include "shaders/dual.frag.inc"
};
const std::vector<u32> kPatchTesc{
#include "shaders/patch.tesc.inc"
};
const std::vector<u32> kPatchTese{
#include "shaders/patch.tese.inc"
};
const std::vector<u32> kPassGeom{
#include "shaders/pass.geom.inc"
};

// Key fields as the register half fills them.
constexpr u32 kTriangleList = 4;
constexpr u32 kPatch = 9;
constexpr u32 kRectList = 0x11;
constexpr u32 kQuadList = 0x13;
// The polygon mode sits above the primitive type, which takes the low five bits of the raster
// word: kRectList | kFill is 0x11 | 0x40 = 0x51.
constexpr u32 kFill = 2u << 5;
constexpr u32 kLine = 1u << 5;
// The three flags follow the two polygon mode bits, so they combine with any primitive type:
// kTriangleList | kFill | kZeroToOne | kDepthClip is 0x2C4.
constexpr u32 kZeroToOne = 1u << 7;
constexpr u32 kProvokingLast = 1u << 8;
constexpr u32 kDepthClip = 1u << 9;
// The depth format fills the low two bits of the depth-stencil word, and the stencil and clamp
// flags are the two bits above. kZ32 | kStencil | kDepthClamp is 3 + 4 + 8 = 15, and kStencil
// alone leaves the depth format at 0.
constexpr u32 kZ16 = 1;
constexpr u32 kZ32 = 3;
constexpr u32 kStencil = 4;
constexpr u32 kDepthClamp = 8;
// Colour formats: data format | number format << 6.
constexpr u32 kRgba8Unorm = 10;
// Data format 14 with number format 7 gives 14 + 448 = 0x1CE. A number format of 0 adds nothing,
// which is why kRgba8Unorm is a plain 10.
constexpr u32 kRgba32Float = 14 | (7u << 6);
constexpr u32 kR32Uint = 4 | (4u << 6);
constexpr u32 kRgba16Float = 12 | (7u << 6);
// Blend control words: source factor, operation, destination factor, enable.
constexpr u32 Blend(u32 src, u32 op, u32 dst) {
    // The source factor has bits 0 to 4, the operation bits 5 to 7 and the destination factor
    // starts at bit 8. Blend(4, 0, 5) is 0x40000504. Bit 30 is the enable, so a control word of 0
    // means a target that does not blend.
    return src | (op << 5) | (dst << 8) | (1u << 30);
}
constexpr u32 kAlphaBlend = Blend(4, 0, 5);   // SRC_ALPHA, ADD, ONE_MINUS_SRC_ALPHA
constexpr u32 kAdditive = Blend(1, 0, 1);     // ONE, ADD, ONE
constexpr u32 kSecondSource = Blend(15, 0, 16); // SRC1_COLOR, ADD, ONE_MINUS_SRC1_COLOR

// None leaves the fragment slot empty and its hash 0; the other values choose a module in Build.
enum class Frag { None, Solid, Mrt, Dual };

// Rows are written as positional aggregates and leave out trailing fields that keep their
// defaults. A new field therefore belongs at the end: one inserted in the middle would shift the
// values of the existing rows.
struct KindCase {
    const char* name;
    u32 raster;              // primitive type, polygon mode and the raster flags
    u32 depth_stencil;       // depth format, stencil, depth clamp
    std::vector<u32> targets; // colour formats, one per target
    // May be shorter than targets; KeyOf gives the remaining ones a control word of 0.
    std::vector<u32> blends;  // blend control per target (0: none)
    Frag fragment = Frag::Solid;
    // One flag for both tessellation stages, so no row has a hull program without its domain
    // program.
    bool hull_domain = false;
    bool geometry = false;
    // Kept apart from hull_domain so that a row can contradict itself, such as tessellation stages
    // with 0 control points.
    u32 patch_points = 0;
    u8 samples = 1;
    u32 input_addr = 0;      // per-sample interpolation asks for sample shading
    u32 rop3 = 0xCC;
    bool builds = true;      // false: refused with a reason
};

// The Infos are members and the slots only point at them, so they outlive the pipelines, which are
// locals of the test bodies.
class PipelineKindsTest : public ks::test::PipelineDeviceTest {
protected:
    void SetUp() override {
        PipelineDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const vk::Device device = Vk().GetDevice();
        // Build picks modules by position, so this order is fixed: 0 is the vertex program, 1 to 3
        // the fragment programs, 4 and 5 hull and domain, 6 geometry.
        for (const std::vector<u32>* words :
             {&kRectVert, &kSolidFrag, &kMrtFrag, &kDualFrag, &kPatchTesc, &kPatchTese, &kPassGeom}) {
            modules.push_back(Vulkan::CompileSPV(*words, device));
        }
    }
    void TearDown() override {
        // A skipped test never got a scheduler and compiled no modules. Otherwise the modules have
        // to go before the base class takes the device down.
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            for (const vk::ShaderModule module : modules) {
                Vk().GetDevice().destroyShaderModule(module);
            }
        }
        PipelineDeviceTest::TearDown();
    }

    static Vulkan::GraphicsPipelineKey KeyOf(const KindCase& c) {
        Vulkan::GraphicsPipelineKey key;
        // Cleared first, so that fields no row mentions have the same value in each key.
        key.Clear();
        key.stage_hashes[3] = 0x70;
        // A hash of 0 marks a stage as absent. The other values repeat the hashes given to the
        // fixture's Infos, 0xF0 being the one of the fragment Info.
        key.stage_hashes[0] = c.fragment == Frag::None ? 0 : 0xF0;
        key.stage_hashes[1] = c.hull_domain ? 0x71 : 0;
        key.stage_hashes[2] = c.hull_domain ? 0x72 : 0;
        key.stage_hashes[4] = c.geometry ? 0x74 : 0;
        key.patch_control_points = c.patch_points;
        key.num_color_attachments = static_cast<u32>(c.targets.size());
        // One bit per target from bit 0 up: four targets give 0xF, and a depth-only row gives 0.
        key.mrt_mask = (1u << c.targets.size()) - 1;
        for (u32 i = 0; i < c.targets.size(); ++i) {
            key.color_targets[i].format = c.targets[i];
            key.color_targets[i].swizzle = 0x07060504;
            key.write_masks[i] = 0xF;
            key.blend_controls[i] = i < c.blends.size() ? c.blends[i] : 0;
            key.color_samples[i] = c.samples;
        }
        key.shader_color_mask = 0xFFFFFFFF;
        key.logic_op = c.rop3;
        // Colour, depth and rasterization get the same count, so no row mixes sample counts.
        key.num_samples = key.depth_samples = c.samples;
        key.depth_stencil = c.depth_stencil;
        key.raster_state = c.raster;
        return key;
    }

    /// Builds the pipeline of one row over the test shaders.
    std::unique_ptr<Vulkan::GraphicsPipeline> Build(const KindCase& c,
                                                    Vulkan::GraphicsSerialization& support,
                                                    std::string* error) {
        Vulkan::StageSlots slots;
        slots.infos[3] = &vertex;
        slots.modules[3] = modules[0];
        if (c.fragment != Frag::None) {
            slots.infos[0] = &fragment;
            // Solid, Mrt and Dual map to modules 1, 2 and 3.
            slots.modules[0] = modules[c.fragment == Frag::Solid ? 1 : c.fragment == Frag::Mrt ? 2 : 3];
        }
        if (c.hull_domain) {
            slots.infos[1] = &hull;
            slots.modules[1] = modules[4];
            slots.infos[2] = &domain;
            slots.modules[2] = modules[5];
        }
        if (c.geometry) {
            slots.infos[4] = &geometry;
            slots.modules[4] = modules[6];
        }
        // The key, the slots and this runtime info are locals handed over by pointer, so those
        // pointers are good only until Build returns.
        Shader::RuntimeInfo fragment_runtime{SwStage::Fragment, HwStage::Fragment};
        fragment_runtime.fs.input_addr = c.input_addr;
        const Vulkan::GraphicsPipelineKey key = KeyOf(c);
        return Vulkan::GraphicsPipeline::Create(
            Vk(), *scheduler, *heap, *layouts,
            {.key = &key, .slots = &slots, .fragment_runtime = &fragment_runtime}, support, error);
    }

    std::vector<vk::ShaderModule> modules; // vert, solid, mrt, dual, tesc, tese, geom
    Shader::Info vertex{HwStage::Vertex, SwStage::Vertex, 0x70, 0, {}};
    Shader::Info fragment{HwStage::Fragment, SwStage::Fragment, 0xF0, 0, {}};
    Shader::Info hull{HwStage::Hull, SwStage::TessellationControl, 0x71, 0, {}};
    // Its hardware stage is Vertex, like that of the vertex Info; the software stage and the hash
    // tell the two apart.
    Shader::Info domain{HwStage::Vertex, SwStage::TessellationEval, 0x72, 0, {}};
    Shader::Info geometry{HwStage::Geometry, SwStage::Geometry, 0x74, 0, {}};
};

TEST_F(PipelineKindsTest, EveryKindBuildsWithoutValidationErrorsOrIsRefusedWithItsReason) {
    const u32 tri = kTriangleList | kFill | kZeroToOne | kDepthClip;
    const std::vector<u32> one{kRgba8Unorm};
    // The third format is an integer one, which Vulkan does not let blend. The four-target row
    // still asks for additive blending on it and expects a pipeline without messages, so the
    // builder has to leave blending off for that target.
    const std::vector<u32> four{kRgba8Unorm, kRgba32Float, kR32Uint, kRgba16Float};
    std::vector<KindCase> cases = {
        {"colour only", tri, 0, one, {}},
        {"depth 16", tri, kZ16 | kDepthClamp, one, {}},
        {"depth 32 float", tri, kZ32 | kDepthClamp, one, {}},
        {"stencil only", tri, kStencil, one, {}},
        {"depth 32 float and stencil", tri, kZ32 | kStencil | kDepthClamp, one, {}},
        {"depth 16 and stencil", tri, kZ16 | kStencil, one, {}},
        {"depth only, no fragment program", tri, kZ32 | kDepthClamp, {}, {}, Frag::None},
        {"depth clamp without depth clip", kTriangleList | kFill | kZeroToOne, kZ32 | kDepthClamp,
         one, {}},
        {"alpha blending over depth", tri, kZ32, one, {kAlphaBlend}},
        {"four targets, each its own blend, the integer one blending",
         tri, kZ32 | kStencil, four, {kAlphaBlend, kAdditive, kAdditive, 0}, Frag::Mrt},
        {"second-source blending", tri, kZ32, one, {kSecondSource}, Frag::Dual},
        {"logic op xor", tri, kZ32, one, {}, Frag::Solid, false, false, 0, 1, 0, 0x66},
        {"rect list, generated tessellation, depth", kRectList | kFill | kZeroToOne, kZ32, one,
         {}},
        {"quad list, generated tessellation, depth and stencil", kQuadList | kFill | kZeroToOne,
         kZ16 | kStencil, one, {}},
        {"tessellation stages, depth", kPatch | kFill | kZeroToOne, kZ32 | kDepthClamp, one, {},
         Frag::Solid, true, false, 3},
        {"geometry stage, depth and stencil", tri, kZ32 | kStencil, one, {}, Frag::Solid, false,
         true},
        {"tessellation and geometry, depth", kPatch | kFill | kZeroToOne, kZ32, one, {},
         Frag::Solid, true, true, 3},
        {"lines, last provoking vertex, depth range -1..1", kTriangleList | kLine | kProvokingLast,
         kZ32 | kDepthClamp, one, {}},
        // Keys no device draws: refused before the driver sees them.
        {"patches without tessellation stages", kPatch | kFill | kZeroToOne, kZ32, one, {},
         Frag::Solid, false, false, 3, 1, 0, 0xCC, false},
        {"tessellation stages with a triangle list", tri, kZ32, one, {}, Frag::Solid, true, false,
         3, 1, 0, 0xCC, false},
        {"tessellation with no control points", kPatch | kFill | kZeroToOne, kZ32, one, {},
         Frag::Solid, true, false, 0, 1, 0, 0xCC, false},
        {"tessellation with more control points than the device takes",
         kPatch | kFill | kZeroToOne, kZ32, one, {}, Frag::Solid, true, false,
         Vk().properties.limits.maxTessellationPatchSize + 1, 1, 0, 0xCC, false},
    };
    // The row expects a refusal, which holds only where the format cannot be rendered to;
    // elsewhere it is left out. Its format word is 9 + 320 = 0x149.
    if (!Vk().IsFormatSupported(vk::Format::eA2B10G10R10SintPack32,
                                vk::FormatFeatureFlagBits2::eColorAttachment)) {
        cases.push_back({"a target the device cannot render (2_10_10_10 signed integer)", tri,
                         kZ32, {9 | (5u << 6)}, {}, Frag::Solid, false, false, 0, 1, 0, 0xCC,
                         false});
    }
    // Both multisampled rows attach depth beside colour, so the count has to be supported for both
    // kinds of target.
    const vk::SampleCountFlags counts = Vk().GetColorSampleCounts() & Vk().GetDepthSampleCounts();
    if (counts & vk::SampleCountFlagBits::e4) {
        cases.push_back({"4 samples, depth and stencil", tri, kZ32 | kStencil, one, {kAlphaBlend},
                         Frag::Solid, false, false, 0, 4});
        cases.push_back({"4 samples, sample shading, depth", tri, kZ32, one, {}, Frag::Solid, false,
                         false, 0, 4, 0x1});
    } else {
        std::printf("the device has no 4-sample targets: MSAA rows left out\n");
    }

    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each row, so messages from one row do not fail the ones after it.
        const u64 errors = Vulkan::DebugValidationMessageCount();
        Vulkan::GraphicsSerialization support;
        std::string error;
        const auto pipeline = Build(c, support, &error);
        EXPECT_EQ(pipeline != nullptr, c.builds) << error;
        if (!c.builds) {
            EXPECT_FALSE(error.empty());
        } else if (pipeline) {
            // Vulkan's sample count bits equal the counts themselves, 4 samples being the bit of
            // value 4, so the cast needs no table.
            EXPECT_EQ(support.multisample.rasterizationSamples,
                      static_cast<VkSampleCountFlagBits>(c.samples));
        }
        EXPECT_EQ(Vulkan::DebugValidationMessageCount(), errors) << "validation messages in this row";
    }
}

TEST_F(PipelineKindsTest, KindsNeedingAMissingDeviceFeatureAreRefusedOrBuiltWithout) {
    // The device as one without the feature: what the builder decides from
    // its feature records (the driver keeps the features it was made with,
    // so the pipelines that still build stay valid).
    const u32 tri = kTriangleList | kFill | kZeroToOne | kDepthClip;
    const std::vector<u32> one{kRgba8Unorm};
    const std::vector<u32> four{kRgba8Unorm, kRgba32Float, kR32Uint, kRgba16Float};
    // The feature is named by a member pointer, so one loop can switch off a different flag for
    // each row.
    struct FeatureCase {
        const char* feature;
        vk::Bool32 vk::PhysicalDeviceFeatures::*member;
        KindCase kind;
        const char* refusal; // part of the reason, or null when it builds
    };
    // The two independentBlend rows mark the boundary: targets with different blend words need the
    // feature, while a single target has nothing to differ from and still builds. The rect list is
    // refused without tessellation although its row sets no hull or domain program, because its
    // stages are generated ones.
    const FeatureCase cases[] = {
        {"dualSrcBlend", &vk::PhysicalDeviceFeatures::dualSrcBlend,
         {"second-source blending", tri, kZ32, one, {kSecondSource}, Frag::Dual}, "second source"},
        {"independentBlend", &vk::PhysicalDeviceFeatures::independentBlend,
         {"four targets, each its own blend", tri, kZ32, four, {kAlphaBlend, kAdditive, 0, 0},
          Frag::Mrt},
         "blend"},
        {"independentBlend", &vk::PhysicalDeviceFeatures::independentBlend,
         {"one blending target", tri, kZ32, one, {kAlphaBlend}}, nullptr},
        {"geometryShader", &vk::PhysicalDeviceFeatures::geometryShader,
         {"geometry stage", tri, kZ32, one, {}, Frag::Solid, false, true}, "geometry"},
        {"tessellationShader", &vk::PhysicalDeviceFeatures::tessellationShader,
         {"tessellation stages", kPatch | kFill | kZeroToOne, kZ32, one, {}, Frag::Solid, true,
          false, 3},
         "tessellation"},
        {"tessellationShader", &vk::PhysicalDeviceFeatures::tessellationShader,
         {"rect list", kRectList | kFill | kZeroToOne, kZ32, one, {}}, "tessellation"},
        {"depthClamp", &vk::PhysicalDeviceFeatures::depthClamp,
         {"depth clamp", tri, kZ32 | kDepthClamp, one, {}}, nullptr},
        {"fillModeNonSolid", &vk::PhysicalDeviceFeatures::fillModeNonSolid,
         {"line polygons", kTriangleList | kLine | kZeroToOne, kZ32, one, {}}, nullptr},
        {"sampleRateShading", &vk::PhysicalDeviceFeatures::sampleRateShading,
         {"per-sample interpolation", tri, kZ32, one, {}, Frag::Solid, false, false, 0, 1, 0x1},
         nullptr},
    };
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "without " << c.feature << ": " << c.kind.name);
        const u64 errors = Vulkan::DebugValidationMessageCount();
        // A reference into the instance's own feature record, so the write below is what the
        // builder reads.
        vk::Bool32& flag = Vk().features.*(c.member);
        const vk::Bool32 had = flag;
        flag = vk::False;
        Vulkan::GraphicsSerialization support;
        std::string error;
        const auto pipeline = Build(c.kind, support, &error);
        // Put back right after Build and before the expectations, so later rows see the real
        // features again. The saved value is restored rather than True because the device may lack
        // the feature.
        flag = had;
        if (c.refusal) {
            EXPECT_EQ(pipeline, nullptr);
            // Only a fragment of the message is matched, so its wording may change as long as the
            // named feature stays in it.
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            EXPECT_NE(pipeline, nullptr) << error;
        }
        EXPECT_EQ(Vulkan::DebugValidationMessageCount(), errors) << "validation messages in this row";
    }
}

} // namespace pipeline_kinds_test
