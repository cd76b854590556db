// Image instructions (MIMG): sampling and gathers, loads, stores, atomics and
// the size and level queries. The descriptors stay symbolic (an image handle
// over the T# SGPRs, the four S# SGPRs) and the address registers stay raw;
// resource patching reads the image type from the descriptor and splits them
// into coordinates, offsets, references, derivatives, levels and samples.

#include <array>
#include <bit>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/format_tables.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shim/assert.h"

namespace Shader::Gcn {

namespace {

// Translates image instructions into IR image operations. EmitImage picks a handler by opcode; the
// handler builds the descriptor handle and the raw address, emits the operation and moves
// components between the IR vector and the data registers. Those registers are packed: the enabled
// dmask components occupy consecutive registers, however many are skipped between them. Variants
// of an instruction share a handler and differ in the modifier bits of the control word, which
// become TextureInstInfo flags that tell later passes how to read the address.
constexpr bool Bit(u64 word, u32 bit) {
    return ((word >> bit) & 1) != 0;
}

// Bit j stands for component j of the texel. For a gather the mask instead names the one component
// to fetch from the four texels.
u32 Dmask(const GcnInst& inst) {
    return static_cast<u32>((inst.control >> 8) & 0xF);
}

/// The flags every image instruction takes from its control word.
IR::TextureInstInfo ImageFlags(const GcnInst& inst) {
    // Sampling and the load and store handlers add their own flags on top of these two; atomics
    // and queries use them unchanged.
    IR::TextureInstInfo info{};
    info.is_array = Bit(inst.control, 14);
    info.is_r128 = Bit(inst.control, 15);
    return info;
}

/// The first data register of a destination run of `count` registers, all checked.
u64 CheckedData(const GcnInst& inst, u32 count) {
    const u64 vdata = inst.dst[0].code;
    // An empty mask needs no register, and count - 1 would wrap to 0xFFFFFFFF. Checking the last
    // register up front means a bad range is found before the handler emits any IR.
    if (count != 0) {
        CheckedVgpr(vdata, count - 1);
    }
    return vdata;
}

} // namespace

// The register field counts in groups of four SGPRs, so a field of 2 means the descriptor starts
// at s8. A full descriptor takes eight registers, s8 to s15 in that case.
IR::Value Translator::ImageDescriptor(const GcnInst& inst) {
    const u64 first = u64{inst.src[2].code} * 4;
    const auto quad = [&](u64 offset) {
        return ir.CompositeConstruct(ir.GetScalarReg<IR::U32>(CheckedSgpr(first, offset)),
                                     ir.GetScalarReg<IR::U32>(CheckedSgpr(first, offset + 1)),
                                     ir.GetScalarReg<IR::U32>(CheckedSgpr(first, offset + 2)),
                                     ir.GetScalarReg<IR::U32>(CheckedSgpr(first, offset + 3)));
    };
    const IR::Value low = quad(0);
    // With bit 15 set the descriptor is four dwords long and the high half stays an empty value.
    // The next four SGPRs must not be read then, as they may hold something unrelated.
    const IR::Value high = Bit(inst.control, 15) ? IR::Value{} : quad(4);
    return ir.ImageHandle(low, high);
}

// Reads four consecutive registers whatever the image type, since the type isn't known at this
// point. All four must therefore pass the register check, even for an image that needs fewer
// coordinates. The LOD query asks for floats, the other callers for integers.
IR::Value Translator::ImageAddress(const GcnInst& inst, bool as_float) {
    const u64 vaddr = inst.src[0].code;
    std::array<IR::Value, 4> words;
    for (u32 i = 0; i < 4; ++i) {
        const IR::VectorReg reg = CheckedVgpr(vaddr, i);
        words[i] = as_float ? IR::Value{ir.GetVectorReg<IR::F32>(reg)}
                            : IR::Value{ir.GetVectorReg<IR::U32>(reg)};
    }
    return ir.CompositeConstruct(words[0], words[1], words[2], words[3]);
}

// Shared by samples and gathers. It returns a four-component vector, except for a depth-compare
// sample, where it returns a single scalar; IMAGE_SAMPLE relies on that difference.
IR::Value Translator::EmitImageSample(const GcnInst& inst, bool is_gather) {
    // The modifier field spans bits 26 to 33, so the shift has to happen on the 64-bit control
    // word before the cast to u32.
    const u32 modifiers = static_cast<u32>((inst.control >> 26) & 0xFF);
    const u32 dmask = Dmask(inst);
    IR::TextureInstInfo info = ImageFlags(inst);
    info.has_compare = (modifiers & MimgPcf) != 0;
    info.has_bias = (modifiers & MimgBias) != 0;
    info.has_lod_clamp = (modifiers & MimgLodClamp) != 0;
    info.force_lod_zero = (modifiers & MimgLevelZero) != 0;
    info.has_lod = (modifiers & MimgLod) != 0;
    info.has_offset = (modifiers & MimgOffset) != 0;
    info.unorm = Bit(inst.control, 12);
    // Only the low 16 bits of the instruction's position are kept, so positions that are 0x10000
    // apart get the same value.
    info.pc_lo = pc & 0xFFFF;
    if (is_gather) {
        info.is_gather = true;
        // The index of the highest set bit: dmask 0b0100 has 29 leading zeros, giving component 2.
        // IMAGE_GATHER has already insisted on exactly one bit.
        info.gather_comp = dmask == 0 ? 0 : 31 - std::countl_zero(dmask);
    } else {
        // Derivatives are a matter for samples only; on a gather the flag stays false, which also
        // keeps the six derivative registers out of the count below.
        info.has_derivatives = (modifiers & (MimgDerivative | MimgCoarseDerivative)) != 0;
    }
    const IR::Value handle = ImageDescriptor(inst);
    // Like the image descriptor, the sampler field counts in groups of four SGPRs.
    const u64 sampler_first = u64{inst.src[3].code} * 4;
    const IR::Value sampler =
        ir.CompositeConstruct(ir.GetScalarReg<IR::U32>(CheckedSgpr(sampler_first, 0)),
                              ir.GetScalarReg<IR::U32>(CheckedSgpr(sampler_first, 1)),
                              ir.GetScalarReg<IR::U32>(CheckedSgpr(sampler_first, 2)),
                              ir.GetScalarReg<IR::U32>(CheckedSgpr(sampler_first, 3)));
    // Only as many address registers as the modifiers use are read; the rest
    // of the 13 slots are zeros.
    const u32 count = 4 + info.has_offset + info.has_compare + info.has_bias +
                      (info.has_derivatives ? 6 : 0);
    const u64 vaddr = inst.src[0].code;
    // Thirteen is the largest possible count: 4 base registers, one each for offset, compare and
    // bias, and 6 for derivatives. A compare with an offset reads 6 registers and leaves slots 6
    // to 12 at zero. Reading just what is used matters because registers past the count could lie
    // beyond the valid range or create false dependencies.
    std::array<IR::Value, 13> address;
    for (u32 i = 0; i < address.size(); ++i) {
        address[i] = i < count ? IR::Value{ir.GetVectorReg<IR::F32>(CheckedVgpr(vaddr, i))}
                               : IR::Value{ir.Imm32(0.0f)};
    }
    // The IR operation takes the 13 slots as three vectors of four plus a last scalar. Slots keep
    // their register order; nothing is sorted by meaning here.
    const auto group = [&](u32 first) {
        return ir.CompositeConstruct(address[first], address[first + 1], address[first + 2],
                                     address[first + 3]);
    };
    const IR::Value result =
        ir.ImageSampleRaw(handle, sampler, group(0), group(4), group(8), address[12], info);
    // A compare sample yields one result, so the scalar is taken out here. A compare gather still
    // has four, one per texel, and keeps the vector.
    if (!is_gather && info.has_compare) {
        return ir.CompositeExtract(result, 0);
    }
    return result;
}

void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    // The mask's bit count is the number of registers written. With dmask 0b1010, components 1 and
    // 3 land in vdata and vdata + 1.
    const u64 vdata = CheckedData(inst, static_cast<u32>(std::popcount(dmask)));
    const IR::Value result = EmitImageSample(inst, false);
    const bool compare = ((inst.control >> 26) & MimgPcf) != 0;
    u32 written = 0;
    for (u32 j = 0; j < 4; ++j) {
        if ((dmask & (1u << j)) == 0) {
            continue;
        }
        IR::F32 value;
        if (compare) {
            // The single compare result is repeated in the first three components, and the fourth
            // reads as 1.0. The result is already a scalar in this case, so no component may be
            // extracted from it.
            value = j == 3 ? ir.Imm32(1.0f) : IR::F32{result};
        } else {
            value = IR::F32{ir.CompositeExtract(result, j)};
        }
        ir.SetVectorReg(CheckedVgpr(vdata, written++), value);
    }
}

