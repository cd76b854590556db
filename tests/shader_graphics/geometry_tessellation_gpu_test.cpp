// Geometry and tessellation pipelines drawn on the device. A vertex shader
// writing its position into the ES-to-GS ring and a geometry shader reading
// it back and emitting two triangles through the GS-to-VS ring (laid out by
// its copy shader in guest memory); a hull and domain pair whose control
// points and patch constants travel through LDS and whose tessellation
// factors are stored to the factor buffer, with the tessellation constants
// in guest memory.

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/offscreen_draw.h"
#include "gpu_bench/spirv_check.h"
#include "shader_ir/program_builder.h"
#include "shader_records/guest_memory.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;

// Where the geometry test maps the copy shader; `vs_copy` must carry the same number, or the
// lookup in the fake guest memory finds nothing there.
constexpr std::uint64_t kCopyShaderAddress = 0x30'0000;
// Lies below 4 GiB, so the whole address fits in word 0 of the buffer descriptor (user data word
// 4) and word 5 can stay zero.
constexpr std::uint64_t kTessConstantsAddress = 0x40'0000;
// Bytes in memory order are FF 00 00 FF: red sits in the low byte and alpha in the high byte of an
// 8_8_8_8 pixel.
constexpr std::uint32_t kRed = 0xFF0000FFu;

// What one stage carries from translation to emission. `info` and `runtime` have to be filled in
// before Translate, which dereferences `info`; Translate fills `program` and Emit fills `spirv`.
// `pools` is declared before `program`, so the program translated with it is destroyed first.
struct Stage {
    std::unique_ptr<Shader::Info> info;
    Shader::RuntimeInfo runtime{};
    Shader::Pools pools;
    std::optional<Shader::IR::Program> program;
    std::vector<std::uint32_t> spirv;
};

// A failed ASSERT returns only from this helper and leaves `program` empty. Callers therefore wrap
// the call in ASSERT_NO_FATAL_FAILURE, which stops the test before Emit dereferences the empty
// optional.
void Translate(Stage& stage, std::string_view source) {
    const std::vector<std::uint32_t> words = Shader::Gcn::Testing::Assemble(source);
    auto program = Shader::TranslateProgram(words, stage.pools, *stage.info, stage.runtime,
                                            Shader::Testing::LavapipeProfile());
    ASSERT_TRUE(program.has_value()) << source;
    stage.program.emplace(std::move(*program));
}

// Needs a successful Translate first. The tests pass one `bindings` object by reference through
// all stages of a pipeline, in pipeline order. The two null arguments are the fetch shader data
// and the guest memory reader: the vertex shaders here make their positions from the vertex index
// in v0 and call no fetch subroutine.
void Emit(Stage& stage, Shader::Backend::Bindings& bindings) {
    stage.spirv = Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(),
                                                    stage.runtime, *stage.program, bindings,
                                                    nullptr, nullptr);
    const std::string errors = ValidateSpirv(stage.spirv);
    ASSERT_EQ(errors, "") << DisassembleSpirv(stage.spirv);
}

/// A pixel shader exporting opaque red to an 8-bit normalised target.
void RedPixelShader(Stage& ps, std::span<const std::uint32_t> user_data) {
    ps.info = std::make_unique<Shader::Info>(HwStage::Fragment, SwStage::Fragment, 9, 0, user_data);
    // The enabled input pair takes v0 and v1, so the shader puts its constants in v2 and v3 and
    // leaves the pair unread.
    ps.runtime = Shader::Testing::FragmentRuntime({.pgm_rsrc1 = 0x0F});
    ps.runtime.fs.input_addr = 0b10;
    ps.runtime.fs.input_ena = 0b10;
    // Shifts bind tighter than `|`, so the low word is 10 + 0x12000 = 0x1200A (format 10, number
    // type 0, export format 9) and the high word holds the selectors 4, 5, 6, 7, which keep red,
    // green, blue and alpha in place.
    const std::uint64_t cb = 10 | 0 << 6 | 9 << 13 | std::uint64_t{0x07060504} << 32;
    std::memcpy(ps.runtime.fs.color_buffers[0].data(), &cb, sizeof(cb));
    // Exports (v2, v3, v3, v2) = (1, 0, 0, 1), which the target stores as `kRed`. This is the last
    // statement, so a fatal failure inside Translate skips nothing here and is picked up by the
    // caller's ASSERT_NO_FATAL_FAILURE.
    Translate(ps, "v_mov_b32 v2, 1.0\n"
                  "v_mov_b32 v3, 0\n"
                  "exp mrt0 v2, v3, v3, v2 done vm\n"
                  "s_endpgm\n");
}

