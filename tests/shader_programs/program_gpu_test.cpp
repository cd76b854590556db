/*
 * Runs the program cache with the real shader compiler on a device, to show when guest state needs
 * another module and when an existing one is reused. The fixture joins the parts: the cache reads
 * code from fake guest memory and calls the compiler for a new permutation, whose make_module
 * callback validates the SPIR-V and appends the module to `modules`. The tests can therefore read
 * the size of `modules` as the number of modules built, and use the stage hash to see which
 * permutation was picked.
 */
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/spirv_check.h"
#include "program_fixture.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;

constexpr u64 kAddress = 0x10000;
constexpr u64 kHash = 0x9A11;

class ProgramsOnDevice : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A skip in the base set-up does not end this function, so it must return before using the
        // device.
        if (IsSkipped()) {
            return;
        }
        compiler = std::make_unique<Vulkan::ShaderCompiler>(Vulkan::ShaderCompiler::Config{
            .profile = Shader::Testing::LavapipeProfile(),
            .shader_dir = {},
            .dump = false,
            .make_module = [this](std::span<const u32> words, std::string* error) {
                // Invalid SPIR-V ends here with a null handle and the validator's text, so it
                // never reaches the driver or `modules`.
                if (std::string errors = ValidateSpirv(words); !errors.empty()) {
                    *error = errors;
                    return VkShaderModule{VK_NULL_HANDLE};
                }
                const vk::ShaderModule module = Gpu().Device().createShaderModule(
                    {.codeSize = words.size_bytes(), .pCode = words.data()}, nullptr,
                    Gpu().Dispatch());
                modules.push_back(module);
                return static_cast<VkShaderModule>(module);
            }});
        cache = std::make_unique<Vulkan::ProgramCache>(memory, compiler->AsCompileFn());
        // Copies one dword per index from the buffer in s[0:3] to the one in s[4:7], which gives
        // the program two buffer descriptors.
        const std::vector<u32> code = Shader::Gcn::Testing::Assemble(
            "buffer_load_dword v1, v0, s[0:3], 0 idxen\n"
            "s_waitcnt vmcnt(0)\n"
            "buffer_store_dword v1, v0, s[4:7], 0 idxen\n"
            "s_endpgm\n");
        memory.Map(kAddress, WithBinaryInfo(code, kHash));
        cache->StageRuntimeInfo(SwStage::Compute) =
            Shader::Testing::ComputeRuntime({.program = {.pgm_rsrc1 = 0x0F, .pgm_rsrc2 = 16u << 1}});
    }

    void TearDown() override {
        // Comes before the base tear-down because it still needs the device; after a skipped
        // set-up the list is empty.
        for (const vk::ShaderModule module : modules) {
            Gpu().Device().destroyShaderModule(module, nullptr, Gpu().Dispatch());
        }
        GpuTest::TearDown();
    }

    // Only the stride of the source buffer varies between calls. Its descriptor fills user-data
    // words 0 to 3 and the destination's fills words 4 to 7, matching s[0:3] and s[4:7] in the
    // shader.
    std::optional<u64> Dispatch(u32 stride) {
        std::array<u32, 16> user_data{};
        const auto in = Shader::Testing::PackBuffer({.base = 0x1000, .stride = stride, .num_records = 16});
        const auto out = Shader::Testing::PackBuffer({.base = 0x2000, .stride = 4, .num_records = 16});
        std::copy(in.words.begin(), in.words.end(), user_data.begin());
        std::copy(out.words.begin(), out.words.end(), user_data.begin() + 4);
        Shader::Backend::Bindings bindings{};
        std::string error;
        auto hash = cache->GetStage(HwStage::Compute, SwStage::Compute, kAddress, user_data,
                                    bindings, &error);
        EXPECT_TRUE(hash) << error;
        return hash;
    }

    Shader::Testing::FakeGuestMemory memory;
    std::unique_ptr<Vulkan::ShaderCompiler> compiler;
    std::unique_ptr<Vulkan::ProgramCache> cache;
    std::vector<vk::ShaderModule> modules;
};

TEST_F(ProgramsOnDevice, ANewStrideCompilesPermutationOneAndLaterDispatchesAlternate) {
    EXPECT_EQ(Dispatch(4), Vulkan::StageHash(kHash, 0));
    EXPECT_EQ(Dispatch(8), Vulkan::StageHash(kHash, 1));
    EXPECT_EQ(modules.size(), 2u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Dispatch(4), Vulkan::StageHash(kHash, 0));
        EXPECT_EQ(Dispatch(8), Vulkan::StageHash(kHash, 1));
    }
    EXPECT_EQ(modules.size(), 2u);
    // The last dispatch had stride 8, so the current module is the second one created.
    EXPECT_EQ(cache->StageModule(SwStage::Compute), static_cast<VkShaderModule>(modules[1]));
    EXPECT_EQ(cache->FindProgram(kHash)->info.buffers.size(), 2u);
}

TEST_F(ProgramsOnDevice, VertexAttributeNumberClassesGetTheirOwnValidModules) {
    constexpr u64 kFetch = 0x40000;
    constexpr u64 kTable = 0x48000;
    constexpr u64 kVertex = 0x30000;
    constexpr u64 kVertexHash = 0x7E57;
    // The fetch code reads a descriptor from the table at s[4:5], loads the attribute into v4 to
    // v7 and returns through s[0:1], where s_swappc_b64 in the vertex code left the return
    // address.
    memory.Map(kFetch, Shader::Gcn::Testing::Assemble(
                           "s_load_dwordx4 s[8:11], s[4:5], 0x0\n"
                           "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen\n"
                           "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n"));
    memory.Map(kVertex, WithBinaryInfo(Shader::Gcn::Testing::Assemble(
                                           "s_swappc_b64 s[0:1], s[2:3]\n"
                                           "exp pos0 v4, v5, v6, v7 done\n"
                                           "s_endpgm\n"),
                                       kVertexHash));
    cache->StageRuntimeInfo(SwStage::Vertex) =
        Shader::Testing::VertexRuntime({.program = {.pgm_rsrc1 = 0x0F}});
    std::array<u32, 16> user_data{};
    // Low halves of the address pairs s[2:3] and s[4:5]; the high halves stay zero, as both
    // addresses fit in 32 bits.
    user_data[2] = static_cast<u32>(kFetch);
    user_data[4] = static_cast<u32>(kTable);
    using AmdGpu::NumberFormat;
    const NumberFormat formats[] = {NumberFormat::Float, NumberFormat::Uint, NumberFormat::Float,
                                    NumberFormat::Uint};
    for (u32 i = 0; i < std::size(formats); ++i) {
        const auto v = Shader::Testing::PackBuffer({.base = 0x9000,
                                                    .stride = 16,
                                                    .num_records = 3,
                                                    .nfmt = formats[i],
                                                    .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
        // User data stays the same in every round; only the descriptor behind the table pointer
        // changes. Rounds 0 to 3 must give permutations 0, 1, 0, 1, the last two without a new
        // module.
        memory.Map(kTable, std::span<const u32>{v.words});
        Shader::Backend::Bindings bindings{};
        std::string error;
        EXPECT_EQ(cache->GetStage(HwStage::Vertex, SwStage::Vertex, kVertex, user_data, bindings,
                                  &error),
                  Vulkan::StageHash(kVertexHash, i % 2))
            << error;
    }
    EXPECT_EQ(modules.size(), 2u);
    EXPECT_EQ(cache->VertexProgram().program, cache->FindProgram(kVertexHash));
    EXPECT_EQ(cache->VertexProgram().index, 1u);
}

} // namespace
} // namespace ks::test
