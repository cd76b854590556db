// The emitter's composites, packing by number format, image operations and
// cube-map operations.

#include "gpu/shader_recompiler/ir/ir_emitter.h"

#include "gpu/shim/assert.h"

namespace Shader::IR {

namespace {

using Location = std::source_location;
using AmdGpu::NumberFormat;

/// Element count of a 32-bit vector type, 0 for any other type.
u32 VectorSize(Type type) {
    // Only 32-bit element types are listed, so 64-bit or 16-bit vectors land in the default case
    // even though they are vectors too.
    switch (type) {
    case Type::U32x2:
    case Type::F32x2:
        return 2;
    case Type::U32x3:
    case Type::F32x3:
        return 3;
    case Type::U32x4:
    case Type::F32x4:
        return 4;
    // Zero makes CheckElement refuse every index for an unlisted type, since no unsigned index is
    // below 0.
    default:
        return 0;
    }
}

/// Per vector type: the extract and insert opcodes.
struct VectorOps {
    // Both opcodes come from the same row of OpsOf, so extraction and insertion cannot disagree
    // about element type or width.
    Opcode extract;
    Opcode insert;
};

// Maps a vector type to its opcode pair. The location is a parameter so that a failure carries the
// position of the calling emitter method; taking Location::current() inside this helper would
// point here for every caller. The types listed must stay in step with VectorSize: a type added
// only here would pass this lookup and then have every index refused by CheckElement.
VectorOps OpsOf(Type type, Location location) {
    switch (type) {
    case Type::U32x2:
        return {Opcode::CompositeExtractU32x2, Opcode::CompositeInsertU32x2};
    case Type::U32x3:
        return {Opcode::CompositeExtractU32x3, Opcode::CompositeInsertU32x3};
    case Type::U32x4:
        return {Opcode::CompositeExtractU32x4, Opcode::CompositeInsertU32x4};
    case Type::F32x2:
        return {Opcode::CompositeExtractF32x2, Opcode::CompositeInsertF32x2};
    case Type::F32x3:
        return {Opcode::CompositeExtractF32x3, Opcode::CompositeInsertF32x3};
    case Type::F32x4:
        return {Opcode::CompositeExtractF32x4, Opcode::CompositeInsertF32x4};
    // Scalars and unlisted vectors end here. No value follows the call, so the function relies on
    // ThrowInvalidType not returning.
    default:
        ThrowInvalidType(type, location);
    }
}

// Valid indices run from 0 to size - 1: for F32x3, index 2 passes and index 3 is reported.
void CheckElement(Type type, size_t element) {
    if (element >= VectorSize(type)) {
        UNREACHABLE_MSG("Out of bounds element {}", element);
    }
}

// Narrows a component index to the 32-bit operand that the composite opcodes are given. Callers
// check the bound first, and the largest index let through is 7 (four-component shuffle), so the
// cast loses nothing.
u32 Index(size_t index) {
    return static_cast<u32>(index);
}

} // namespace

// Builds a vector from two scalars, or a four-component one from two pairs. It is the only
// fixed-arity overload that accepts vectors; the pair forms have their own x2x2 opcodes, so the
// back end has to handle them apart from the four-scalar form.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    // Equality is settled first so that the switch can pick the opcode from e1 alone. Mixing U32
    // with F32 is an error here, not an implicit conversion.
    if (e1.Type() != e2.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", e1.Type(), e2.Type());
    }
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x2, e1, e2);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x2, e1, e2);
    // Two U32x2 operands, say (a, b) and (c, d), go into one instruction with two operands; they
    // are not split into four scalars first.
    case Type::U32x2:
        return Inst(Opcode::CompositeConstructU32x2x2, e1, e2);
    case Type::F32x2:
        return Inst(Opcode::CompositeConstructF32x2x2, e1, e2);
    default:
        ThrowInvalidType(e1.Type(), Location::current());
    }
}