void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    // A mask of zero is refused as well as one with several bits, since either would leave the
    // gathered component undefined.
    if (std::popcount(dmask) != 1) {
        throw ShaderCodeError("Unexpected bits in gather dmask");
    }
    // Together with the check above, this leaves 1 as the only mask a compare gather can have.
    if (((inst.control >> 26) & MimgPcf) != 0 && (dmask & 1) == 0) {
        throw ShaderCodeError("A compare gather must read component 0");
    }
    // Four registers are written regardless of the mask, one per gathered texel, so the range
    // check covers four rather than the bit count.
    const u64 vdata = CheckedData(inst, 4);
    const IR::Value result = EmitImageSample(inst, true);
    for (u32 j = 0; j < 4; ++j) {
        ir.SetVectorReg(CheckedVgpr(vdata, j), IR::F32{ir.CompositeExtract(result, j)});
    }
}

// The mip variant differs only in a flag. The level is already among the four raw address
// registers, and has_lod marks that it is there.
void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    const u64 vdata = CheckedData(inst, static_cast<u32>(std::popcount(dmask)));
    IR::TextureInstInfo info = ImageFlags(inst);
    info.has_lod = has_mip;
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = ImageAddress(inst, false);
    const IR::Value texel = ir.ImageRead(handle, coords, {}, {}, info);
    u32 written = 0;
    for (u32 j = 0; j < 4; ++j) {
        if ((dmask & (1u << j)) != 0) {
            // The texel is moved as F32 whatever the image's number format; the destination
            // register index advances only for enabled components.
            ir.SetVectorReg(CheckedVgpr(vdata, written++), IR::F32{ir.CompositeExtract(texel, j)});
        }
    }
}

