/*
 * Turns a graphics pipeline key and the resolved stage modules into a Vulkan pipeline for dynamic
 * rendering. Create makes an object and hands it to Build, which works in a fixed order:
 * descriptor layouts, vertex fetch, fixed-function state, shader stages, attachments and at last
 * the device call. The GraphicsSerialization record runs through all of this: a normal build fills
 * it with vertex input, multisample state and generated tessellation SPIR-V, while a preloading
 * build takes these from it. A failure leaves a reason in `error`, and failures blamed on the
 * device are flagged apart because a later try may succeed.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"

#include <algorithm>
#include <exception>
#include <span>

#include <boost/container/static_vector.hpp>

#include "gpu/shader_recompiler/backend/spirv/emit_aux_shaders.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/primitive_type.h"
#include "gpu/video_core/amdgpu/render_enums.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using Shader::SwStage;
namespace Aux = Shader::Backend::SPIRV;

// Both list types go to the device as patches, of 3 control points for rects and 4 for quads, and
// get generated tessellation stages where the key's stages bring none.
constexpr u32 kRectList = static_cast<u32>(AmdGpu::PrimitiveType::RectList);
constexpr u32 kQuadList = static_cast<u32>(AmdGpu::PrimitiveType::QuadList);

// Gives the stage flag under which Build declares a stage's descriptor bindings. A value outside
// the five graphics stages falls through to the compute bit.
vk::ShaderStageFlagBits StageBit(SwStage sw) {
    switch (sw) {
    case SwStage::Fragment:
        return vk::ShaderStageFlagBits::eFragment;
    case SwStage::TessellationControl:
        return vk::ShaderStageFlagBits::eTessellationControl;
    case SwStage::TessellationEval:
        return vk::ShaderStageFlagBits::eTessellationEvaluation;
    case SwStage::Vertex:
        return vk::ShaderStageFlagBits::eVertex;
    case SwStage::Geometry:
        return vk::ShaderStageFlagBits::eGeometry;
    default:
        return vk::ShaderStageFlagBits::eCompute;
    }
}

// Looks for the exact pair in the depth format table, with the stencil flag compared as format 1
// or 0. Build asks again after a failed format choice, to tell an unknown pair from one the device
// cannot hold.
bool DepthPairKnown(u32 z_format, bool stencil) {
    for (const auto& row : LiverpoolToVK::DepthFormats()) {
        if (row.z_format == z_format && row.stencil_format == (stencil ? 1u : 0u)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Has three outcomes that callers must keep apart: eUndefined when neither depth nor stencil is
// used, which is a success; nothing when the pair is unknown or the device has no fitting format;
// otherwise the attachment format. Test the optional before looking at the format.
std::optional<vk::Format> DepthAttachmentFormatIn(const FormatPropertiesMap& table, u32 z_format,
                                                  bool stencil) {
    if (z_format == 0 && !stencil) {
        return vk::Format::eUndefined;
    }
    if (!DepthPairKnown(z_format, stencil)) {
        return std::nullopt;
    }
    // The format the target's image is made in (a stencil-only target's
    // may be any depth-stencil format; its depth goes unused).
    const vk::Format planes = LiverpoolToVK::DepthFormat(
        static_cast<AmdGpu::DepthBuffer::ZFormat>(z_format),
        static_cast<AmdGpu::DepthBuffer::StencilFormat>(stencil ? 1 : 0));
    const vk::Format format = DepthTargetFormatIn(table, planes, z_format != 0);
    // Undefined already means "no attachment" to the caller, so a failed choice has to become an
    // empty optional. Passed on as it is, it would make a pipeline without the depth or stencil
    // the state asks for.
    if (format == vk::Format::eUndefined) {
        return std::nullopt;
    }
    return format;
}

namespace {

/// Whether every field of the depth-stencil structure is taken from a dynamic
/// state of `dynamic`: only then may a pipeline with a depth or stencil
/// attachment be made without the structure.
bool DepthStencilAllDynamic(std::span<const vk::DynamicState> dynamic) {
    // All ten states must be present. Build's fixed list holds eight of them, and the two
    // depth-bounds states join only on devices with depth bounds, so elsewhere the test fails and
    // the structure is passed. A depth-stencil state taken out of Build's list has the same
    // effect.
    constexpr vk::DynamicState kCovering[] = {
        vk::DynamicState::eDepthTestEnable,       vk::DynamicState::eDepthWriteEnable,
        vk::DynamicState::eDepthCompareOp,        vk::DynamicState::eDepthBoundsTestEnable,
        vk::DynamicState::eDepthBounds,           vk::DynamicState::eStencilTestEnable,
        vk::DynamicState::eStencilOp,             vk::DynamicState::eStencilCompareMask,
        vk::DynamicState::eStencilWriteMask,      vk::DynamicState::eStencilReference,
    };
    return std::ranges::all_of(kCovering, [&](vk::DynamicState state) {
        return std::ranges::find(dynamic, state) != dynamic.end();
    });
}

// True for the factors that read the fragment shader's second colour output, which Vulkan allows
// only with the dualSrcBlend feature.
bool UsesSecondSource(vk::BlendFactor factor) {
    return factor == vk::BlendFactor::eSrc1Color || factor == vk::BlendFactor::eOneMinusSrc1Color ||
           factor == vk::BlendFactor::eSrc1Alpha || factor == vk::BlendFactor::eOneMinusSrc1Alpha;
}

// With blending off the factors are not read, so they do not count. Build relies on this: it
// clears blendEnable for formats that cannot blend before it asks here.
bool UsesSecondSource(const vk::PipelineColorBlendAttachmentState& state) {
    return state.blendEnable &&
           (UsesSecondSource(state.srcColorBlendFactor) || UsesSecondSource(state.dstColorBlendFactor) ||
            UsesSecondSource(state.srcAlphaBlendFactor) || UsesSecondSource(state.dstAlphaBlendFactor));
}

// Decodes attachment `i`'s blend control word, then adjusts the result in steps whose order
// matters. For example 0x40000504 has bit 30 set, so blending is on, with source factor 4,
// function 0 and destination factor 5; bit 29 is clear, so alpha uses the same equation.
vk::PipelineColorBlendAttachmentState BlendAttachment(const GraphicsPipelineKey& key, u32 i,
                                                      bool dynamic_mask) {
    const u32 control = key.blend_controls[i];
    auto factor = [](u32 v) { return LiverpoolToVK::BlendFactor(static_cast<AmdGpu::BlendFactor>(v)); };
    auto op = [](u32 v) { return LiverpoolToVK::BlendOp(static_cast<AmdGpu::BlendFunc>(v)); };
    vk::PipelineColorBlendAttachmentState state{};
    state.blendEnable = (control >> 30) & 1;
    state.srcColorBlendFactor = factor(control & 0x1F);
    state.colorBlendOp = op((control >> 5) & 7);
    state.dstColorBlendFactor = factor((control >> 8) & 0x1F);
    // Bit 29 selects a separate alpha equation. Without it alpha takes a copy of the colour
    // equation here, before the corrections below, so those that rewrite only colour factors leave
    // alpha as the key stated it.
    if ((control >> 29) & 1) {
        state.srcAlphaBlendFactor = factor((control >> 16) & 0x1F);
        state.alphaBlendOp = op((control >> 21) & 7);
        state.dstAlphaBlendFactor = factor((control >> 24) & 0x1F);
    } else {
        state.srcAlphaBlendFactor = state.srcColorBlendFactor;
        state.alphaBlendOp = state.colorBlendOp;
        state.dstAlphaBlendFactor = state.dstColorBlendFactor;
    }
    // With a dynamic write mask Vulkan ignores this value, and the command buffer supplies the
    // mask. The constant 0xF also keeps attachments that differ only in their masks equal in
    // Build's comparison for devices without independent blending.
    state.colorWriteMask = static_cast<vk::ColorComponentFlags>(dynamic_mask ? 0xFu : key.write_masks[i]);
    // Vulkan's min and max operations ignore the blend factors, so a scaled min or max cannot be
    // expressed in this state. For a target with this flag the shader's output carries the scaling
    // and both colour factors become one; the alpha factors stay.
    if (key.color_targets[i].format & ColorTargetKey::kSquaredMinMax) {
        LOG_WARNING(Render_Vulkan,
                    "Emulating scaled min/max blend with squared shader output on attachment {}", i);
        state.srcColorBlendFactor = vk::BlendFactor::eOne;
        state.dstColorBlendFactor = vk::BlendFactor::eOne;
    }
    // The mask holds four bits per attachment, the highest being alpha: attachment 2 is tested at
    // bit 11. When that bit is clear, source alpha counts as 1, so SrcAlpha becomes One and
    // OneMinusSrcAlpha becomes Zero. Left alone, the equation would read an undefined alpha.
    if (((key.shader_color_mask >> (4 * i + 3)) & 1) == 0) {
        // The shader writes no alpha: alpha factors of the colour equation are constants.
        for (vk::BlendFactor* f : {&state.srcColorBlendFactor, &state.dstColorBlendFactor}) {
            if (*f == vk::BlendFactor::eSrcAlpha) {
                *f = vk::BlendFactor::eOne;
            } else if (*f == vk::BlendFactor::eOneMinusSrcAlpha) {
                *f = vk::BlendFactor::eZero;
            }
        }
    }
    // Runs last so that it works on the factors after the corrections above. Colour and alpha are
    // handled separately, since their operations may differ, but share the target's number format.
    const auto number = static_cast<AmdGpu::NumberFormat>(key.color_targets[i].NumberFormat());
    LiverpoolToVK::NormalizeMinMaxBlend(state.colorBlendOp, state.srcColorBlendFactor,
                                        state.dstColorBlendFactor, number);
    LiverpoolToVK::NormalizeMinMaxBlend(state.alphaBlendOp, state.srcAlphaBlendFactor,
                                        state.dstAlphaBlendFactor, number);
    return state;
}

} // namespace

GraphicsPipeline::GraphicsPipeline(const Instance& instance_, Scheduler& scheduler_,
                                   DescriptorHeap& desc_heap_, PipelineLayoutCache& layout_cache_,
                                   const GraphicsPipelineKey& key_)
    : Pipeline{instance_, scheduler_, desc_heap_, layout_cache_, false}, key{key_} {}

// Destroys the modules generated for this pipeline; those taken from the stage slots are not in
// the list and stay with their owner. It also runs when Build fails, since Create then drops the
// half-built object.
GraphicsPipeline::~GraphicsPipeline() {
    for (const vk::ShaderModule module : owned_modules) {
        instance.GetDevice().destroyShaderModule(module, nullptr, Dispatcher());
    }
}

// The fragment run-time record can be present although no fragment program is bound, and it
// carries the flag tested here. Both records must exist, and the vertex outputs must come from the
// hardware vertex stage. Build asks only when the fragment slot is empty.
bool NeedsDiscardStage(const GraphicsBuildInputs& in) {
    return in.fragment_runtime != nullptr && in.vertex_output_runtime != nullptr &&
           (in.fragment_runtime->fs.flags &
            Shader::HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION) != 0 &&
           in.vertex_output_runtime->hw_stage == Shader::HwStage::Vertex;
}

// Returns null on failure, with the partly built object already destroyed. `device_failed` is
// written only on failure, so the caller must initialise it; both output pointers may be null. The
// flag separates a refusal that follows from the key from one that may pass, the distinction
// GraphicsLookup::RefusalMayPass serves.
std::unique_ptr<GraphicsPipeline> GraphicsPipeline::Create(
    const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
    PipelineLayoutCache& layout_cache, const GraphicsBuildInputs& in,
    GraphicsSerialization& support, std::string* error, bool* device_failed) {
    std::unique_ptr<GraphicsPipeline> pipeline{
        new GraphicsPipeline{instance, scheduler, desc_heap, layout_cache, *in.key}};
    if (!pipeline->Build(in, support, error)) {
        if (device_failed) {
            *device_failed = pipeline->device_failed_;
        }
        return nullptr;
    }
    return pipeline;
}

// Stops at the first failure and returns false. When preloading, `support` must arrive filled,
// because the vertex input, multisample and tessellation steps then read it instead of writing it.
// Much of the create info points into `support`, so its vectors must not change between being
// referenced and the device call.
bool GraphicsPipeline::Build(const GraphicsBuildInputs& in, GraphicsSerialization& support,
                             std::string* error) {
    // Returns false in every case so that a check can end with `return fail(...)`. A null `error`
    // just drops the reason.
    auto fail = [error](std::string reason) {
        if (error) {
            *error = std::move(reason);
        }
        return false;
    };
    // The device could not make an object it was asked for within the
    // rules: most likely out of memory, which a later try may not meet.
    auto device_fail = [this, &fail](std::string reason) {
        device_failed_ = true;
        return fail(std::move(reason));
    };
    const StageSlots& slots = *in.slots;
    stages = slots.infos;
    const std::string name = GetDebugString();

    // Layouts: one running binding number across the stages.
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    u32 counter = 0;
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        if (stages[i]) {
            AddBindings(*stages[i], StageBit(static_cast<SwStage>(i)), counter, bindings);
        }
    }
    // After the loop the running number equals the total over all stages. The choice between push
    // descriptors and the heap rests on that total, so it cannot be made stage by stage.
    descriptor_count = counter;
    uses_push_descriptors = FitsPushDescriptors(counter);
    AssignLayouts(bindings,
                  {.stageFlags = vk::ShaderStageFlagBits::eAllGraphics, .offset = 0,
                   .size = kPushDataSize},
                  name);

    const bool dynamic_input = instance.IsVertexInputDynamicState();
    // Must precede DescribeStaticInputs, which reads the fetch description and flag set here. It
    // runs with dynamic vertex input too, where no static description is made.
    if (!TakeVertexFetch(in, error)) {
        return false;
    }
    // Skipped when preloading, where the record's arrays are used as they came, and with dynamic
    // vertex input, where the pipeline gets no vertex input state at all.
    if (!dynamic_input && !in.preloading && !DescribeStaticInputs(in, support, error)) {
        return false;
    }
    // The casts rely on the record's elements having the same memory layout as the vulkan.hpp
    // types. This structure is chained below only when there are divisors, since Vulkan does not
    // accept a divisor count of zero.
    vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{
        .vertexBindingDivisorCount = static_cast<u32>(support.divisors.size()),
        .pVertexBindingDivisors =
            reinterpret_cast<const vk::VertexInputBindingDivisorDescriptionEXT*>(
                support.divisors.data()),
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        .pNext = support.divisors.empty() ? nullptr : &divisor_state,
        .vertexBindingDescriptionCount = static_cast<u32>(support.bindings.size()),
        .pVertexBindingDescriptions =
            reinterpret_cast<const vk::VertexInputBindingDescription*>(support.bindings.data()),
        .vertexAttributeDescriptionCount = static_cast<u32>(support.attributes.size()),
        .pVertexAttributeDescriptions =
            reinterpret_cast<const vk::VertexInputAttributeDescription*>(support.attributes.data()),
    };

    const u32 primitive = key.PrimitiveType();
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        .topology = LiverpoolToVK::PrimitiveType(static_cast<AmdGpu::PrimitiveType>(primitive)),
    };
    // Quad and rect lists have a fixed patch size whatever the key says; other patches use the
    // key's number. The structure reaches the device only for a tessellated pipeline, so a zero
    // count from a plain triangle draw does no harm.
    const vk::PipelineTessellationStateCreateInfo tessellation{
        .patchControlPoints = primitive == kQuadList   ? 4u
                              : primitive == kRectList ? 3u
                                                       : key.patch_control_points,
    };

    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
        .provokingVertexMode = key.ProvokingVertexLast()
                                   ? vk::ProvokingVertexModeEXT::eLastVertex
                                   : vk::ProvokingVertexModeEXT::eFirstVertex,
    };
    // The chain depends on the device: rasterization points to depth clip and that to the
    // provoking vertex, or straight to the provoking vertex without the depth-clip extension, or
    // to nothing. A new structure must be linked into each of these cases.
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{
        .pNext = instance.IsProvokingVertexSupported() ? &provoking : nullptr,
        .depthClipEnable = key.DepthClip(),
    };
    const bool clip_ext = instance.IsDepthClipEnableSupported();
    vk::PolygonMode polygon_mode =
        LiverpoolToVK::PolygonMode(static_cast<AmdGpu::PolygonMode>(key.PolygonMode()));
    if (polygon_mode != vk::PolygonMode::eFill && !instance.features.fillModeNonSolid) {
        LOG_WARNING(Render_Vulkan, "The device draws no point or line polygons; filling them");
        polygon_mode = vk::PolygonMode::eFill;
    }
    // Without the depth-clip extension, Vulkan turns clipping off whenever clamping is on. So if
    // the key asks for both and the extension is missing, clamping is given up and clipping kept;
    // with the extension both can be set. A key that asks for clamping alone needs only the
    // depthClamp feature.
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        .pNext = clip_ext ? static_cast<const void*>(&depth_clip)
                 : instance.IsProvokingVertexSupported() ? static_cast<const void*>(&provoking)
                                                         : nullptr,
        .depthClampEnable = key.DepthClamp() && (!key.DepthClip() || clip_ext) &&
                            instance.features.depthClamp,
        .polygonMode = polygon_mode,
        .lineWidth = 1.0f,
    };

    // One sample count applies to colour and depth together, so the choice is limited to counts
    // that both kinds of attachment support.
    const vk::SampleCountFlags framebuffer_samples =
        instance.GetColorSampleCounts() & instance.GetDepthSampleCounts();
    if (!in.preloading) {
        // Without a fragment record the address bits read as 0 and sample shading stays off. The
        // record keeps the request itself; whether the device has sampleRateShading is applied
        // later, when the create info is filled.
        const u32 input_addr = in.fragment_runtime ? in.fragment_runtime->fs.input_addr : 0;
        support.multisample = EmptyMultisampleState();
        support.multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(
            LiverpoolToVK::NumSamples(key.num_samples, framebuffer_samples));
        support.multisample.sampleShadingEnable = (input_addr & 0x11) != 0;
    }

    vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{
        .negativeOneToOne = !key.DepthRangeZeroToOne(),
    };
    // Viewport and scissor counts stay zero, as Vulkan requires when both are dynamic states with
    // count. The clip control is chained only where the extension exists; otherwise Vulkan's
    // zero-to-one depth range applies.
    const vk::PipelineViewportStateCreateInfo viewport{
        .pNext = instance.IsDepthClipControlSupported() ? &clip_control : nullptr,
    };

    // Each state listed here must be set in the command buffer before a draw with this pipeline.
    // The vector holds 24: these 18, two for depth bounds, one for the write mask and one for
    // vertex input make 22 at most, so further states may need a larger capacity.
    boost::container::static_vector<vk::DynamicState, 24> dynamic{
        vk::DynamicState::eViewportWithCount,    vk::DynamicState::eScissorWithCount,
        vk::DynamicState::eBlendConstants,       vk::DynamicState::eDepthTestEnable,
        vk::DynamicState::eDepthWriteEnable,     vk::DynamicState::eDepthCompareOp,
        vk::DynamicState::eDepthBiasEnable,      vk::DynamicState::eDepthBias,
        vk::DynamicState::eStencilTestEnable,    vk::DynamicState::eStencilReference,
        vk::DynamicState::eStencilCompareMask,   vk::DynamicState::eStencilWriteMask,
        vk::DynamicState::eStencilOp,            vk::DynamicState::eCullMode,
        vk::DynamicState::eFrontFace,            vk::DynamicState::eRasterizerDiscardEnable,
        vk::DynamicState::eLineWidth,            vk::DynamicState::ePrimitiveRestartEnable,
    };
    if (instance.IsDepthBoundsSupported()) {
        dynamic.push_back(vk::DynamicState::eDepthBoundsTestEnable);
        dynamic.push_back(vk::DynamicState::eDepthBounds);
    }
    const bool dynamic_mask = instance.IsDynamicColorWriteMaskEnabled();
    if (dynamic_mask) {
        dynamic.push_back(vk::DynamicState::eColorWriteMaskEXT);
    }
    // Fully dynamic vertex input already includes the strides. Otherwise the formats are baked in
    // and just the stride of each binding stays dynamic, which has a use only when there are
    // bindings.
    if (dynamic_input) {
        dynamic.push_back(vk::DynamicState::eVertexInputEXT);
    } else if (!support.bindings.empty()) {
        dynamic.push_back(vk::DynamicState::eVertexInputBindingStride);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_info{
        .dynamicStateCount = static_cast<u32>(dynamic.size()),
        .pDynamicStates = dynamic.data(),
    };

    // Stages, with generated tessellation for rect and quad lists.
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, 5> shader_stages;
    // Every module, generated ones included, must have an entry point called "main". The vector's
    // five places suffice because each stage kind is added at most once.
    auto add_stage = [&](vk::ShaderStageFlagBits bit, vk::ShaderModule module) {
        shader_stages.push_back({.stage = bit, .module = module, .pName = "main"});
    };
    auto module_of = [&](SwStage sw) {
        return vk::ShaderModule{slots.modules[static_cast<u32>(sw)]};
    };
    // Returns a null module for empty words or a refused module, which callers must test. A good
    // module is recorded as owned at once, so that a failure later in Build still destroys it.
    auto own_module = [&](const std::vector<u32>& words) {
        if (words.empty()) {
            return vk::ShaderModule{};
        }
        // Generated here or read back from a record: checked as any module.
        const vk::ShaderModule module = MakeShaderModule(words, instance.GetDevice(), nullptr);
        if (!module) {
            return vk::ShaderModule{};
        }
        owned_modules.push_back(module);
        return module;
    };
    // A normal build emits the shader into `words`, a field of the support record, so the record
    // ends up holding what the pipeline used. A preloading build skips the emitter and takes the
    // words already there; if they are empty the result is a null module and the build fails. An
    // exception from the emitter likewise becomes a null module.
    auto generated = [&](Aux::AuxShaderType type, std::vector<u32>& words) {
        if (!in.preloading) {
            const Shader::HwFragmentRuntimeInfo fs =
                in.fragment_runtime ? in.fragment_runtime->fs : Shader::HwFragmentRuntimeInfo{};
            try {
                words = Aux::EmitAuxilaryTessShader(type, fs);
            } catch (const std::exception& e) {
                return vk::ShaderModule{};
            }
        }
        return own_module(words);
    };
    // The literal indices are SwStage values: 0 fragment, 1 tessellation control, 2 tessellation
    // evaluation, 3 vertex, 4 geometry.
    if (!stages[3]) {
        return fail("no vertex stage");
    }
    const bool list = primitive == kRectList || primitive == kQuadList;
    const bool tessellated = stages[1] || stages[2] || list;
    if (stages[4] && !instance.IsGeometryStageSupported()) {
        return fail("the device has no geometry stage");
    }
    // Lists are exempt because a missing half is generated below: a rect list that brings only a
    // control stage gets the passthrough evaluation stage. For other primitives nothing could fill
    // the gap.
    if (!list && (stages[1] == nullptr) != (stages[2] == nullptr)) {
        return fail("a tessellation stage without its pair");
    }
    if (tessellated && !instance.IsTessellationSupported()) {
        return fail("the device has no tessellation stages");
    }
    // Vulkan wants the patch-list topology exactly when tessellation stages are present. Triangles
    // with tessellation stages and patches without them are both refused here; rect and quad lists
    // pass only because their primitive type translates to a patch list.
    if (tessellated != (input_assembly.topology == vk::PrimitiveTopology::ePatchList)) {
        return fail(fmt::format("primitive type {} does not suit the {} stages", primitive,
                                tessellated ? "tessellation" : "non-tessellation"));
    }
    if (tessellated && (tessellation.patchControlPoints == 0 ||
                        tessellation.patchControlPoints >
                            instance.properties.limits.maxTessellationPatchSize)) {
        return fail(fmt::format("{} patch control points; the device takes 1 to {}",
                                tessellation.patchControlPoints,
                                instance.properties.limits.maxTessellationPatchSize));
    }
    add_stage(vk::ShaderStageFlagBits::eVertex, module_of(SwStage::Vertex));
    if (stages[4]) {
        add_stage(vk::ShaderStageFlagBits::eGeometry, module_of(SwStage::Geometry));
    }
    if (stages[1]) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl,
                  module_of(SwStage::TessellationControl));
    } else if (list) {
        const vk::ShaderModule tcs = generated(
            primitive == kQuadList ? Aux::AuxShaderType::QuadListTCS : Aux::AuxShaderType::RectListTCS,
            support.tcs_spirv);
        if (!tcs) {
            return device_fail("no tessellation control stage for a rect or quad list");
        }
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, tcs);
    }
    if (stages[2]) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation,
                  module_of(SwStage::TessellationEval));
    } else if (list) {
        // The same passthrough shader serves rect and quad lists; only the control stage differs
        // between them.
        const vk::ShaderModule tes = generated(Aux::AuxShaderType::PassthroughTES, support.tes_spirv);
        if (!tes) {
            return device_fail("no tessellation evaluation stage for a rect or quad list");
        }
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, tes);
    }
    if (stages[0]) {
        add_stage(vk::ShaderStageFlagBits::eFragment, module_of(SwStage::Fragment));
    } else if (!in.preloading && NeedsDiscardStage(in)) {
        // No fragment program, but clip distances emulated through
        // attributes: a generated fragment stage discards by them.
        try {
            support.discard_spirv = Aux::EmitDiscardFragmentShader(in.vertex_output_runtime->vs.outputs);
        } catch (const std::exception& e) {
            // An emitter that cannot handle these outputs is reported as a plain failure, without
            // the device flag. Only a refusal of the finished module, below, counts as the
            // device's.
            return fail(fmt::format("no clip-distance discard stage: {}", e.what()));
        }
        const vk::ShaderModule discard = own_module(support.discard_spirv);
        if (!discard) {
            return device_fail("the device refused the clip-distance discard stage");
        }
        add_stage(vk::ShaderStageFlagBits::eFragment, discard);
    }

    // Attachments.
    const u32 z_format = key.DepthFormat();
    const std::optional<vk::Format> depth_attachment =
        DepthAttachmentFormatIn(instance.GetFormatTable(), z_format, key.StencilEnabled());
    if (!depth_attachment) {
        // An empty result has two causes, and the table lookup is repeated just to report the
        // right one.
        if (!DepthPairKnown(z_format, key.StencilEnabled())) {
            return fail(fmt::format("unknown depth format z={} stencil={}", z_format,
                                    key.StencilEnabled()));
        }
        const vk::Format planes = LiverpoolToVK::DepthFormat(
            static_cast<AmdGpu::DepthBuffer::ZFormat>(z_format),
            static_cast<AmdGpu::DepthBuffer::StencilFormat>(key.StencilEnabled() ? 1 : 0));
        return fail(fmt::format("the device has no depth target format that keeps {} (z={} "
                                "stencil={}); the draw would lose its depth or stencil test, "
                                "or its depth precision",
                                FormatName(planes), z_format, key.StencilEnabled()));
    }
    const vk::Format depth_format = *depth_attachment;
    const u32 attachments = std::min(key.num_color_attachments, 8u);
    std::array<vk::Format, 8> color_formats{};
    std::array<vk::PipelineColorBlendAttachmentState, 8> blends{};
    for (u32 i = 0; i < attachments; ++i) {
        const ColorTargetKey& target = key.color_targets[i];
        const vk::Format format = LiverpoolToVK::SurfaceFormat(
            static_cast<AmdGpu::DataFormat>(target.DataFormat()),
            static_cast<AmdGpu::NumberFormat>(target.NumberFormat()));
        // May yield another format than the one asked for, so the checks below test the result. An
        // undefined format skips them: dynamic rendering allows an attachment without a format,
        // which keeps the later attachments at their own indices.
        color_formats[i] =
            instance.GetSupportedFormat(format, vk::FormatFeatureFlagBits2::eColorAttachment);
        // The device cannot render to it: no pipeline can name it.
        if (color_formats[i] != vk::Format::eUndefined &&
            !instance.IsFormatSupported(color_formats[i],
                                        vk::FormatFeatureFlagBits2::eColorAttachment)) {
            return fail(fmt::format("color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                                    FormatName(color_formats[i])));
        }
        blends[i] = BlendAttachment(key, i, dynamic_mask);
        // Formats the device cannot blend (integer ones) are written as they come.
        if (blends[i].blendEnable && color_formats[i] != vk::Format::eUndefined &&
            !instance.IsFormatSupported(color_formats[i],
                                        vk::FormatFeatureFlagBits2::eColorAttachmentBlend)) {
            // Must come before the two checks below. An attachment that will not blend then no
            // longer fails for a second-source factor, and the comparison with attachment 0 sees
            // the final state.
            blends[i].blendEnable = vk::False;
        }
        if (blends[i].blendEnable &&
            target.NumberConversion() ==
                static_cast<u32>(AmdGpu::NumberConversion::SrgbToLinear)) {
            LOG_WARNING(Render_Vulkan,
                        "attachment {} is an sRGB target the device holds in {}: the shader "
                        "encodes its colour, and blending mixes encoded values, not linear ones",
                        i, FormatName(color_formats[i]));
        }
        if (UsesSecondSource(blends[i]) && !instance.features.dualSrcBlend) {
            return fail(fmt::format("attachment {} blends with a second source the device lacks", i));
        }
        // Attachment 0 was completed in the first pass and serves as the reference. The whole
        // state is compared, so on such a device a blended target beside an integer one, whose
        // blending was just switched off, is refused.
        if (i > 0 && !instance.features.independentBlend && blends[0] != blends[i]) {
            return fail("the attachments blend differently and the device blends all alike");
        }
    }
    // Depth and stencil share one format, but each is named only if used. A stencil-only target
    // with z format 0 may get a combined format, yet its depth side is left undefined here so that
    // the pipeline declares no depth attachment.
    const vk::PipelineRenderingCreateInfo rendering{
        .colorAttachmentCount = attachments,
        .pColorAttachmentFormats = color_formats.data(),
        .depthAttachmentFormat = z_format != 0 ? depth_format : vk::Format::eUndefined,
        .stencilAttachmentFormat = key.StencilEnabled() ? depth_format : vk::Format::eUndefined,
    };
    // Only the low byte selects the operation. An enabled logic operation replaces blending on the
    // attachments in Vulkan, so it stays off for 0xCC and on devices without support, where the
    // blend states above apply.
    const u32 rop3 = key.logic_op & 0xFF;
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        .logicOpEnable = rop3 != 0xCC && instance.IsLogicOpSupported(),
        .logicOp = LiverpoolToVK::LogicOp(static_cast<AmdGpu::LogicOp>(rop3)),
        .attachmentCount = attachments,
        .pAttachments = blends.data(),
        .blendConstants = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f},
    };
    // Every depth and stencil state is dynamic, but the structure is still
    // needed with a depth or stencil attachment unless each of its fields is
    // (depth bounds are dynamic only where the device has them).
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    const bool depth_stencil_attachment = rendering.depthAttachmentFormat != vk::Format::eUndefined ||
                                          rendering.stencilAttachmentFormat != vk::Format::eUndefined;
    const bool pass_depth_stencil =
        depth_stencil_attachment && !DepthStencilAllDynamic({dynamic.data(), dynamic.size()});
    const vk::PipelineMultisampleStateCreateInfo multisample{
        .rasterizationSamples =
            static_cast<vk::SampleCountFlagBits>(support.multisample.rasterizationSamples),
        .sampleShadingEnable =
            support.multisample.sampleShadingEnable && instance.features.sampleRateShading,
    };

    // Everything referenced here is a local of this function or part of `support`, and must stay
    // alive and in place until the call below returns. The rendering structure in the chain stands
    // in for a render pass.
    const vk::GraphicsPipelineCreateInfo create_info{
        .pNext = &rendering,
        .stageCount = static_cast<u32>(shader_stages.size()),
        .pStages = shader_stages.data(),
        .pVertexInputState = dynamic_input ? nullptr : &vertex_input,
        .pInputAssemblyState = &input_assembly,
        .pTessellationState = tessellated ? &tessellation : nullptr,
        .pViewportState = &viewport,
        .pRasterizationState = &rasterization,
        .pMultisampleState = &multisample,
        .pDepthStencilState = pass_depth_stencil ? &depth_stencil : nullptr,
        .pColorBlendState = &color_blend,
        .pDynamicState = &dynamic_info,
        .layout = pipeline_layout,
    };
    const vk::Result result = instance.GetDevice().createGraphicsPipelines(
        in.pipeline_cache, 1, &create_info, nullptr, &pipeline, Dispatcher());
    // Any result but eSuccess counts as a device failure, so the caller can let the key be built
    // again.
    if (result != vk::Result::eSuccess) {
        return device_fail(fmt::format("Failed to create graphics pipeline: {}", ResultName(result)));
    }
    SetObjectName(instance.GetDevice(), pipeline, "Graphics Pipeline {}", name);
    return true;
}

// Settles the fetch description from the first source that applies: the one in the slots, none if
// the vertex shader uses no fetch shader, or a live decode. It fails only when preloading, where a
// needed description is absent. A live decode that fails still returns true, with `has_fetch` not
// set, and static input then stays empty.
bool GraphicsPipeline::TakeVertexFetch(const GraphicsBuildInputs& in, std::string* error) {
    const Shader::Info* vertex = in.slots->infos[static_cast<u32>(SwStage::Vertex)];
    if (in.slots->vertex_fetch != nullptr) {
        fetch_shader = *in.slots->vertex_fetch;
        has_fetch = true;
        return true;
    }
    if (vertex == nullptr || !vertex->has_fetch_shader) {
        return true;
    }
    if (in.preloading) {
        if (error) {
            *error = fmt::format(
                "vertex shader {:#x} has a fetch shader but the cache carries no fetch data for it",
                vertex->pgm_hash);
        }
        return false;
    }
    Shader::Gcn::FetchShaderData live;
    bool parsed = false;
    try {
        parsed = Shader::Gcn::ParseFetchShader(*vertex, live);
    } catch (const Shader::Gcn::ShaderCodeError&) {
        parsed = false;
    }
    // Logged before the move below, since the message reads the attribute count from `live`.
    LOG_WARNING(Render_Vulkan,
                "Vertex shader {:#x} resolved without fetch shader data; decoded live ({} "
                "attributes)",
                vertex->pgm_hash, parsed ? live.attributes.size() : 0);
    if (parsed) {
        fetch_shader = std::move(live);
        has_fetch = true;
    }
    return true;
}

// Clears the three arrays first, so a record used before keeps nothing from its last build.
// Without a fetch description they stay empty and the call succeeds, giving a pipeline with no
// vertex attributes.
bool GraphicsPipeline::DescribeStaticInputs(const GraphicsBuildInputs& in,
                                            GraphicsSerialization& support, std::string* error) {
    support.attributes.clear();
    support.bindings.clear();
    support.divisors.clear();
    const Shader::Info* vertex = in.slots->infos[static_cast<u32>(SwStage::Vertex)];
    if (!has_fetch || vertex == nullptr) {
        return true;
    }
    const Shader::RuntimeInfo* runtime = in.slots->vertex_runtime;
    VertexBufferList vsharps;
    VertexInputs<VertexInput1> inputs;
    // The buffer descriptions must be read first, as FillVertexInputs works from them, and the
    // short circuit skips it when reading fails. Without a run-time record both step rates are 1.
    if (!ReadVertexBuffers(fetch_shader, *vertex, vertex->guest_memory, vsharps) ||
        !FillVertexInputs(fetch_shader, {vsharps.data(), vsharps.size()}, runtime ? runtime->vs_info.step_rate_0 : 1,
                          runtime ? runtime->vs_info.step_rate_1 : 1, inputs)) {
        if (error) {
            *error = fmt::format("Vertex attribute binding count exceeded limit: {} >= {}",
                                 fetch_shader.attributes.size(), kMaxVertexBindings);
        }
        return false;
    }
    // Copied into the record because `inputs` ends with this function, while Build's create info
    // keeps pointers to the arrays until the device call.
    support.attributes.assign(inputs.attributes.begin(), inputs.attributes.end());
    support.bindings.assign(inputs.bindings.begin(), inputs.bindings.end());
    support.divisors.assign(inputs.divisors.begin(), inputs.divisors.end());
    return true;
}

} // namespace Vulkan