/// Whether pixel (px, py) of a 16 x 16 target has its centre inside the
/// triangle (x0, y0), (x0 + 1, y0), (x0, y0 + 1) of clip space.
bool InCorner(std::uint32_t px, std::uint32_t py, float x0, float y0) {
    // Pixel 0 has its centre at 0.5 / 16 * 2 - 1 = -0.9375, and each further pixel adds 0.125.
    // Subtracting x0 makes the triangle's right-angled corner the origin.
    const float x = (px + 0.5f) / 16 * 2 - 1 - x0;
    const float y = (py + 0.5f) / 16 * 2 - 1 - y0;
    // The comparisons are strict, so a centre exactly on an edge counts as outside. This matters
    // on the diagonal: with the corner at (-1, -1), x + y = 0.125 + (px + py) / 8, which is
    // exactly 1 for px + py = 7, so only pixels with px + py < 7 are expected to be drawn.
    return x > 0 && y > 0 && x + y < 1;
}

using GcnStagesDraw = GpuTest;

TEST_F(GcnStagesDraw, GeometryShaderEmitsTwoTrianglesThroughTheRings) {
    // The shaders are assembled from text at run time, so without the assembler the test is
    // skipped instead of failing.
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    std::vector<std::uint32_t> user_data(16, 0);
    // The copy shader: the four position components at ring offsets 0, 256,
    // 512 and 768 (a vertex stride of 4 output vertices' dwords).
    const std::vector<std::uint32_t> copy_shader = Shader::Gcn::Testing::Assemble(
        "s_mov_b32 vcc_hi, 0x12345\n"
        "s_movk_i32 s8, 0x100\n"
        "s_lshl_b32 s9, 1, 9\n"
        "s_movk_i32 s10, 0x300\n"
        "buffer_load_dword v4, v0, s[0:3], 0 offen glc slc\n"
        "buffer_load_dword v5, v0, s[0:3], s8 offen glc slc\n"
        "buffer_load_dword v6, v0, s[0:3], s9 offen glc slc\n"
        "buffer_load_dword v7, v0, s[0:3], s10 offen glc slc\n"
        "s_waitcnt vmcnt(0)\n"
        "exp pos0 v4, v5, v6, v7 done\n"
        "s_endpgm\n");
    // Declared before the stages because `gs.info` keeps a pointer to it; it has to live as long
    // as that stage is used.
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(kCopyShaderAddress, std::span<const std::uint32_t>{copy_shader});

    // Vertex i at (-1 + (i == 1), -1 + (i == 2)), into the ES-to-GS ring.
    Stage es;
    es.info = std::make_unique<Shader::Info>(HwStage::Export, SwStage::Vertex, 1, 0, user_data);
    es.runtime = Shader::Testing::ExportRuntime({.pgm_rsrc1 = 0x0F}, 4);
    // v0 is the vertex index. The select takes its second source, 0, where vcc is set and -1.0
    // elsewhere, so vertices 0, 1 and 2 become (-1, -1), (0, -1) and (-1, 0), with z = 0 and w =
    // 1. The four stores put x, y, z and w at byte offsets 0, 4, 8 and 12 of the vertex's ring
    // entry.
    ASSERT_NO_FATAL_FAILURE(Translate(es, "v_cmp_eq_u32 vcc, 1, v0\n"
                                          "v_cndmask_b32_e64 v2, -1.0, 0, vcc\n"
                                          "v_cmp_eq_u32 vcc, 2, v0\n"
                                          "v_cndmask_b32_e64 v3, -1.0, 0, vcc\n"
                                          "v_mov_b32 v4, 0\n"
                                          "v_mov_b32 v5, 1.0\n"
                                          "buffer_store_dword v2, off, s[0:3], 0 glc slc\n"
                                          "buffer_store_dword v3, off, s[0:3], 0 offset:4 glc slc\n"
                                          "buffer_store_dword v4, off, s[0:3], 0 offset:8 glc slc\n"
                                          "buffer_store_dword v5, off, s[0:3], 0 offset:12 glc slc\n"
                                          "s_endpgm\n"));

    // The input triangle, then a copy moved by (1, 1).
    Stage gs;
    gs.info = std::make_unique<Shader::Info>(HwStage::Geometry, SwStage::Geometry, 2, 0, user_data);
    // Has to be set before Translate: the copy shader at `vs_copy` is analysed during translation,
    // as the check of `copy_shader_data` straight after it shows.
    gs.info->guest_memory = &memory;
    gs.runtime = Shader::Testing::GeometryRuntime(
        {.program = {.pgm_rsrc1 = 0x0F}, .max_vert_out = 6,
         .primitive = AmdGpu::PrimitiveType::TriangleList});
    gs.runtime.gs.out_primitive.fill(2); // triangle strips
    // Four dwords per output vertex, the x, y, z and w of its position. The `max_vert_out` of 6
    // above is two copies of three vertices.
    gs.runtime.gs.out_vertex_data_size = 4;
    gs.runtime.gs.vs_copy = kCopyShaderAddress;
    // A length in 32-bit words, not bytes, since the assembler returns a vector of words.
    gs.runtime.gs.vs_copy_size = static_cast<std::uint32_t>(copy_shader.size());
    // s21 to s23 hold the read offsets of y, z and w. The export stage stored the components 4
    // bytes apart, but the ring interleaves one dword for each of 64 lanes, so the reads step by 4
    // * 64 = 0x100 bytes.
    std::string gs_source = "s_movk_i32 s21, 0x100\n"
                            "s_movk_i32 s22, 0x200\n"
                            "s_movk_i32 s23, 0x300\n";
    // A GCN geometry shader gets the ring offsets of its first three vertices in v0, v1 and v3; v2
    // holds the primitive ID, hence the gap.
    constexpr std::array<int, 3> kOffsetRegisters{0, 1, 3};
    for (int vertex = 0; vertex < 3; ++vertex) {
        // The ring offsets arrive in dwords, so a shift by 2 turns them into the byte offsets that
        // `offen` addressing takes. v10 is reused for each vertex, which works because that
        // vertex's loads come before the next shift.
        gs_source += fmt::format("v_lshlrev_b32 v10, 2, v{}\n", kOffsetRegisters[vertex]);
        for (int comp = 0; comp < 4; ++comp) {
            // Vertex n keeps its position in v(20 + 4n) to v(23 + 4n), so the three vertices fill
            // v20 to v31. Component 0 needs no register and uses the literal 0; component c takes
            // its offset from s(20 + c).
            gs_source += fmt::format("buffer_load_dword v{}, v10, s[4:7], {} offen glc slc\n",
                                     20 + 4 * vertex + comp,
                                     comp == 0 ? std::string{"0"} : fmt::format("s{}", 20 + comp));
        }
    }
    // Buffer loads complete asynchronously on GCN, so v20 to v31 may be used only after this wait.
    gs_source += "s_waitcnt vmcnt(0)\n";
    // The first pass writes the input triangle and the second the moved one. Both use the same
    // ring offsets, because those depend only on vertex and component: y of vertex 2 goes from v29
    // to 16 * 1 + 4 * 2 = 24 in either pass. Components lie 16 bytes apart, which is room for four
    // vertices of one dword each.
    for (int copy = 0; copy < 2; ++copy) {
        for (int vertex = 0; vertex < 3; ++vertex) {
            for (int comp = 0; comp < 4; ++comp) {
                gs_source += fmt::format(
                    "buffer_store_dword v{}, off, s[8:11], 0 offset:{} glc slc\n",
                    20 + 4 * vertex + comp, 16 * comp + 4 * vertex);
            }
            // The emit comes after the vertex's four stores, since it sends out the vertex whose
            // components were just written.
            gs_source += "s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)\n";
        }
        // Ends the strip after three vertices. Without the cut, the second copy's vertices would
        // continue the first strip and draw extra triangles joining the two.
        gs_source += "s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)\n";
        // Runs after the first copy only and adds 1.0 to x (v20, v24, v28) and y (v21, v25, v29),
        // so the second pass stores the moved positions from the same registers.
        for (int vertex = 0; vertex < 3 && copy == 0; ++vertex) {
            gs_source += fmt::format("v_add_f32 v{0}, 1.0, v{0}\nv_add_f32 v{1}, 1.0, v{1}\n",
                                     20 + 4 * vertex, 21 + 4 * vertex);
        }
    }
    gs_source += "s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)\ns_endpgm\n";
    ASSERT_NO_FATAL_FAILURE(Translate(gs, gs_source));
    // The stride found in the copy shader has to match the stores above, where components are 16
    // bytes, or 4 dwords, apart.
    EXPECT_EQ(gs.info->copy_shader_data.vertex_stride, 4u);

    Stage ps;
    ASSERT_NO_FATAL_FAILURE(RedPixelShader(ps, user_data));
    Shader::Backend::Bindings bindings{};
    ASSERT_NO_FATAL_FAILURE(Emit(es, bindings));
    ASSERT_NO_FATAL_FAILURE(Emit(gs, bindings));
    ASSERT_NO_FATAL_FAILURE(Emit(ps, bindings));

    const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = es.spirv,
                                                       .fragment_spirv = ps.spirv,
                                                       .geometry_spirv = gs.spirv});
    for (std::uint32_t py = 0; py < 16; ++py) {
        for (std::uint32_t px = 0; px < 16; ++px) {
            // The moved copy has its corner at (0, 0). Comparing the whole pixel also checks that
            // uncovered pixels keep the cleared value of zero.
            const bool inside = InCorner(px, py, -1, -1) || InCorner(px, py, 0, 0);
            EXPECT_EQ(pixels.At(px, py), inside ? kRed : 0u) << px << "," << py;
        }
    }
}

