// Ring and LDS outputs of the stages feeding a geometry or hull stage, and
// the geometry stage's ring inputs and outputs: attribute reads and writes
// where the rings were, and ring layouts that cannot be mapped failing the
// shader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "shader_ir/program_builder.h"
#include "shader_records/guest_memory.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace ring_cases {

using ::testing::HasSubstr;
using ::testing::Not;

// Where GeometrySetup maps the copy shader. The unreadable-shader test moves the pointer 0x10000
// bytes beyond it, well past the end of the mapped code.
constexpr u64 kCopyShaderAddress = 0x6'0000'2000;

/// A copy shader: one load per listed ring offset into v0, v1, ..., then
/// one export of four registers per target.
std::vector<u32> CopyShader(const std::vector<u32>& offsets, const std::vector<std::string>& exports) {
    std::string source = "s_mov_b32 vcc_hi, 0x12345\n";
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The ring offset goes through s8 because the instruction's own offset field is 12 bits
        // wide. The reader of the copy shader thus has to follow the s8 value from load to load.
        source += fmt::format("s_mov_b32 s8, {:#x}\n", offsets[i]);
        source += fmt::format("buffer_load_dword v{}, v40, s[0:3], s8 offen glc slc\n", i);
    }
    source += "s_waitcnt vmcnt(0)\n";
    // Export e sends v(4e) to v(4e+3), which ties every four listed offsets to one target: offsets
    // 0 to 3 of the list feed exports[0], 4 to 7 feed exports[1]. With fewer offsets than that,
    // the remaining registers are exported without having been loaded.
    for (size_t e = 0; e < exports.size(); ++e) {
        source += fmt::format("exp {} v{}, v{}, v{}, v{}\n", exports[e], 4 * e, 4 * e + 1,
                              4 * e + 2, 4 * e + 3);
    }
    source += "s_endpgm\n";
    // This needs the assembler, so the tests that call it put KS_REQUIRE_ASSEMBLER before building
    // their setup.
    return Gcn::Testing::Assemble(source);
}

/// A geometry shader's records with its copy shader in guest memory.
struct GeometrySetup {
    explicit GeometrySetup(const std::vector<u32>& copy_shader)
        : records{SwStage::Geometry, HwStage::Geometry} {
        memory.Map(kCopyShaderAddress, copy_shader);
        // The records point into this same object, so a copied or moved GeometrySetup would still
        // refer to the memory of the old one. Declaring memory before records also makes it
        // outlive them on destruction.
        records.info.guest_memory = &memory;
        GeometryRuntimeInfo().vs_copy = kCopyShaderAddress;
        // Counted in dwords, not bytes.
        GeometryRuntimeInfo().vs_copy_size = static_cast<u32>(copy_shader.size());
        GeometryRuntimeInfo().in_primitive = AmdGpu::PrimitiveType::TriangleList;
        GeometryRuntimeInfo().output_vertices = 3;
        // In dwords a vertex: four of position and four of parameter 0, which matches
        // PositionAndParamCopyShader. A smaller value draws the VERT_ITEMSIZE warning tested
        // below.
        GeometryRuntimeInfo().out_vertex_data_size = 8;
        GeometryRuntimeInfo().outputs[0] = {Output::None, Output::None, Output::None, Output::None};
    }
    HwGeometryRuntimeInfo& GeometryRuntimeInfo() {
        return records.runtime.gs;
    }

    FakeGuestMemory memory;
    ShaderRecords records;
};

/// Position 0 at ring offsets 0..768, parameter 0 at 1024..1792.
std::vector<u32> PositionAndParamCopyShader() {
    // Each component has its own slot, 256 bytes after the previous one. Slots 0 to 3 are the
    // position and slots 4 to 7 parameter 0, so ring offset 1280 is slot 5, parameter 0 y.
    return CopyShader({0, 256, 512, 768, 1024, 1280, 1536, 1792}, {"pos0", "param0"});
}

