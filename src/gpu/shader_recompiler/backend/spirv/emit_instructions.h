/*
 * Builds a compile-time map from IR opcodes to the functions that emit SPIR-V for them. Each macro
 * line in the list both declares one function and specializes EmitterOf for the opcode of the same
 * name, so the two cannot drift apart. The functions are defined across several source files, and
 * a definition has to repeat the parameter types of its line here: with other types it becomes a
 * separate overload, and the pointer held by EmitterOf names a function without a body, which
 * shows up only at link time. No state is kept here; emitters share what they need through the
 * EmitContext they take first.
 */
#pragma once

// The emitters, one per IR opcode that the back end turns into SPIR-V, each
// named Emit followed by the opcode's name. KS_EMITTER declares an emitter and
// binds it to its opcode; the dispatch (generated from the opcode table) calls
// the bound emitter with the instruction's arguments converted to the
// parameter types: Id (the argument's id), const IR::Value& (as it stands),
// u32 (an immediate) or IR::Attribute. An emitter whose first parameter is
// IR::Inst* gets the instruction itself. The returned id becomes the
// instruction's definition. Opcodes without a bound emitter fail the compile.

#include "gpu/shader_recompiler/backend/spirv/module_builder/id.h"
#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shader_recompiler/ir/opcodes.h"
#include "gpu/shim/types.h"

