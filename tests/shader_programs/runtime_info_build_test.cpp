/*
 * Tests how register values, guest memory and a few inputs beside them become the RuntimeInfo
 * record of a shader stage. A test fills a StageRegisterFile, takes its Inputs, changes them where
 * needed and passes them through Build, which also checks whether BuildRuntimeInfo was meant to
 * succeed. The cases cover compute, fragment, geometry and local stages, and MapOutputs is called
 * directly. The last test puts RuntimeInfoMemo in front of the builder and counts hits and misses.
 */
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/programs/runtime_info_memo.h"
#include "program_fixture.h"
#include "shader_records/guest_memory.h"
#include "stage_registers/stage_registers.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;
using Vulkan::StageReg::AaConfig;
using Vulkan::StageReg::BlendControl0;
using Vulkan::StageReg::PsInControl;
using Vulkan::StageReg::PsInputAddr;
using Vulkan::StageReg::PsInputCntl0;
using Vulkan::StageReg::PsInputEna;

// A null error means that the call has to succeed, a given string that it has to fail. When inputs
// is given, the file's own inputs are not used, so a caller can pass an altered set. The record is
// returned even after a failure, where the callers look at the error instead.
Shader::RuntimeInfo Build(const StageRegisterFile& file, HwStage hw, SwStage sw,
                          const Vulkan::RuntimeInputs* inputs = nullptr,
                          std::string* error = nullptr) {
    Shader::RuntimeInfo info;
    const Vulkan::RuntimeInputs in = inputs ? *inputs : file.Inputs();
    EXPECT_EQ(Vulkan::BuildRuntimeInfo(hw, sw, in, info, error), error == nullptr);
    return info;
}