// Accepts three U32 or three F32 scalars. A vector plus a scalar is refused by the type
// comparison, and three vectors by the switch.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    // Comparing the others against e1 is enough: if e2 and e3 both match e1, they also match one
    // another.
    if (e1.Type() != e2.Type() || e1.Type() != e3.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", e1.Type(), e2.Type(), e3.Type());
    }
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x3, e1, e2, e3);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x3, e1, e2, e3);
    default:
        ThrowInvalidType(e1.Type(), Location::current());
    }
}

// Same contract as the three-element form: four scalars of one type, U32 or F32. To join two
// pairs, call the two-argument overload instead.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    if (e1.Type() != e2.Type() || e1.Type() != e3.Type() || e1.Type() != e4.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, {}, and {}", e1.Type(), e2.Type(), e3.Type(),
                        e4.Type());
    }
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x4, e1, e2, e3, e4);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x4, e1, e2, e3, e4);
    default:
        ThrowInvalidType(e1.Type(), Location::current());
    }
}

// Chooses the overload at run time from the element count, for callers that gather components in
// an array. Type checks are left to the chosen overload, so a span of two U32x2 values is valid
// and takes the x2x2 path.
Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    // Empty and single-element spans are refused as well; a lone scalar is not passed through as
    // if it were a one-component vector.
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

Value IREmitter::CompositeExtract(const Value& vector, size_t element) {
    // The opcode lookup comes before the bounds check so that a non-vector is reported as an
    // invalid type. In the reverse order VectorSize would give 0 and the message would blame the
    // index instead.
    const VectorOps ops = OpsOf(vector.Type(), Location::current());
    CheckElement(vector.Type(), element);
    return Inst(ops.extract, vector, Index(element));
}

// The changed vector is the returned Value, so callers must go on with the result and not with the
// vector they passed in. The opcode is picked from the vector's type alone; object is handed on
// without being compared with the element type.
Value IREmitter::CompositeInsert(const Value& vector, const Value& object, size_t element) {
    const VectorOps ops = OpsOf(vector.Type(), Location::current());
    CheckElement(vector.Type(), element);
    return Inst(ops.insert, vector, object, Index(element));
}

// Picks two components out of two equally typed two-component vectors. The number of indices must
// equal the vector width: two indices with F32x4 operands are refused by the switch, so this
// overload cannot be used to narrow a wider vector.
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t comp0,
                                  size_t comp1) {
    if (vector1.Type() != vector2.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", vector1.Type(), vector2.Type());
    }
    // The limit is twice the vector width because the indices range over both operands together: 2
    // + 2 components give 0 to 3. The check runs before the type switch, so a bad index is
    // reported first even when the type is unsupported too.
    if (comp0 >= 4 || comp1 >= 4) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}", comp0, comp1);
    }
    switch (vector1.Type()) {
    case Type::U32x2:
        return Inst(Opcode::CompositeShuffleU32x2, vector1, vector2, Index(comp0), Index(comp1));
    case Type::F32x2:
        return Inst(Opcode::CompositeShuffleF32x2, vector1, vector2, Index(comp0), Index(comp1));
    default:
        ThrowInvalidType(vector1.Type(), Location::current());
    }
}

// Three-component form: operands must be U32x3 or F32x3 and the result is selected by three
// indices.
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t comp0,
                                  size_t comp1, size_t comp2) {
    if (vector1.Type() != vector2.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", vector1.Type(), vector2.Type());
    }
    // With 3 + 3 components, indices 0 to 5 are accepted and 6 is refused.
    if (comp0 >= 6 || comp1 >= 6 || comp2 >= 6) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}", comp0, comp1, comp2);
    }
    switch (vector1.Type()) {
    case Type::U32x3:
        return Inst(Opcode::CompositeShuffleU32x3, vector1, vector2, Index(comp0), Index(comp1),
                    Index(comp2));
    case Type::F32x3:
        return Inst(Opcode::CompositeShuffleF32x3, vector1, vector2, Index(comp0), Index(comp1),
                    Index(comp2));
    default:
        ThrowInvalidType(vector1.Type(), Location::current());
    }
}

