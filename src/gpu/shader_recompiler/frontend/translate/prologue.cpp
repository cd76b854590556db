// The entry state of a shader: user data in the first scalar registers and the
// stage's system values in the registers the hardware loads them into,
// emitted at the head of the first block.

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shim/assert.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

/// First user-data SH register offset of each hardware stage, by HwStage value.
constexpr std::array<u32, NUM_HW_STAGES> kIndirectSgprOffsets{0, 0x4C, 0, 0xCC, 0, 0x14C, 0};

/// The user-data register an indirect draw writes its base vertex or base
/// instance to, from the register's SH offset.
u32 UdRegFromShOffset(u32 sh_offset, HwStage stage) {
    // The modulo keeps the lookup inside the table whatever the stage value. For stage value 1,
    // whose registers start at 0x4C, an SH offset of 0x4E gives user-data register 2.
    const u32 first = kIndirectSgprOffsets[static_cast<u32>(stage) % NUM_HW_STAGES];
    const u32 reg = sh_offset - first;
    if (sh_offset < first || reg >= Info::NUM_USER_DATA) {
        throw ShaderCodeError(fmt::format(
            "Out of bounds indirect SGPR copy: SH offset {:#x} in stage {}", sh_offset,
            NameOf(stage)));
    }
    return reg;
}

// Borrows the translator, its emitter and the runtime info for the length of EmitPrologue. As ir
// is a reference to the translator's own emitter, the instructions land right behind the user-data
// writes.
struct PrologueEmitter {
    Translator& t;
    IR::IREmitter& ir;
    const RuntimeInfo& runtime;

    // Walks the input bits in ascending order, with v as the next free vector register. The layout
    // word decides which inputs own registers and the enable word whether an input has a real
    // value, so a disabled input still keeps its place and later inputs don't shift.
    void Fragment() {
        const HwFragmentRuntimeInfo& fs = runtime.fs;
        const u32 layout = fs.input_addr;
        const u32 enable = fs.input_ena;
        u32 v = 0;
        if (runtime.hw_stage == HwStage::Fragment) {
            const bool has_barycentrics = t.profile.supports_amd_shader_explicit_vertex_parameter ||
                                          t.profile.supports_fragment_shader_barycentric;
            for (u32 bit = 0; bit < kBarycentricInputs.size(); ++bit) {
                if (((layout >> bit) & 1) == 0) {
                    continue;
                }
                const BarycentricInput& input = kBarycentricInputs[bit];
                // Without host support for barycentrics the registers are left unwritten, but v
                // still moves past them below. Otherwise the position and the other inputs would
                // land in the wrong registers.
                if (has_barycentrics) {
                    for (u32 k = 0; k < input.num_regs; ++k) {
                        ir.SetVectorReg(IR::VectorReg{v} + static_cast<int>(k),
                                        ir.GetAttribute(input.attribute, k));
                    }
                }
                v += input.num_regs;
            }
            // Bit 7 takes up one register that gets no value.
            if ((layout >> 7) & 1) {
                ++v;
            }
        }
        for (u32 bit = 8; bit <= 14; ++bit) {
            if (((layout >> bit) & 1) == 0) {
                continue;
            }
            const bool enabled = ((enable >> bit) & 1) != 0;
            ir.SetVectorReg(IR::VectorReg{v}, enabled ? FragmentInput(bit)
                                                      : DisabledFragmentInput(bit));
            // Bit 14 is the last input, so nothing needs the register number after it.
            if (bit < 14) {
                ++v;
            }
        }
    }

    // The bits are zero either way; the type merely follows the input, float for bits 8-11 and
    // integer for bits 12-14.
    IR::U32F32 DisabledFragmentInput(u32 bit) {
        if (bit <= 11) {
            return ir.Imm32(0.0f);
        }
        return ir.Imm32(0u);
    }

