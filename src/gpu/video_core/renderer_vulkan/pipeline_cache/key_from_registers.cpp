/*
 * Reads the guest's register file into a graphics pipeline key and works out which hardware stages
 * a draw uses. FillKeyFromRegisters goes first and leaves each counted colour target's format and
 * swizzle in the key. FinishColorTargets needs mrt_mask set and reads those swizzles back to build
 * the write masks, so the two cannot be swapped. Both ask ColorTargetCounts which targets exist,
 * so they agree on the set. Values the draw does not use are stored as fixed constants, so that
 * leftover register bits do not split one pipeline into several keys.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"

#include <bit>

#include <fmt/format.h>
#include <xxhash.h>

#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"

namespace Vulkan {

using Shader::HwStage;
using Shader::SwStage;

// Hashes the raw bytes of the key, any padding included. A key has to be cleared before it is
// filled, or equal states could hash differently.
u64 HashKey(const GraphicsPipelineKey& key) {
    return XXH3_64bits(&key, sizeof(key));
}

namespace {

// `count` must stay below 32, since a shift by the full width is undefined. Bits(0x45, 2, 1)
// shifts to 0x11 and keeps the lowest bit, giving 1.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}

u32 ColorReg(u32 target, u32 word) {
    return KeyReg::CbColor0Base + AmdGpu::Reg::CbColorStride * target + word;
}

/// Data format with the two packed formats read the other way round and
/// 18 read as 17.
u32 KeyDataFormat(u32 raw) {
    switch (raw) {
    case 7:
        return 6;
    case 18:
        return 17;
    case 8:
        return 9;
    default:
        return raw;
    }
}

bool HasDepthPlane(const AmdGpu::Regs& regs) {
    return AmdGpu::DepthBuffer::DepthPlaneUsed(regs[KeyReg::DbZInfo], regs[KeyReg::DbZReadBase]);
}

bool HasStencilPlane(const AmdGpu::Regs& regs) {
    return AmdGpu::DepthBuffer::StencilPlaneUsed(regs[KeyReg::DbStencilInfo],
                                                 regs[KeyReg::DbStencilReadBase]);
}

bool HasDepthOrStencil(const AmdGpu::Regs& regs) {
    return HasDepthPlane(regs) || HasStencilPlane(regs);
}

} // namespace

// All three conditions must hold. The target mask has four bits per target, so target 2 reads bits
// 8 to 11.
bool ColorTargetCounts(const AmdGpu::Regs& regs, u32 i) {
    return regs[ColorReg(i, AmdGpu::ColorBuffer::Base)] != 0 &&
           Bits(regs[ColorReg(i, AmdGpu::ColorBuffer::Info)], 2, 5) != 0 &&
           Bits(regs[KeyReg::CbTargetMask], 4 * i, 4) != 0;
}

bool FillKeyFromRegisters(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                          GraphicsPipelineKey& key, std::string* error) {
    const u32 z_info = regs[KeyReg::DbZInfo];
    // Without a depth plane the format is 0 whatever the register still holds.
    const u32 depth_format = HasDepthPlane(regs) ? Bits(z_info, 0, 2) : 0;
    const bool stencil_bit = HasStencilPlane(regs);
    // Bits 0 and 1 hold the depth format, bit 2 the stencil plane, and bit 3 is set while override
    // bit 16 is clear. Format 3 with stencil and a clear override bit gives 3 | 4 | 8 = 15.
    key.depth_stencil = depth_format | (stencil_bit ? 4u : 0u) |
                        (Bits(regs[KeyReg::DbRenderOverride], 16, 1) ? 0u : 8u);

    const u32 clip = regs[KeyReg::PaClClipCntl];
    const u32 mode = regs[KeyReg::PaSuScModeCntl];
    u32 raster = Bits(regs[KeyReg::VgtPrimitiveType], 0, 5);
    // When bits 3 and 4 of the mode register are zero, bits 5 and 6 are ignored and the fixed
    // value 2 goes into the key.
    raster |= (Bits(mode, 3, 2) != 0 ? Bits(mode, 5, 2) : 2u) << 5;
    raster |= Bits(clip, 19, 1) << 7;
    raster |= Bits(mode, 19, 1) << 8;
    raster |= (Bits(clip, 26, 1) == 0 && Bits(clip, 27, 1) == 0 ? 1u : 0u) << 9;
    key.raster_state = raster;

    const u32 stages = regs[KeyReg::VgtShaderStagesEn];
    // The count is kept only when the hull bit is set, the same bit StageEnabled tests for that
    // stage.
    key.patch_control_points = Bits(stages, 2, 1) ? Bits(regs[KeyReg::VgtLsHsConfig], 8, 6) : 0;

    key.logic_op = Bits(regs[KeyReg::CbColorControl], 16, 8);
    // The field is a base-2 logarithm: 2 means 1 << 2 = 4 samples. With neither plane in use the
    // count is 1.
    const u8 depth_count =
        HasDepthOrStencil(regs) ? static_cast<u8>(1u << Bits(z_info, 2, 2)) : u8{1};
    key.depth_samples = depth_count;
    key.num_samples = depth_count;
    key.shader_color_mask = regs[KeyReg::CbShaderMask];

    // A zero field means no colour target is read, which is still a success. FinishColorTargets
    // tests the same field.
    if (Bits(regs[KeyReg::CbColorControl], 4, 3) == 0) {
        return true;
    }
    for (u32 i = 0; i < GraphicsPipelineKey::kMaxColorTargets; ++i) {
        if (!ColorTargetCounts(regs, i)) {
            continue;
        }
        const u32 info = regs[ColorReg(i, AmdGpu::ColorBuffer::Info)];
        const u32 raw_data = Bits(info, 2, 5);
        // The remapped format goes into the key and indexes the swizzle table, while the number
        // tables below are indexed with the raw one.
        const u32 data = KeyDataFormat(raw_data);
        u32 number_type = Bits(info, 8, 3);
        if (number_type == 6) {
            number_type = 9;
        }
        const u32 lut = number_type * AmdGpu::NUM_DATA_FORMATS + raw_data;
        const u32 number = AmdGpu::detail::kRemapNumberFormatLut[lut] & 0xF;
        u32 conversion = AmdGpu::detail::kMapNumberConversionLut[lut];
        // This has to come before the 255 test, as it replaces the conversion the table gave.
        if (number == static_cast<u32>(AmdGpu::NumberFormat::Srgb) &&
            ((features.srgb_targets_encoded_by_shader >> raw_data) & 1) != 0) {
            conversion = static_cast<u32>(AmdGpu::NumberConversion::SrgbToLinear);
        }
        // 255 marks a pair without a conversion. The key is left half filled here, so the caller
        // must not use it.
        if (conversion == 255) {
            if (error) {
                *error = fmt::format("colour target {} has no number conversion: num_fmt = {}, "
                                     "data_fmt = {}",
                                     i, number_type, raw_data);
            }
            return false;
        }
        const u32 export_format = Bits(regs[KeyReg::SpiShaderColFormat], 4 * i, 4);
        const u32 blend = regs[KeyReg::CbBlend0Control + i];
        // Mask 0xDF leaves bit 5 out of the comparison, so 0x42 and 0x62 both match. Info bit 16
        // must be clear, the same condition under which FinishColorTargets keeps the blend
        // register.
        const bool squared = Bits(blend, 30, 1) && (blend & 0xDF) == 0x42 &&
                             Bits(blend, 8, 5) == 8 && Bits(info, 16, 1) == 0;
        ColorTargetKey& target = key.color_targets[i];
        // The data format starts at bit 0, the number format at bit 6, the conversion at bit 10
        // and the export format at bit 13. Data 10 with export format 4 and zeros between gives
        // 0x800A.
        target.format = data | (number << 6) | ((conversion & 7) << 10) | (export_format << 13) |
                        (squared ? ColorTargetKey::kSquaredMinMax : 0u);
        const AmdGpu::CompMapping swizzle =
            data < 32 ? AmdGpu::detail::kColorSwizzleLut[Bits(info, 11, 2)][data]
                      : AmdGpu::CompMapping{};
        target.swizzle = u32(swizzle.r) | (u32(swizzle.g) << 8) | (u32(swizzle.b) << 16) |
                         (u32(swizzle.a) << 24);
    }
    return true;
}

void FinishColorTargets(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                        GraphicsPipelineKey& key) {
    // The count is the highest written output plus one, not the number of bits set: mask 0b101
    // gives 32 - 29 = 3, so the gap at target 1 is included.
    key.num_color_attachments = key.mrt_mask == 0 ? 0 : 32 - std::countl_zero(key.mrt_mask);
    // Targets past the shader's outputs take no part in the pipeline.
    for (u32 i = key.num_color_attachments; i < GraphicsPipelineKey::kMaxColorTargets; ++i) {
        key.color_targets[i] = {};
    }
    if (key.num_color_attachments == 0 || Bits(regs[KeyReg::CbColorControl], 4, 3) == 0) {
        return;
    }
    const u32 target_mask = regs[KeyReg::CbTargetMask];
    const u32 count = std::min(key.num_color_attachments, GraphicsPipelineKey::kMaxColorTargets);
    bool counted = false;
    bool same_samples = true;
    u8 first_samples = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!ColorTargetCounts(regs, i)) {
            continue;
        }
        // A gap below the highest output loses its format and takes no part in the sample
        // comparison.
        if (((key.mrt_mask >> i) & 1) == 0) {
            key.color_targets[i] = {};
            continue;
        }
        const u32 info = regs[ColorReg(i, AmdGpu::ColorBuffer::Info)];
        const u32 blend = regs[KeyReg::CbBlend0Control + i];
        key.blend_controls[i] = Bits(blend, 30, 1) && !Bits(info, 16, 1) ? blend : 0;
        const u32 nibble = Bits(target_mask, 4 * i, 4);
        u32 write_mask = 0;
        for (u32 k = 0; k < 4; ++k) {
            if (((nibble >> k) & 1) == 0) {
                continue;
            }
            // Byte k of the swizzle says which channel component k lands in, with 4 to 7 standing
            // for channels 0 to 3. If byte 0 is 6, mask bit 0 becomes 1 << 2. Other selects leave
            // the bit where it was.
            const u32 select = (key.color_targets[i].swizzle >> (8 * k)) & 0xFF;
            write_mask |= select >= 4 && select <= 7 ? 1u << (select - 4) : 1u << k;
        }
        key.write_masks[i] = write_mask;
        const u8 samples = static_cast<u8>(
            1u << Bits(regs[ColorReg(i, AmdGpu::ColorBuffer::Attrib)], 15, 2));
        key.color_samples[i] = samples;
        key.num_samples = std::max(key.num_samples, samples);
        if (!counted) {
            first_samples = samples;
        } else if (samples != first_samples) {
            same_samples = false;
        }
        counted = true;
    }
    if (!counted) {
        return;
    }
    const bool depth_target = HasDepthOrStencil(regs);
    // Differing colour counts need the AMD feature; the NV one helps only when the colour targets
    // agree among themselves and differ from depth.
    const bool mixed_colour = !same_samples && !features.amd_mixed_attachment_samples;
    const bool mixed_depth = same_samples && depth_target && first_samples != key.depth_samples &&
                             !features.nv_framebuffer_mixed_samples &&
                             !features.amd_mixed_attachment_samples;
    if (mixed_colour || mixed_depth) {
        // Falls back to the depth count for every entry. Colour counts 4 and 1 with depth 4 all
        // become 4.
        key.color_samples.fill(key.depth_samples);
        key.num_samples = key.depth_samples;
    }
}

bool StageEnabled(u32 stages_enable, HwStage hw) {
    switch (hw) {
    case HwStage::Geometry:
        return Bits(stages_enable, 5, 1) != 0;
    case HwStage::Export:
        return Bits(stages_enable, 3, 2) != 0;
    case HwStage::Hull:
        return Bits(stages_enable, 2, 1) != 0;
    case HwStage::Local:
        return Bits(stages_enable, 0, 2) != 0;
    default:
        return true;
    }
}

// The low register holds the address without its lowest 8 bits: 0x00123456 there gives 0x12345600.
// The mask cuts off everything from bit 40 up.
u64 StageAddress(const AmdGpu::Regs& regs, HwStage hw) {
    const u32 base = ProgramRegisterBase(hw);
    const u64 raw = u64{regs[base]} | (u64{regs[base + 1]} << 32);
    return (raw << 8) & ((u64{1} << 40) - 1);
}

// The register is matched as a whole value, so one unexpected bit leads to the default case.
// Device support is tested before a step is added, which leaves a refused plan with no steps.
StagePlan PlanStages(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features) {
    StagePlan plan;
    const u32 value = regs[KeyReg::VgtShaderStagesEn];
    // There is no bounds check: `steps` has four entries and the longest plan, 0xAD, fills them
    // all.
    auto add = [&plan](HwStage hw, SwStage sw) { plan.steps[plan.count++] = {hw, sw}; };
    const bool gs_features_missing =
        Bits(regs[KeyReg::VgtGsMode], 21, 2) != 0 || regs[KeyReg::VgtStrmoutConfig] != 0;
    auto geometry_ok = [&]() {
        if (!features.geometry) {
            plan.warning = "Geometry shader stage unsupported, skipping";
            return false;
        }
        if (gs_features_missing) {
            plan.warning = "Geometry shader features unsupported, skipping";
            return false;
        }
        return true;
    };
    switch (value) {
    case 0:
        add(HwStage::Vertex, SwStage::Vertex);
        plan.ok = true;
        return plan;
    case 0x45:
        if (!features.tessellation) {
            return plan;
        }
        add(HwStage::Hull, SwStage::TessellationControl);
        add(HwStage::Vertex, SwStage::TessellationEval);
        add(HwStage::Local, SwStage::Vertex);
        plan.all_required = true;
        plan.ok = true;
        return plan;
    case 0xAD:
        // The tessellation test comes first, so without that feature geometry_ok is not run and no
        // warning is set.
        if (!features.tessellation || !geometry_ok()) {
            return plan;
        }
        add(HwStage::Hull, SwStage::TessellationControl);
        add(HwStage::Export, SwStage::TessellationEval);
        add(HwStage::Local, SwStage::Vertex);
        add(HwStage::Geometry, SwStage::Geometry);
        plan.all_required = true;
        plan.ok = true;
        return plan;
    case 0xB0:
        if (!geometry_ok()) {
            return plan;
        }
        add(HwStage::Export, SwStage::Vertex);
        add(HwStage::Geometry, SwStage::Geometry);
        plan.all_required = true;
        plan.ok = true;
        return plan;
    default:
        plan.warning = fmt::format("unimplemented shader stage {}", value);
        return plan;
    }
}

} // namespace Vulkan