// Data comes from the field other handlers write to: for a store, dst[0] names the first source
// register.
void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    const u64 vdata = CheckedData(inst, static_cast<u32>(std::popcount(dmask)));
    IR::TextureInstInfo info = ImageFlags(inst);
    info.has_lod = has_mip;
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = ImageAddress(inst, false);
    std::array<IR::Value, 4> data;
    u32 read = 0;
    for (u32 j = 0; j < 4; ++j) {
        // The reverse of the packing in IMAGE_LOAD. With dmask 0b0101, vdata supplies component 0
        // and vdata + 1 component 2, while components 1 and 3 are written as 0.0.
        data[j] = (dmask & (1u << j)) != 0
                      ? IR::Value{ir.GetVectorReg<IR::F32>(CheckedVgpr(vdata, read++))}
                      : IR::Value{ir.Imm32(0.0f)};
    }
    ir.ImageWrite(handle, coords, {}, {}, ir.CompositeConstruct(data[0], data[1], data[2], data[3]),
                  info);
}

// The data register is both operand and, on request, destination. It is read before the operation
// is emitted, so the old texel value can then overwrite it.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const u64 vdata = inst.dst[0].code;
    // Decides the type used to read the operand and to write back the result; both must match the
    // type the chosen IR operation works on.
    const bool is_float = op == AtomicOp::Fmin || op == AtomicOp::Fmax;
    const IR::Value data = is_float ? IR::Value{ir.GetVectorReg<IR::F32>(CheckedVgpr(vdata))}
                                    : IR::Value{ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata))};
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = ImageAddress(inst, false);
    // Every atomic, the exchange included, carries the array and descriptor
    // size bits: without them an exchange would hit the wrong layer or build
    // its descriptor from the wrong number of dwords.
    const IR::TextureInstInfo info = ImageFlags(inst);
    IR::Value original;
    switch (op) {
    case AtomicOp::Swap:
        original = ir.ImageAtomicExchange(handle, coords, data, info);
        break;
    // The one operation with two operands: the second comes from the register after vdata.
    case AtomicOp::CmpSwap:
        original = ir.ImageAtomicCmpSwap(handle, coords, data,
                                         ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata, 1)), info);
        break;
    case AtomicOp::Add:
        original = ir.ImageAtomicIAdd(handle, coords, data, info);
        break;
    // Signed and unsigned forms share one IR operation, told apart by the boolean argument.
    case AtomicOp::Smin:
    case AtomicOp::Umin:
        original = ir.ImageAtomicIMin(handle, coords, data, op == AtomicOp::Smin, info);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        original = ir.ImageAtomicIMax(handle, coords, data, op == AtomicOp::Smax, info);
        break;
    case AtomicOp::And:
        original = ir.ImageAtomicAnd(handle, coords, data, info);
        break;
    case AtomicOp::Or:
        original = ir.ImageAtomicOr(handle, coords, data, info);
        break;
    case AtomicOp::Xor:
        original = ir.ImageAtomicXor(handle, coords, data, info);
        break;
    case AtomicOp::Inc:
        original = ir.ImageAtomicInc(handle, coords, data, info);
        break;
    case AtomicOp::Dec:
        original = ir.ImageAtomicDec(handle, coords, data, info);
        break;
    case AtomicOp::Fmin:
        original = ir.ImageAtomicFMin(handle, coords, data, info);
        break;
    case AtomicOp::Fmax:
        original = ir.ImageAtomicFMax(handle, coords, data, info);
        break;
    default:
        UNREACHABLE();
    }
    // Without bit 13 the old texel value isn't requested, and the data register must keep its
    // contents.
    if (!Bit(inst.control, 13)) {
        return;
    }
    if (is_float) {
        ir.SetVectorReg(CheckedVgpr(vdata), IR::F32{original});
    } else {
        ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{original});
    }
}

