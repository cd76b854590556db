// The hull and domain stages' LDS traffic, marked with its region by the
// tessellation preprocessing, as host tessellation I/O: control points are
// rows of 16-byte slots addressed by (control point, slot, component), patch
// constants and the factor buffer's words are patches.

#include <array>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::Optimization {

namespace {

using Gcn::ShaderCodeError;
using IR::Opcode;
using IR::U32;

/// Control-point rows hold at most 32 slots of 16 bytes.
constexpr u32 kMaxControlPointStride = 32 * 16;
/// Generic patch components the host declares (30 vectors of four).
constexpr u32 kNumPatchComponents = 30 * 4;
// Base that GenericPatch adds a component number to, so the enum's generic components have to stay
// consecutive from Component0.
constexpr u32 kFirstGenericPatch = static_cast<u32>(IR::Patch::Component0);
/// How many instructions the address simplification looks at for one
/// address: guest code can nest sums and products (and share operands)
/// without end; what it does not look at stays in the address, whose
/// remainder is still taken.
constexpr u32 kAddressSearchBudget = 64;

// New instructions land directly in front of `inst`, so their results are defined before its
// remaining uses, and a forward walk standing on `inst` does not meet them again.
IR::IREmitter EmitterBefore(IR::Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

// Guards the value that addresses are later divided by: zero would be a zero divisor, and anything
// above 512 bytes would reach past slot 31. A stride in range comes back unchanged, and `which`
// serves the error text alone.
u32 CheckedStride(u32 stride, std::string_view which) {
    if (stride == 0 || stride > kMaxControlPointStride) {
        throw ShaderCodeError(fmt::format("Tessellation {} control-point stride {} out of range",
                                          which, stride));
    }
    return stride;
}

/// Drops the terms of an address that are whole multiples of the stride.
class AddressSimplifier {
public:
    explicit AddressSimplifier(u32 stride_) : stride{stride_} {}

    // Proves divisibility by pattern, so false means not proven rather than not divisible. An
    // immediate counts only when it equals the stride: with stride 48 a constant 96 stays in the
    // sum, which does no harm because the remainder taken later removes it.
    bool IsDivisibleByStride(const IR::Value& value) {
        if (value.IsImmediate()) {
            return value.Type() == IR::Type::U32 && value.U32() == stride;
        }
        if (!Spend()) {
            return false;
        }
        const IR::Inst* inst = value.Inst();
        switch (inst->GetOpcode()) {
        // An extract of the low 24 bits is looked through to its operand, relying on the operand
        // fitting in that field; an extract with another offset or width, or one computed at run
        // time, ends the search.
        case Opcode::BitFieldUExtract:
        case Opcode::BitFieldSExtract:
            return inst->Arg(1).IsImmediate() && inst->Arg(1).U32() == 0 &&
                   inst->Arg(2).IsImmediate() && inst->Arg(2).U32() == 24 &&
                   IsDivisibleByStride(inst->Arg(0));
        case Opcode::IMul32:
            return IsDivisibleByStride(inst->Arg(0)) || IsDivisibleByStride(inst->Arg(1));
        default:
            return false;
        }
    }

    /// Splits a sum into its terms, dropping those that are whole multiples
    /// of the stride; true when one was dropped.
    bool TryOptimizeAddendInModulo(const IR::Value& value, std::vector<U32>& terms) {
        const IR::Inst* inst = value.TryInst();
        // Once the budget is gone an addition is no longer split; it falls through, fails the
        // divisibility test for the same reason and is kept whole as one term.
        if (inst != nullptr && inst->GetOpcode() == Opcode::IAdd32 && Spend()) {
            // Both halves are visited before the results are joined, because a short-circuiting ||
            // on the calls would skip the second half and lose its terms.
            const bool first = TryOptimizeAddendInModulo(inst->Arg(0), terms);
            const bool second = TryOptimizeAddendInModulo(inst->Arg(1), terms);
            return first || second;
        }
        if (IsDivisibleByStride(value)) {
            return true;
        }
        terms.push_back(U32{value});
        return false;
    }

private:
    bool Spend() {
        if (budget == 0) {
            return false;
        }
        --budget;
        return true;
    }

    u32 stride;
    u32 budget = kAddressSearchBudget;
};

/// The address with the multiples of the stride left out: the same
/// remainder by the stride, with less for the host to compute.
U32 TryOptimizeAddressModulo(const U32& address, u32 stride, IR::IREmitter& ir) {
    std::vector<U32> terms;
    if (!AddressSimplifier{stride}.TryOptimizeAddendInModulo(address, terms)) {
        return address;
    }
    // Starting from zero covers the case where each term was dropped. For id * 48 + 20 with stride
    // 48 the one term left is 20, and 20 has the same remainder by 48 as the full address.
    U32 sum = ir.Imm32(0u);
    for (const U32& term : terms) {
        sum = ir.IAdd(sum, term);
    }
    return sum;
}

struct SlotAndComponent {
    U32 slot;
    U32 comp;
};

// The remainder by the stride is the byte offset in the row; its upper bits give the slot and bits
// 2 and 3 the component. Address 124 with stride 48 leaves 28, which is slot 1, component 3.
SlotAndComponent SlotWithinControlPoint(IR::IREmitter& ir, const U32& address, u32 stride) {
    const U32 offset = ir.IMod(TryOptimizeAddressModulo(address, stride, ir), ir.Imm32(stride));
    return {ir.ShiftRightLogical(offset, ir.Imm32(4u)),
            ir.ShiftRightLogical(ir.BitwiseAnd(offset, ir.Imm32(15u)), ir.Imm32(2u))};
}

IR::F32 ReadTessControlPointAttribute(U32 address, u32 stride, IR::IREmitter& ir, bool second_word,
                                      bool is_output) {
    // The second word is addressed before the split, so a step over a slot or row end carries
    // over. With stride 32, address 76 is control point 2, slot 0, component 3, and address 80 is
    // control point 2, slot 1, component 0.
    if (second_word) {
        address = ir.IAdd(address, ir.Imm32(4u));
    }
    // The division needs the full address: the multiples of the stride that the simplifier drops
    // are what make up the control-point index.
    const U32 control_point = ir.IDiv(address, ir.Imm32(stride));
    const auto [slot, comp] = SlotWithinControlPoint(ir, address, stride);
    return is_output ? ir.ReadTcsGenericOuputAttribute(control_point, slot, comp)
                     : ir.GetTessGenericAttribute(control_point, slot, comp);
}

// Takes a component number, not a byte address; 119 is the last one accepted.
IR::Patch GenericPatch(u32 component) {
    if (component >= kNumPatchComponents) {
        throw ShaderCodeError(fmt::format("Patch constant component {} past the {} the host has",
                                          component, kNumPatchComponents));
    }
    return static_cast<IR::Patch>(kFirstGenericPatch + component);
}

// A patch is named by an enum value fixed during translation, so an address computed at run time
// cannot pick one and is refused.
u32 ImmediatePatchAddress(const IR::Inst& inst) {
    const IR::Value address = inst.Arg(0);
    if (!address.IsImmediate()) {
        throw ShaderCodeError(fmt::format("patch addr non imm, inst {}", inst.GetOpcode()));
    }
    return address.U32();
}

// Reads the region from the instruction's flags. For a pass-through hull the output control-point
// mark stands for patch constants and other nonzero marks are refused, so both hull handlers see
// the region already corrected.
AttributeRegion GetAttributeRegionKind(const IR::Inst& inst, bool pass_through_hull) {
    const u32 kind = inst.Flags<u32>();
    if (pass_through_hull && kind != 0) {
        if (kind != static_cast<u32>(AttributeRegion::OutputControlPoint)) {
            throw ShaderCodeError("Pass-through hull LDS access outside the output control points");
        }
        return AttributeRegion::PatchConstant;
    }
    if (kind > static_cast<u32>(AttributeRegion::PatchConstant)) {
        throw ShaderCodeError(fmt::format(
            "LDS instruction {} mixes control-point and patch-constant addresses",
            inst.GetOpcode()));
    }
    return static_cast<AttributeRegion>(kind);
}

/// Replaces an LDS read with the words `read_word` gives (one or two).
template <typename ReadWord>
void ReplaceRead(IR::Inst& inst, IR::IREmitter& ir, ReadWord&& read_word) {
    if (inst.GetOpcode() == Opcode::LoadSharedU32) {
        inst.ReplaceUsesWith(ir.BitCast<U32>(read_word(false)));
        return;
    }
    // The low word is the one at the address and the high word the one four bytes on, and the pack
    // keeps that order. The values arrive as floats, so bit casts keep their bits intact.
    const U32 low = ir.BitCast<U32>(read_word(false));
    const U32 high = ir.BitCast<U32>(read_word(true));
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

/// The written words of an LDS write, each as a float.
std::vector<IR::F32> WrittenWords(const IR::Inst& inst, IR::IREmitter& ir) {
    if (inst.GetOpcode() == Opcode::WriteSharedU32) {
        return {ir.BitCast<IR::F32>(U32{inst.Arg(1)})};
    }
    const IR::Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    return {ir.BitCast<IR::F32>(U32{ir.CompositeExtract(words, 0)}),
            ir.BitCast<IR::F32>(U32{ir.CompositeExtract(words, 1)})};
}

/// The patch a tessellation-factor word goes to, by the domain's type.
IR::Patch FactorPatch(TessellationType type, u32 word) {
    u32 num_words = 0;
    // Word counts are outer plus inner factors: 2 for isolines, 3 + 1 for triangles, 4 + 2 for
    // quads.
    switch (type) {
    case TessellationType::Isoline:
        num_words = 2;
        break;
    case TessellationType::Triangle:
        num_words = 4;
        break;
    case TessellationType::Quad:
        num_words = 6;
        break;
    default:
        throw ShaderCodeError(fmt::format("Tessellation type {}", static_cast<u32>(type)));
    }
    if (word >= num_words) {
        throw ShaderCodeError(fmt::format(
            "Tessellation factor word {} past the {} words of the domain", word, num_words));
    }
    // Word 3 is the fourth outer factor of a quad but the inner factor of a triangle, so the
    // direct cast below would pick the wrong patch here.
    if (type == TessellationType::Triangle && word == 3) {
        return IR::Patch::TessellationLodInteriorU;
    }
    // Relies on the first Patch values following the word order of the factor buffer.
    return static_cast<IR::Patch>(word);
}

// A factor store is an ordinary buffer store told apart by the third part of its address, which
// has to be read straight from the TessFactorsBufferBase attribute.
bool IsTessFactorStore(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::StoreBufferU32:
    case Opcode::StoreBufferU32x2:
    case Opcode::StoreBufferU32x3:
    case Opcode::StoreBufferU32x4:
        break;
    default:
        return false;
    }
    const IR::Inst* base = IR::GetBufferAddressComponent(inst.Arg(1), 2).TryInst();
    return base != nullptr && base->GetOpcode() == Opcode::GetAttributeU32 &&
           base->Arg(0).Attribute() == IR::Attribute::TessFactorsBufferBase;
}

void TessFactorStore(IR::Inst& inst, TessellationType type) {
    const IR::Value address = inst.Arg(1);
    const IR::Value index = IR::GetBufferAddressComponent(address, 0);
    const IR::Value offset = IR::GetBufferAddressComponent(address, 1);
    if (!index.IsImmediate() || index.U32() != 0 || !offset.IsImmediate()) {
        throw ShaderCodeError("unhandled pattern in tess factor store");
    }
    // Byte offsets add up before the division: an immediate offset of 8 plus an offset of 4 is
    // byte 12, word 3, the inner factor on a triangle domain.
    const u32 first_word = (inst.Flags<IR::BufferInstInfo>().imm_offset + offset.U32()) / 4;
    std::vector<IR::Value> data;
    const IR::Value value = inst.Arg(2);
    if (inst.GetOpcode() == Opcode::StoreBufferU32) {
        data.push_back(value);
    } else {
        const IR::Inst* construct = value.TryInst();
        const bool is_construct =
            construct != nullptr && (construct->GetOpcode() == Opcode::CompositeConstructU32x2 ||
                                     construct->GetOpcode() == Opcode::CompositeConstructU32x3 ||
                                     construct->GetOpcode() == Opcode::CompositeConstructU32x4);
        if (!is_construct) {
            throw ShaderCodeError("Tessellation factor store of data that is not a vector of words");
        }
        for (const IR::Value& element : construct->Args()) {
            data.push_back(element);
        }
    }
    IR::IREmitter ir = EmitterBefore(inst);
    for (u32 k = 0; k < data.size(); ++k) {
        const IR::Patch patch = FactorPatch(type, first_word + k);
        const IR::Inst* cast = data[k].TryInst();
        const IR::F32 factor = cast != nullptr && cast->GetOpcode() == Opcode::BitCastU32F32
                                   ? IR::F32{cast->Arg(0)}
                                   : ir.BitCast<IR::F32>(U32{data[k]});
        ir.SetPatch(patch, factor);
    }
    inst.Invalidate();
}

void HullRead(IR::Inst& inst, const TessControlRuntimeInfo& hs, bool pass_through) {
    const AttributeRegion region = GetAttributeRegionKind(inst, pass_through);
    // A pass-through hull's reads marked as output control points arrive here as patch constants
    // too, so they are refused as well.
    if (region == AttributeRegion::PatchConstant) {
        throw ShaderCodeError("Unhandled read of patchconst attribute in hull shader");
    }
    const bool is_output = region == AttributeRegion::OutputControlPoint;
    const u32 stride = is_output ? CheckedStride(hs.output_cp_stride, "output")
                                 : CheckedStride(hs.input_cp_stride, "input");
    IR::IREmitter ir = EmitterBefore(inst);
    const U32 address{inst.Arg(0)};
    ReplaceRead(inst, ir, [&](bool second) {
        return ReadTessControlPointAttribute(address, stride, ir, second, is_output);
    });
}

void HullWrite(IR::Inst& inst, const TessControlRuntimeInfo& hs, bool pass_through) {
    const AttributeRegion region = GetAttributeRegionKind(inst, pass_through);
    IR::IREmitter ir = EmitterBefore(inst);
    const std::vector<IR::F32> words = WrittenWords(inst, ir);
    switch (region) {
    case AttributeRegion::OutputControlPoint: {
        const u32 stride = CheckedStride(hs.output_cp_stride, "output");
        for (u32 k = 0; k < words.size(); ++k) {
            U32 address{inst.Arg(0)};
            if (k != 0) {
                address = ir.IAdd(address, ir.Imm32(4u));
            }
            // The row index is left out: an invocation writes its own output control point, so
            // slot and component are enough.
            const auto [slot, comp] = SlotWithinControlPoint(ir, address, stride);
            ir.SetTcsGenericAttribute(words[k], slot, comp);
        }
        break;
    }
    case AttributeRegion::PatchConstant: {
        const u32 address = ImmediatePatchAddress(inst);
        for (u32 k = 0; k < words.size(); ++k) {
            // Byte address to component number: a 64-bit write at address 24 sets components 6 and
            // 7.
            ir.SetPatch(GenericPatch(address / 4 + k), words[k]);
        }
        break;
    }
    default:
        throw ShaderCodeError("Hull shader writes an input control point");
    }
    inst.Invalidate();
}

/// Each invocation of a pass-through hull copies its input control point to
/// its output control point, right after the prologue's first instruction.
void CopyInputControlPoint(IR::Program& program, const TessControlRuntimeInfo& hs) {
    IR::Block* first = program.blocks.front();
    auto it = first->Instructions().begin();
    while (it != first->Instructions().end() && it->GetOpcode() != Opcode::Prologue) {
        ++it;
    }
    if (it == first->Instructions().end() || std::next(it) == first->Instructions().end()) {
        throw ShaderCodeError("Pass-through hull without a prologue to copy its control point after");
    }
    // Steps over the prologue and the instruction after it; the check above guarantees that both
    // exist, and the result may be the end of the block.
    std::advance(it, 2);
    IR::IREmitter ir{*first, it};
    const u32 stride = CheckedStride(hs.input_cp_stride, "input");
    const U32 invocation = ir.GetAttributeU32(IR::Attribute::InvocationId);
    // Rounds up to whole slots, so a stride of 20 copies 2 slots, 8 components.
    for (u32 slot = 0; slot < (stride + 15) / 16; ++slot) {
        for (u32 comp = 0; comp < 4; ++comp) {
            const IR::F32 value =
                ir.GetTessGenericAttribute(invocation, ir.Imm32(slot), ir.Imm32(comp));
            ir.SetTcsGenericAttribute(value, ir.Imm32(slot), ir.Imm32(comp));
        }
    }
}

// ReplaceRead treats whatever is not LoadSharedU32 as a 64-bit read, so an opcode added here needs
// handling there.
bool IsLdsRead(Opcode opcode) {
    return opcode == Opcode::LoadSharedU32 || opcode == Opcode::LoadSharedU64;
}

bool IsLdsWrite(Opcode opcode) {
    return opcode == Opcode::WriteSharedU32 || opcode == Opcode::WriteSharedU64;
}

} // namespace

void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const TessControlRuntimeInfo& hs = runtime_info.hs_info;
    const bool pass_through = hs.IsPassThrough();
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            const Opcode opcode = inst.GetOpcode();
            if (IsTessFactorStore(inst)) {
                TessFactorStore(inst, hs.tess_type);
            } else if (IsLdsRead(opcode)) {
                HullRead(inst, hs, pass_through);
            } else if (IsLdsWrite(opcode)) {
                HullWrite(inst, hs, pass_through);
            }
        }
    }
    if (pass_through) {
        CopyInputControlPoint(program, hs);
    }
}

void DomainShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    // Not checked here: a domain shader that reads patch constants alone is accepted whatever its
    // control-point stride.
    const u32 raw_stride = runtime_info.ds_info.output_cp_stride;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (!IsLdsRead(inst.GetOpcode())) {
                continue;
            }
            const AttributeRegion region = GetAttributeRegionKind(inst, false);
            IR::IREmitter ir = EmitterBefore(inst);
            if (region == AttributeRegion::OutputControlPoint) {
                const u32 stride = CheckedStride(raw_stride, "output");
                const U32 address{inst.Arg(0)};
                // Passes false for the output choice: what the hull wrote as outputs is input to
                // this stage.
                ReplaceRead(inst, ir, [&](bool second) {
                    return ReadTessControlPointAttribute(address, stride, ir, second, false);
                });
            } else if (region == AttributeRegion::PatchConstant) {
                // Has to number components the way HullWrite does, four bytes to each, or the two
                // stages would disagree about where a patch constant lives.
                const u32 address = ImmediatePatchAddress(inst);
                ReplaceRead(inst, ir, [&](bool second) {
                    return ir.GetPatch(GenericPatch(address / 4 + (second ? 1 : 0)));
                });
            } else {
                throw ShaderCodeError("Domain shader reads LDS outside the control points and patch constants");
            }
        }
    }
}

} // namespace Shader::Optimization