TEST(RingAccessElimination, ExportStageStoresBecomeOutputAttributes) {
    KS_REQUIRE_ASSEMBLER();
    ShaderRecords records{SwStage::Vertex, HwStage::Export};
    // 8 dwords make a 32-byte item: the position in dwords 0 to 3, then the parameters. Offset 20
    // is dword 5, so Param0 component 1; offset 12 is dword 3, Position0 component 3.
    records.runtime.es.vertex_data_size = 8;
    Pools pools;
    const TranslationRun run = TranslateSource(
        "buffer_store_dword v1, off, s[4:7], 0 offset:20 glc slc\n"
        "buffer_store_dword v2, off, s[4:7], 0 offset:12 glc slc\n"
        "s_endpgm\n",
        pools, records);
    ASSERT_TRUE(run.program);
    // The stored values are undefined because v1 and v2 are never written. The whole listing is
    // compared, so a leftover buffer store or a change in numbering fails the test.
    EXPECT_EQ(ProgramText(*run.program), "Block $0 predecessors []\n"
                                         "[@0] %3     = UndefU32 (uses: 1)\n"
                                         "[@1] %4     = UndefU32 (uses: 1)\n"
                                         "[@2]          Prologue\n"
                                         "[@3] %5     = BitCastF32U32 %4 (uses: 1)\n"
                                         "[@4]          SetAttribute Param0, %5, #1\n"
                                         "[@5] %6     = BitCastF32U32 %3 (uses: 1)\n"
                                         "[@6]          SetAttribute Position0, %6, #3\n"
                                         "\n"
                                         "Block $1 predecessors [$0]\n"
                                         "[@7]          Epilogue\n"
                                         "\n"
                                         "Block: $0\n"
                                         "Block: $1\n"
                                         "Return\n");
}

TEST(RingAccessElimination, ExportStageStoresOutsideTheItemOrTheParametersFail) {
    KS_REQUIRE_ASSEMBLER();
    // Offset 32 is the first byte after an 8-dword item. Offset 528 lies inside the 1024-byte item
    // of the second row, but it is dword 132: less the four of the position that is 128, component
    // 0 of parameter 32, one past Param31.
    const struct {
        u32 vertex_data_size;
        u32 offset;
        const char* message;
    } rows[] = {
        {8, 32, "Export ring store at offset 32 past the 32-byte item"},
        {256, 528, "Overflow on register arithmetic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        ShaderRecords records{SwStage::Vertex, HwStage::Export};
        records.runtime.es.vertex_data_size = row.vertex_data_size;
        Pools pools;
        // The same offset is used once through s8 and once as an immediate. The first failing
        // store ends the translation, so the message is expected once and not twice.
        const TranslationRun run = TranslateSource(
            fmt::format("s_movk_i32 s8, {}\n"
                        "buffer_store_dword v1, off, s[4:7], s8 offset:0 glc slc\n"
                        "buffer_store_dword v1, off, s[4:7], 0 offset:{} glc slc\n"
                        "s_endpgm\n",
                        row.offset, row.offset),
            pools, records);
        EXPECT_FALSE(run.program);
        EXPECT_EQ(run.CountLines(row.message), 1u);
        EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u);
    }
}

TEST(RingAccessElimination, GeometryRingLoadsReadInputVerticesAndStoresWriteOutputs) {
    KS_REQUIRE_ASSEMBLER();
    GeometrySetup setup{PositionAndParamCopyShader()};
    Pools pools;
    // Vertex 2's ring offset (v3 = 2, in dwords) as bytes: 8, so vertex 2;
    // scalar offset 1280: parameter 0, component 1.
    const TranslationRun run = TranslateSource(
        "s_movk_i32 s8, 0x500\n"
        "v_lshlrev_b32 v7, 2, v3\n"
        "buffer_load_dword v8, v7, s[4:7], s8 offen glc slc\n"
        "s_waitcnt vmcnt(0)\n"
        "buffer_store_dword v8, off, s[12:15], 0 offset:4 glc slc\n"
        "buffer_store_dword v8, off, s[12:15], 0 offset:84 glc slc\n"
        "s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)\n"
        "s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)\n"
        "s_endpgm\n",
        pools, setup.records);
    ASSERT_TRUE(run.program) << ::testing::PrintToString(run.log);
    const std::string text = ProgramText(*run.program);
    // Parameter 0, component 1, input vertex 2. The scalar offset 0x500 is 1280, and 1280 / 256 =
    // 5, the second slot after the four of the position.
    EXPECT_THAT(text, HasSubstr("= GetAttribute Param0, #1, #2"));
    // Offset 4: vertex 1's x of the first ring slot (position 0 x); offset
    // 84: the sixth slot (parameter 0 y).
    EXPECT_THAT(text, HasSubstr("SetAttribute Position0, %"));
    EXPECT_THAT(text, HasSubstr(", #0\n"));
    EXPECT_THAT(text, HasSubstr("SetAttribute Param0, %"));
    EXPECT_THAT(text, HasSubstr("EmitVertex"));
    // No ring access may remain as a buffer operation, neither the load nor the two stores.
    EXPECT_THAT(text, Not(HasSubstr("Buffer")));
    // Parameter 0 is the one attribute counted; the position is not. A stride of 4 means a slot
    // spans four dwords in the shader's own offsets: 84 is dword 21, and 21 / 4 is slot 5 with
    // remainder 1, vertex 1.
    EXPECT_EQ(setup.records.info.copy_shader_data.num_attrs, 1u);
    EXPECT_EQ(setup.records.info.copy_shader_data.vertex_stride, 4u);
    EXPECT_EQ(run.CountLines("VERT_ITEMSIZE"), 0u);
}

