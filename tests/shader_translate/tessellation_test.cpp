// Hull and domain shaders' LDS traffic through the tessellation constants,
// on hand-built IR: the constants found in user data or behind a pointer and
// read from guest memory, region marks, control points and patches, factor
// stores, pass-through hulls, and the shapes and strides that fail the shader.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "shader_ir/program_builder.h"
#include "shader_records/guest_memory.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace tess_cases {

using ::testing::HasSubstr;
using ::testing::Not;
using IR::U32;
using Optimization::AttributeRegion;

// Builds small hull and domain programs by hand, runs the tessellation passes over them, and
// checks the resulting IR text, the filled run-time record or the error message. TessShader owns
// one program together with its user data and guest memory. A test appends instructions through
// ir, takes address terms from Const or ConstBehindPointer, then calls Run, or Preprocess and
// Transform in that order when it needs the state between them. Preprocess locates the constants
// and marks LDS accesses with a region; Transform turns the marked accesses into attribute and
// patch instructions, which the text checks look for.
constexpr u64 kConstantsAddress = 0x6'0000'8000;
constexpr u64 kTableAddress = 0x6'0000'9000;
constexpr u32 kVsharpRegister = 4;   // s[4:7]: the constants' V#
constexpr u32 kPointerRegister = 2;  // s[2:3]: a table holding another V#
constexpr u32 kTableDwordOffset = 8; // that V#'s place in the table

/// One hull or domain shader of one block being built, with its user data,
/// its constants in guest memory and its run-time record.
class TessShader {
public:
    // The nine words are the constants the shader reads. Word 0 is the input control-point stride,
    // word 1 the output stride and word 3 the output base; an address built from word 2 belongs to
    // output points, one built from word 5 to patch constants. The default strides of 32 and 48
    // bytes differ, so a pass that took one for the other would give another slot or point and
    // fail the text checks.
    explicit TessShader(SwStage stage, std::array<u32, 9> constants = {32, 48, 0, 0x200, 0, 0, 0, 0, 0})
        : builder{stage == SwStage::TessellationControl ? HwStage::Hull : HwStage::Vertex, stage},
          runtime{stage, stage == SwStage::TessellationControl ? HwStage::Hull : HwStage::Vertex},
          block{builder.Place(builder.NewBlock())}, ir{*block} {
        memory.Map(kConstantsAddress, std::span<const u32>{constants});
        // The V# holds the low and high halves of the address, then 36, the size in bytes of the
        // nine words.
        const std::array<u32, 4> vsharp{static_cast<u32>(kConstantsAddress),
                                        static_cast<u32>(kConstantsAddress >> 32), 36, 0};
        std::copy(vsharp.begin(), vsharp.end(), user_data.begin() + kVsharpRegister);
        // The same V# is also stored in the table, 8 dwords or 32 bytes in, at 0x6'0000'9020. Both
        // routes therefore lead to the same constants and differ only in where the descriptor is
        // found.
        memory.Map(kTableAddress + kTableDwordOffset * 4, std::span<const u32>{vsharp});
        user_data[kPointerRegister] = static_cast<u32>(kTableAddress);
        user_data[kPointerRegister + 1] = static_cast<u32>(kTableAddress >> 32);
        builder.Info().user_data = user_data;
        // The program's info keeps a pointer to a member of this object, so a TessShader has to
        // stay where it was built for as long as its passes may run.
        builder.Info().guest_memory = &memory;
        // Three output points, together with unequal strides and a nonzero output base, keep the
        // default hull from counting as pass-through. Tests that want a pass-through hull change
        // all three.
        runtime.hs_info.num_output_cp = 3;
        runtime.hs_info.tess_type = TessellationType::Triangle;
        ir.Prologue();
    }

