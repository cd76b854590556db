#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "program_fixture.h"
#include "shader_records/runtime_records.h"
#include "temp_dir/temp_dir.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;

constexpr u64 kAddress = 0x10000;
constexpr u64 kHash = 0x5EED;

/// Compiles with the real translator and emitter; modules are counted handles.
struct RealCompile {
    explicit RealCompile(std::filesystem::path dir, bool dump)
        : compiler{{.profile = Shader::Testing::LavapipeProfile(),
                    .shader_dir = std::move(dir),
                    .dump = dump,
                    .make_module = [this](std::span<const u32> words, std::string*) {
                        EXPECT_EQ(words[0], 0x07230203u); // SPIR-V magic
                        return reinterpret_cast<VkShaderModule>(
                            static_cast<uintptr_t>(0x100 + ++modules));
                    }}},
          cache{memory, compiler.AsCompileFn()} {
        const std::vector<u32> code =
            Shader::Gcn::Testing::Assemble("v_mov_b32 v0, 1.0\ns_endpgm\n");
        memory.Map(kAddress, WithBinaryInfo(code, kHash));
        cache.StageRuntimeInfo(SwStage::Compute) =
            Shader::Testing::ComputeRuntime({.program = {.pgm_rsrc1 = 0x0F, .pgm_rsrc2 = 16u << 1}});
    }

    std::optional<u64> Dispatch(std::string* error = nullptr) {
        Shader::Backend::Bindings bindings{};
        const std::array<u32, 16> user_data{};
        return cache.GetStage(HwStage::Compute, SwStage::Compute, kAddress, user_data, bindings,
                              error);
    }

    u32 modules = 0;
    Shader::Testing::FakeGuestMemory memory;
    Vulkan::ShaderCompiler compiler;
    Vulkan::ProgramCache cache;
};

TEST(ShaderName, CarriesStageHashAndIndex) {
    EXPECT_EQ(Vulkan::GetShaderName(HwStage::Vertex, 0x1234, 2), "vs_0x0000000000001234_2");
    EXPECT_EQ(Vulkan::GetShaderName(HwStage::Fragment, 0x1234), "fs_0x0000000000001234");
}

TEST(ShaderCompile, TranslatesOnFirstUseAndAnswersRepeatsWithoutCompiling) {
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), false};
    std::string error;
    EXPECT_EQ(run.Dispatch(&error), Vulkan::StageHash(kHash, 0)) << error;
    EXPECT_EQ(run.Dispatch(), Vulkan::StageHash(kHash, 0));
    EXPECT_EQ(run.Dispatch(), Vulkan::StageHash(kHash, 0));
    EXPECT_EQ(run.modules, 1u);
    EXPECT_EQ(run.cache.counters().slot, 1u);
    EXPECT_EQ(run.cache.StageModule(SwStage::Compute),
              reinterpret_cast<VkShaderModule>(uintptr_t{0x101}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dumps"));
}

TEST(ShaderCompile, DumpsCodeAndSpirvUnderTheShaderName) {
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), true};
    ASSERT_TRUE(run.Dispatch());
    const auto dumps = dir.path() / "dumps";
    EXPECT_EQ(std::filesystem::file_size(dumps / "cs_0x0000000000005eed_0.bin"), 2u * 4);
    EXPECT_EQ(std::filesystem::file_size(dumps / "cs_0x0000000000005eed_0.spv"),
              run.compiler.LastSpirv().size() * 4);
}

TEST(ShaderCompile, AnUnwritableDumpFolderOnlyLogs) {
    ks::testing::TempDir dir;
    std::ofstream{dir.path() / "file"} << "x";
    RealCompile run{dir.path() / "file", true};
    EXPECT_TRUE(run.Dispatch());
}

/// The words the emitter writes for the test program.
std::vector<u32> EmittedWords() {
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), false};
    EXPECT_TRUE(run.Dispatch());
    return run.compiler.LastSpirv();
}

void WritePatch(const std::filesystem::path& dir, const std::vector<u32>& words,
                std::string_view tail = {}) {
    std::filesystem::create_directories(dir / "patch");
    std::ofstream out{dir / "patch" / "cs_0x0000000000005eed_0.spv", std::ios::binary};
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

TEST(ShaderCompile, APatchFileIsCompiledInPlaceOfTheEmittedWordsAndModulesCanBeReplaced) {
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), false};
    std::vector<u32> patch = EmittedWords();
    patch[2] ^= 1; // another generator: still the same valid module
    WritePatch(dir.path(), patch, "xy"); // a partial word is dropped
    ASSERT_TRUE(run.Dispatch());
    EXPECT_EQ(run.compiler.LastSpirv(), patch);

    const VkShaderModule old = run.cache.StageModule(SwStage::Compute);
    std::string error;
    const auto module = run.compiler.ReplaceShader(run.cache, old, patch, &error);
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(run.modules, 2u);
    EXPECT_EQ(run.Dispatch(), Vulkan::StageHash(kHash, 0));
    EXPECT_EQ(run.cache.StageModule(SwStage::Compute), *module);
    EXPECT_FALSE(run.compiler.ReplaceShader(run.cache, old, patch, &error)); // no longer used
}

// A patch file goes to the driver as it stands: one that is not a valid
// module (or is too large to be one) is ignored with one line and the
// emitted words are compiled.
TEST(ShaderCompile, ABadPatchFileIsIgnoredWithOneLine) {
    const std::vector<u32> emitted = EmittedWords();
    std::vector<u32> cut = emitted;
    cut.resize(cut.size() / 2);
    std::vector<u32> low_bound = emitted;
    low_bound[3] = 2; // every id above 1 out of bounds
    struct Case {
        const char* name;
        std::vector<u32> words;
        std::uintmax_t size; ///< 0: as written; else the file is stretched to it
        const char* reason;
    };
    const Case cases[] = {
        {"header only", {0x07230203u, 1, 2, 3}, 0, "word "},
        {"cut in half", cut, 0, "word "},
        {"ids out of bounds", low_bound, 0, "word "},
        {"larger than a module may be", emitted, (16u << 20) + 4, "bytes is more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ks::testing::TempDir dir;
        RealCompile run{dir.path(), false};
        WritePatch(dir.path(), c.words);
        if (c.size != 0)
            std::filesystem::resize_file(dir.path() / "patch" / "cs_0x0000000000005eed_0.spv", c.size);
        ::testing::internal::CaptureStderr();
        const bool compiled = run.Dispatch().has_value();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(compiled);
        EXPECT_EQ(run.compiler.LastSpirv(), emitted);
        const size_t line = log.find("Shader patch ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(" ignored: ", line), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason, line), std::string::npos) << log;
        EXPECT_EQ(log.find("Shader patch ", line + 1), std::string::npos) << log;
    }
}

TEST(ShaderCompile, UntranslatableCodeFailsTheStage) {
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), false};
    // A branch into nowhere: the code the block describes ends before it.
    const std::vector<u32> code = Shader::Gcn::Testing::Assemble("s_branch 100\n");
    run.memory.Map(kAddress, WithBinaryInfo(code, 0xBAD));
    std::string error;
    EXPECT_FALSE(run.Dispatch(&error));
    EXPECT_EQ(error, "Shader translation has failed");
    EXPECT_EQ(run.cache.ProgramCount(), 0u);
}

} // namespace
} // namespace ks::test