    IR::U32F32 FragmentInput(u32 bit) {
        const HwFragmentRuntimeInfo& fs = runtime.fs;
        switch (bit) {
        case 8:
        case 9:
        case 10:
            return ir.GetAttribute(Attribute::FragCoord, bit - 8);
        case 11:
            // The host's FragCoord holds 1/w in its fourth component, so the reciprocal gives w
            // back.
            return IR::F32{ir.FPRecip(ir.GetAttribute(Attribute::FragCoord, 3))};
        case 12:
            // Depending on the flag, the facing is an integer 1 or 0, or a float 1.0 or -1.0.
            if (fs.flags & HwFragmentRuntimeInfo::FRONT_FACE_ALL_BITS) {
                return IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace),
                                         ir.Imm32(1u), ir.Imm32(0u))};
            }
            return IR::F32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace), ir.Imm32(1.0f),
                                     ir.Imm32(-1.0f))};
        case 13:
            return ir.GetAttributeU32(Attribute::PackedAncillary);
        default: {
            const u32 samples = fs.SampleCount();
            IR::U32 mask = ir.Imm32(1u);
            // With fewer than two samples the mask is simply 1 and the host's sample mask isn't
            // read. Otherwise it is cut to the sample count, at most 16 bits: 4 samples keep 0xF.
            if (samples >= 2) {
                const u32 bits = samples < 16 ? samples : 16;
                mask = IR::U32{ir.BitwiseAnd(ir.GetAttributeU32(Attribute::SampleMask),
                                             ir.Imm32((1u << bits) - 1))};
            }
            // Helper invocations cover no sample, so they see an empty mask.
            return IR::U32{
                ir.Select(ir.GetAttributeU1(Attribute::IsHelperInvocation), ir.Imm32(0u), mask)};
        }
        }
    }

    // The system scalars follow the user data, and the order of the calls fixes their registers.
    // With 8 user registers, the off-chip base goes to s8 and the factor base to s9; when off-chip
    // storage is disabled, the factor base moves down to s8.
    void TessControl(u32& s) {
        ir.SetVectorReg(IR::VectorReg{0}, ir.GetAttributeU32(Attribute::PrimitiveId));
        ir.SetVectorReg(IR::VectorReg{1}, ir.GetAttributeU32(Attribute::PackedHullInvocationInfo));
        if (runtime.hs_info.offchip_lds_enable) {
            SetNextScalar(s, ir.GetAttributeU32(Attribute::OffChipLdsBase));
        }
        SetNextScalar(s, ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
    }

    void TessEval() {
        ir.SetVectorReg(IR::VectorReg{0}, ir.GetAttribute(Attribute::TessellationEvaluationPointU));
        ir.SetVectorReg(IR::VectorReg{1}, ir.GetAttribute(Attribute::TessellationEvaluationPointV));
        ir.SetVectorReg(IR::VectorReg{2}, ir.Imm32(0u));
        ir.SetVectorReg(IR::VectorReg{3}, ir.GetAttributeU32(Attribute::PrimitiveId));
    }

    /// The vertex or instance index, with the draw's base taken out where the
    /// host's index carries it and no inlined fetch subroutine does.
    IR::U32 DrawIndex(Attribute index, Attribute base, u16 base_sh_offset, u8 fetch_offset_sgpr,
                      std::string_view what) {
        const IR::U32 value = ir.GetAttributeU32(index);
        // The fetch subroutine counts as adding the base only if there is one and it names an
        // offset register.
        const bool fetch_adds_base = t.fetch_data.size != 0 &&
                                     fetch_offset_sgpr != FetchShaderData::NO_REGISTER;
        // If the host index includes the base and no fetch code will add it, the base is
        // subtracted: index 103 in a draw with base 100 becomes 3.
        if (runtime.vs_info.TakesOutBase() && !fetch_adds_base) {
            return IR::U32{ir.ISub(value, ir.GetAttributeU32(base))};
        }
        // An indirect draw puts its base in a user-data register. The index is left alone on the
        // understanding that the fetch code reads that same register, so a mismatch is an error.
        if (base_sh_offset != 0 &&
            UdRegFromShOffset(base_sh_offset, runtime.hw_stage) != fetch_offset_sgpr) {
            throw ShaderCodeError(
                fmt::format("Fetch shader in indirect draw uses wrong base {}", what));
        }
        return value;
    }

    void Vertex() {
        const VertexRuntimeInfo& vs = runtime.vs_info;
        for (const auto& [offset, attribute] :
             {std::pair{vs.base_vertex_sh_offset, Attribute::BaseVertex},
              std::pair{vs.base_instance_sh_offset, Attribute::BaseInstance}}) {
            // An offset of 0 means the draw supplies no such register. These writes replace the
            // user data that EmitPrologue has already loaded into the same registers, so they have
            // to come after it.
            if (offset != 0) {
                ir.SetScalarReg(IR::ScalarReg{UdRegFromShOffset(offset, runtime.hw_stage)},
                                ir.GetAttributeU32(attribute));
            }
        }
        const IR::U32 vid = DrawIndex(Attribute::VertexId, Attribute::BaseVertex,
                                      vs.base_vertex_sh_offset, t.fetch_data.vertex_offset_sgpr,
                                      "vertex");
        const IR::U32 iid = DrawIndex(Attribute::InstanceId, Attribute::BaseInstance,
                                      vs.base_instance_sh_offset,
                                      t.fetch_data.instance_offset_sgpr, "instance");
        ir.SetVectorReg(IR::VectorReg{0}, vid);
        const u32 c = runtime.program_word.VertexInputVgprCount();
        IR::VectorReg v{1};
        // Local-stage shaders have a different layout: v1 is zeroed, v2 is skipped without a
        // write, and the instance index goes to v3 when the count is 3.
        if (runtime.hw_stage == HwStage::Local) {
            if (c != 0) {
                ir.SetVectorReg(IR::VectorReg{1}, ir.Imm32(0u));
                v = IR::VectorReg{2};
            }
            if (c & 2) {
                v = IR::VectorReg{3};
            }
        } else {
            const auto instance_step = [&](u32 rate) -> IR::U32 {
                // A step rate of 0 yields 0 and so avoids a division by zero.
                return rate != 0 ? ir.IDiv(iid, ir.Imm32(rate)) : ir.Imm32(0u);
            };
            if (c != 0) {
                ir.SetVectorReg(IR::VectorReg{1}, instance_step(vs.step_rate_0));
                v = IR::VectorReg{2};
            }
            if (c & 2) {
                ir.SetVectorReg(v++, instance_step(vs.step_rate_1));
            }
        }
        // The plain instance index is written only when all three extra registers are requested.
        // Outside the local stage a count of 3 gives v1 and v2 the stepped indices and v3 the
        // instance index.
        if (c == 3) {
            ir.SetVectorReg(v, iid);
        }
    }

    void Geometry() {
        ir.SetVectorReg(IR::VectorReg{0}, ir.Imm32(0u));
        ir.SetVectorReg(IR::VectorReg{2}, ir.GetAttributeU32(Attribute::PrimitiveId));
        u32 num_vertices = 1;
        // The primitive type only decides how many vertex offsets are written; unlisted types get
        // a single vertex, whose offset in v0 is already set.
        switch (static_cast<u32>(runtime.gs.in_primitive)) {
        case 2:
        case 3:
            num_vertices = 2;
            break;
        case 4:
        case 6:
        case 17:
            num_vertices = 3;
            break;
        case 10:
        case 11:
            num_vertices = 4;
            break;
        case 12:
        case 13:
            num_vertices = 6;
            break;
        default:
            break;
        }
        // Vertex 0's offset register is v0; the others are v1, v3, v4, v5, v6.
        constexpr std::array<u32, 6> kOffsetRegs{0, 1, 3, 4, 5, 6};
        for (u32 vertex = 1; vertex < num_vertices; ++vertex) {
            // A vertex's offset is just its number. For three vertices v0, v1 and v3 hold 0, 1 and
            // 2, while v2 is passed over because it holds the primitive id.
            ir.SetVectorReg(IR::VectorReg{kOffsetRegs[vertex]}, ir.Imm32(vertex));
        }
    }

    /// The local ids in v0-v2, then after the user data the system SGPRs
    /// the resource register enables, in the hardware's order.
    void Compute(u32& s) {
        const HwComputeRuntimeInfo& cs = runtime.cs;
        for (u32 i = 0; i < 3; ++i) {
            ir.SetVectorReg(IR::VectorReg{i}, ir.GetAttributeU32(Attribute::LocalInvocationId, i));
        }
        for (u32 i = 0; i < 3; ++i) {
            // Disabled ids leave no gap: with 4 user registers and only X and Z enabled, X goes to
            // s4 and Z to s5.
            if (cs.tgid_enable[i]) {
                SetNextScalar(s, ir.GetAttributeU32(Attribute::WorkgroupId, i));
            }
        }
        if (cs.tg_size_enable) {
            SetNextScalar(s, WaveInGroup());
        }
        // This check comes after the other system values, so s is the register the scratch offset
        // would have occupied, as the message reports.
        if (cs.scratch_enable) {
            throw ShaderCodeError(fmt::format(
                "Scratch memory (COMPUTE_PGM_RSRC2 SCRATCH_EN): the wave's scratch offset in "
                "SGPR{} has no host counterpart",
                s));
        }
    }

    /// TG_SIZE: bits 0-5 the number of waves in the workgroup, bits 6-11 the
    /// wave's index in it (the place compilers add v_mbcnt to for the local
    /// index). Waves are runs of 64 consecutive local indices, the last one
    /// possibly short; the index's bits from 6 up are the wave's index.
    IR::U32 WaveInGroup() {
        // Rounds up so that a partly filled last wave counts: 64 invocations make 1 wave and 65
        // make 2.
        const u64 waves = (runtime.cs.Invocations() + kWaveLanes - 1) / kWaveLanes;
        // The count has 6 bits, so at most 63 waves fit, or 4032 invocations. A larger count would
        // spill into the wave index above it.
        if (waves > kWaveCountMask) {
            throw ShaderCodeError(fmt::format(
                "Workgroup of {} invocations: its {} waves do not fit TG_SIZE's wave count",
                runtime.cs.Invocations(), waves));
        }
        const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
        // The mask is 0x3F * 64 = 0xFC0, which drops the lane number and leaves the wave index
        // already in bits 6-11, so no shift is needed. In a group of 3 waves, local index 130
        // gives 128 | 3 = 0x83.
        const IR::U32 wave_bits =
            ir.BitwiseAnd(index, ir.Imm32(kWaveCountMask * static_cast<u32>(kWaveLanes)));
        return ir.BitwiseOr(wave_bits, ir.Imm32(static_cast<u32>(waves)));
    }
    static constexpr u64 kWaveLanes = 64;
    static constexpr u32 kWaveCountMask = 0x3F;

    // Advances s through the reference, so a run of calls fills consecutive registers. The bound
    // is checked before each write, since the user data and system values together may reach the
    // end of the file.
    void SetNextScalar(u32& s, const IR::U32& value) {
        if (s >= IR::NUM_SCALAR_REGS) {
            throw ShaderCodeError("Overflow on register arithmetic: system value past SGPR103");
        }
        ir.SetScalarReg(IR::ScalarReg{s++}, value);
    }
};

} // namespace