    /// Word `word` of the constants through the V# in the user data.
    U32 Const(u32 word) {
        // Each call emits a new handle from s[4:7] and a new read, so two calls for the same word
        // give two instructions. The index counts dwords, not bytes.
        const IR::Value handle = ir.CompositeConstruct(
            ir.GetUserData(IR::ScalarReg{kVsharpRegister}), ir.GetUserData(IR::ScalarReg{kVsharpRegister + 1}),
            ir.GetUserData(IR::ScalarReg{kVsharpRegister + 2}), ir.GetUserData(IR::ScalarReg{kVsharpRegister + 3}));
        return ir.ReadConstBuffer(handle, ir.Imm32(word), {});
    }
    /// The same through the V# loaded from the table behind s[2:3].
    U32 ConstBehindPointer(u32 word) {
        // Two levels of reads: s[2:3] gives the table's address, dwords 8 to 11 of the table give
        // the V#, and the buffer read goes through that V#. The pass has to follow this chain back
        // to the pointer register and the dword offset.
        const IR::Value pointer = ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{kPointerRegister}),
                                                        ir.GetUserData(IR::ScalarReg{kPointerRegister + 1}));
        std::array<IR::Value, 4> vsharp;
        for (u32 i = 0; i < 4; ++i) {
            vsharp[i] = ir.ReadConst(pointer, ir.Imm32(kTableDwordOffset + i));
        }
        return ir.ReadConstBuffer(ir.CompositeConstruct(vsharp[0], vsharp[1], vsharp[2], vsharp[3]),
                                  ir.Imm32(word), {});
    }
    /// A use that outlives dead-code removal: an output parameter component.
    void Keep(const U32& value, u32 comp) {
        // Output attributes take floats, so the integer is bit-cast, which leaves its bits
        // unchanged. Callers give each kept value its own component so that no store overwrites
        // another.
        ir.SetAttribute(IR::Attribute::Param0, ir.BitCast<IR::F32>(value), comp);
    }
    U32 Vgpr(u32 index) {
        return ir.GetVectorReg(IR::VectorReg{index});
    }
    IR::Inst* Last() {
        // Looks at the first block only, even after a test has pointed ir at another one. Call it
        // directly after emitting the instruction that is wanted, since the next one emitted takes
        // its place.
        return &block->back();
    }

    /// Preprocessing, then the stage's transform; constants folded after.
    void Run() {
        Preprocess();
        Transform();
    }
    void Preprocess() {
        // The block has to be closed and the block order filled in before a pass walks the
        // program.
        Finish();
        Optimization::TessellationPreprocess(builder.Program(), runtime);
    }
    void Transform() {
        // The stage in the run-time record decides which transform runs; everything but
        // TessellationControl takes the domain path.
        if (runtime.stage == SwStage::TessellationControl) {
            Optimization::HullShaderTransform(builder.Program(), runtime);
        } else {
            Optimization::DomainShaderTransform(builder.Program(), runtime);
        }
        // The transform leaves slot and component as arithmetic on the address. Folding turns that
        // into immediates such as #2, #1, and dead-code removal then drops the address terms
        // nobody uses; the text checks depend on both, in this order.
        Optimization::ConstantPropagationPass(builder.Program().post_order_blocks);
        Optimization::DeadCodeEliminationPass(builder.Program());
    }
    std::string Text() {
        return ProgramText(builder.Program());
    }
    /// Runs both passes; the message of the error they fail with.
    std::string Failure() {
        // Only the shader error is caught, so any other exception still ends the test as an
        // unexpected one. The text returned on success matches none of the expected messages, so a
        // shader that wrongly passes shows up as a readable mismatch.
        try {
            Run();
        } catch (const Gcn::ShaderCodeError& error) {
            return error.what();
        }
        return "no failure";
    }

    // Members are initialized in the order declared here: block comes out of builder, and ir
    // writes into block. Moving builder or block below their users would have them read before
    // they are built.
    IR::Testing::ProgramBuilder builder;
    RuntimeInfo runtime;
    std::array<u32, 16> user_data{};
    FakeGuestMemory memory;
    IR::Block* block;
    IR::IREmitter ir;

private:
    void Finish() {
        // The flag lets the program get a single epilogue and return however often this is called.
        // The epilogue goes wherever ir points at that time, which is why tests that add a block
        // reassign ir to it.
        if (!finished) {
            ir.Epilogue();
            builder.Return();
            // Reversed placement order serves as the post order. That fits these programs because
            // they contain no loop and a later block is placed after the ones before it.
            builder.Program().post_order_blocks.assign(builder.Program().blocks.rbegin(),
                                                       builder.Program().blocks.rend());
            finished = true;
        }
    }
    bool finished = false;
};