// Four-component form, for U32x4 and F32x4 operands only.
Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t comp0,
                                  size_t comp1, size_t comp2, size_t comp3) {
    if (vector1.Type() != vector2.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", vector1.Type(), vector2.Type());
    }
    // With 4 + 4 components, indices 0 to 7 are accepted. Repeated indices are not rejected, so
    // one component may be used several times.
    if (comp0 >= 8 || comp1 >= 8 || comp2 >= 8 || comp3 >= 8) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", comp0, comp1, comp2,
                        comp3);
    }
    switch (vector1.Type()) {
    case Type::U32x4:
        return Inst(Opcode::CompositeShuffleU32x4, vector1, vector2, Index(comp0), Index(comp1),
                    Index(comp2), Index(comp3));
    case Type::F32x4:
        return Inst(Opcode::CompositeShuffleF32x4, vector1, vector2, Index(comp0), Index(comp1),
                    Index(comp2), Index(comp3));
    default:
        ThrowInvalidType(vector1.Type(), Location::current());
    }
}

// The 2x32 conversions do no operand check of their own: the vector arrives as a plain Value,
// while the scalar side is typed as U64 or F64.
U64 IREmitter::PackUint2x32(const Value& vector) {
    return Inst<U64>(Opcode::PackUint2x32, vector);
}

Value IREmitter::UnpackUint2x32(const U64& value) {
    return Inst(Opcode::UnpackUint2x32, value);
}

F64 IREmitter::PackDouble2x32(const Value& vector) {
    return Inst<F64>(Opcode::PackDouble2x32, vector);
}

Value IREmitter::UnpackDouble2x32(const F64& value) {
    return Inst(Opcode::UnpackDouble2x32, value);
}

// Turns the number format into an opcode, so the format is fixed when the instruction is emitted
// and is not an operand. Supported formats must match those of Unpack2x16, or a value could be
// packed but not read back.
U32 IREmitter::Pack2x16(NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst<U32>(Opcode::PackUnorm2x16, vector);
    case NumberFormat::Snorm:
        return Inst<U32>(Opcode::PackSnorm2x16, vector);
    case NumberFormat::Uint:
        return Inst<U32>(Opcode::PackUint2x16, vector);
    case NumberFormat::Sint:
        return Inst<U32>(Opcode::PackSint2x16, vector);
    // Float at 16 bits per component means half precision, hence the Half opcode name. Of the pack
    // methods here, only this one and Pack10_11_11 take Float.
    case NumberFormat::Float:
        return Inst<U32>(Opcode::PackHalf2x16, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", number_format);
    }
}

// Inverse selection of Pack2x16. The result is a plain Value because it is a vector, whereas
// packing yields a typed U32.
Value IREmitter::Unpack2x16(NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst(Opcode::UnpackUnorm2x16, value);
    case NumberFormat::Snorm:
        return Inst(Opcode::UnpackSnorm2x16, value);
    case NumberFormat::Uint:
        return Inst(Opcode::UnpackUint2x16, value);
    case NumberFormat::Sint:
        return Inst(Opcode::UnpackSint2x16, value);
    case NumberFormat::Float:
        return Inst(Opcode::UnpackHalf2x16, value);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", number_format);
    }
}

// Accepts the same formats as Pack2x16 except Float, which falls to the default case.
U32 IREmitter::Pack4x8(NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst<U32>(Opcode::PackUnorm4x8, vector);
    case NumberFormat::Snorm:
        return Inst<U32>(Opcode::PackSnorm4x8, vector);
    case NumberFormat::Uint:
        return Inst<U32>(Opcode::PackUint4x8, vector);
    case NumberFormat::Sint:
        return Inst<U32>(Opcode::PackSint4x8, vector);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", number_format);
    }
}

// Must list the same four formats as Pack4x8.
Value IREmitter::Unpack4x8(NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst(Opcode::UnpackUnorm4x8, value);
    case NumberFormat::Snorm:
        return Inst(Opcode::UnpackSnorm4x8, value);
    case NumberFormat::Uint:
        return Inst(Opcode::UnpackUint4x8, value);
    case NumberFormat::Sint:
        return Inst(Opcode::UnpackSint4x8, value);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", number_format);
    }
}

U32 IREmitter::Pack10_11_11(NumberFormat number_format, const Value& vector) {
    // Float is the only format with an opcode for this layout, so a single test replaces the
    // switch used by the other layouts.
    if (number_format != NumberFormat::Float) {
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", number_format);
    }
    return Inst<U32>(Opcode::PackUfloat10_11_11, vector);
}

