/*
 * Condenses the register file, or a queue's compute words, into the run-time record that shader
 * translation and the permutation comparison work from. BuildRuntimeInfo resets the record and
 * packs the program word, then fills one part chosen by the logical stage and another chosen by
 * the hardware stage; compute returns early with its own part. Fields are cut out of registers
 * with Bits and Bit, and the address and user-data lookups share ProgramRegisterBase. Only the
 * geometry and local stages can fail, and they may leave a partly filled record behind.
 */
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_params.h"
#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;

// Bits(0x2D, 2, 3) shifts 101101 down to 1011 and masks with 7, giving 3. The count must stay
// below 32, because shifting a 32-bit one by 32 is undefined.
constexpr u32 Bits(u32 word, u32 first, u32 count) {
    return (word >> first) & ((1u << count) - 1);
}
constexpr bool Bit(u32 word, u32 bit) {
    return ((word >> bit) & 1) != 0;
}

bool IsDualSource(u32 factor) {
    return LiverpoolToVK::IsDualSourceBlendFactor(static_cast<AmdGpu::BlendFactor>(factor));
}

// Builds four components from the clip enables in bits 0-7 and the cull enables in bits 8-15, with
// `first` being 0 or 4. For first = 4 and k = 1 the index is 5: bit 5 selects clip distance 5,
// otherwise bit 13 selects cull distance 5. Clip wins when both bits are set, and a component with
// neither keeps its initial value.
Shader::OutputMap DistanceVector(u32 control, u32 first) {
    Shader::OutputMap map{};
    for (u32 k = 0; k < 4; ++k) {
        const u32 index = first + k;
        if (Bit(control, index)) {
            map[k] = static_cast<Output>(static_cast<u32>(Output::ClipDist0) + index);
        } else if (Bit(control, 8 + index)) {
            map[k] = static_cast<Output>(static_cast<u32>(Output::CullDist0) + index);
        }
    }
    return map;
}

// Whether the fragment stage discards on the clip distances itself: the
// vertex stage feeding it must be the hardware vertex stage that writes them
// as an attribute (user clip planes need no geometry stage in between, the
// distance outputs no local stage).
bool ClipDistanceEmulation(const AmdGpu::Regs& r, const RuntimeInputs& in) {
    if (!in.clip_distance_via_attribute) {
        return false;
    }
    const bool planes = Bits(r[StageReg::ClipControl], 0, 6) != 0;
    const bool distances = Bits(r[StageReg::VsOutControl], 0, 8) != 0;
    const bool geometry = Bit(r[StageReg::StagesEnable], 5);
    const bool local = Bits(r[StageReg::StagesEnable], 0, 2) != 0;
    // With both kinds enabled, one usable source is enough: geometry on with local off still
    // returns true because the distances qualify.
    if (planes && distances) {
        return !geometry || !local;
    }
    if (planes) {
        return !geometry;
    }
    if (distances) {
        return !local;
    }
    return false;
}

void FillFragment(const AmdGpu::Regs& r, const RuntimeInputs& in, Shader::HwFragmentRuntimeInfo& fs) {
    fs.input_ena = r[StageReg::PsInputEna];
    fs.input_addr = r[StageReg::PsInputAddr];
    // A 6-bit field; the table has 32 entries.
    fs.num_inputs = static_cast<u8>(std::min(Bits(r[StageReg::PsInControl], 0, 6), 32u));
    for (u32 i = 0; i < fs.num_inputs; ++i) {
        const u32 cntl = r[StageReg::PsInputCntl0 + i];
        // Packs nine bits: register bits 0-5 stay in place, bit 10 moves to bit 6, and bits 8-9
        // move to bits 7-8. A control word of 0x503 becomes 3 + 64 + 128 = 0xC3. SameHwInfo
        // compares these entries under the mask 0x1FF, so a wider packing needs a wider mask
        // there.
        fs.inputs[i] = static_cast<u16>(Bits(cntl, 0, 6) | (u32{Bit(cntl, 10)} << 6) |
                                        (Bits(cntl, 8, 2) << 7));
    }
    fs.color_buffers = in.color_buffers;
    const u32 db = r[StageReg::DbShaderControl];
    const bool coverage = Bit(fs.input_ena, 14) && Bit(fs.input_addr, 14);
    // The sample field is a power of two, so 3 means 8 samples. Its largest value, 7, gives 128,
    // which after the shift by 4 lands on bit 11 of the flags, just below the first single-bit
    // flag.
    const u32 samples = coverage ? 1u << Bits(r[StageReg::AaConfig], 0, 3) : 1u;
    const u32 blend = r[StageReg::BlendControl0];
    // The factors at bits 16 and 24 count only when bit 29 is set; otherwise the first pair alone
    // decides. Bit 30 clear rules dual-source out whatever the factors hold.
    const bool dual_source =
        Bit(blend, 30) && (IsDualSource(Bits(blend, 0, 5)) || IsDualSource(Bits(blend, 8, 5)) ||
                           (Bit(blend, 29) && (IsDualSource(Bits(blend, 16, 5)) ||
                                               IsDualSource(Bits(blend, 24, 5)))));
    // Bits 0-3 hold the depth export format, 4-11 the sample count and 12-19 one flag each.
    // SameHwInfo masks this word with 0xFFFFF, so a flag added at bit 20 would not be compared
    // until that mask grows.
    fs.flags = Bits(r[StageReg::ShaderZFormat], 0, 4) | (samples << 4) | (u32{Bit(db, 0)} << 12) |
               (u32{Bit(db, 1) || Bit(db, 2)} << 13) | (u32{Bit(db, 8)} << 14) |
               (u32{Bit(db, 7)} << 15) | (u32{Bit(r[StageReg::PsFrontFace], 24)} << 16) |
               (u32{dual_source} << 17) | (u32{ClipDistanceEmulation(r, in)} << 18) |
               (u32{Bit(db, 12)} << 19);
}

