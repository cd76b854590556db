// The emitter's composites, packing by number format, images and cube maps:
// the opcode each picks, element bounds, flags words and the stops.

#include "emitter_fixture.h"

namespace Shader::IR::Testing {
namespace {

using AmdGpu::NumberFormat;

// Checks what the IR emitter writes for vector building, packing, image and cube map calls, by
// comparing a text listing of the block with an expected string. Each table row pairs a lambda
// that calls `ir` with its listing, where the text after `=>` is the value the lambda returned.
// The operands, such as `a`, `fv4` or `p`, come from the shared fixture and print by name, without
// an instruction of their own. Calls that break a rule are kept apart in a death test, whose rows
// expect a message instead of a listing.
class IrEmitterComposite : public EmitterTest {
protected:
    // has_compare, is_array, pc_lo 0x12: raw 0x00120201.
    static TextureInstInfo Info() {
        // Value-initialised so that the fields left alone below stay zero; a stray bit would show
        // up in the flags word that the image listings print.
        TextureInstInfo info{};
        info.has_compare = 1;
        info.is_array = 1;
        // 0x12 lands at bit 16, giving 0x120000, and the two one-bit fields supply the remaining
        // 0x201. Moving any of these fields within the word changes the `{0x120201}` expected in
        // the image cases.
        info.pc_lo = 0x12;
        return info;
    }
};

// The opcode suffix follows the operand types: two scalars give x2, while two x2 vectors give the
// x2x2 form that joins them. Insert looks at the vector alone, so a U32 put into an F32x3 is still
// CompositeInsertF32x3, whereas construct stops on mixed types. Shuffle indices run on from the
// first vector into the second, so for two x4 vectors they range from 0 to 7, and 5 means element
// 1 of the second.
TEST_F(IrEmitterComposite, Composites) {
    // Same values as the four-argument case, so the span overload has to produce the identical
    // listing. Four is the largest length a span may have.
    const Value four_f32[] = {f, g, k, f};
    // Two is the smallest length a span may have; the death test tries one and five.
    const Value two_u32[] = {a, b};
    // Element numbers are passed as plain integers and become immediate operands, printed as value
    // and type, as in `2:U32`. Every row expects its numbering to begin at %0, so a row must not
    // rely on what an earlier one emitted.
    const EmitCase cases[] = {
        {"construct U32x2", [&] { return ir.CompositeConstruct(a, b); },
         "%0 = CompositeConstructU32x2 a, b => %0"},
        {"construct F32x2", [&] { return ir.CompositeConstruct(f, g); },
         "%0 = CompositeConstructF32x2 f, g => %0"},
        {"construct from two U32x2", [&] { return ir.CompositeConstruct(v2, w2); },
         "%0 = CompositeConstructU32x2x2 v2, w2 => %0"},
        {"construct from two F32x2", [&] { return ir.CompositeConstruct(fv2, fv2); },
         "%0 = CompositeConstructF32x2x2 fv2, fv2 => %0"},
        {"construct U32x3", [&] { return ir.CompositeConstruct(a, b, c); },
         "%0 = CompositeConstructU32x3 a, b, c => %0"},
        {"construct F32x4", [&] { return ir.CompositeConstruct(f, g, k, f); },
         "%0 = CompositeConstructF32x4 f, g, k, f => %0"},
        {"construct from a span of four", [&] { return ir.CompositeConstruct(four_f32); },
         "%0 = CompositeConstructF32x4 f, g, k, f => %0"},
        {"construct from a span of two", [&] { return ir.CompositeConstruct(two_u32); },
         "%0 = CompositeConstructU32x2 a, b => %0"},
        {"extract element 2 of U32x3", [&] { return ir.CompositeExtract(v3, 2); },
         "%0 = CompositeExtractU32x3 v3, 2:U32 => %0"},
        {"extract F32x4", [&] { return ir.CompositeExtract(fv4, 3); },
         "%0 = CompositeExtractF32x4 fv4, 3:U32 => %0"},
        {"insert into U32x2", [&] { return ir.CompositeInsert(v2, a, 1); },
         "%0 = CompositeInsertU32x2 v2, a, 1:U32 => %0"},
        {"insert does not compare the object's type",
         [&] { return ir.CompositeInsert(fv3, a, 0); },
         "%0 = CompositeInsertF32x3 fv3, a, 0:U32 => %0"},
        {"shuffle F32x4", [&] { return ir.CompositeShuffle(fv4, gv4, 0, 5, 2, 7); },
         "%0 = CompositeShuffleF32x4 fv4, gv4, 0:U32, 5:U32, 2:U32, 7:U32 => %0"},
        {"shuffle U32x2", [&] { return ir.CompositeShuffle(v2, w2, 3, 0); },
         "%0 = CompositeShuffleU32x2 v2, w2, 3:U32, 0:U32 => %0"},
        {"shuffle U32x3", [&] { return ir.CompositeShuffle(v3, v3, 5, 0, 1); },
         "%0 = CompositeShuffleU32x3 v3, v3, 5:U32, 0:U32, 1:U32 => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// Apart from the 2x32 calls, which have fixed opcodes, the number format picks the opcode. Float
// has no single spelling: it becomes Half for 2x16 and Ufloat for 10_11_11. Packing takes a float
// vector even for integer formats, as Sint 2_10_10_10 does with `fv4`, and the vector's width
// matches the number of fields: two, three or four.
TEST_F(IrEmitterComposite, Packing) {
    // PackUint2x32 and PackDouble2x32 take the same `v2`, so the opcode alone tells the two apart;
    // the unpack calls differ in their operand as well, `a64` against `d`.
    const EmitCase cases[] = {
        {"PackUint2x32", [&] { return ir.PackUint2x32(v2); }, "%0 = PackUint2x32 v2 => %0"},
        {"UnpackUint2x32", [&] { return ir.UnpackUint2x32(a64); },
         "%0 = UnpackUint2x32 a64 => %0"},
        {"PackDouble2x32", [&] { return ir.PackDouble2x32(v2); },
         "%0 = PackDouble2x32 v2 => %0"},
        {"UnpackDouble2x32", [&] { return ir.UnpackDouble2x32(d); },
         "%0 = UnpackDouble2x32 d => %0"},
        {"Pack2x16 Float", [&] { return ir.Pack2x16(NumberFormat::Float, fv2); },
         "%0 = PackHalf2x16 fv2 => %0"},
        {"Pack2x16 Unorm", [&] { return ir.Pack2x16(NumberFormat::Unorm, fv2); },
         "%0 = PackUnorm2x16 fv2 => %0"},
        {"Unpack2x16 Sint", [&] { return ir.Unpack2x16(NumberFormat::Sint, a); },
         "%0 = UnpackSint2x16 a => %0"},
        {"Unpack2x16 Float", [&] { return ir.Unpack2x16(NumberFormat::Float, a); },
         "%0 = UnpackHalf2x16 a => %0"},
        {"Pack4x8 Snorm", [&] { return ir.Pack4x8(NumberFormat::Snorm, fv4); },
         "%0 = PackSnorm4x8 fv4 => %0"},
        {"Unpack4x8 Uint", [&] { return ir.Unpack4x8(NumberFormat::Uint, a); },
         "%0 = UnpackUint4x8 a => %0"},
        {"Pack2_10_10_10 Sint", [&] { return ir.Pack2_10_10_10(NumberFormat::Sint, fv4); },
         "%0 = PackSint2_10_10_10 fv4 => %0"},
        {"Unpack2_10_10_10 Unorm", [&] { return ir.Unpack2_10_10_10(NumberFormat::Unorm, a); },
         "%0 = UnpackUnorm2_10_10_10 a => %0"},
        {"Pack10_11_11 Float", [&] { return ir.Pack10_11_11(NumberFormat::Float, fv3); },
         "%0 = PackUfloat10_11_11 fv3 => %0"},
        {"Unpack10_11_11 Float", [&] { return ir.Unpack10_11_11(NumberFormat::Float, a); },
         "%0 = UnpackUfloat10_11_11 a => %0"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// The info word travels as instruction flags, not as an operand. A non-zero word prints in braces
// after the opcode and a zero word prints nothing, so rows passing `{}` also prove that no flags
// appear by accident. For integer min and max the bool argument chooses between the S and U
// opcodes and leaves no trace among the operands.
TEST_F(IrEmitterComposite, Images) {
    const EmitCase cases[] = {
        {"ImageHandle has flags 0", [&] { return ir.ImageHandle(v4, v4); },
         "%0 = ImageHandle v4, v4 => %0"},
        {"SampleRaw", [&] { return ir.ImageSampleRaw(v4, v4, fv4, fv4, fv4, f, Info()); },
         "%0 = ImageSampleRaw{0x120201} v4, v4, fv4, fv4, fv4, f => %0"},
        {"SampleImplicitLod", [&] { return ir.ImageSampleImplicitLod(a, fv4, f, v2, Info()); },
         "%0 = ImageSampleImplicitLod{0x120201} a, fv4, f, v2 => %0"},
        {"SampleExplicitLod", [&] { return ir.ImageSampleExplicitLod(a, fv4, f, v2, {}); },
         "%0 = ImageSampleExplicitLod a, fv4, f, v2 => %0"},
        {"SampleDrefImplicitLod",
         [&] { return ir.ImageSampleDrefImplicitLod(a, fv4, f, g, v2, {}); },
         "%0 = ImageSampleDrefImplicitLod a, fv4, f, g, v2 => %0"},
        {"SampleDrefExplicitLod",
         [&] { return ir.ImageSampleDrefExplicitLod(a, fv4, f, g, v2, {}); },
         "%0 = ImageSampleDrefExplicitLod a, fv4, f, g, v2 => %0"},
        {"Gather", [&] { return ir.ImageGather(a, fv4, v2, {}); },
         "%0 = ImageGather a, fv4, v2 => %0"},
        {"GatherDref", [&] { return ir.ImageGatherDref(a, fv4, v2, f, {}); },
         "%0 = ImageGatherDref a, fv4, v2, f => %0"},
        {"Gradient", [&] { return ir.ImageGradient(a, fv4, fv2, fv2, v2, f, {}); },
         "%0 = ImageGradient a, fv4, fv2, fv2, v2, f => %0"},
        {"QueryDimension", [&] { return ir.ImageQueryDimension(a, b, p, {}); },
         "%0 = ImageQueryDimensions a, b, p => %0"},
        {"QueryLod", [&] { return ir.ImageQueryLod(a, fv4, {}); },
         "%0 = ImageQueryLod a, fv4 => %0"},
        {"Read", [&] { return ir.ImageRead(a, v4, b, c, {}); },
         "%0 = ImageRead a, v4, b, c => %0"},
        {"Write", [&] { ir.ImageWrite(a, v4, b, c, fv4, Info()); return Value{}; },
         "ImageWrite{0x120201} a, v4, b, c, fv4 => void"},
        {"AtomicIMax unsigned", [&] { return ir.ImageAtomicIMax(a, v4, b, false, Info()); },
         "%0 = ImageAtomicUMax32{0x120201} a, v4, b => %0"},
        {"AtomicIMax signed", [&] { return ir.ImageAtomicIMax(a, v4, b, true, {}); },
         "%0 = ImageAtomicSMax32 a, v4, b => %0"},
        {"AtomicIMin signed", [&] { return ir.ImageAtomicIMin(a, v4, b, true, {}); },
         "%0 = ImageAtomicSMin32 a, v4, b => %0"},
        {"AtomicIMin unsigned", [&] { return ir.ImageAtomicIMin(a, v4, b, false, {}); },
         "%0 = ImageAtomicUMin32 a, v4, b => %0"},
        {"other atomics",
         [&] {
             // Ten emissions share one row. The discarded results still take %0 to %8, so the
             // returned swap must be %9; adding or reordering a call here renumbers the expected
             // text.
             ir.ImageAtomicIAdd(a, v4, b, {});
             // The two float atomics take the F32 `f` where their integer neighbours take `b`.
             ir.ImageAtomicFMin(a, v4, f, {});
             ir.ImageAtomicFMax(a, v4, f, {});
             ir.ImageAtomicInc(a, v4, b, {});
             ir.ImageAtomicDec(a, v4, b, {});
             ir.ImageAtomicAnd(a, v4, b, {});
             ir.ImageAtomicOr(a, v4, b, {});
             ir.ImageAtomicXor(a, v4, b, {});
             ir.ImageAtomicExchange(a, v4, b, {});
             // The swap has two operands after the coordinates, and the listing fixes that they
             // keep the order of the call.
             return ir.ImageAtomicCmpSwap(a, v4, b, c, {});
         },
         "%0 = ImageAtomicIAdd32 a, v4, b; %1 = ImageAtomicFMin32 a, v4, f; "
         "%2 = ImageAtomicFMax32 a, v4, f; %3 = ImageAtomicInc32 a, v4, b; "
         "%4 = ImageAtomicDec32 a, v4, b; %5 = ImageAtomicAnd32 a, v4, b; "
         "%6 = ImageAtomicOr32 a, v4, b; %7 = ImageAtomicXor32 a, v4, b; "
         "%8 = ImageAtomicExchange32 a, v4, b; %9 = ImageAtomicCmpSwap32 a, v4, b, c => %9"},
        {"cube maps",
         [&] {
             // Each cube call takes three separate scalars rather than a vector and emits a single
             // instruction. The first three results are dropped, so the row returns %3.
             ir.CubeFaceIndex(f, g, k);
             ir.CubeFaceCoordS(f, g, k);
             ir.CubeFaceCoordT(f, g, k);
             return ir.CubeFaceMajorAxis(f, g, k);
         },
         "%0 = CubeFaceIndex f, g, k; %1 = CubeFaceCoordS f, g, k; "
         "%2 = CubeFaceCoordT f, g, k; %3 = CubeFaceMajorAxis f, g, k => %3"},
    };
    KS_EXPECT_EMISSIONS(cases);
}

// A separate fixture because GoogleTest runs suites whose names end in DeathTest before the
// others, which lowers the risk of forking while threads are running. It derives from the common
// fixture, so `Info()` is not available here.
class IrEmitterCompositeDeathTest : public EmitterTest {};

// Bounds are probed at the first bad index: 3 for an x3 extract, and for shuffles twice the width,
// so 4, 6 and 8. A shuffle message lists all the indices given, not just the bad one. Operands of
// equal type pass the mismatch check and stop later, when no opcode fits, as three U32x2 do even
// though two are accepted. A format may be valid for one layout and stop in another: Float packs
// as 2x16 but not as 4x8.
TEST_F(IrEmitterCompositeDeathTest, BrokenContractsStop) {
    // One element below the accepted range of two to four.
    const Value one[] = {a};
    // One element above the range; the values share a type, so the length is the sole reason to
    // stop.
    const Value five[] = {a, a, a, a, a};
    // The expected texts are patterns: `[0-9]+` keeps the first row independent of the source line
    // it reports. Type codes are matched as numbers, for example 256 for U16 and 512 for U32, so
    // renumbering the type enumeration means updating these rows.
    const StopCase cases[] = {
        {"construct of U16", [&] { ir.CompositeConstruct(u16, u16); },
         "Invalid type = 256, functionName = .*CompositeConstruct.*, line = [0-9]+"},
        {"construct of U32 and F32", [&] { ir.CompositeConstruct(a, f); },
         "Mismatching types U32 and F32"},
        {"construct of three mixed", [&] { ir.CompositeConstruct(a, a, f); },
         "Mismatching types U32, U32, and F32"},
        {"construct of four mixed", [&] { ir.CompositeConstruct(f, f, f, a); },
         "Mismatching types F32, F32, F32, and U32"},
        {"construct of three U32x2", [&] { ir.CompositeConstruct(v2, v2, v2); },
         "Invalid type = 16384"},
        {"span of one", [&] { ir.CompositeConstruct(one); },
         "Composite construct with 1 elements, only 2-4 are supported"},
        {"span of five", [&] { ir.CompositeConstruct(five); },
         "Composite construct with 5 elements, only 2-4 are supported"},
        {"extract element 3 of U32x3", [&] { ir.CompositeExtract(v3, 3); },
         "Out of bounds element 3"},
        {"extract from a U32", [&] { ir.CompositeExtract(a, 0); },
         "Invalid type = 512, functionName = .*CompositeExtract"},
        {"insert element 2 of F32x2", [&] { ir.CompositeInsert(fv2, f, 2); },
         "Out of bounds element 2"},
        {"shuffle index 8", [&] { ir.CompositeShuffle(fv4, gv4, 0, 5, 2, 8); },
         "One or more out of bounds elements 0, 5, 2, 8"},
        {"shuffle of two with index 4", [&] { ir.CompositeShuffle(v2, w2, 4, 0); },
         "One or more out of bounds elements 4, 0"},
        {"shuffle of three with index 6", [&] { ir.CompositeShuffle(v3, v3, 0, 6, 1); },
         "One or more out of bounds elements 0, 6, 1"},
        {"shuffle of mixed vectors", [&] { ir.CompositeShuffle(v2, fv2, 0, 1); },
         "Mismatching types U32x2 and F32x2"},
        {"shuffle of the wrong width", [&] { ir.CompositeShuffle(v4, v4, 0, 1); },
         "Invalid type = 65536"},
        {"Pack2x16 Uscaled", [&] { ir.Pack2x16(NumberFormat::Uscaled, fv2); },
         "Unsupported 2x16 number format: Uscaled"},
        {"Pack4x8 Float", [&] { ir.Pack4x8(NumberFormat::Float, fv4); },
         "Unsupported 4x8 number format: Float"},
        {"Unpack10_11_11 Unorm", [&] { ir.Unpack10_11_11(NumberFormat::Unorm, a); },
         "Unsupported 10_11_11 number format: Unorm"},
        {"Pack2_10_10_10 Srgb", [&] { ir.Pack2_10_10_10(NumberFormat::Srgb, fv4); },
         "Unsupported 2_10_10_10 number format: Srgb"},
    };
    KS_EXPECT_STOPS(cases);
}

} // namespace
} // namespace Shader::IR::Testing