void Translator::EmitPrologue(IR::Block* first_block) {
    // Points the translator's emitter at the start of the block, so these instructions come before
    // what the block already holds.
    ir = IR::IREmitter{*first_block, first_block->begin()};
    ir.Prologue();
    // Each invocation starts out active. As EXEC is a per-invocation boolean here, a single true
    // is enough.
    ir.SetExec(ir.Imm1(true));
    const u32 num_user_sgprs = runtime_info.program_word.NumUserSgprs();
    // The count comes from the guest's program word, so it is checked before the loop reads that
    // many user-data registers.
    if (num_user_sgprs > Info::NUM_USER_DATA) {
        throw ShaderCodeError(fmt::format("USER_SGPR count {} exceeds the {} user-data registers",
                                          num_user_sgprs, Info::NUM_USER_DATA));
    }
    for (u32 i = 0; i < num_user_sgprs; ++i) {
        ir.SetScalarReg(IR::ScalarReg{i}, ir.GetUserData(IR::ScalarReg{i}));
    }
    // System scalars start right after the user data. TessControl and Compute advance s from here.
    u32 s = num_user_sgprs;
    PrologueEmitter prologue{*this, ir, runtime_info};
    // Dispatch goes by the software stage, while the hardware stage is consulted inside Fragment
    // and Vertex, where it changes the register layout.
    switch (info.l_stage) {
    case SwStage::Fragment:
        return prologue.Fragment();
    case SwStage::TessellationControl:
        return prologue.TessControl(s);
    case SwStage::TessellationEval:
        return prologue.TessEval();
    case SwStage::Vertex:
        return prologue.Vertex();
    case SwStage::Geometry:
        return prologue.Geometry();
    case SwStage::Compute:
        return prologue.Compute(s);
    }
    UNREACHABLE_MSG("Unknown shader stage");
}

} // namespace Shader::Gcn