bool FillGeometry(const AmdGpu::Regs& r, const RuntimeInputs& in, Shader::HwGeometryRuntimeInfo& gs,
                  std::string* error) {
    gs.num_outputs = MapOutputs(gs.outputs, r[StageReg::VsOutControl]);
    gs.num_invocations = Shader::GeometryInvocations(r[StageReg::GsInstanceCount]);
    gs.output_vertices = Bits(r[StageReg::GsMaxVertOut], 0, 11);
    gs.in_vertex_data_size = r[StageReg::EsGsRingItemSize];
    gs.out_vertex_data_size = r[StageReg::GsVsRingItemSize];
    // The whole word must match; any other stage combination takes its input primitive from the
    // draw's primitive type.
    if (r[StageReg::StagesEnable] == StageReg::kTessellationStages) {
        static constexpr std::array<AmdGpu::PrimitiveType, 4> kTopology{
            AmdGpu::PrimitiveType::PointList, AmdGpu::PrimitiveType::LineList,
            AmdGpu::PrimitiveType::TriangleList, AmdGpu::PrimitiveType::TriangleList};
        // The field is three bits wide, so 4 to 7 can occur and must be rejected before the table
        // is indexed.
        const u32 topology = Bits(r[StageReg::TfParam], 5, 3);
        if (topology >= kTopology.size()) {
            if (error) {
                *error = fmt::format("tessellation topology {} has no geometry input", topology);
            }
            return false;
        }
        gs.in_primitive = kTopology[topology];
    } else {
        gs.in_primitive = static_cast<AmdGpu::PrimitiveType>(r[AmdGpu::Reg::VgtPrimitiveType]);
    }
    const u32 out = r[StageReg::GsOutPrimType];
    for (u32 s = 0; s < 4; ++s) {
        // With bit 27 set each stream has its own 6-bit type, stream 2 reading bits 12-17. With it
        // clear, the type in bits 0-5 is copied to all four streams.
        gs.out_primitive[s] = static_cast<u8>(Bit(out, 27) ? Bits(out, 6 * s, 6) : Bits(out, 0, 6));
    }
    gs.mode = Bits(r[StageReg::GsMode], 0, 3);
    // With a geometry stage active, the hardware vertex registers hold the copy shader's address,
    // so it is read from there.
    const u32 vs_base = ProgramRegisterBase(HwStage::Vertex);
    gs.vs_copy = ProgramAddress(r[vs_base], r[vs_base + 1]);
    // Without a memory reader the record still counts as built, but the copy shader's size and
    // hash keep their reset values.
    if (!in.memory) {
        return true;
    }
    const auto copy = FindBinaryInfo(*in.memory, gs.vs_copy, error);
    if (!copy) {
        return false;
    }
    gs.vs_copy_size = copy->code_words;
    gs.vs_copy_hash = copy->hash;
    return true;
}

} // namespace

// Compute and unknown stages yield 0, which is no usable base. Callers therefore have to branch
// off compute before adding offsets to the result.
u32 ProgramRegisterBase(HwStage stage) {
    switch (stage) {
    case HwStage::Fragment:
        return 0x2C08;
    case HwStage::Vertex:
        return 0x2C48;
    case HwStage::Geometry:
        return 0x2C88;
    case HwStage::Export:
        return 0x2CC8;
    case HwStage::Hull:
        return 0x2D08;
    case HwStage::Local:
        return 0x2D48;
    default:
        return 0;
    }
}

u64 StageProgramAddress(const RuntimeInputs& in, HwStage hw) {
    if (hw == HwStage::Compute) {
        const auto& words = in.compute->words;
        return ProgramAddress(words[kComputeProgramWord], words[kComputeProgramWord + 1]);
    }
    const u32 base = ProgramRegisterBase(hw);
    return ProgramAddress((*in.regs)[base], (*in.regs)[base + 1]);
}

// Graphics stages expose the registers from base + 4 to base + 19, compute the words 64 to 79. The
// compute span views the queue's words in place, so it must not outlive them.
std::span<const u32> StageUserData(const RuntimeInputs& in, HwStage hw) {
    if (hw == HwStage::Compute) {
        return std::span<const u32>{in.compute->words}.subspan(kComputeUserDataWord, 16);
    }
    return std::span<const u32>{in.regs->Array()}.subspan(ProgramRegisterBase(hw) + 4, 16);
}