TEST(RingAccessElimination, ItemSizeBelowTheCopyShaderDwordsWarnsAndUsesThem) {
    KS_REQUIRE_ASSEMBLER();
    GeometrySetup setup{PositionAndParamCopyShader()};
    // Half of the 8 dwords that the copy shader really loads. The mismatch gives a warning, not a
    // failure, and the larger count is the one used.
    setup.GeometryRuntimeInfo().out_vertex_data_size = 4;
    Pools pools;
    const TranslationRun run = TranslateSource(
        "buffer_store_dword v8, off, s[12:15], 0 offset:64 glc slc\n"
        "s_endpgm\n",
        pools, setup.records);
    ASSERT_TRUE(run.program);
    EXPECT_EQ(run.CountLines(
                  "VERT_ITEMSIZE 4 is different than actual number of dwords per vertex 8"),
              1u);
    // With 4 dwords a vertex, offset 64 would wrap to slot 0 (position 0).
    EXPECT_THAT(ProgramText(*run.program), HasSubstr("SetAttribute Param0, %"));
}

TEST(RingAccessElimination, GeometryRingLayoutsThatCannotBeMappedFail) {
    KS_REQUIRE_ASSEMBLER();
    // A store that is valid in itself, so the rows using it fail because of the copy shader or the
    // vertex count.
    const auto store = [] {
        return std::string{"buffer_store_dword v8, off, s[12:15], 0 offset:4 glc slc\ns_endpgm\n"};
    };
    // A single ring offset gives no distance to take a stride from. Store offset 64 is dword 16,
    // slot 4 at stride 4, hence ring offset 4 * 256 = 1024, which a copy shader loading just 0 and
    // 256 never reads. Register s9 is never set, so its value is not a constant. Scalar offset
    // 33792 is slot 132, the first component of parameter 32.
    const struct {
        const char* name;
        std::vector<u32> copy_shader;
        u32 output_vertices;
        std::string source;
        const char* message;
    } rows[] = {
        {"OneRingOffset", CopyShader({0}, {"pos0"}), 3, store(),
         "Copy shader has no vertex stride"},
        {"NoOutputVertices", PositionAndParamCopyShader(), 0, store(), "emits no vertices"},
        {"OffsetTheCopyShaderNeverReads", CopyShader({0, 256}, {"pos0"}), 3,
         "buffer_store_dword v8, off, s[12:15], 0 offset:64 glc slc\ns_endpgm\n",
         "the copy shader reads nothing at 1024"},
        {"ScalarOffsetFromUserData", PositionAndParamCopyShader(), 3,
         "buffer_load_dword v8, v0, s[4:7], s9 offen glc slc\ns_endpgm\n",
         "non-constant scalar offset"},
        {"ScalarOffsetPastTheParameters", PositionAndParamCopyShader(), 3,
         "s_mov_b32 s8, 33792\nbuffer_load_dword v8, v0, s[4:7], s8 offen glc slc\ns_endpgm\n",
         "Overflow on register arithmetic"},
        {"MalformedCopyShader", {0xBEEB03FFu}, 3, store(), "Copy shader: truncated instruction"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GeometrySetup setup{row.copy_shader};
        // Replaces the constructor's 3 before translation; it makes a difference for the row with
        // no output vertices.
        setup.GeometryRuntimeInfo().output_vertices = row.output_vertices;
        Pools pools;
        const TranslationRun run = TranslateSource(row.source, pools, setup.records);
        EXPECT_FALSE(run.program);
        EXPECT_EQ(run.CountLines(row.message), 1u) << ::testing::PrintToString(run.log);
        EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u);
    }
}

TEST(RingAccessElimination, UnreadableCopyShaderFailsTheShader) {
    KS_REQUIRE_ASSEMBLER();
    GeometrySetup setup{PositionAndParamCopyShader()};
    setup.GeometryRuntimeInfo().vs_copy = kCopyShaderAddress + 0x10000;
    Pools pools;
    // The program touches no ring at all, yet it must fail: the copy shader is read for the
    // geometry stage itself, not on the first ring access.
    const TranslationRun run = TranslateSource("s_endpgm\n", pools, setup.records);
    EXPECT_FALSE(run.program);
    EXPECT_EQ(run.CountLines("cannot be read"), 1u);
}