void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    const u64 vdata = CheckedData(inst, static_cast<u32>(std::popcount(dmask)));
    // The mip level to query is the first address register; no coordinates are involved.
    const IR::U32 level = ir.GetVectorReg<IR::U32>(CheckedVgpr(inst.src[0].code));
    const IR::Value handle = ImageDescriptor(inst);
    // The boolean tells the query whether component 3 of the result is wanted.
    const IR::Value size =
        ir.ImageQueryDimension(handle, level, ir.Imm1((dmask & 8) != 0), ImageFlags(inst));
    u32 written = 0;
    for (u32 j = 0; j < 4; ++j) {
        if ((dmask & (1u << j)) != 0) {
            ir.SetVectorReg(CheckedVgpr(vdata, written++), IR::U32{ir.CompositeExtract(size, j)});
        }
    }
}

void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const u32 dmask = Dmask(inst);
    // The query has two results, so mask bits 2 and 3 are ignored both here and in the loop. A
    // mask of 0b1110 checks and writes one register.
    const u64 vdata = CheckedData(inst, static_cast<u32>(std::popcount(dmask & 3)));
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = ImageAddress(inst, true);
    const IR::Value lod = ir.ImageQueryLod(handle, coords, ImageFlags(inst));
    u32 written = 0;
    for (u32 j = 0; j < 2; ++j) {
        if ((dmask & (1u << j)) != 0) {
            ir.SetVectorReg(CheckedVgpr(vdata, written++), IR::F32{ir.CompositeExtract(lod, j)});
        }
    }
}