/// A hull or domain program built as the translator leaves it (the LDS
/// accesses addressed through the tessellation constants, whose V# is in
/// user data 4..7), then taken through the stage passes as the driver does.
struct TessProgram {
    // Sets the user data and the guest memory before any instruction is built, because the passes
    // in Finish follow the descriptor in user data to the constants in memory. The prologue has to
    // be the first thing in the block; the test then adds its instructions through `ir` and calls
    // Finish once, then Emit.
    TessProgram(HwStage hw_stage, SwStage stage, std::span<const std::uint32_t> user_data,
                const Shader::GuestMemoryReader& memory)
        : builder{hw_stage, stage}, block{builder.Place(builder.NewBlock())}, ir{*block} {
        builder.Info().user_data = user_data;
        builder.Info().guest_memory = &memory;
        ir.Prologue();
    }
    // Builds IR that reads one dword of the tessellation constants; nothing is read from memory at
    // this point. `word` is a dword index, not a byte offset: Const(1) is the output control point
    // stride and Const(5) the patch constant base.
    Shader::IR::U32 Const(std::uint32_t word) {
        std::array<Shader::IR::Value, 4> vsharp;
        for (std::uint32_t i = 0; i < 4; ++i) {
            vsharp[i] = ir.GetUserData(Shader::IR::ScalarReg{4 + i});
        }
        return ir.ReadConstBuffer(ir.CompositeConstruct(vsharp[0], vsharp[1], vsharp[2], vsharp[3]),
                                  ir.Imm32(word), {});
    }
    Shader::IR::U32 Imm(std::uint32_t value) {
        return ir.Imm32(value);
    }
    /// Stores `count` tessellation factors of 4.0 (4 for a triangle patch,
    /// 6 for a quad) at the start of the factor buffer.
    void StoreFactorsOfFour(std::uint32_t count) {
        using namespace Shader::IR;
        // The third component is the factor buffer's base offset, an input of the hull stage; the
        // index and the other offset are zero.
        const Value address =
            ir.CompositeConstruct(Imm(0), Imm(0), ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
        // The store takes integers, so the float is passed as its bit pattern, 0x40800000.
        const U32 four = ir.BitCast<U32>(ir.Imm32(4.0f));
        BufferInstInfo flags{};
        flags.glc = 1;
        ir.StoreBufferU32(4, ir.CompositeConstruct(Imm(0), Imm(0), Imm(0), Imm(0)), address,
                          ir.CompositeConstruct(four, four, four, four), flags);
        // A triangle patch has three outer factors and one inner, a quad four outer and two inner.
        // The two extra factors follow the first four at byte 4 * 4 = 16. A count other than 6
        // stores four.
        if (count == 6) {
            flags.imm_offset = 16;
            ir.StoreBufferU32(2, ir.CompositeConstruct(Imm(0), Imm(0), Imm(0), Imm(0)), address,
                              ir.CompositeConstruct(four, four), flags);
        }
    }
    // Closes the program and runs the passes in the order they depend on. `runtime` is changed
    // here (the tests read the strides back from it), so the same object has to go to Emit
    // afterwards.
    void Finish(Shader::RuntimeInfo& runtime) {
        ir.Epilogue();
        builder.Return();
        Shader::IR::Program& program = builder.Program();
        // The program is one straight-line block, so the reversed block list is already a post
        // order.
        program.post_order_blocks.assign(program.blocks.rbegin(), program.blocks.rend());
        // Comes before the hull and domain transforms, while the LDS addresses are still written
        // in terms of the constants, and leaves the control point strides in `runtime`.
        Shader::Optimization::TessellationPreprocess(program, runtime);
        // Any stage other than TessellationControl is handled as a domain shader.
        if (runtime.stage == SwStage::TessellationControl) {
            Shader::Optimization::HullShaderTransform(program, runtime);
        } else {
            Shader::Optimization::DomainShaderTransform(program, runtime);
        }
        // Folding and dead code removal come after the transform, so the information collected
        // last describes the instructions that remain.
        Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
        Shader::Optimization::DeadCodeEliminationPass(program);
        Shader::Optimization::CollectShaderInfoPass(program, Shader::Testing::LavapipeProfile());
    }
    std::vector<std::uint32_t> Emit(const Shader::RuntimeInfo& runtime,
                                    Shader::Backend::Bindings& bindings) {
        std::vector<std::uint32_t> spirv = Shader::Backend::SPIRV::EmitSPIRV(
            Shader::Testing::LavapipeProfile(), runtime, builder.Program(), bindings, nullptr,
            nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
        // returning void.
        EXPECT_EQ(ValidateSpirv(spirv), "") << DisassembleSpirv(spirv);
        return spirv;
    }

    // The declaration order matters: members are initialised in this order, and `block` is made
    // from `builder` and `ir` from `block`.
    Shader::IR::Testing::ProgramBuilder builder;
    Shader::IR::Block* block;
    Shader::IR::IREmitter ir;
};

TEST_F(GcnStagesDraw, TrianglePatchThroughLdsAndTheFactorBuffer) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    using namespace Shader::IR;
    // Strides of 16 bytes (one vector a control point), the hull's output
    // region at 0x40, patch constants at 0x100.
    const std::array<std::uint32_t, 9> constants{16, 16, 0x40, 0x40, 0, 0x100, 0, 0, 0};
    Shader::Testing::FakeGuestMemory memory;
    // Words 0 and 1 are the input and output strides, word 2 the output base and word 5 the patch
    // constant base. Three control points of 16 bytes take 0x00 to 0x2F as input and 0x40 to 0x6F
    // as output, so neither region reaches the next or the patch constants at 0x100.
    memory.Map(kTessConstantsAddress, std::span<const std::uint32_t>{constants});
    std::vector<std::uint32_t> user_data(16, 0);
    user_data[4] = static_cast<std::uint32_t>(kTessConstantsAddress);
    // The descriptor's record count. Its stride is zero, so the count is in bytes: nine words of 4
    // bytes make 36.
    user_data[6] = 36;

    // Local stage: control point i at (-1 + (i == 1), -1 + (i == 2)) in its
    // first output slot.
    Stage ls;
    ls.info = std::make_unique<Shader::Info>(HwStage::Local, SwStage::Vertex, 3, 0, user_data);
    // The index of the descriptor's first word in user data, the same 4 that TessProgram::Const
    // starts from. It is set before LocalRuntime, which gets this info together with the memory.
    ls.info->tess_consts_dword_offset = 4;
    ASSERT_TRUE(Shader::Testing::LocalRuntime({.pgm_rsrc1 = 0x0F}, *ls.info, memory, ls.runtime));
    ASSERT_NO_FATAL_FAILURE(Translate(ls, "v_cmp_eq_u32 vcc, 1, v0\n"
                                          "v_cndmask_b32_e64 v2, -1.0, 0, vcc\n"
                                          "v_cmp_eq_u32 vcc, 2, v0\n"
                                          "v_cndmask_b32_e64 v3, -1.0, 0, vcc\n"
                                          "v_mov_b32 v4, 0\n"
                                          "v_mov_b32 v5, 1.0\n"
                                          "exp param0 v2, v3, v4, v5\n"
                                          "s_endpgm\n"));

    // Hull: copies its input control point to its output control point
    // through LDS, stores a patch constant of 0.5 and four factors of 4.
    Shader::RuntimeInfo hs_runtime = Shader::Testing::HullRuntime(
        {.program = {.pgm_rsrc1 = 0x0F}, .ls_hs_config = 3u << 8 | 3u << 14, .vgt_tf_param = 1});
    // The configuration above gives 3 input control points at bit 8 and 3 output control points at
    // bit 14, so the hull runs once for each of three points.
    TessProgram hs{HwStage::Hull, SwStage::TessellationControl, user_data, memory};
    {
        IREmitter& ir = hs.ir;
        // Bits 8 to 12 of the packed input are the index of the output control point this
        // invocation writes.
        const U32 id = ir.BitFieldExtract(ir.GetAttributeU32(Attribute::PackedHullInvocationInfo),
                                          hs.Imm(8), hs.Imm(5));
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Reads the input at id * 16 + 4c and writes it at id * 16 + 0x40 + 4c. For id 2 and y
            // (c = 1), that is from 0x24 to 0x64.
            const U32 input = U32{ir.LoadShared(
                32, false, ir.IAdd(ir.IMul(id, hs.Const(0)), hs.Imm(4 * c)))};
            ir.WriteShared(32, input,
                           ir.IAdd(ir.IAdd(ir.IMul(id, hs.Const(1)), hs.Const(2)), hs.Imm(4 * c)));
        }
        // All three invocations store the same value at 0x100, so their order does not matter.
        ir.WriteShared(32, ir.BitCast<U32>(ir.Imm32(0.5f)), ir.IAdd(hs.Const(5), hs.Imm(0)));
        hs.StoreFactorsOfFour(4);
    }
    ASSERT_NO_THROW(hs.Finish(hs_runtime));
    // The strides come from words 0 and 1 of the constants table; the register values given to
    // HullRuntime do not contain them.
    EXPECT_EQ(hs_runtime.hs_info.input_cp_stride, 16u);
    EXPECT_EQ(hs_runtime.hs_info.output_cp_stride, 16u);

