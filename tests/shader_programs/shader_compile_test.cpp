#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/fault_injection.h"
#include "gpu/shim/assert.h"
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

/// The fault the hook injects at `fault_step`: a failed check or a library
/// exception outside the translation's own error types.
Shader::CompileStep fault_step;
bool fault_is_check;

void InjectedFault(Shader::CompileStep step) {
    if (step != fault_step) {
        return;
    }
    if (fault_is_check) {
        ASSERT_MSG(false, "injected\ncheck");
    } else {
        throw std::out_of_range{"injected index"};
    }
}

// Every step of a compile that works on guest-made input, from decoding to
// emission: a failed check or an exception there fails that one shader with
// one line naming where, never the process; the next compile works.
TEST(ShaderCompile, AFaultAtAnyStepFailsThatShaderAlone) {
    using Shader::CompileStep;
    struct Row {
        CompileStep step;
        bool check;
        const char* error;  ///< the stage's one-line error
        const char* logged; ///< what the log names ("" when the error does)
    };
    const Row rows[] = {
        {CompileStep::Translate, true, "Shader translation has failed", "V_MOV_B32 at 0x0 cannot be translated: Assertion Failed!: injected: check"},
        {CompileStep::Translate, false, "Shader translation has failed", "V_MOV_B32 at 0x0 cannot be translated: injected index"},
        {CompileStep::Passes, true, "Shader translation has failed", "The shader's IR failed a check: Assertion Failed!: injected: check"},
        {CompileStep::Passes, false, "Shader translation has failed", "The shader's translation failed: injected index"},
        {CompileStep::ResolveDirectReads, true, "SPIR-V emission failed: Assertion Failed! injected check", ""},
        {CompileStep::ResolveDirectReads, false, "SPIR-V emission failed: injected index", ""},
        {CompileStep::Emit, true, "cannot be emitted: Assertion Failed! injected check", ""},
        {CompileStep::Emit, false, "cannot be emitted: injected index", ""},
    };
    ks::testing::TempDir dir;
    RealCompile run{dir.path(), false};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(row.step) << (row.check ? " check" : " exception"));
        // Each row injects another fault, as a replaced shader would change
        // the outcome: the refusal the row before left is forgotten.
        run.cache.AdvanceEpoch();
        fault_step = row.step;
        fault_is_check = row.check;
        Shader::compile_fault_hook = InjectedFault;
        std::string error;
        ::testing::internal::CaptureStderr();
        const auto stage = run.Dispatch(&error);
        const std::string log = ::testing::internal::GetCapturedStderr();
        Shader::compile_fault_hook = nullptr;
        EXPECT_FALSE(stage);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        EXPECT_EQ(run.cache.ProgramCount(), 0u);
    }
    run.cache.AdvanceEpoch();
    std::string error;
    EXPECT_EQ(run.Dispatch(&error), Vulkan::StageHash(kHash, 0)) << error;
}

} // namespace
} // namespace ks::test