// Returns true once the instruction has been translated, and false, with nothing emitted, for an
// opcode not listed here. Unsupported forms throw instead of returning false.
bool Translator::EmitImage(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::IMAGE_LOAD:
        IMAGE_LOAD(false, inst);
        return true;
    case Opcode::IMAGE_LOAD_MIP:
        IMAGE_LOAD(true, inst);
        return true;
    case Opcode::IMAGE_STORE:
        IMAGE_STORE(false, inst);
        return true;
    case Opcode::IMAGE_STORE_MIP:
        IMAGE_STORE(true, inst);
        return true;
    case Opcode::IMAGE_GET_RESINFO:
        IMAGE_GET_RESINFO(inst);
        return true;
    case Opcode::IMAGE_GET_LOD:
        IMAGE_GET_LOD(inst);
        return true;
    case Opcode::IMAGE_ATOMIC_SWAP:
        IMAGE_ATOMIC(AtomicOp::Swap, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_CMPSWAP:
        IMAGE_ATOMIC(AtomicOp::CmpSwap, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_ADD:
        IMAGE_ATOMIC(AtomicOp::Add, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_SMIN:
        IMAGE_ATOMIC(AtomicOp::Smin, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_UMIN:
        IMAGE_ATOMIC(AtomicOp::Umin, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_SMAX:
        IMAGE_ATOMIC(AtomicOp::Smax, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_UMAX:
        IMAGE_ATOMIC(AtomicOp::Umax, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_AND:
        IMAGE_ATOMIC(AtomicOp::And, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_OR:
        IMAGE_ATOMIC(AtomicOp::Or, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_XOR:
        IMAGE_ATOMIC(AtomicOp::Xor, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_INC:
    case Opcode::IMAGE_ATOMIC_DEC:
        // The wrapping increment and decrement have no SPIR-V atomic and no
        // pass lowers them: the shader fails here rather than in the back end.
        throw ShaderCodeError(fmt::format("{} has no SPIR-V form", inst.opcode));
    case Opcode::IMAGE_ATOMIC_FMIN:
        IMAGE_ATOMIC(AtomicOp::Fmin, inst);
        return true;
    case Opcode::IMAGE_ATOMIC_FMAX:
        IMAGE_ATOMIC(AtomicOp::Fmax, inst);
        return true;
    // These opcodes share one handler because it reads the modifiers from the control word, not
    // from the opcode. A variant added here works only if its modifiers are already handled in
    // EmitImageSample.
    case Opcode::IMAGE_SAMPLE:
    case Opcode::IMAGE_SAMPLE_D:
    case Opcode::IMAGE_SAMPLE_L:
    case Opcode::IMAGE_SAMPLE_B:
    case Opcode::IMAGE_SAMPLE_LZ:
    case Opcode::IMAGE_SAMPLE_C:
    case Opcode::IMAGE_SAMPLE_C_LZ:
    case Opcode::IMAGE_SAMPLE_O:
    case Opcode::IMAGE_SAMPLE_D_O:
    case Opcode::IMAGE_SAMPLE_L_O:
    case Opcode::IMAGE_SAMPLE_B_O:
    case Opcode::IMAGE_SAMPLE_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_O:
    case Opcode::IMAGE_SAMPLE_C_LZ_O:
    case Opcode::IMAGE_SAMPLE_CD:
        IMAGE_SAMPLE(inst);
        return true;
    case Opcode::IMAGE_GATHER4:
    case Opcode::IMAGE_GATHER4_L:
    case Opcode::IMAGE_GATHER4_LZ:
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_L:
    case Opcode::IMAGE_GATHER4_C_LZ:
    case Opcode::IMAGE_GATHER4_O:
    case Opcode::IMAGE_GATHER4_LZ_O:
    case Opcode::IMAGE_GATHER4_C_O:
    case Opcode::IMAGE_GATHER4_C_LZ_O:
        IMAGE_GATHER(inst);
        return true;
    default:
        return false;
    }
}

} // namespace Shader::Gcn