    // Domain: the barycentric blend of the three output control points,
    // moved right by the patch constant.
    Shader::RuntimeInfo ds_runtime =
        Shader::Testing::DomainRuntime({.program = {.pgm_rsrc1 = 0x0F}, .vgt_tf_param = 1 | 3u << 5});
    TessProgram ds{HwStage::Vertex, SwStage::TessellationEval, user_data, memory};
    {
        IREmitter& ir = ds.ir;
        // u, v and 1 - u - v add up to 1, so each blended position lies inside the control
        // triangle, and the generated triangles together cover exactly that triangle.
        const F32 u = ir.GetAttribute(Attribute::TessellationEvaluationPointU);
        const F32 v = ir.GetAttribute(Attribute::TessellationEvaluationPointV);
        const F32 w = ir.FPSub(ir.FPSub(ir.Imm32(1.0f), u), v);
        const std::array<F32, 3> weights{u, v, w};
        // Loads the word the hull stored at 0x100, reinterpreted as the float 0.5.
        const F32 shift = ir.BitCast<F32>(
            U32{ir.LoadShared(32, false, ir.IAdd(ds.Const(5), ds.Imm(0)))});
        for (std::uint32_t c = 0; c < 4; ++c) {
            F32 sum = ir.Imm32(0.0f);
            for (std::uint32_t point = 0; point < 3; ++point) {
                // Has to form the same addresses the hull wrote: point 2, component 1 gives 2 * 16
                // + 0x40 + 4 = 0x64.
                const U32 address = ir.IAdd(
                    ir.IAdd(ir.IMul(ds.Imm(point), ds.Const(1)), ds.Const(2)), ds.Imm(4 * c));
                const F32 value = ir.BitCast<F32>(U32{ir.LoadShared(32, false, address)});
                sum = ir.FPFma(weights[point], value, sum);
            }
            // Only x moves. The blended w stays 1, so adding 0.5 moves the corner from (-1, -1) to
            // (-0.5, -1), where the final check expects it.
            if (c == 0) {
                sum = ir.FPAdd(sum, shift);
            }
            ir.SetAttribute(Attribute::Position0, sum, c);
        }
    }
    ASSERT_NO_THROW(ds.Finish(ds_runtime));
    EXPECT_EQ(ds_runtime.ds_info.output_cp_stride, 16u);