/// Counts the lines of `text` containing `what`.
size_t Count(const std::string& text, std::string_view what) {
    size_t count = 0;
    // Adds one per occurrence and resumes one character further on. This equals the number of
    // lines as long as the name stands at most once in a line, as with the opcode names counted
    // here.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(TessellationPreprocess, ConstantsInUserDataAreReadIntoTheRunTimeRecord) {
    TessShader s{SwStage::TessellationControl};
    const U32 id = s.ir.GetAttributeU32(IR::Attribute::InvocationId);
    // Output control point `id` (stride word 1 = 48), byte 36 of it.
    const U32 address = s.ir.IAdd(s.ir.IAdd(s.ir.IMul(id, s.Const(1)), s.Const(2)), s.ir.Imm32(36u));
    s.ir.WriteShared(32, s.Vgpr(1), address);
    s.Run();
    // The location is recorded as a base and a dword offset. For a V# held directly in user data
    // the base is a special value and the offset is the register number, here 4; behind a pointer
    // the base is the pointer's register and the offset is the place in the table.
    EXPECT_EQ(s.builder.Info().tess_consts_ptr_base, InfoPersistent::TESS_CONSTS_IN_USER_DATA);
    EXPECT_EQ(s.builder.Info().tess_consts_dword_offset, 4);
    EXPECT_EQ(s.runtime.hs_info.input_cp_stride, 32u);
    EXPECT_EQ(s.runtime.hs_info.output_cp_stride, 48u);
    EXPECT_EQ(s.runtime.hs_info.hs_output_base, 0x200u);
    // Byte 36 is two 16-byte slots and 4 bytes more, so slot 2, component 1. The invocation id,
    // the multiply and the constant reads leave no trace: the write instruction names only slot
    // and component, and the rest became dead.
    EXPECT_EQ(s.Text(), "Block $0 predecessors []\n"
                        "[@0]          Prologue\n"
                        "[@1] %2     = GetVectorRegister VGPR1 (uses: 1)\n"
                        "[@2] %3     = BitCastF32U32 %2 (uses: 1)\n"
                        "[@3]          SetTcsGenericAttribute %3, #2, #1\n"
                        "[@4]          Epilogue\n"
                        "\n"
                        "Block: $0\n"
                        "Return\n");
}

TEST(TessellationPreprocess, ConstantsBehindAPointerAndTheDomainStride) {
    TessShader s{SwStage::TessellationEval};
    // Control point 1's word 5 (stride 48): slot 0, component 1... of byte 52.
    const U32 address = s.ir.IAdd(s.ConstBehindPointer(2), s.ir.IAdd(s.ConstBehindPointer(1), s.ir.Imm32(4u)));
    // Word 2 is 0 and word 1 is 48, so the address is 0 + 48 + 4 = 52. Divided by the stride of 48
    // that is point 1 with 4 bytes left: slot 0, component 1, in the order the operands are
    // printed.
    s.Keep(U32{s.ir.LoadShared(32, false, address)}, 0);
    s.Run();
    EXPECT_EQ(s.builder.Info().tess_consts_ptr_base, kPointerRegister);
    EXPECT_EQ(s.builder.Info().tess_consts_dword_offset, static_cast<s32>(kTableDwordOffset));
    EXPECT_EQ(s.runtime.ds_info.output_cp_stride, 48u);
    EXPECT_THAT(s.Text(), HasSubstr("= GetTessGenericAttribute #1, #0, #1"));
    EXPECT_THAT(s.Text(), Not(HasSubstr("Shared")));
}

TEST(TessellationPreprocess, TwoDescriptorLocationsAreAmbiguous) {
    TessShader s{SwStage::TessellationControl};
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(2), s.Vgpr(2)));
    IR::Block* second = s.builder.Place(s.builder.NewBlock());
    IR::IREmitter other{*second};
    s.ir = other;
    // Both descriptors hold the same four words and lead to the same constants, yet the shader
    // fails: the pass compares where a V# was found, not what it contains.
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.ConstBehindPointer(2), s.Vgpr(2)));
    EXPECT_EQ(s.Failure(), "TessConstants V# is ambiguous");
}