TEST(RingAccessElimination, OtherStagesAndOtherBufferAccessesStay) {
    KS_REQUIRE_ASSEMBLER();
    const char* source = "buffer_store_dword v1, off, s[4:7], 0 offset:20 glc slc\n"
                         "buffer_store_dword v1, off, s[4:7], 0 offset:24 glc\n"
                         "s_endpgm\n";
    // The two stores differ in slc. On the export stage the one with glc and slc is taken as a
    // ring store and replaced, while the one with glc alone stays. On the vertex stage both stay,
    // whatever their flags.
    const struct {
        HwStage hw_stage;
        size_t stores_left;
    } rows[] = {{HwStage::Vertex, 2}, {HwStage::Export, 1}};
    for (const auto& row : rows) {
        ShaderRecords records{SwStage::Vertex, row.hw_stage};
        records.runtime.es.vertex_data_size = 8;
        records.runtime.program_word.raw = 16u << 16; // 16 user-data registers
        // Dword 2 of the descriptor in s[4:7], its record count. The 16 user-data registers set
        // above are what carries it into s6, and both stores, at offsets 20 and 24, fit in the 64
        // bytes.
        records.user_data[6] = 64;                     // a buffer of 64 bytes
        Pools pools;
        const TranslationRun run = TranslateSource(source, pools, records);
        ASSERT_TRUE(run.program) << ::testing::PrintToString(run.log);
        const std::string text = ProgramText(*run.program);
        size_t stores = 0;
        for (size_t at = text.find("StoreBuffer"); at != std::string::npos;
             at = text.find("StoreBuffer", at + 1)) {
            ++stores;
        }
        EXPECT_EQ(stores, row.stores_left) << text;
    }
}

/// A local-stage program of one LDS write at an immediate address.
struct LocalWrite {
    // Builds the IR directly, so no assembler is needed. The block has to be placed before the
    // emitter appends to it, and Return closes the program after the write. The wide form joins v2
    // and v3 into one 64-bit value, v2 being the low half.
    LocalWrite(u32 address, bool wide) : builder{HwStage::Local, SwStage::Vertex} {
        IR::Block* block = builder.Place(builder.NewBlock());
        IR::IREmitter ir{*block};
        if (wide) {
            ir.WriteShared(64,
                           ir.PackUint2x32(ir.CompositeConstruct(ir.GetVectorReg(IR::VectorReg{2}),
                                                                 ir.GetVectorReg(IR::VectorReg{3}))),
                           ir.Imm32(address));
        } else {
            ir.WriteShared(32, ir.GetVectorReg(IR::VectorReg{2}), ir.Imm32(address));
        }
        builder.Return();
    }
    IR::Testing::ProgramBuilder builder;
};

TEST(RingAccessElimination, LocalStageLdsWritesBecomeParameters) {
    // LDS holds no position ahead of the parameters, unlike the export ring: address 20 is 1 * 16
    // + 4, parameter 1 component 1.
    LocalWrite single{20, false};
    Optimization::RingAccessElimination(single.builder.Program(), RuntimeInfo{});
    EXPECT_THAT(ProgramText(single.builder.Program()),
                HasSubstr("SetAttribute Param1, %3, #1\n"));

    // The last 64-bit write that fits: 504 is 31 * 16 + 8, so its halves are components 2 and 3 of
    // Param31. One write has to become two attributes.
    LocalWrite wide{504, true};
    Optimization::RingAccessElimination(wide.builder.Program(), RuntimeInfo{});
    const std::string text = ProgramText(wide.builder.Program());
    EXPECT_THAT(text, HasSubstr("SetAttribute Param31, %8, #2\n"));
    EXPECT_THAT(text, HasSubstr("SetAttribute Param31, %10, #3\n"));
    EXPECT_THAT(text, Not(HasSubstr("WriteShared")));
}

TEST(RingAccessElimination, LocalStageWritesPastTheParametersFail) {
    // Both cross the 512-byte end of the 32 parameters. At 508 the low half would still fit as
    // Param31 component 3, but the high half lands at 512.
    for (const auto& [address, wide] : {std::pair{508u, true}, std::pair{512u, false}}) {
        LocalWrite write{address, wide};
        EXPECT_THROW(Optimization::RingAccessElimination(write.builder.Program(), RuntimeInfo{}),
                     Gcn::ShaderCodeError);
    }
    // Here the address comes from v1 and is unknown at translation time, so no parameter can be
    // chosen and the pass throws as well.
    IR::Testing::ProgramBuilder dynamic{HwStage::Local, SwStage::Vertex};
    IR::Block* block = dynamic.Place(dynamic.NewBlock());
    IR::IREmitter ir{*block};
    ir.WriteShared(32, ir.Imm32(1u), ir.GetVectorReg(IR::VectorReg{1}));
    dynamic.Return();
    EXPECT_THROW(Optimization::RingAccessElimination(dynamic.Program(), RuntimeInfo{}),
                 Gcn::ShaderCodeError);
}

} // namespace ring_cases
} // namespace Shader::Testing
