/*
 * Brings the pipeline key and stage slots in line with the guest registers before a draw. The
 * fragment stage is resolved first, then the steps PlanStages lists, in plan order; all of them
 * share one Bindings object, so the order of calls matters. Each resolved stage puts its hash in
 * the key and its Info and module in the slots, and the vertex fetch comes last because it takes
 * the filled slots. Key and slots are complete only when the refresh returns true.
 */
#include <bit>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"

namespace Vulkan {

using Shader::HwStage;
using Shader::SwStage;

namespace {

/// Sets a stage hash, OR-ing what changed into the accumulator when kept.
void SetHash(GraphicsPipelineKey& key, u32 i, u64 hash, u64* accumulator) {
    // Must run before the store below, while the old hash is still there. Equal hashes add
    // nothing; old 0b1100 and new 0b1010 add 0b0110. An accumulator that starts at zero therefore
    // stays zero as long as no stage hash changes.
    if (accumulator != nullptr) {
        *accumulator |= key.stage_hashes[i] ^ hash;
    }
    key.stage_hashes[i] = hash;
}

// Goes through SetHash with hash 0, so a stage that disappears shows up in the accumulator just
// like one whose program changed.
void ClearSlot(GraphicsPipelineKey& key, StageSlots& slots, SwStage sw, u64* accumulator) {
    const auto i = static_cast<u32>(sw);
    SetHash(key, i, 0, accumulator);
    slots.infos[i] = nullptr;
    slots.modules[i] = VK_NULL_HANDLE;
}

bool ResolveInto(StageSource& source, HwStage hw, SwStage sw, Shader::Backend::Bindings& bindings,
                 GraphicsPipelineKey& key, StageSlots& slots, u64* accumulator) {
    std::string error;
    const std::optional<u64> hash = source.Resolve(hw, sw, bindings, &error);
    if (!hash) {
        LOG_ERROR_ONCE(Render_Vulkan, "Skipping draw: {} stage: {}", Shader::NameOf(hw), error);
        // The old hash must not outlive a failed resolve, or the key would name a stage whose slot
        // is empty.
        ClearSlot(key, slots, sw, accumulator);
        return false;
    }
    const auto i = static_cast<u32>(sw);
    SetHash(key, i, *hash, accumulator);
    slots.infos[i] = source.StageInfo(sw);
    slots.modules[i] = source.StageModule(sw);
    return true;
}

} // namespace

bool RefreshGraphicsStages(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                           StageSource& source, GraphicsPipelineKey& key, StageSlots& slots,
                           u64* accumulator) {
    slots = {};
    source.BeginStages(key);
    Shader::Backend::Bindings bindings{};
    if (StageAddress(regs, HwStage::Fragment) != 0) {
        if (!ResolveInto(source, HwStage::Fragment, SwStage::Fragment, bindings, key, slots,
                         accumulator)) {
            return false;
        }
        const Shader::Info* info = slots.infos[0];
        key.mrt_mask = info ? info->mrt_mask : 0;
    } else {
        ClearSlot(key, slots, SwStage::Fragment, accumulator);
        key.mrt_mask = 0;
    }
    // Counts up to the highest written target, gaps included: mask 0b101 has 29 leading zeros,
    // giving 3 attachments although only two are written.
    key.num_color_attachments = key.mrt_mask == 0 ? 0 : 32 - std::countl_zero(key.mrt_mask);

    const StagePlan plan = PlanStages(regs, features);
    if (!plan.ok) {
        if (!plan.warning.empty()) {
            LOG_WARNING_ONCE(Render_Vulkan, "{}", plan.warning);
        }
        return false;
    }
    const u32 stages_enable = regs[KeyReg::VgtShaderStagesEn];
    for (u32 s = 0; s < plan.count; ++s) {
        const StageStep step = plan.steps[s];
        const bool present =
            StageEnabled(stages_enable, step.hw) && StageAddress(regs, step.hw) != 0;
        if (!present) {
            ClearSlot(key, slots, step.sw, accumulator);
            // A missing stage ends the refresh only if the plan needs all its steps; otherwise its
            // slot stays empty and the next step runs.
            if (plan.all_required) {
                return false;
            }
            continue;
        }
        if (!ResolveInto(source, step.hw, step.sw, bindings, key, slots, accumulator)) {
            return false;
        }
    }
    return ResolveVertexFetch(features.vertex_input_dynamic, source, key, slots);
}

} // namespace Vulkan
