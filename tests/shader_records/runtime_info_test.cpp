// Run-time records and the device profile: the vector-register count of
// every stage, the register fields the stages take, and profile identity.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "shader_records/guest_memory.h"
#include "shader_records/runtime_records.h"

namespace Shader {
namespace {

using namespace Testing;

// Feeds one register value to the compute, vertex, fragment and geometry builders, since each of
// them makes a program word of its own. The count is (field + 1) * 4, so field 0 still means 4
// registers and the largest six-bit field, 63, gives 256.
TEST(RuntimeInfo, VectorRegisterCountIsFieldPlusOneTimesFourInEveryStage) {
    struct Case {
        u32 field;
        u32 registers;
    };
    const Case cases[] = {{0, 4}, {1, 8}, {15, 64}, {63, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The register field sits beside set float-mode and SGPR bits that must not leak in.
        const u32 rsrc1 = c.field | 0x3C0u | 0xFF000u;
        // With field 63 the bits directly above it are set as well, so a mask one bit too wide
        // would read 127 and give 512 registers instead of 256.
        EXPECT_EQ(ComputeRuntime({{rsrc1, 0}}).program_word.NumVgprs(), c.registers);
        EXPECT_EQ(VertexRuntime({{rsrc1, 0}}).program_word.NumVgprs(), c.registers);
        EXPECT_EQ(FragmentRuntime({rsrc1, 0}).program_word.NumVgprs(), c.registers);
        EXPECT_EQ(GeometryRuntime({{rsrc1, 0}}).program_word.NumVgprs(), c.registers);
    }
}

TEST(RuntimeInfo, ProgramWordPacksFloatModesAndUserData) {
    // fp32 denorm 3, fp64 denorm 1, fp32 round 2, fp64 round 1, 5 user-data registers.
    const u32 rsrc1 = (3u << 16) | (1u << 18) | (2u << 12) | (1u << 14);
    // Bit 0 of this register is the scratch enable, so the user-data count starts at bit 1.
    const u32 rsrc2 = 5u << 1;
    const ProgramWord word = PackProgramWord(rsrc1, rsrc2);
    EXPECT_EQ(word.FpDenormMode32(), 3u);
    EXPECT_EQ(word.FpDenormMode64(), 1u);
    EXPECT_EQ(word.FpRoundMode32(), 2u);
    EXPECT_EQ(word.FpRoundMode64(), 1u);
    EXPECT_EQ(word.NumUserSgprs(), 5u);
    // The register keeps rounding below denormals (bits 12-15, then 16-19), while the packed word
    // puts denormals first: 3 + 4 + 0x20 + 0x40 gives 0x67, and the five registers add 0x50000.
    // Comparing the raw word also catches a stray bit outside the named fields.
    EXPECT_EQ(word.raw, 0x3 | (1 << 2) | (2 << 4) | (1 << 6) | (5 << 16));
}

TEST(RuntimeInfo, StagePartsFromRegisters) {
    // The 3 at bit 15 counts steps of 512, hence 1536. Bits 7 and 9 enable x and z but not y, so
    // ids read one bit off would show.
    const RuntimeInfo cs = ComputeRuntime({{0, (3u << 15) | (1u << 7) | (1u << 9)}, {8, 4, 2}});
    EXPECT_EQ(cs.cs.shared_memory_size, 1536u);
    EXPECT_EQ(cs.cs.tgid_enable, (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(cs.cs.workgroup_size, (std::array<u32, 3>{8, 4, 2}));

    // Each field of resource register 2 alone: what it puts in the entry
    // state (ids x, y, z, TG_SIZE, scratch); the fields that load no
    // register (trap, local-id count, exception enables) put nothing there.
    struct Rsrc2Case {
        const char* what;
        u32 rsrc2;
        std::array<bool, 3> tgid;
        bool tg_size;
        bool scratch;
    };
    // Neighbouring fields have rows of their own, so a shift that is off by one bit turns up as a
    // wrong flag under the name of the field that caused it.
    const Rsrc2Case rsrc2_cases[] = {
        {"none", 0, {}, false, false},
        {"SCRATCH_EN", 1u << 0, {}, false, true},
        {"TRAP_PRESENT", 1u << 6, {}, false, false},
        {"TGID_X_EN", 1u << 7, {true, false, false}, false, false},
        {"TGID_Y_EN", 1u << 8, {false, true, false}, false, false},
        {"TGID_Z_EN", 1u << 9, {false, false, true}, false, false},
        {"TG_SIZE_EN", 1u << 10, {}, true, false},
        {"TIDIG_COMP_CNT 2", 2u << 11, {}, false, false},
        {"EXCP_EN_MSB", 3u << 13, {}, false, false},
        {"EXCP_EN", 0x7Fu << 24, {}, false, false},
        {"every field", ~0u, {true, true, true}, true, true},
    };
    for (const Rsrc2Case& c : rsrc2_cases) {
        const RuntimeInfo info = ComputeRuntime({{0, c.rsrc2}, {64, 1, 1}});
        EXPECT_EQ(info.cs.tgid_enable, c.tgid) << c.what;
        EXPECT_EQ(info.cs.tg_size_enable, c.tg_size) << c.what;
        EXPECT_EQ(info.cs.scratch_enable, c.scratch) << c.what;
    }

    EXPECT_TRUE(VertexRuntime({.primitive = AmdGpu::PrimitiveType::QuadList})
                    .vs_info.tess_emulated_prim);
    EXPECT_TRUE(VertexRuntime({.primitive = AmdGpu::PrimitiveType::RectList})
                    .vs_info.tess_emulated_prim);
    // A raw value that is neither of the two lists has to leave the flag clear.
    EXPECT_FALSE(VertexRuntime({.primitive = static_cast<AmdGpu::PrimitiveType>(0x12)})
                     .vs_info.tess_emulated_prim);

    struct Case {
        u32 instance_cnt;
        u32 invocations;
    };
    // Bit 0 enables instancing and the count starts at bit 2. So 3 << 2 alone means 1 invocation,
    // the same with bit 0 set means 3, and an enabled count of 0 still gives 1.
    const Case cases[] = {{0, 1}, {1, 1}, {3u << 2, 1}, {(3u << 2) | 1, 3}, {(127u << 2) | 1, 127}};
    for (const Case& c : cases) {
        EXPECT_EQ(GeometryRuntime({.vgt_gs_instance_cnt = c.instance_cnt}).gs.num_invocations,
                  c.invocations)
            << c.instance_cnt;
    }
}

TEST(RuntimeInfo, TessellationStagePartsFromRegisters) {
    // 3 input and 4 output control points, off-chip LDS on; quads, partitioning 2, topology 3.
    const u32 ls_hs_config = (3u << 8) | (4u << 14) | 0xFF;
    const u32 tf_param = 2u | (2u << 2) | (3u << 5);
    const RuntimeInfo hs = HullRuntime({{0, 1u << 6}, ls_hs_config, tf_param});
    // The full low byte of the configuration belongs to neither count; a shift one bit short would
    // turn the 3 input points into 7.
    EXPECT_EQ(hs.hs_info.num_input_cp, 3u);
    EXPECT_EQ(hs.hs_info.num_output_cp, 4u);
    EXPECT_TRUE(hs.hs_info.offchip_lds_enable);
    EXPECT_EQ(hs.hs_info.tess_type, TessellationType::Quad);

    const RuntimeInfo ds = DomainRuntime({{}, tf_param});
    EXPECT_EQ(ds.stage, SwStage::TessellationEval);
    EXPECT_EQ(ds.ds_info.tess_type, TessellationType::Quad);
    EXPECT_EQ(ds.ds_info.tess_partitioning, 2u);
    EXPECT_EQ(ds.ds_info.tess_topology, 3u);

    EXPECT_EQ(ExportRuntime({}, 48).es.vertex_data_size, 48u);
}

TEST(RuntimeInfo, LocalStrideComesFromTheTessellationConstants) {
    // The constants' V# sits in user-data registers 2-5.
    const std::vector<u32> constants{0x50, 0x60, 0, 0, 0, 0, 0, 0, 0};
    FakeGuestMemory memory;
    memory.Map(0x8000, std::span<const u32>(constants));
    std::vector<u32> user_data(16);
    // Registers 3-5 stay zero, so the low address dword alone has to be enough to find the
    // constants.
    user_data[2] = 0x8000;
    Info info{HwStage::Local, SwStage::Vertex, 0, 0, user_data};
    info.tess_consts_dword_offset = 2;
    RuntimeInfo ls{};
    ASSERT_TRUE(LocalRuntime({}, info, memory, ls));
    EXPECT_EQ(ls.hw_stage, HwStage::Local);
    EXPECT_EQ(ls.ls.ls_stride, 0x50u);

    // The record is not rebuilt after this write. The expected failure relies on it viewing the
    // caller's vector, which therefore has to outlive it.
    user_data[2] = 0x9000; // nothing mapped there
    EXPECT_FALSE(LocalRuntime({}, info, memory, ls));
}

TEST(RuntimeInfo, StartsZeroedWithItsStages) {
    // RuntimeInfo takes the software stage first, whereas Info takes the hardware stage first.
    const RuntimeInfo info{SwStage::TessellationControl, HwStage::Hull};
    EXPECT_EQ(info.stage, SwStage::TessellationControl);
    EXPECT_EQ(info.hw_stage, HwStage::Hull);
    EXPECT_EQ(info.hs_info.output_cp_stride, 0u);
    // This part belongs to another stage than the record's own, so zeroing has to reach beyond the
    // part in use.
    EXPECT_EQ(info.gs.vs_copy, 0u);
    EXPECT_EQ(NameOf(HwStage::Fragment), "fs");
    EXPECT_EQ(NameOf(HwStage::Compute), "cs");
}

TEST(Profile, SixtyFourBytesComparedByteForByte) {
    EXPECT_EQ(sizeof(Profile), 64u);
    const Profile lavapipe = LavapipeProfile();
    Profile copy;
    std::memcpy(&copy, &lavapipe, sizeof(Profile));
    EXPECT_EQ(copy, lavapipe);

    Profile wider = lavapipe;
    wider.subgroup_size = 64;
    Profile narrower = lavapipe;
    narrower.subgroup_size = 32;
    EXPECT_FALSE(wider == narrower);
    EXPECT_FALSE(LavapipeProfile() == Wave32NoFp64Profile());

    // The readers' bytes are where the stored file has them.
    const auto* bytes = reinterpret_cast<const u8*>(&lavapipe);
    EXPECT_EQ(bytes[27], 1u); // fp16
    EXPECT_EQ(bytes[28], 1u); // fp64
    u32 subgroup = 0;
    // Copying the bytes out avoids reading a u32 through a byte pointer, which the aliasing rules
    // forbid.
    std::memcpy(&subgroup, bytes + 16, 4);
    EXPECT_EQ(subgroup, 8u);
    EXPECT_EQ(Wave32NoFp64Profile().supports_fp64, false);
}

} // namespace
} // namespace Shader