namespace Shader::IR {
// An incomplete type is enough because the list uses it only as a pointer, in the Phi emitter.
// That emitter gets the instruction itself rather than converted ids, so its definition needs the
// full class from ir/instruction.h, while files that only include this list do not.
class Inst;
// Passed only by const reference, so the class can stay incomplete here. The emitters that take
// it, such as ConditionRef, GetPcLo and the buffer ones with their handle, receive the IR argument
// unconverted and must inspect it themselves. A source file that looks inside a value has to
// include ir/value.h on its own.
class Value;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

// Each emitter takes the context by reference, so this declaration suffices and including the list
// does not pull in the whole context header. Id is different: it is passed and returned by value,
// so callers need it complete and its header is included above. The opcode header is needed as
// well, since the specializations name the enumerators. A file that defines emitters includes
// emit_context.h to reach the builder methods and the type ids.
class EmitContext;

// The primary template is empty on purpose: an opcode without a line below has no `function`
// member, so naming it is a compile error, and a requires expression can detect the gap. For a
// bound opcode the member's type carries the signature: EmitterOf<IR::Opcode::IAdd32>::function is
// an Id (*)(EmitContext&, Id, Id), from which the caller can deduce that two ids follow the
// context. A specialization must be visible before the first use that instantiates EmitterOf for
// its opcode, so code using the map includes this header instead of declaring emitters by hand.
template <IR::Opcode>
struct EmitterOf {};

// __VA_OPT__ adds the comma after ctx only when parameters follow: KS_EMITTER(Void) declares
// EmitVoid(EmitContext& ctx), and KS_EMITTER(FPAbs32, Id a) declares EmitFPAbs32(EmitContext& ctx,
// Id a). Name must be an enumerator of IR::Opcode and may appear once, as a second line would
// redefine the specialization. Do not overload an emitter ahead of its line, because `auto` cannot
// pick a type from the address of an overloaded function. The constexpr static member is
// implicitly inline, so many source files can include the list. The struct's closing semicolon is
// part of the macro, hence none after its uses.
#define KS_EMITTER(Name, ...)                                                                      \
    Id Emit##Name(EmitContext& ctx __VA_OPT__(, ) __VA_ARGS__);                                    \
    template <>                                                                                    \
    struct EmitterOf<IR::Opcode::Name> {                                                           \
        static constexpr auto function = &Emit##Name;                                              \
    };

// Control and structure.
KS_EMITTER(Phi, IR::Inst* inst)
KS_EMITTER(Void)
KS_EMITTER(ConditionRef, const IR::Value& value)
KS_EMITTER(GetPcLo, const IR::Value& value)
KS_EMITTER(Prologue)
KS_EMITTER(Epilogue)
KS_EMITTER(Discard)
KS_EMITTER(DiscardCond, Id condition)
KS_EMITTER(Barrier)
KS_EMITTER(WorkgroupMemoryBarrier)
KS_EMITTER(DeviceMemoryBarrier)

// Context reads and undefined values.
KS_EMITTER(GetAttributeU32, IR::Attribute attribute, u32 component)
KS_EMITTER(UndefU1)
KS_EMITTER(UndefU32)
KS_EMITTER(UndefU32x2)
KS_EMITTER(UndefU32x3)
KS_EMITTER(UndefU32x4)
KS_EMITTER(UndefF32)

// Lanes.
KS_EMITTER(LaneId)
KS_EMITTER(ReadFirstLane, Id value)
KS_EMITTER(ReadLane, Id value, Id lane)
KS_EMITTER(WriteLane, Id previous, Id value, Id lane)

// Shared memory and buffers.
KS_EMITTER(LoadSharedU16, Id address)
KS_EMITTER(LoadSharedU32, Id address)
KS_EMITTER(LoadSharedU64, Id address)
KS_EMITTER(WriteSharedU16, Id address, Id value)
KS_EMITTER(WriteSharedU32, Id address, Id value)
KS_EMITTER(WriteSharedU64, Id address, Id value)
KS_EMITTER(LoadBufferU32, const IR::Value& handle, Id address)
KS_EMITTER(LoadBufferU32x2, const IR::Value& handle, Id address)
KS_EMITTER(LoadBufferU32x3, const IR::Value& handle, Id address)
KS_EMITTER(LoadBufferU32x4, const IR::Value& handle, Id address)
KS_EMITTER(LoadBufferF32, const IR::Value& handle, Id address)
KS_EMITTER(StoreBufferU32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(StoreBufferU32x2, const IR::Value& handle, Id address, Id value)
KS_EMITTER(StoreBufferU32x3, const IR::Value& handle, Id address, Id value)
KS_EMITTER(StoreBufferU32x4, const IR::Value& handle, Id address, Id value)
KS_EMITTER(StoreBufferF32, const IR::Value& handle, Id address, Id value)

// Atomics (32-bit; device scope, no memory semantics).
KS_EMITTER(SharedAtomicIAdd32, Id address, Id value)
KS_EMITTER(SharedAtomicISub32, Id address, Id value)
KS_EMITTER(SharedAtomicSMin32, Id address, Id value)
KS_EMITTER(SharedAtomicUMin32, Id address, Id value)
KS_EMITTER(SharedAtomicSMax32, Id address, Id value)
KS_EMITTER(SharedAtomicUMax32, Id address, Id value)
KS_EMITTER(SharedAtomicAnd32, Id address, Id value)
KS_EMITTER(SharedAtomicOr32, Id address, Id value)
KS_EMITTER(SharedAtomicXor32, Id address, Id value)
KS_EMITTER(SharedAtomicCmpSwap32, Id address, Id value, Id comparator)
KS_EMITTER(BufferAtomicIAdd32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicISub32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicSMin32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicUMin32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicSMax32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicUMax32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicAnd32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicOr32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicXor32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicSwap32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicFMin32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicFMax32, const IR::Value& handle, Id address, Id value)
KS_EMITTER(BufferAtomicCmpSwap32, const IR::Value& handle, Id address, Id value, Id comparator)

// Composites and selection.
KS_EMITTER(CompositeConstructU32x2, Id a, Id b)
KS_EMITTER(CompositeConstructU32x3, Id a, Id b, Id c)
KS_EMITTER(CompositeConstructU32x4, Id a, Id b, Id c, Id d)
KS_EMITTER(CompositeExtractU32x2, Id vector, u32 index)
KS_EMITTER(CompositeExtractU32x3, Id vector, u32 index)
KS_EMITTER(CompositeExtractU32x4, Id vector, u32 index)
KS_EMITTER(CompositeConstructF32x2, Id a, Id b)
KS_EMITTER(CompositeConstructF32x3, Id a, Id b, Id c)
KS_EMITTER(CompositeExtractF32x3, Id vector, u32 index)
KS_EMITTER(CompositeConstructF32x4, Id a, Id b, Id c, Id d)
KS_EMITTER(CompositeExtractF32x2, Id vector, u32 index)
KS_EMITTER(CompositeExtractF32x4, Id vector, u32 index)
KS_EMITTER(SelectU1, Id cond, Id a, Id b)
KS_EMITTER(SelectU32, Id cond, Id a, Id b)
KS_EMITTER(SelectF32, Id cond, Id a, Id b)
KS_EMITTER(SelectU64, Id cond, Id a, Id b)

// Bit casts and packing.
KS_EMITTER(BitCastU32F32, Id value)
KS_EMITTER(BitCastF32U32, Id value)
KS_EMITTER(PackUint2x32, Id value)
KS_EMITTER(UnpackUint2x32, Id value)
KS_EMITTER(PackUnorm2x16, Id value)
KS_EMITTER(UnpackUnorm2x16, Id value)
KS_EMITTER(PackSnorm2x16, Id value)
KS_EMITTER(UnpackSnorm2x16, Id value)
KS_EMITTER(PackHalf2x16, Id value)
KS_EMITTER(UnpackHalf2x16, Id value)
KS_EMITTER(PackUnorm4x8, Id value)
KS_EMITTER(UnpackUnorm4x8, Id value)
KS_EMITTER(PackSnorm4x8, Id value)
KS_EMITTER(UnpackSnorm4x8, Id value)
KS_EMITTER(PackUint4x8, Id value)
KS_EMITTER(UnpackUint4x8, Id value)
KS_EMITTER(PackSint4x8, Id value)
KS_EMITTER(UnpackSint4x8, Id value)
KS_EMITTER(PackUnorm2_10_10_10, Id value)
KS_EMITTER(UnpackUnorm2_10_10_10, Id value)
KS_EMITTER(PackSnorm2_10_10_10, Id value)
KS_EMITTER(UnpackSnorm2_10_10_10, Id value)
KS_EMITTER(PackUint2_10_10_10, Id value)
KS_EMITTER(UnpackUint2_10_10_10, Id value)
KS_EMITTER(PackSint2_10_10_10, Id value)
KS_EMITTER(UnpackSint2_10_10_10, Id value)
KS_EMITTER(PackUfloat10_11_11, Id value)
KS_EMITTER(UnpackUfloat10_11_11, Id value)

// Floating point.
KS_EMITTER(FPAbs32, Id a)
KS_EMITTER(FPAdd32, Id a, Id b)
KS_EMITTER(FPSub32, Id a, Id b)
KS_EMITTER(FPMul32, Id a, Id b)
KS_EMITTER(FPDiv32, Id a, Id b)
KS_EMITTER(FPFma32, Id a, Id b, Id c)
KS_EMITTER(FPMax32, Id a, Id b)
KS_EMITTER(FPMin32, Id a, Id b)
KS_EMITTER(FPMaxTri32, Id a, Id b, Id c)
KS_EMITTER(FPMinTri32, Id a, Id b, Id c)
KS_EMITTER(FPMedTri32, Id a, Id b, Id c)
KS_EMITTER(FPNeg32, Id a)
KS_EMITTER(FPRecip32, Id a)
KS_EMITTER(FPRecipSqrt32, Id a)
KS_EMITTER(FPSqrt, Id a)
KS_EMITTER(FPSaturate32, Id a)
KS_EMITTER(FPClamp32, Id a, Id b, Id c)
KS_EMITTER(FPRoundEven32, Id a)
KS_EMITTER(FPFloor32, Id a)
KS_EMITTER(FPCeil32, Id a)
KS_EMITTER(FPTrunc32, Id a)
KS_EMITTER(FPFract32, Id a)
KS_EMITTER(FPOrdEqual32, Id a, Id b)
KS_EMITTER(FPOrdLessThan32, Id a, Id b)
KS_EMITTER(FPOrdGreaterThan32, Id a, Id b)
KS_EMITTER(FPUnordNotEqual32, Id a, Id b)
KS_EMITTER(FPOrdNotEqual32, Id a, Id b)
KS_EMITTER(FPOrdLessThanEqual32, Id a, Id b)
KS_EMITTER(FPOrdGreaterThanEqual32, Id a, Id b)
KS_EMITTER(FPUnordEqual32, Id a, Id b)
KS_EMITTER(FPUnordLessThan32, Id a, Id b)
KS_EMITTER(FPUnordGreaterThan32, Id a, Id b)
KS_EMITTER(FPUnordLessThanEqual32, Id a, Id b)
KS_EMITTER(FPUnordGreaterThanEqual32, Id a, Id b)
KS_EMITTER(FPSin, Id a)
KS_EMITTER(FPCos, Id a)
KS_EMITTER(FPExp2, Id a)
KS_EMITTER(FPLog2, Id a)
KS_EMITTER(FPPow, Id a, Id b)
KS_EMITTER(FPLdexp, Id a, Id exponent)
KS_EMITTER(FPIsNan32, Id a)
KS_EMITTER(FPIsInf32, Id a)

// Integers.
KS_EMITTER(IAdd32, Id a, Id b)
KS_EMITTER(IAdd64, Id a, Id b)
KS_EMITTER(ISub32, Id a, Id b)
KS_EMITTER(ISub64, Id a, Id b)
KS_EMITTER(IMul32, Id a, Id b)
KS_EMITTER(IMul64, Id a, Id b)
KS_EMITTER(SMulHi, Id a, Id b)
KS_EMITTER(UMulHi, Id a, Id b)
KS_EMITTER(SDiv32, Id a, Id b)
KS_EMITTER(UDiv32, Id a, Id b)
KS_EMITTER(SMod32, Id a, Id b)
KS_EMITTER(UMod32, Id a, Id b)
KS_EMITTER(INeg32, Id a)
KS_EMITTER(INeg64, Id a)
KS_EMITTER(IAbs32, Id a)
KS_EMITTER(ShiftLeftLogical32, Id base, Id shift)
KS_EMITTER(ShiftLeftLogical64, Id base, Id shift)
KS_EMITTER(ShiftRightLogical32, Id base, Id shift)
KS_EMITTER(ShiftRightLogical64, Id base, Id shift)
KS_EMITTER(ShiftRightArithmetic32, Id base, Id shift)
KS_EMITTER(ShiftRightArithmetic64, Id base, Id shift)
KS_EMITTER(BitwiseAnd32, Id a, Id b)
KS_EMITTER(BitwiseAnd64, Id a, Id b)
KS_EMITTER(BitwiseOr32, Id a, Id b)
KS_EMITTER(BitwiseOr64, Id a, Id b)
KS_EMITTER(BitwiseXor32, Id a, Id b)
KS_EMITTER(BitwiseXor64, Id a, Id b)
KS_EMITTER(BitwiseNot32, Id a)
KS_EMITTER(BitwiseNot64, Id a)
KS_EMITTER(BitFieldInsert32, Id base, Id insert, Id offset, Id count)
KS_EMITTER(BitFieldSExtract, Id base, Id offset, Id count)
KS_EMITTER(BitFieldUExtract, Id base, Id offset, Id count)
KS_EMITTER(BitReverse32, Id a)
KS_EMITTER(BitCount32, Id a)
KS_EMITTER(BitCount64, Id a)
KS_EMITTER(FindSMsb32, Id a)
KS_EMITTER(FindUMsb32, Id a)
KS_EMITTER(FindUMsb64, Id a)
KS_EMITTER(FindILsb32, Id a)
KS_EMITTER(FindILsb64, Id a)
KS_EMITTER(SMin32, Id a, Id b)
KS_EMITTER(UMin32, Id a, Id b)
KS_EMITTER(SMax32, Id a, Id b)
KS_EMITTER(UMax32, Id a, Id b)
KS_EMITTER(SMinTri32, Id a, Id b, Id c)
KS_EMITTER(UMinTri32, Id a, Id b, Id c)
KS_EMITTER(SMaxTri32, Id a, Id b, Id c)
KS_EMITTER(UMaxTri32, Id a, Id b, Id c)
KS_EMITTER(SMedTri32, Id a, Id b, Id c)
KS_EMITTER(UMedTri32, Id a, Id b, Id c)
KS_EMITTER(SLessThan32, Id a, Id b)
KS_EMITTER(ULessThan32, Id a, Id b)
KS_EMITTER(IEqual32, Id a, Id b)
KS_EMITTER(IEqual64, Id a, Id b)
KS_EMITTER(SLessThanEqual32, Id a, Id b)
KS_EMITTER(ULessThanEqual32, Id a, Id b)
KS_EMITTER(SGreaterThan32, Id a, Id b)
KS_EMITTER(UGreaterThan32, Id a, Id b)
KS_EMITTER(INotEqual32, Id a, Id b)
KS_EMITTER(INotEqual64, Id a, Id b)
KS_EMITTER(SGreaterThanEqual32, Id a, Id b)
KS_EMITTER(UGreaterThanEqual32, Id a, Id b)
KS_EMITTER(SLessThan64, Id a, Id b)
KS_EMITTER(ULessThan64, Id a, Id b)
KS_EMITTER(SLessThanEqual64, Id a, Id b)
KS_EMITTER(ULessThanEqual64, Id a, Id b)
KS_EMITTER(SGreaterThan64, Id a, Id b)
KS_EMITTER(UGreaterThan64, Id a, Id b)
KS_EMITTER(SGreaterThanEqual64, Id a, Id b)
KS_EMITTER(UGreaterThanEqual64, Id a, Id b)
KS_EMITTER(SClamp32, Id value, Id min, Id max)
KS_EMITTER(UClamp32, Id value, Id min, Id max)
KS_EMITTER(LogicalOr, Id a, Id b)
KS_EMITTER(LogicalAnd, Id a, Id b)
KS_EMITTER(LogicalXor, Id a, Id b)
KS_EMITTER(LogicalNot, Id a)

// Conversions.
KS_EMITTER(ConvertS32F32, Id a)
KS_EMITTER(ConvertU32F32, Id a)
KS_EMITTER(ConvertF32S32, Id a)
KS_EMITTER(ConvertF32U32, Id a)
KS_EMITTER(ConvertU64U32, Id a)
KS_EMITTER(ConvertU16U32, Id a)
KS_EMITTER(ConvertU32U16, Id a)
KS_EMITTER(ConvertU8U32, Id a)
KS_EMITTER(ConvertS32S8, Id a)
KS_EMITTER(ConvertS32S16, Id a)
KS_EMITTER(ConvertU32U8, Id a)

#undef KS_EMITTER

} // namespace Shader::Backend::SPIRV