    Stage ps;
    ASSERT_NO_FATAL_FAILURE(RedPixelShader(ps, user_data));
    Shader::Backend::Bindings bindings{};
    // One bindings object goes through local, hull, domain and pixel stage in that order; each
    // program has to be finished before it is emitted.
    ASSERT_NO_FATAL_FAILURE(Emit(ls, bindings));
    const std::vector<std::uint32_t> hs_spirv = hs.Emit(hs_runtime, bindings);
    const std::vector<std::uint32_t> ds_spirv = ds.Emit(ds_runtime, bindings);
    ASSERT_NO_FATAL_FAILURE(Emit(ps, bindings));

    const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = ls.spirv,
                                                       .fragment_spirv = ps.spirv,
                                                       .tess_control_spirv = hs_spirv,
                                                       .tess_eval_spirv = ds_spirv,
                                                       .patch_control_points = 3});
    for (std::uint32_t py = 0; py < 16; ++py) {
        for (std::uint32_t px = 0; px < 16; ++px) {
            // The shifted corner proves that the patch constant arrived: without the 0.5, the
            // triangle would start at x = -1.
            EXPECT_EQ(pixels.At(px, py), InCorner(px, py, -0.5f, -1) ? kRed : 0u)
                << px << "," << py;
        }
    }
}