Value IREmitter::Unpack10_11_11(NumberFormat number_format, const U32& value) {
    // Same restriction as Pack10_11_11, which keeps the two directions symmetric.
    if (number_format != NumberFormat::Float) {
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", number_format);
    }
    return Inst(Opcode::UnpackUfloat10_11_11, value);
}

// Covers the four normalized and integer formats; Float is refused, as in Pack4x8.
U32 IREmitter::Pack2_10_10_10(NumberFormat number_format, const Value& vector) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst<U32>(Opcode::PackUnorm2_10_10_10, vector);
    case NumberFormat::Snorm:
        return Inst<U32>(Opcode::PackSnorm2_10_10_10, vector);
    case NumberFormat::Uint:
        return Inst<U32>(Opcode::PackUint2_10_10_10, vector);
    case NumberFormat::Sint:
        return Inst<U32>(Opcode::PackSint2_10_10_10, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", number_format);
    }
}

// Must accept the same formats as Pack2_10_10_10.
Value IREmitter::Unpack2_10_10_10(NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return Inst(Opcode::UnpackUnorm2_10_10_10, value);
    case NumberFormat::Snorm:
        return Inst(Opcode::UnpackSnorm2_10_10_10, value);
    case NumberFormat::Uint:
        return Inst(Opcode::UnpackUint2_10_10_10, value);
    case NumberFormat::Sint:
        return Inst(Opcode::UnpackSint2_10_10_10, value);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", number_format);
    }
}

// Images.

using TexFlags = IREmitter::Flags<TextureInstInfo>;

// Combines two descriptor values into one handle operand. Unlike the other image methods it takes
// no TextureInstInfo, so the instruction carries no texture flags.
Value IREmitter::ImageHandle(const Value& descriptor_lo, const Value& descriptor_hi) {
    return Inst(Opcode::ImageHandle, descriptor_lo, descriptor_hi);
}

Value IREmitter::ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                                const Value& address2, const Value& address3,
                                const Value& address4, TextureInstInfo info) {
    // TexFlags wraps the info so that it travels as instruction flags and not as an operand. It is
    // passed ahead of the operands, and the remaining arguments become operands in the order
    // written; the image methods below follow the same pattern.
    return Inst(Opcode::ImageSampleRaw, TexFlags{info}, handle, sampler, address1, address2,
                address3, address4);
}

// The third operand is a bias here but a level in the explicit form. Both are F32, so calling the
// wrong one of the two methods still compiles.
Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleImplicitLod, TexFlags{info}, handle, coords, bias, offset);
}

Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleExplicitLod, TexFlags{info}, handle, coords, lod, offset);
}

// Depth-compare variant: dref goes in straight after the coordinates, which moves bias and offset
// one operand further than in ImageSampleImplicitLod. Code that reads operands by position has to
// allow for this.
Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& bias, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefImplicitLod, TexFlags{info}, handle, coords, dref, bias,
                offset);
}

// Same operand layout as the implicit compare form, with lod in the place of bias.
Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefExplicitLod, TexFlags{info}, handle, coords, dref, lod,
                offset);
}

Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    return Inst(Opcode::ImageGather, TexFlags{info}, handle, coords, offset);
}

// Here dref comes after offset, unlike in the ImageSampleDref methods, where it precedes bias or
// lod and offset. Handle, coords and offset therefore keep the same positions as in ImageGather.
Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    return Inst(Opcode::ImageGatherDref, TexFlags{info}, handle, coords, offset, dref);
}

// The caller supplies the derivatives, dx before dy; both are plain Values, so swapping them would
// not be caught at compile time. The lod clamp is the last operand.
Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    return Inst(Opcode::ImageGradient, TexFlags{info}, handle, coords, derivatives_dx,
                derivatives_dy, offset, lod_clamp);
}

// Takes a U32 level, not the F32 one used for sampling, and passes skip_mips on as a U1 operand
// instead of choosing between two opcodes.
Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                                     TextureInstInfo info) {
    return Inst(Opcode::ImageQueryDimensions, TexFlags{info}, handle, lod, skip_mips);
}

Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return Inst(Opcode::ImageQueryLod, TexFlags{info}, handle, coords);
}