TEST(TessellationPreprocess, RegionMarksFollowTheConstantsTheAddressIsBuiltFrom) {
    TessShader s{SwStage::TessellationControl};
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(5), s.ir.Imm32(8u)));
    IR::Inst* patch_write = s.Last();
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(2), s.Const(5)));
    IR::Inst* mixed_write = s.Last();
    const U32 loaded = U32{s.ir.LoadShared(32, false, s.ir.IMul(s.Vgpr(3), s.Const(0)))};
    // The instructions are remembered before the passes run, because the marks are read from the
    // instructions themselves and not from the text.
    IR::Inst* input_read = loaded.Inst();
    s.ir.SetVectorReg(IR::VectorReg{4}, loaded);
    // Words 4, 6, 7 and 8 mean nothing to the host layout: they stay reads.
    for (u32 word : {4u, 6u, 7u, 8u}) {
        // Registers 9, 11, 12 and 13 receive the four reads, clear of VGPR 4 above. They are the
        // only constant reads expected to survive, so the count of 4 below also shows that words
        // 0, 2 and 5 were replaced.
        s.ir.SetVectorReg(IR::VectorReg{5 + word}, s.Const(word));
    }
    s.Preprocess();
    EXPECT_EQ(patch_write->Flags<u32>(), static_cast<u32>(AttributeRegion::PatchConstant));
    // An address with both an output-point and a patch term carries both marks. Preprocess accepts
    // the mixture, and it is Transform that refuses it.
    EXPECT_EQ(mixed_write->Flags<u32>(), 3u);
    EXPECT_EQ(input_read->Flags<u32>(), static_cast<u32>(AttributeRegion::InputControlPoint));
    EXPECT_EQ(Count(s.Text(), "ReadConstBuffer"), 4u);
    // Failure would run Preprocess a second time, so the error of the second pass alone is caught
    // by hand.
    try {
        s.Transform();
        ADD_FAILURE() << "transformed";
    } catch (const Gcn::ShaderCodeError& error) {
        EXPECT_THAT(error.what(), HasSubstr("mixes control-point and patch-constant addresses"));
    }
}

TEST(TessellationPreprocess, ConstantReadsAndShapesThatFailTheShader) {
    const struct {
        const char* name;
        SwStage stage;
        // A plain function pointer, so the builders in the table cannot capture anything. Each
        // works solely on the fresh shader it is handed.
        void (*build)(TessShader&);
        const char* message;
    } rows[] = {
        {"NoLdsThroughTheConstants", SwStage::TessellationControl,
         [](TessShader& s) { s.ir.WriteShared(32, s.Vgpr(1), s.Vgpr(2)); },
         "does not address LDS through its constants"},
        {"DescriptorFromAVectorRegister", SwStage::TessellationControl,
         [](TessShader& s) {
             const IR::Value handle = s.ir.CompositeConstruct(s.Vgpr(1), s.Vgpr(2), s.Vgpr(3), s.Vgpr(4));
             s.ir.WriteShared(32, s.Vgpr(1), s.ir.ReadConstBuffer(handle, s.ir.Imm32(2u), {}));
         },
         "Failed to match tess constant sharp"},
        {"DynamicIndex", SwStage::TessellationControl,
         [](TessShader& s) {
             // The first write gives the pass a descriptor it can find. The second read then
             // reuses that very handle, argument 0 of the first read, so the only thing wrong with
             // it is the index from a vector register.
             s.ir.WriteShared(32, s.Vgpr(1), s.Const(2));
             const U32 first = s.Const(2);
             s.ir.SetVectorReg(IR::VectorReg{5},
                               s.ir.ReadConstBuffer(first.Inst()->Arg(0), s.Vgpr(6), {}));
         },
         "Tessellation constant read with dynamic index"},
        {"WordNine", SwStage::TessellationControl,
         [](TessShader& s) {
             s.ir.WriteShared(32, s.Vgpr(1), s.Const(2));
             // Valid words are 0 to 8, so 9 is the first one outside.
             s.ir.SetVectorReg(IR::VectorReg{5}, s.Const(9));
         },
         "Read past end of TessConstantsBuffer"},
        {"InputStrideInTheDomain", SwStage::TessellationEval,
         [](TessShader& s) {
             // The load through word 2 lets the constants be found, so that the failure comes from
             // the read of word 0 in the domain stage and not from a shader without constants.
             s.ir.SetVectorReg(IR::VectorReg{5}, U32{s.ir.LoadShared(32, false, s.Const(2))});
             s.ir.SetVectorReg(IR::VectorReg{6}, s.Const(0));
         },
         "Input control-point stride read outside the hull stage"},
        {"GlobalDataShare", SwStage::TessellationControl,
         [](TessShader& s) { s.ir.WriteShared(32, s.Vgpr(1), s.Const(2), true); },
         "GDS access in a tessellation stage"},
        {"PhiEnteredThroughTwoOperands", SwStage::TessellationControl,
         [](TessShader& s) {
             // One phi whose operands are the output-point and the patch terms:
             // each walk enters it through another operand.
             IR::Block* join = s.builder.Place(s.builder.NewBlock());
             const IR::Value phi = s.builder.AddPhi(join, IR::Type::U32,
                                                    {{s.block, s.Const(2)}, {s.block, s.Const(5)}});
             IR::IREmitter at_join{*join};
             at_join.WriteShared(32, s.Vgpr(1), U32{phi});
             // The epilogue has to follow the write in the new block, so ir moves there before the
             // shader is closed.
             s.ir = at_join;
         },
         "accesses ambiguous attribute type"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TessShader s{row.stage};
        row.build(s);
        EXPECT_THAT(s.Failure(), HasSubstr(row.message));
    }
}

TEST(TessellationPreprocess, UnreadableConstantsFailTheShader) {
    TessShader s{SwStage::TessellationControl};
    // The address becomes 0x6'0000'9000, the table's base, where nothing is mapped before byte 32.
    s.user_data[kVsharpRegister] += 0x1000; // the V# points past the mapped constants
    s.builder.Info().user_data = s.user_data;
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(2), s.Vgpr(2)));
    EXPECT_THAT(s.Failure(), HasSubstr("Tessellation constants cannot be read"));

    TessShader no_memory{SwStage::TessellationControl};
    // With no guest memory at all the shader fails with the same message as for an unmapped
    // address.
    no_memory.builder.Info().guest_memory = nullptr;
    no_memory.ir.WriteShared(32, no_memory.Vgpr(1), no_memory.Const(2));
    EXPECT_THAT(no_memory.Failure(), HasSubstr("Tessellation constants cannot be read"));
}

