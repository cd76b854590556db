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
        if (IsSkipped()) {
            return;
        }
        compiler = std::make_unique<Vulkan::ShaderCompiler>(Vulkan::ShaderCompiler::Config{
            .profile = Shader::Testing::LavapipeProfile(),
            .shader_dir = {},
            .dump = false,
            .make_module = [this](std::span<const u32> words, std::string* error) {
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
        for (const vk::ShaderModule module : modules) {
            Gpu().Device().destroyShaderModule(module, nullptr, Gpu().Dispatch());
        }
        GpuTest::TearDown();
    }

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
    EXPECT_EQ(cache->StageModule(SwStage::Compute), static_cast<VkShaderModule>(modules[1]));
    EXPECT_EQ(cache->FindProgram(kHash)->info.buffers.size(), 2u);
}

} // namespace
} // namespace ks::test