TEST(RuntimeInfoBuild, ComputeRecordFromTheQueueGroup) {
    StageRegisterFile file;
    // 512-byte LDS units in bits 15-23, id enables in bits 7-9, 16 user registers.
    file.SetProgram(HwStage::Compute, 0x10000, 0x0F, (4u << 15) | (1u << 7) | (1u << 9) | (16u << 1));
    file.SetThreads(0xABCD0040, 2, 1); // only the low 16 bits are the size
    const auto info = Build(file, HwStage::Compute, SwStage::Compute);
    // 4 units * 512 bytes = 2048 bytes.
    EXPECT_EQ(info.cs.shared_memory_size, 2048u);
    // 0xABCD0040 & 0xFFFF = 0x40 = 64; the upper half must not leak into the size.
    EXPECT_EQ(info.cs.workgroup_size, (std::array<u32, 3>{64, 2, 1}));
    // Bits 7 and 9 are set and bit 8 is clear, so a read that is off by one bit would show.
    EXPECT_EQ(info.cs.tgid_enable, (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(info.program_word.NumUserSgprs(), 16u);
    EXPECT_EQ(Vulkan::StageProgramAddress(file.Inputs(), HwStage::Compute), 0x10000u);
}

TEST(RuntimeInfoBuild, ComputeResourcesAreReadAtTheirShOffsets) {
    // The command processor keeps SH register 0x2xx of the group at word
    // 0x2xx - 0x200, as the driver's CS setter writes them: the trap handler
    // and trap memory pairs (0x20E..0x211) lie between the program address
    // and the resource registers (0x212, 0x213).
    StageRegisterFile file;
    file.SetProgram(HwStage::Compute, 0x10000, 0, 0);
    Vulkan::RuntimeInputs in = file.Inputs();
    // The inputs point to the compute group, so its words are copied into a local group that can
    // be changed. That group has to outlive the Build call, which reads through the pointer.
    AmdGpu::ComputeProgram group{};
    group.words = in.compute->words;
    for (u32 reg = 0x20E; reg <= 0x211; ++reg) {
        // All ones make a wrong offset visible: resource words read from indices 14 to 17 would
        // switch on the id enables and spoil the LDS size and register count checked below.
        group.words[reg - 0x200] = 0xFFFFFFFF;
    }
    // 0x212 - 0x200 = 18 and 0x213 - 0x200 = 19, the two words right behind the filled ones.
    group.words[0x212 - 0x200] = 0x0F;
    group.words[0x213 - 0x200] = (4u << 15) | (16u << 1);
    in.compute = &group;
    const auto info = Build(file, HwStage::Compute, SwStage::Compute, &in);
    EXPECT_EQ(info.cs.shared_memory_size, 2048u);
    EXPECT_EQ(info.program_word.NumUserSgprs(), 16u);
    EXPECT_EQ(info.cs.tgid_enable, (std::array<bool, 3>{false, false, false}));
}

TEST(RuntimeInfoBuild, FragmentRecordClampsInputsAndReadsBlendAndSamples) {
    StageRegisterFile file;
    file.Set(PsInControl, 40); // more than the 32-entry table
    // Forty entries are written to match the count above; the eight beyond the table must not
    // reach the record.
    for (u32 i = 0; i < 40; ++i) {
        file.Set(PsInputCntl0 + i, i | (1u << 10) | (2u << 8));
    }
    file.Set(PsInputEna, 1u << 14);
    file.Set(PsInputAddr, 1u << 14);
    file.Set(AaConfig, 2); // four samples
    file.Set(BlendControl0, (1u << 30) | 15u); // source factor SRC1_COLOR
    const auto info = Build(file, HwStage::Fragment, SwStage::Fragment);
    EXPECT_EQ(info.fs.num_inputs, 32u);
    // The entry is repacked: the low bits stay, bit 10 moves to bit 6 and the field at bit 8 moves
    // to bit 7. So 31 + 1024 + 512 = 1567 becomes 31 + 64 + 256 = 351.
    EXPECT_EQ(info.fs.inputs[31], 31u | (1u << 6) | (2u << 7));
    EXPECT_EQ(info.fs.SampleCount(), 4u);
    // Bit 17 of the flags reports dual-source blending. It needs the blend enable in bit 30 as
    // well as the source factor, as the second build shows.
    EXPECT_NE(info.fs.flags & (1u << 17), 0u);
    file.Set(BlendControl0, 15u); // blending off: no dual source
    EXPECT_EQ(Build(file, HwStage::Fragment, SwStage::Fragment).fs.flags & (1u << 17), 0u);
}

// The fragment stage discards on the clip distances itself only on a device
// that passes them as an attribute, and only when the hardware vertex stage
// feeds it: user clip planes need no geometry stage, distance outputs no
// local stage, both together either.
TEST(RuntimeInfoBuild, ClipDistanceEmulationFollowsTheDeviceAndTheStages) {
    using Vulkan::StageReg::ClipControl;
    using Vulkan::StageReg::StagesEnable;
    using Vulkan::StageReg::VsOutControl;
    constexpr u32 kGeometry = 1u << 5;
    constexpr u32 kLocal = 1u;
    struct Case {
        const char* name;
        bool device;
        u32 planes;
        u32 distances;
        u32 stages;
        bool expected;
    };
    // As a formula, expected is device and ((planes and no geometry stage) or (distances and no
    // local stage)). In the third row the geometry stage rules out the planes but the distances
    // still give true; in the fourth the local stage rules those out too.
    const Case cases[] = {
        {"device clips itself", false, 0x3F, 0xFF, 0, false},
        {"planes and distances", true, 1, 1, 0, true},
        {"planes and distances behind a geometry stage", true, 1, 1, kGeometry, true},
        {"planes and distances behind geometry and local stages", true, 1, 1,
         kGeometry | kLocal, false},
        {"planes only", true, 1, 0, kLocal, true},
        {"planes behind a geometry stage", true, 1, 0, kGeometry, false},
        {"distances only", true, 0, 1, kGeometry, true},
        {"distances behind a local stage", true, 0, 1, kLocal, false},
        {"neither", true, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRegisterFile file;
        file.Set(ClipControl, c.planes | (1u << 19)); // bits above 5 are no planes
        // Bit 8 belongs to the cull distances, not the clip distances. It is set even in the
        // "neither" row, where the flag must stay off.
        file.Set(VsOutControl, c.distances | (1u << 8));
        file.Set(StagesEnable, c.stages);
        Vulkan::RuntimeInputs in = file.Inputs();
        in.clip_distance_via_attribute = c.device;
        const auto info = Build(file, HwStage::Fragment, SwStage::Fragment, &in);
        EXPECT_EQ((info.fs.flags & Shader::HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION) != 0,
                  c.expected);
    }
}

TEST(RuntimeInfoBuild, MapOutputsFillsTheVectorsTheControlEnables) {
    struct Row {
        u32 control;
        u32 count;
        Shader::OutputMap first;
    };
    // Bits 21, 22 and 23 each enable one output vector, and enabled vectors are packed from the
    // front: with bit 23 alone, ClipDist4 lands in outputs[0]. Within a distance vector the low
    // byte selects clip and the next byte cull distances, so 0b0101 and 0b1010 interleave as clip
    // 0, cull 1, clip 2, cull 3. The last row enables three vectors without contents and still
    // counts 3.
    const Row rows[] = {
        {0, 0, {}},
        {(1u << 21) | (1u << 16) | (1u << 19), 1,
         {Output::PointSize, Output::None, Output::None, Output::ViewportIndex}},
        {(1u << 21) | (1u << 18), 1, {Output::None, Output::None, Output::RenderTargetIndex}},
        {(1u << 22) | 0b0101 | (0b1010u << 8), 1,
         {Output::ClipDist0, Output::CullDist1, Output::ClipDist2, Output::CullDist3}},
        {(1u << 23) | (1u << 4), 1, {Output::ClipDist4}},
        {(1u << 21) | (1u << 22) | (1u << 23), 3, {}},
    };
    for (const Row& row : rows) {
        std::array<Shader::OutputMap, 3> outputs{};
        EXPECT_EQ(Vulkan::MapOutputs(outputs, row.control), row.count) << std::hex << row.control;
        EXPECT_EQ(outputs[0], row.first) << std::hex << row.control;
    }
}

TEST(RuntimeInfoBuild, GeometryInputFromTessellationTopologyAndCopyShader) {
    StageRegisterFile file;
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(0x40000, WithBinaryInfo(std::vector<u32>{0xBEEB03FFu, 1, 0, 0}, 0xC0B1));
    file.SetProgram(HwStage::Vertex, 0x40000, 0, 0);
    file.Set(Vulkan::StageReg::StagesEnable, Vulkan::StageReg::kTessellationStages);
    // The inputs refer to the file's registers rather than copying them: the Set calls below take
    // effect through this same object, so the file must outlive it.
    auto in = file.Inputs();
    in.memory = &memory;
    const AmdGpu::PrimitiveType expected[] = {
        AmdGpu::PrimitiveType::PointList, AmdGpu::PrimitiveType::LineList,
        AmdGpu::PrimitiveType::TriangleList, AmdGpu::PrimitiveType::TriangleList};
    // The topology sits at bit 5 of the register. Values 2 and 3 both give triangles, and the copy
    // shader's hash and address stay the same throughout.
    for (u32 topology = 0; topology < 4; ++topology) {
        file.Set(Vulkan::StageReg::TfParam, topology << 5);
        const auto info = Build(file, HwStage::Geometry, SwStage::Geometry, &in);
        EXPECT_EQ(info.gs.in_primitive, expected[topology]) << topology;
        EXPECT_EQ(info.gs.vs_copy_hash, 0xC0B1u);
        EXPECT_EQ(info.gs.vs_copy, 0x40000u);
    }
    std::string error;
    // The first value past the four known topologies has to fail rather than pick some primitive.
    file.Set(Vulkan::StageReg::TfParam, 4u << 5);
    Build(file, HwStage::Geometry, SwStage::Geometry, &in, &error);
    EXPECT_NE(error.find("topology 4"), std::string::npos);
    // A valid topology is put back first, so that the next failure comes from the copy shader.
    file.Set(Vulkan::StageReg::TfParam, 0);
    file.SetProgram(HwStage::Vertex, 0x90000, 0, 0); // unmapped copy shader
    Build(file, HwStage::Geometry, SwStage::Geometry, &in, &error);
    EXPECT_NE(error.find("Shader binary info not found"), std::string::npos);
}

TEST(RuntimeInfoBuild, LocalStrideIsTheHullProgramsFirstTessellationConstant) {
    StageRegisterFile file;
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(0x1000, std::array<u32, 9>{48, 32});
    const AmdGpu::Buffer v =
        Shader::Testing::PackBuffer({.base = 0x1000, .stride = 4, .num_records = 9});
    std::array<u32, 16> hull_data{};
    // The descriptor is placed at word 2 rather than 0, so the builder has to use the hull
    // program's offset to find it.
    std::copy(v.words.begin(), v.words.end(), hull_data.begin() + 2);
    Shader::Info hull{HwStage::Hull, SwStage::TessellationControl, 1, 0, hull_data};
    hull.guest_memory = &memory;
    Vulkan::RuntimeInputs in = file.Inputs();
    // This is a pointer to hull, so offsets set on it later, here and in the loop below, are seen
    // without making new inputs.
    in.hull = &hull;
    hull.tess_consts_dword_offset = 2;
    EXPECT_EQ(Build(file, HwStage::Local, SwStage::Vertex, &in).ls.ls_stride, 48u);

    struct Row {
        const Shader::Info* hull;
        s32 offset;
        const char* error;
    };
    const Row rows[] = {
        {nullptr, 2, "Local stage without a tessellation-control program"},
        {&hull, -1, "Tessellation constants buffer offset is negative"},
        {&hull, 8, "Tessellation constants cannot be read"}, // descriptor of zeros
    };
    for (const Row& row : rows) {
        hull.tess_consts_dword_offset = row.offset;
        in.hull = row.hull;
        std::string error;
        Build(file, HwStage::Local, SwStage::Vertex, &in, &error);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

// Eight lookups over two alternating states give 2 misses and 6 hits. A memo that kept one record
// per stage would miss all eight times.
TEST(RuntimeInfoMemo, AlternatingFragmentStatesStayMemoisedAndFormatsMiss) {
    StageRegisterFile first;
    StageRegisterFile second;
    second.Set(PsInputEna, 2);
    Vulkan::RuntimeInfoMemo memo;
    // One record is reused for all lookups, so within the loop it holds the other state's values
    // before a call. The input_ena check shows that a hit fills it in again.
    Shader::RuntimeInfo info;
    for (int round = 0; round < 4; ++round) {
        for (const StageRegisterFile* file : {&first, &second}) {
            ASSERT_TRUE(memo.Get(HwStage::Fragment, SwStage::Fragment, file->Inputs(), info, nullptr));
            EXPECT_EQ(info.fs.input_ena, file->Get(PsInputEna));
        }
    }
    EXPECT_EQ(memo.counters().misses, 2u);
    EXPECT_EQ(memo.counters().hits, 6u);

    // No register changes here. The target formats reach the builder beside the registers, so the
    // memo has to compare them too, or this call would return the first state's record.
    auto in = first.Inputs();
    in.color_buffers[0][0] = 7; // only the target's format changes
    ASSERT_TRUE(memo.Get(HwStage::Fragment, SwStage::Fragment, in, info, nullptr));
    EXPECT_EQ(memo.counters().misses, 3u);
    EXPECT_EQ(info.fs.color_buffers[0][0], 7u);
}

} // namespace
} // namespace ks::test