TEST(HullShaderTransform, InvocationInfoOfAPassThroughHullAndOfAnotherHull) {
    for (const bool pass_through : {true, false}) {
        SCOPED_TRACE(pass_through);
        // Pass-through: no output region, equal strides, one output point.
        TessShader s{SwStage::TessellationControl,
                     pass_through ? std::array<u32, 9>{40, 40, 0, 0, 0, 0, 0, 0, 0}
                                  : std::array<u32, 9>{40, 48, 0, 0x200, 0, 0, 0, 0, 0}};
        s.runtime.hs_info.num_output_cp = pass_through ? 1 : 3;
        const U32 info = s.ir.GetAttributeU32(IR::Attribute::PackedHullInvocationInfo);
        // Bits 0 to 7 of the packed value are expected to become 0 for either hull. Bits 8 to 12
        // become the invocation id, which a hull with one output point can replace by 0.
        s.ir.SetVectorReg(IR::VectorReg{7}, s.ir.BitFieldExtract(info, s.ir.Imm32(0u), s.ir.Imm32(8u)));
        s.ir.SetVectorReg(IR::VectorReg{8}, s.ir.BitFieldExtract(info, s.ir.Imm32(8u), s.ir.Imm32(5u)));
        // This load only ties the shader to its constants, without which Preprocess fails. The
        // extracts are replaced in Preprocess already, so the test stops there.
        s.ir.SetVectorReg(IR::VectorReg{9}, U32{s.ir.LoadShared(32, false, s.ir.IAdd(s.Const(5), s.ir.Imm32(0u)))});
        s.Preprocess();
        const std::string text = s.Text();
        EXPECT_THAT(text, HasSubstr("SetVectorRegister VGPR7, #0\n"));
        if (pass_through) {
            EXPECT_THAT(text, HasSubstr("SetVectorRegister VGPR8, #0\n"));
        } else {
            EXPECT_THAT(text, HasSubstr("= GetAttributeU32 InvocationId, #0"));
            EXPECT_THAT(text, Not(HasSubstr("SetVectorRegister VGPR8, #0\n")));
        }
    }
}

TEST(HullShaderTransform, PassThroughHullCopiesItsControlPointAndWritesPatches) {
    TessShader s{SwStage::TessellationControl, {40, 40, 0, 0, 0, 0, 0, 0, 0}};
    s.runtime.hs_info.num_output_cp = 1;
    s.ir.Barrier(false); // the instruction after the prologue
    // Marked as output control point, a pass-through hull's write is a patch.
    s.ir.WriteShared(32, s.Vgpr(2), s.ir.IAdd(s.Const(2), s.ir.Imm32(12u)));
    s.Run();
    const std::string text = s.Text();
    EXPECT_THAT(text, HasSubstr("SetPatch Component3, %"));
    // A 40-byte control point: 3 slots of 4 components.
    EXPECT_EQ(Count(text, "GetTessGenericAttribute"), 12u);
    // Three slots are 48 bytes, so the copy rounds up and also takes the last two components of
    // slot 2, beyond the 40 bytes of the point. Slot 2, component 3 is therefore the last store
    // looked for below.
    EXPECT_EQ(Count(text, "SetTcsGenericAttribute"), 12u);
    EXPECT_THAT(text, HasSubstr("SetTcsGenericAttribute %"));
    EXPECT_THAT(text, HasSubstr(", #2, #3\n"));
    // The copy has to come after the opening barrier. The counts above make sure the second name
    // is present; if it were missing, find would return the largest value and this comparison
    // would hold for nothing.
    EXPECT_LT(text.find("Barrier"), text.find("GetTessGenericAttribute"));

    TessShader patch_read{SwStage::TessellationControl, {40, 40, 0, 0, 0, 0, 0, 0, 0}};
    patch_read.runtime.hs_info.num_output_cp = 1;
    // In a pass-through hull the word 2 region stands for patch constants, so this load becomes a
    // patch read, which the hull transform does not take.
    patch_read.ir.SetVectorReg(IR::VectorReg{9}, U32{patch_read.ir.LoadShared(32, false, patch_read.Const(2))});
    EXPECT_EQ(patch_read.Failure(), "Unhandled read of patchconst attribute in hull shader");
}

