// Every stage's module, and control flow with loops and deferred phis, pass
// the Vulkan 1.3 validator.

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "gpu_bench/spirv_check.h"
#include "test_shaders.h"

namespace ks::test {
namespace {

TEST(SpirvStageModules, EveryStageValidates) {
    struct Case {
        const char* stage;
        std::function<std::vector<std::uint32_t>()> build;
        // Text that must appear in the disassembly. It need not be an entry point: the demote and
        // loop rows look for the instruction that marks them.
        const char* expected_entry;
    };
    const Case cases[] = {
        {"vertex", BuildVertexModule, "OpEntryPoint Vertex"},
        {"fragment", [] { return BuildFragmentModule(1, 0, 0, 1); }, "OpEntryPoint Fragment"},
        {"fragment with demote", [] { return BuildFragmentModule(1, 0, 0, 1, true); },
         "OpDemoteToHelperInvocation"},
        {"compute", BuildComputeModule, "OpEntryPoint GLCompute"},
        {"geometry", BuildGeometryModule, "OpEntryPoint Geometry"},
        {"tessellation control", BuildTessControlModule, "OpEntryPoint TessellationControl"},
        {"tessellation evaluation", BuildTessEvalModule, "OpEntryPoint TessellationEvaluation"},
        {"loop with deferred phis", BuildLoopSumModule, "OpLoopMerge"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> words = c.build();
        EXPECT_EQ(ValidateSpirv(words), "") << c.stage << "\n" << DisassembleSpirv(words);
        EXPECT_NE(DisassembleSpirv(words).find(c.expected_entry), std::string::npos) << c.stage;
    }
}

TEST(SpirvStageModules, LoopPhisNameTheContinueBlockAsParent) {
    const std::string text = DisassembleSpirv(BuildLoopSumModule());
    // Both phis: the entry edge with 0, the back edge from the continue block.
    const std::size_t loop_merge = text.find("OpLoopMerge");
    ASSERT_NE(loop_merge, std::string::npos) << text;
    // The type shows up as %u32 because ComputeSkeleton names it. If no phi were found, first_phi
    // + 1 would wrap from npos to 0, the second search would fail as well and the assertion after
    // it would stop the test.
    const std::size_t first_phi = text.find("OpPhi %u32");
    const std::size_t second_phi = text.find("OpPhi %u32", first_phi + 1);
    ASSERT_NE(second_phi, std::string::npos) << text;
    EXPECT_LT(second_phi, loop_merge) << "phis open the header block";
    // OpLoopMerge %merge %continue: the continue label is the phis' parent.
    const std::size_t line_end = text.find('\n', loop_merge);
    const std::string merge_line = text.substr(loop_merge, line_end - loop_merge);
    // The second percent sign starts the continue label. In "OpLoopMerge %21 %20 None" the signs
    // are at 12 and 16 and the next space is at 19, which cuts out "%20".
    const std::size_t continue_at = merge_line.find('%', merge_line.find('%') + 1);
    const std::string continue_label =
        merge_line.substr(continue_at, merge_line.find(' ', continue_at) - continue_at);
    const std::string first_line = text.substr(first_phi, text.find('\n', first_phi) - first_phi);
    EXPECT_NE(first_line.find(continue_label), std::string::npos) << first_line << " / " << merge_line;
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

using Shader::Backend::SPIRV::ImageOperands;

TEST(SpirvStageModules, ImageAtomicBarrierAndSubgroupFamiliesValidate) {
    ComputeSkeleton s;
    Module& m = s.m;
    // The ballot operations and the image size query need capabilities beyond the Shader
    // capability that the skeleton declares.
    m.AddCapability(spv::Capability::GroupNonUniform);
    m.AddCapability(spv::Capability::GroupNonUniformBallot);
    m.AddCapability(spv::Capability::ImageQuery);
    const Id v2f = m.TypeVector(s.f32, 2);
    const Id v4f = m.TypeVector(s.f32, 4);
    const Id v2i = m.TypeVector(s.i32, 2);
    const Id v4u = m.TypeVector(s.u32, 4);

    // A sampled texture and a storage image (R32ui, for the atomic too).
    const Id texture_type = m.TypeImage(s.f32, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown);
    const Id sampled_type = m.TypeSampledImage(texture_type);
    const Id sampler_type = m.TypeSampler();
    // The number before the format is 1 for an image used with a sampler and 2 for one read and
    // written without it. The atomic below works on u32 texels, which the R32ui format matches.
    const Id storage_type = m.TypeImage(s.u32, spv::Dim::Dim2D, 0, false, false, 2, spv::ImageFormat::R32ui);
    // Makes a descriptor in set 0. The bindings passed in start at 2 because the skeleton's
    // storage buffers hold 0 and 1.
    auto binding = [&](Id type, std::uint32_t index) {
        const Id var = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::UniformConstant, type),
                                           spv::StorageClass::UniformConstant);
        m.Decorate(var, spv::Decoration::DescriptorSet, 0u);
        m.Decorate(var, spv::Decoration::Binding, index);
        return var;
    };
    const Id texture = binding(texture_type, 2);
    const Id sampler = binding(sampler_type, 3);
    const Id storage = binding(storage_type, 4);

    const Id coord = m.ConstantComposite(v2f, m.Constant(s.f32, 0.5f), m.Constant(s.f32, 0.25f));
    const Id offset = m.ConstantComposite(v2i, m.Constant(s.i32, 1), m.Constant(s.i32, -1));
    // The result of OpSampledImage has to be consumed in the block that creates it.
    const Id combined = m.OpSampledImage(sampled_type, m.OpLoad(texture_type, texture), m.OpLoad(sampler_type, sampler));
    ImageOperands operands;
    // ConstOffset accepts a constant only, hence the composite constant above. It is added before
    // Lod although Lod has the lower bit, which gives the last check its point.
    operands.Add(spv::ImageOperandsMask::ConstOffset, offset).Add(spv::ImageOperandsMask::Lod, m.Constant(s.f32, 0.0f));
    const Id texel = m.OpImageSampleExplicitLod(v4f, combined, coord, operands);
    const Id size = m.OpImageQuerySizeLod(v2i, m.OpLoad(texture_type, texture), m.Constant(s.i32, 0));

    const Id pixel = m.ConstantComposite(v2i, m.Constant(s.i32, 0), m.Constant(s.i32, 0));
    const Id loaded = m.OpImageRead(v4u, m.OpLoad(storage_type, storage), pixel);
    m.OpImageWrite(m.OpLoad(storage_type, storage), pixel, loaded);
    // The texel pointer is formed from the image variable itself, not from a loaded image, and the
    // sample index must be 0 because the image is not multisampled.
    const Id texel_ptr = m.OpImageTexelPointer(m.TypePointer(spv::StorageClass::Image, s.u32), storage, pixel, s.u32_zero);
    const Id device_scope = m.Constant(s.u32, static_cast<std::uint32_t>(spv::Scope::Device));
    // Relaxed ordering has the value 0, so the existing zero constant can serve as the memory
    // semantics.
    const Id relaxed = s.u32_zero;
    const Id previous = m.OpAtomicIAdd(s.u32, texel_ptr, device_scope, relaxed, s.u32_one);
    const Id buffer_previous = m.OpAtomicUMax(s.u32, s.OutElement(s.group_x), device_scope, relaxed, previous);

    const Id workgroup = m.Constant(s.u32, static_cast<std::uint32_t>(spv::Scope::Workgroup));
    m.OpControlBarrier(workgroup, workgroup, m.Constant(s.u32, 0x108u));
    m.OpMemoryBarrier(device_scope, m.Constant(s.u32, 0xD48u));

    const Id subgroup = m.Constant(s.u32, static_cast<std::uint32_t>(spv::Scope::Subgroup));
    // The ballot collects one bit per invocation from the comparison into four u32 words; the
    // search after it yields the lowest invocation whose bit is set.
    const Id ballot = m.OpGroupNonUniformBallot(v4u, subgroup, m.OpINotEqual(s.bool_type, buffer_previous, s.u32_zero));
    const Id lowest = m.OpGroupNonUniformBallotFindLSB(s.u32, subgroup, ballot);

    const Id sum = m.OpIAdd(s.u32, lowest, m.OpBitcast(s.u32, m.OpCompositeExtract(s.i32, size, 0u)));
    s.StoreOut(s.u32_one, m.OpIAdd(s.u32, sum, m.OpConvertFToU(s.u32, m.OpCompositeExtract(s.f32, texel, 0u))));

    m.OpReturn();
    m.OpFunctionEnd();
    // Finish lists just the skeleton's three variables. This entry point also uses the texture,
    // the sampler and the storage image, and from SPIR-V 1.4 on the interface has to name them
    // too, so the function is closed here by hand.
    const std::array interfaces{s.in_var, s.out_var, s.group_id_var, texture, sampler, storage};
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, s.main, "main", interfaces);
    m.AddExecutionMode(s.main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    const std::vector<std::uint32_t> words = m.Assemble();
    EXPECT_EQ(ValidateSpirv(words), "") << DisassembleSpirv(words);
    // The mask reads in bit order, Lod (0x2) before ConstOffset (0x8), whatever the order of the
    // Add calls.
    EXPECT_NE(DisassembleSpirv(words).find("Lod|ConstOffset"), std::string::npos);
}

} // namespace
} // namespace ks::test