/// Whether the centre of pixel (px, py) of a 16 x 16 target lies inside the
/// convex polygon `corners` (clip space, counter-clockwise or clockwise).
bool InPolygon(std::uint32_t px, std::uint32_t py, std::span<const std::array<float, 2>> corners) {
    const float x = (px + 0.5f) / 16 * 2 - 1;
    const float y = (py + 0.5f) / 16 * 2 - 1;
    // Zero means no edge has been tested yet, so the first edge sets the side the others must
    // match.
    int sign = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % corners.size()];
        const float cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        const int side = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (side == 0 || (sign != 0 && side != sign)) {
            return false;
        }
        sign = side;
    }
    return true;
}

// A pass-through hull (output base 0, equal strides, one thread) of a
// triangle and of a quad patch: the hull stage outputs as many control
// points as come in, each invocation copying its own, and the domain stage
// blends all of them. The patch is drawn where the host reference polygon
// of its control points lies, pixel for pixel.
TEST_F(GcnStagesDraw, PassThroughHullOutputsEveryInputControlPoint) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    using namespace Shader::IR;
    struct Row {
        const char* name;
        std::uint32_t points;
        std::uint32_t tess_type; ///< VGT_TF_PARAM type: 1 triangle, 2 quad
        // Listed in order around the outline, which InPolygon needs for its edges and the quad's
        // blend weights need to pair each weight with its corner.
        std::vector<std::array<float, 2>> corners;
        // The text the hull's disassembly must contain: as many output vertices as input points,
        // although the register configuration below asks for one.
        const char* output_vertices;
    };
    const Row rows[] = {
        // No pixel centre lies on an edge (all are 0.012 or more away).
        {"triangle", 3, 1, {{-0.7f, -0.7f}, {0.55f, -0.7f}, {-0.7f, 0.55f}},
         "OpExecutionMode %main OutputVertices 3"},
        {"quad", 4, 2, {{-0.55f, -0.6f}, {0.45f, -0.6f}, {0.85f, 0.6f}, {-0.15f, 0.6f}},
         "OpExecutionMode %main OutputVertices 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Strides of 16 bytes, no hull output region, patch constants at 0x100.
        const std::array<std::uint32_t, 9> constants{16, 16, 0, 0, 0, 0x100, 0, 0, 0};
        Shader::Testing::FakeGuestMemory memory;
        memory.Map(kTessConstantsAddress, std::span<const std::uint32_t>{constants});
        std::vector<std::uint32_t> user_data(16, 0);
        user_data[4] = static_cast<std::uint32_t>(kTessConstantsAddress);
        user_data[6] = 36;

        // Local stage: control point i at the row's corner i (x in v2, y in v3).
        std::string source;
        // Corner 0 is loaded unconditionally as the default, and each later corner replaces it
        // where v0 equals its index. The moves into v6 leave vcc alone, so one compare serves both
        // x and y.
        for (std::uint32_t i = 0; i < row.points; ++i) {
            source += fmt::format("v_cmp_eq_u32 vcc, {}, v0\n", i);
            for (std::uint32_t c = 0; c < 2; ++c) {
                // The float is written as its bit pattern, so the shader gets exactly the value
                // the host check uses; -0.7f becomes 0xbf333333. It passes through v6 because the
                // second source of the short select encoding must be a vector register.
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(row.corners[i][c]);
                source += i == 0 ? fmt::format("v_mov_b32 v{}, 0x{:x}\n", 2 + c, bits)
                                 : fmt::format("v_mov_b32 v6, 0x{:x}\n"
                                               "v_cndmask_b32_e32 v{}, v{}, v6, vcc\n",
                                               bits, 2 + c, 2 + c);
            }
        }
        source += "v_mov_b32 v4, 0\nv_mov_b32 v5, 1.0\nexp param0 v2, v3, v4, v5\ns_endpgm\n";
        Stage ls;
        ls.info = std::make_unique<Shader::Info>(HwStage::Local, SwStage::Vertex, 3, 0, user_data);
        ls.info->tess_consts_dword_offset = 4;
        ASSERT_TRUE(Shader::Testing::LocalRuntime({.pgm_rsrc1 = 0x0F}, *ls.info, memory, ls.runtime));
        ASSERT_NO_FATAL_FAILURE(Translate(ls, source));

        // Hull: one thread; writes one word to its output control point and
        // stores the tessellation factors (4.0): the control points pass
        // through.
        Shader::RuntimeInfo hs_runtime = Shader::Testing::HullRuntime(
            {.program = {.pgm_rsrc1 = 0x0F},
             .ls_hs_config = row.points << 8 | 1u << 14,
             .vgt_tf_param = row.tess_type});
        // The configuration above keeps the input count at bit 8 but has 1 at bit 14, so the guest
        // hull runs a single thread, whatever the number of input points.
        TessProgram hs{HwStage::Hull, SwStage::TessellationControl, user_data, memory};
        {
            IREmitter& ir = hs.ir;
            // A word into its (only) output control point, which a
            // pass-through hull keeps as a patch constant.
            const U32 id = ir.BitFieldExtract(
                ir.GetAttributeU32(Attribute::PackedHullInvocationInfo), hs.Imm(8), hs.Imm(5));
            // With an output base of 0, invocation 0 writes to address 0, the same number as the x
            // of input control point 0. The pixel check passes only if that corner keeps its own x
            // and does not turn into 0.5.
            ir.WriteShared(32, ir.BitCast<U32>(ir.Imm32(0.5f)),
                           ir.IAdd(ir.IMul(id, hs.Const(1)), hs.Const(2)));
            hs.StoreFactorsOfFour(row.points == 4 ? 6 : 4);
        }
        ASSERT_NO_THROW(hs.Finish(hs_runtime));
        // The rest of the test relies on this: the hull never copies the control points itself, so
        // the domain can read them only if the stage forwards them.
        ASSERT_TRUE(hs_runtime.hs_info.IsPassThrough());

        // Domain: the barycentric (triangle) or bilinear (quad) blend of
        // every output control point.
        Shader::RuntimeInfo ds_runtime = Shader::Testing::DomainRuntime(
            {.program = {.pgm_rsrc1 = 0x0F}, .vgt_tf_param = row.tess_type | 3u << 5});
        TessProgram ds{HwStage::Vertex, SwStage::TessellationEval, user_data, memory};
        {
            IREmitter& ir = ds.ir;
            const F32 u = ir.GetAttribute(Attribute::TessellationEvaluationPointU);
            const F32 v = ir.GetAttribute(Attribute::TessellationEvaluationPointV);
            const F32 one = ir.Imm32(1.0f);
            std::vector<F32> weights;
            // The weights follow the corner order. For the quad, (u, v) = (0, 0), (1, 0), (1, 1)
            // and (0, 1) select corners 0 to 3, so u = v = 1 gives (0.85, 0.6). Swapping the last
            // two weights would make the patch cross itself. Both sets of weights add up to 1.
            if (row.points == 3) {
                weights = {u, v, ir.FPSub(ir.FPSub(one, u), v)};
            } else {
                const F32 nu = ir.FPSub(one, u);
                const F32 nv = ir.FPSub(one, v);
                weights = {ir.FPMul(nu, nv), ir.FPMul(u, nv), ir.FPMul(u, v), ir.FPMul(nu, v)};
            }
            for (std::uint32_t c = 0; c < 4; ++c) {
                F32 sum = ir.Imm32(0.0f);
                for (std::uint32_t point = 0; point < row.points; ++point) {
                    // The output base is 0 here, so the address is point * 16 + 4c: y of point 3
                    // is at 52, the same place the local stage's output for that point would have.
                    const U32 address = ir.IAdd(
                        ir.IAdd(ir.IMul(ds.Imm(point), ds.Const(1)), ds.Const(2)), ds.Imm(4 * c));
                    const F32 value = ir.BitCast<F32>(U32{ir.LoadShared(32, false, address)});
                    sum = ir.FPFma(weights[point], value, sum);
                }
                ir.SetAttribute(Attribute::Position0, sum, c);
            }
        }
        ASSERT_NO_THROW(ds.Finish(ds_runtime));

        Stage ps;
        ASSERT_NO_FATAL_FAILURE(RedPixelShader(ps, user_data));
        Shader::Backend::Bindings bindings{};
        ASSERT_NO_FATAL_FAILURE(Emit(ls, bindings));
        const std::vector<std::uint32_t> hs_spirv = hs.Emit(hs_runtime, bindings);
        const std::vector<std::uint32_t> ds_spirv = ds.Emit(ds_runtime, bindings);
        ASSERT_NO_FATAL_FAILURE(Emit(ps, bindings));
        const std::string hull_text = DisassembleSpirv(hs_spirv);
        EXPECT_NE(hull_text.find(row.output_vertices), std::string::npos) << hull_text;

        // The vertex count equals the patch size, so exactly one patch is drawn.
        const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = ls.spirv,
                                                           .fragment_spirv = ps.spirv,
                                                           .vertex_count = row.points,
                                                           .tess_control_spirv = hs_spirv,
                                                           .tess_eval_spirv = ds_spirv,
                                                           .patch_control_points = row.points});
        std::uint32_t differ = 0;
        for (std::uint32_t py = 0; py < 16; ++py) {
            for (std::uint32_t px = 0; px < 16; ++px) {
                const std::uint32_t expected = InPolygon(px, py, row.corners) ? kRed : 0u;
                // ADD_FAILURE does not stop the test, so each wrong pixel is listed with its value
                // in hex, and the total is checked once after the loops.
                if (pixels.At(px, py) != expected) {
                    ++differ;
                    ADD_FAILURE() << px << "," << py << ": " << std::hex << pixels.At(px, py);
                }
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
} // namespace ks::test