TEST(HullShaderTransform, FactorStoresOfTheThreeDomains) {
    const auto store = [](TessShader& s, u32 num_dwords, u32 offset) {
        const U32 base = s.ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase);
        const IR::Value address = s.ir.CompositeConstruct(s.ir.Imm32(0u), s.ir.Imm32(offset), base);
        std::array<IR::Value, 4> words;
        for (u32 k = 0; k < num_dwords; ++k) {
            // The data starts as floats cast to integers, the way a shader hands floats to an
            // integer store. SetPatch takes floats again, so the pair of casts should cancel,
            // which the check for BitCastU32F32 confirms.
            words[k] = s.ir.BitCast<U32>(s.ir.GetVectorReg<IR::F32>(IR::VectorReg{10 + k}));
        }
        const IR::Value data = num_dwords == 1 ? words[0]
                                               : s.ir.CompositeConstruct(std::span{words}.first(num_dwords));
        IR::BufferInstInfo flags{};
        // The factor's byte is the offset in the address plus this 4, wrapping at 32 bits. An
        // offset of 16 gives byte 20, word 5.
        flags.imm_offset = 4;
        s.ir.StoreBufferU32(static_cast<int>(num_dwords), s.Vgpr(40), address, data, flags);
        s.ir.WriteShared(32, s.Vgpr(1), s.Const(2)); // the constants' reason to be
    };
    TessShader triangle{SwStage::TessellationControl};
    store(triangle, 4, 0xFFFFFFFCu); // byte -4 + 4: word 0
    triangle.Run();
    const std::string text = triangle.Text();
    for (const char* patch : {"TessellationLodLeft", "TessellationLodTop", "TessellationLodRight",
                              "TessellationLodInteriorU"}) {
        EXPECT_THAT(text, HasSubstr(fmt::format("SetPatch {}, %", patch)));
    }
    EXPECT_THAT(text, Not(HasSubstr("StoreBuffer")));
    EXPECT_THAT(text, Not(HasSubstr("BitCastU32F32")));

    TessShader quad{SwStage::TessellationControl};
    quad.runtime.hs_info.tess_type = TessellationType::Quad;
    // Word 5 is the last of a quad's six factors, four outer and two inner.
    store(quad, 1, 16);
    quad.Run();
    EXPECT_THAT(quad.Text(), HasSubstr("SetPatch TessellationLodInteriorV, %"));

    TessShader isoline{SwStage::TessellationControl};
    isoline.runtime.hs_info.tess_type = TessellationType::Isoline;
    // The same word 5 as for the quad, but an isoline has only two factors, so the domain type
    // sets the limit.
    store(isoline, 1, 16);
    EXPECT_THAT(isoline.Failure(), HasSubstr("Tessellation factor word 5 past the 2 words"));

    TessShader dynamic{SwStage::TessellationControl};
    const U32 base = dynamic.ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase);
    // The offset comes from a vector register, so the pass cannot tell which factor is written.
    dynamic.ir.StoreBufferU32(1, dynamic.Vgpr(40),
                              dynamic.ir.CompositeConstruct(dynamic.ir.Imm32(0u), dynamic.Vgpr(3), base),
                              dynamic.Vgpr(4), {});
    dynamic.ir.WriteShared(32, dynamic.Vgpr(1), dynamic.Const(2));
    EXPECT_EQ(dynamic.Failure(), "unhandled pattern in tess factor store");
}