// Enabled vectors are packed without gaps: if only bit 23 is set, distances 4-7 land in outputs[0]
// and the count is 1. Vectors past the count are left untouched, so the caller must pass a cleared
// array, as SameOutputs compares all three.
u32 MapOutputs(std::array<Shader::OutputMap, 3>& outputs, u32 control) {
    u32 count = 0;
    if (Bit(control, 21)) {
        outputs[count++] = {Bit(control, 16) ? Output::PointSize : Output::None,
                            // Edge and cut flags have no host output.
                            Output::None,
                            !Bit(control, 20) && Bit(control, 18) ? Output::RenderTargetIndex
                                                                  : Output::None,
                            Bit(control, 19) ? Output::ViewportIndex : Output::None};
    }
    if (Bit(control, 22)) {
        outputs[count++] = DistanceVector(control, 0);
    }
    if (Bit(control, 23)) {
        outputs[count++] = DistanceVector(control, 4);
    }
    return count;
}

bool BuildRuntimeInfo(HwStage hw, SwStage sw, const RuntimeInputs& in, Shader::RuntimeInfo& info,
                      std::string* error) {
    // Resetting first keeps values from an earlier stage out of parts this call does not fill; the
    // comparisons and the hash look at such bytes too.
    info = Shader::RuntimeInfo{sw, hw};
    const AmdGpu::Regs& r = *in.regs;
    if (hw == HwStage::Compute) {
        const auto& words = in.compute->words;
        const u32 rsrc1 = words[kComputeRsrc1Word];
        const u32 rsrc2 = words[kComputeRsrc2Word];
        info.program_word = Shader::PackProgramWord(rsrc1, rsrc2);
        for (u32 i = 0; i < 3; ++i) {
            info.cs.workgroup_size[i] = words[kComputeNumThreadWord + i] & 0xFFFF;
        }
        Shader::FillComputeEntry(info.cs, rsrc2);
        return true;
    }
    const u32 base = ProgramRegisterBase(hw);
    info.program_word = Shader::PackProgramWord(r[base + 2], r[base + 3]);
    const u32 clip = r[StageReg::ClipControl];
    const auto primitive = static_cast<AmdGpu::PrimitiveType>(r[AmdGpu::Reg::VgtPrimitiveType]);

    // The two switches are independent because one logical stage can run on different hardware
    // stages: a logical vertex shader may be hardware vertex, export or local.
    switch (sw) {
    case SwStage::TessellationControl:
        Shader::FillHullConfig(info.hs_info, r[StageReg::LsHsConfig],
                               r[ProgramRegisterBase(HwStage::Hull) + 3]);
        info.hs_info.tess_type =
            static_cast<Shader::TessellationType>(Bits(r[StageReg::TfParam], 0, 2));
        break;
    case SwStage::TessellationEval:
        Shader::FillTessParams(info.ds_info, r[StageReg::TfParam]);
        break;
    case SwStage::Vertex:
        info.vs_info.step_rate_0 = r[StageReg::StepRate0];
        info.vs_info.step_rate_1 = r[StageReg::StepRate1];
        info.vs_info.base_vertex_sh_offset = in.base_vertex_location;
        info.vs_info.base_instance_sh_offset = in.start_instance_location;
        info.vs_info.draw_state = in.indirect_draw ? 1 : 0;
        info.vs_info.tess_emulated_prim = Shader::IsTessEmulatedPrimitive(primitive);
        break;
    default:
        break;
    }

    switch (hw) {
    case HwStage::Fragment:
        FillFragment(r, in, info.fs);
        return true;
    case HwStage::Vertex:
        info.vs.num_outputs = MapOutputs(info.vs.outputs, r[StageReg::VsOutControl]);
        // The shader converts depth itself only when the device cannot be told the clip range and
        // bit 19 is clear.
        info.vs.convert_depth_range =
            !in.supports_depth_clip_control && !Bit(clip, 19);
        info.vs.convert_to_clip_space = Bit(clip, 16) || primitive == AmdGpu::PrimitiveType::RectList;
        info.vs.ucp_mask = static_cast<u8>(Bits(clip, 0, 6));
        return true;
    case HwStage::Geometry:
        return FillGeometry(r, in, info.gs, error);
    case HwStage::Export:
        info.es.vertex_data_size = r[StageReg::EsGsRingItemSize];
        return true;
    case HwStage::Local: {
        if (in.hull == nullptr) {
            if (error) {
                *error = "Local stage without a tessellation-control program";
            }
            return false;
        }
        Shader::TessellationDataConstantBuffer constants{};
        if (!Shader::ReadTessConstants(*in.hull, constants, error)) {
            return false;
        }
        info.ls.ls_stride = constants.ls_stride;
        return true;
    }
    default:
        return true;
    }
}

} // namespace Vulkan