// Lod and sample are both U32 operands and are both emitted, whatever the kind of image, so a
// reader of the instruction finds them at fixed positions.
Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, TextureInstInfo info) {
    return Inst(Opcode::ImageRead, TexFlags{info}, handle, coords, lod, sample);
}

// Uses the same first four operands as ImageRead, then the color. The write gives callers no
// value, so the result of Inst is dropped.
void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, const Value& color, TextureInstInfo info) {
    Inst(Opcode::ImageWrite, TexFlags{info}, handle, coords, lod, sample, color);
}

// Generates the image atomics that take one value operand, so that they share a single signature
// and operand order. The method name and opcode are separate arguments because the opcodes carry a
// 32 suffix that the methods lack.
#define KS_IMAGE_ATOMIC(name, opcode)                                                              \
    Value IREmitter::name(const Value& handle, const Value& coords, const Value& value,           \
                          TextureInstInfo info) {                                                  \
        return Inst(Opcode::opcode, TexFlags{info}, handle, coords, value);                        \
    }
// Minimum and maximum exist in signed, unsigned and float versions; the add has a single integer
// version, since two's complement addition gives the same bits for signed and unsigned values.
KS_IMAGE_ATOMIC(ImageAtomicIAdd, ImageAtomicIAdd32)
KS_IMAGE_ATOMIC(ImageAtomicSMin, ImageAtomicSMin32)
KS_IMAGE_ATOMIC(ImageAtomicUMin, ImageAtomicUMin32)
KS_IMAGE_ATOMIC(ImageAtomicSMax, ImageAtomicSMax32)
KS_IMAGE_ATOMIC(ImageAtomicUMax, ImageAtomicUMax32)
KS_IMAGE_ATOMIC(ImageAtomicFMin, ImageAtomicFMin32)
KS_IMAGE_ATOMIC(ImageAtomicFMax, ImageAtomicFMax32)
KS_IMAGE_ATOMIC(ImageAtomicInc, ImageAtomicInc32)
KS_IMAGE_ATOMIC(ImageAtomicDec, ImageAtomicDec32)
KS_IMAGE_ATOMIC(ImageAtomicAnd, ImageAtomicAnd32)
KS_IMAGE_ATOMIC(ImageAtomicOr, ImageAtomicOr32)
KS_IMAGE_ATOMIC(ImageAtomicXor, ImageAtomicXor32)
KS_IMAGE_ATOMIC(ImageAtomicExchange, ImageAtomicExchange32)
#undef KS_IMAGE_ATOMIC

Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    // Signedness is resolved at emission by choosing the method, so it is not stored as an
    // operand. It matters for the result: between 0xFFFFFFFF and 1, the signed minimum is
    // 0xFFFFFFFF (-1) and the unsigned minimum is 1.
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}

Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    // Mirrors ImageAtomicIMin: for 0xFFFFFFFF and 1, the signed maximum is 1 and the unsigned
    // maximum is 0xFFFFFFFF.
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}

// Written out by hand because it needs one operand more than the macro provides. The new value
// comes before the comparand; both are plain Values, so the compiler does not notice if they are
// swapped.
Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp, TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicCmpSwap32, TexFlags{info}, handle, coords, value, cmp);
}

// The cube operations are separate instructions over the same three components. A caller that
// needs the face and both coordinates emits one for each, passing x, y and z in the same order
// every time so that the results belong together.
F32 IREmitter::CubeFaceIndex(const Value& x, const Value& y, const Value& z) {
    // The face index is typed as F32, like the other cube results, so using it as an integer takes
    // a conversion.
    return Inst<F32>(Opcode::CubeFaceIndex, x, y, z);
}

F32 IREmitter::CubeFaceCoordS(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceCoordS, x, y, z);
}

F32 IREmitter::CubeFaceCoordT(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceCoordT, x, y, z);
}

F32 IREmitter::CubeFaceMajorAxis(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceMajorAxis, x, y, z);
}

} // namespace Shader::IR