TEST(HullShaderTransform, SixtyFourBitReadsAndWrites) {
    TessShader s{SwStage::TessellationControl};
    // Input control points (stride 32): byte 40 is point 1, slot 0, components 2 and 3.
    const IR::Value input = s.ir.LoadShared(64, false, s.ir.IAdd(s.ir.IMul(s.Const(0), s.ir.Imm32(0u)), s.ir.Imm32(40u)));
    // Patch constants: byte 8 is generic components 2 and 3.
    s.ir.WriteShared(64, input, s.ir.IAdd(s.Const(5), s.ir.Imm32(8u)));
    s.Run();
    const std::string text = s.Text();
    EXPECT_THAT(text, HasSubstr("= GetTessGenericAttribute #1, #0, #2"));
    EXPECT_THAT(text, HasSubstr("= GetTessGenericAttribute #1, #0, #3"));
    EXPECT_THAT(text, HasSubstr("SetPatch Component2, %"));
    EXPECT_THAT(text, HasSubstr("SetPatch Component3, %"));
    EXPECT_THAT(text, Not(HasSubstr("Shared")));
}

TEST(HullShaderTransform, OutputControlPointReadsAndWideDomainReads) {
    TessShader hull{SwStage::TessellationControl};
    // Output point 2 (stride 48), byte 20: slot 1, component 1.
    const U32 address = hull.ir.IAdd(hull.ir.IAdd(hull.Const(3), hull.ir.Imm32(96u)), hull.ir.Imm32(20u));
    // Word 3 holds 0x200, which must drop out of the address: 96 + 20 = 116 is point 2 with 20
    // bytes left, whereas counting the base would give 628 / 48 and point 13.
    hull.Keep(U32{hull.ir.LoadShared(32, false, address)}, 0);
    hull.Run();
    EXPECT_THAT(hull.Text(), HasSubstr("= ReadTcsGenericOuputAttribute #2, #1, #1"));

    TessShader domain{SwStage::TessellationEval};
    // Point 1 (stride 48), bytes 60 and 64: slot 0 component 3, slot 1 component 0.
    const IR::Value wide = domain.ir.LoadShared(64, false, domain.ir.IAdd(domain.Const(2), domain.ir.Imm32(60u)));
    const IR::Value words = domain.ir.UnpackUint2x32(IR::U64{wide});
    domain.Keep(U32{domain.ir.CompositeExtract(words, 0)}, 0);
    domain.Keep(U32{domain.ir.CompositeExtract(words, 1)}, 1);
    domain.Run();
    EXPECT_THAT(domain.Text(), HasSubstr("= GetTessGenericAttribute #1, #0, #3"));
    EXPECT_THAT(domain.Text(), HasSubstr("= GetTessGenericAttribute #1, #1, #0"));
}

TEST(HullShaderTransform, DeepAndSharedAddressArithmeticFinishes) {
    // A sum that doubles its operand 60 times (2^60 paths through shared
    // operands) and a use chain of 100000 additions from a region term.
    TessShader s{SwStage::TessellationControl};
    U32 doubled = s.Vgpr(2);
    for (int i = 0; i < 60; ++i) {
        // Both operands are the same instruction, so a walk that does not remember what it has
        // visited doubles its work at each level and never gets done.
        doubled = s.ir.IAdd(doubled, doubled);
    }
    const U32 id = s.ir.GetAttributeU32(IR::Attribute::InvocationId);
    s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.ir.IAdd(s.ir.IMul(id, s.Const(1)), s.Const(2)), doubled));
    U32 chain = s.Const(2);
    // A walk that calls itself once per use would go 100000 calls deep here and could run out of
    // stack. The mark still has to reach the write at the far end.
    for (int i = 0; i < 100000; ++i) {
        chain = s.ir.IAdd(chain, s.Vgpr(3));
    }
    s.ir.WriteShared(32, s.Vgpr(1), chain);
    IR::Inst* far_write = s.Last();
    s.Preprocess();
    EXPECT_EQ(far_write->Flags<u32>(), static_cast<u32>(AttributeRegion::OutputControlPoint));
    s.Transform();
    EXPECT_EQ(Count(s.Text(), "SetTcsGenericAttribute"), 2u);
}

TEST(HullShaderTransform, StridesAndPatchAddressesThatFailTheShader) {
    const struct {
        const char* name;
        SwStage stage;
        std::array<u32, 9> constants;
        void (*build)(TessShader&);
        const char* message;
    } rows[] = {
        {"ZeroOutputStride", SwStage::TessellationControl, {32, 0, 0, 0x200, 0, 0, 0, 0, 0},
         [](TessShader& s) { s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(2), s.Vgpr(2))); },
         "output control-point stride 0 out of range"},
        {"ZeroInputStride", SwStage::TessellationControl, {0, 48, 0, 0x200, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             s.ir.SetVectorReg(IR::VectorReg{3}, U32{s.ir.LoadShared(32, false, s.Vgpr(2))});
             s.ir.WriteShared(32, s.Vgpr(1), s.Const(2));
         },
         "input control-point stride 0 out of range"},
        {"HugeDomainStride", SwStage::TessellationEval, {32, 0x10000, 0, 0, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             s.ir.SetVectorReg(IR::VectorReg{3}, U32{s.ir.LoadShared(32, false, s.ir.IAdd(s.Const(2), s.Vgpr(2)))});
         },
         "output control-point stride 65536 out of range"},
        {"PassThroughCopyOfAHugeInputStride", SwStage::TessellationControl, {0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             // Equal strides, no output base and one output point make this a pass-through hull.
             // The shader reads no input point itself; the stride is needed, and checked, for the
             // copy that the pass adds.
             s.runtime.hs_info.num_output_cp = 1;
             s.ir.SetVectorReg(IR::VectorReg{1}, s.ir.Imm32(0u));
             s.ir.WriteShared(32, s.Vgpr(1), s.Const(2));
         },
         "input control-point stride 65536 out of range"},
        {"PatchWriteAtANonConstantAddress", SwStage::TessellationControl, {32, 48, 0, 0x200, 0, 0, 0, 0, 0},
         [](TessShader& s) { s.ir.WriteShared(32, s.Vgpr(1), s.ir.IAdd(s.Const(5), s.Vgpr(2))); },
         "patch addr non imm, inst WriteSharedU32"},
        {"PatchReadAtANonConstantAddress", SwStage::TessellationEval, {32, 48, 0, 0, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             s.ir.SetVectorReg(IR::VectorReg{3}, U32{s.ir.LoadShared(32, false, s.ir.IAdd(s.Const(5), s.Vgpr(2)))});
         },
         "patch addr non imm, inst LoadSharedU32"},
        {"PatchPastTheHostComponents", SwStage::TessellationEval, {32, 48, 0, 0, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             // Byte 480 / 4 is component 120, and the host's components run from 0 to 119.
             s.ir.SetVectorReg(IR::VectorReg{3}, U32{s.ir.LoadShared(32, false, s.ir.IAdd(s.Const(5), s.ir.Imm32(480u)))});
         },
         "Patch constant component 120 past the 120"},
        {"HullWritesAnInputPoint", SwStage::TessellationControl, {32, 48, 0, 0x200, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             // An address with no region term counts as an input control point. The second write
             // supplies the constants, so the failure comes from this one.
             s.ir.WriteShared(32, s.Vgpr(1), s.Vgpr(2));
             s.ir.WriteShared(32, s.Vgpr(1), s.Const(2));
         },
         "Hull shader writes an input control point"},
        {"DomainReadsAnInputPoint", SwStage::TessellationEval, {32, 48, 0, 0, 0, 0, 0, 0, 0},
         [](TessShader& s) {
             s.ir.SetVectorReg(IR::VectorReg{3}, U32{s.ir.LoadShared(32, false, s.Vgpr(2))});
             s.ir.SetVectorReg(IR::VectorReg{4}, U32{s.ir.LoadShared(32, false, s.Const(2))});
         },
         "Domain shader reads LDS outside"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TessShader s{row.stage, row.constants};
        row.build(s);
        EXPECT_THAT(s.Failure(), HasSubstr(row.message));
    }
}

TEST(DomainShaderTransform, PatchConstantReadsBecomePatches) {
    TessShader s{SwStage::TessellationEval};
    s.Keep(U32{s.ir.LoadShared(32, false, s.ir.IAdd(s.Const(5), s.ir.Imm32(12u)))}, 0);
    // Bytes 12, 16 and 20 are components 3, 4 and 5, four bytes each. Patch constants have no
    // stride, so the number runs on across 16-byte boundaries.
    const IR::Value wide = s.ir.LoadShared(64, false, s.ir.IAdd(s.Const(5), s.ir.Imm32(16u)));
    const IR::Value words = s.ir.UnpackUint2x32(IR::U64{wide});
    s.Keep(U32{s.ir.CompositeExtract(words, 0)}, 1);
    s.Keep(U32{s.ir.CompositeExtract(words, 1)}, 2);
    s.Run();
    const std::string text = s.Text();
    EXPECT_THAT(text, HasSubstr("= GetPatch Component3"));
    EXPECT_THAT(text, HasSubstr("= GetPatch Component4"));
    EXPECT_THAT(text, HasSubstr("= GetPatch Component5"));
}

} // namespace tess_cases
} // namespace Shader::Testing
