// The program lookup of a stage whose program and resources did not change,
// beside the work it avoids (one XXH3-64 of the same key bytes; goal: at
// most 1x), and a cold compilation of a 500-instruction shader (translation
// and emission; the module comes from a stand-in) beside glslc compiling the
// equivalent GLSL as a whole process (goal: at most 1/3). A stage whose
// translation was refused is answered again from the remembered refusal.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "support/glslc_process.h"
#include "gcn_asm/gcn_assembler.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "shader_records/descriptors.h"
#include "shader_records/guest_memory.h"
#include "shader_records/runtime_records.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;

constexpr u32 kBuffers = 3;
// Counts the opening move and the end instruction as well, which is why both source generators
// loop while step + 2 < kSteps: 498 arithmetic steps.
constexpr u32 kSteps = 500;

// Appends a six-word block behind the code. The seven characters fill word 0 and three bytes of
// word 1, whose last byte stays zero. Word 2 comes from the length before the block is added (4
// words give 4 << 10 = 4096), and the hash goes in low half first, so 0xBE7C puts 0xBE7C in word 4
// and 0 in word 5.
std::vector<u32> WithBinaryInfo(std::vector<u32> words, u64 hash) {
    const u32 code_words = static_cast<u32>(words.size());
    std::array<u32, 6> block{};
    std::memcpy(block.data(), "OrbShdr", 7);
    block[2] = code_words << 10;
    block[4] = static_cast<u32>(hash);
    block[5] = static_cast<u32>(hash >> 32);
    words.insert(words.end(), block.begin(), block.end());
    return words;
}

// Takes the translator's place: it reports kBuffers buffers whose descriptors lie directly in user
// data, buffer b at words b * 4 to b * 4 + 3. Buffer 2 thus reads words 8 to 11, exactly where
// UserData() puts it; the two layouts must change together.
Vulkan::CompileFn StandInCompile() {
    return [](Shader::Info& info, const Shader::RuntimeInfo&, std::span<const u32>, u32,
              Shader::Backend::Bindings& bindings) {
        for (u16 b = 0; b < kBuffers; ++b) {
            Shader::BufferResource resource;
            resource.sharp.kind = Shader::SharpFetchKind::Direct;
            for (u16 w = 0; w < 4; ++w) {
                resource.sharp.indices[w] = static_cast<u16>(b * 4 + w);
            }
            (void)info.buffers.push_back(resource);
        }
        info.ResolveDirectReads();
        Vulkan::AdvanceBindings(info, bindings);
        // The handle only has to differ from VK_NULL_HANDLE. No Vulkan object stands behind it, so
        // it must not reach a real Vulkan call.
        return Vulkan::CompileResult{reinterpret_cast<VkShaderModule>(uintptr_t{1}), {}};
    };
}

// Packs the descriptors back to back, each with its own base and stride: buffer 2 has base 0x3000
// and stride 48. Words 12 to 15 stay zero.
std::array<u32, 16> UserData() {
    std::array<u32, 16> data{};
    for (u32 b = 0; b < kBuffers; ++b) {
        const auto v = Shader::Testing::PackBuffer(
            {.base = 0x1000u * (b + 1), .stride = 16 * (b + 1), .num_records = 64});
        std::copy(v.words.begin(), v.words.end(), data.begin() + b * 4);
    }
    return data;
}

void BM_GetProgramUnchanged(benchmark::State& state) {
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(0x10000, WithBinaryInfo({0xBEEB03FFu, 1, 0xBF810000u, 0}, 0xBE7C));
    Vulkan::ProgramCache cache{memory, StandInCompile()};
    cache.StageRuntimeInfo(SwStage::Compute) = {SwStage::Compute, HwStage::Compute};
    const auto user_data = UserData();
    const Shader::ShaderParams params{user_data, 0x10000, 4, 0xBE7C};
    // The first lookup has to compile, so these run before the timed loop and keep that cost out
    // of the figure.
    for (int warm = 0; warm < 3; ++warm) {
        Shader::Backend::Bindings bindings{};
        cache.GetProgram(HwStage::Compute, SwStage::Compute, params, bindings, nullptr);
    }
    for (auto _ : state) {
        // Bindings are passed by reference and advanced by the compile function, so each lookup
        // starts from fresh ones; carried-over values would make the stage differ from the last
        // one.
        Shader::Backend::Bindings bindings{};
        const auto hash =
            cache.GetProgram(HwStage::Compute, SwStage::Compute, params, bindings, nullptr);
        // The stage hash itself: spilling the whole optional costs a stalled reload.
        benchmark::DoNotOptimize(hash.value_or(0));
    }
    // A lower bound, since warm-up lookups may be counted too. It keeps a slower path from being
    // reported as the unchanged case.
    if (cache.counters().slot < static_cast<u64>(state.iterations())) {
        state.SkipWithError("the unchanged stage left the slot tier");
    }
}
BENCHMARK(BM_GetProgramUnchanged)->Unit(benchmark::kNanosecond);

// There is no warm-up here: the first timed lookup runs the refusing compile function, and the
// later ones must be answered without calling it.
void BM_GetProgramRefusedAgain(benchmark::State& state) {
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(0x10000, WithBinaryInfo({0xBEEB03FFu, 1, 0xBF810000u, 0}, 0xBAD0));
    Vulkan::ProgramCache cache{memory, [](Shader::Info&, const Shader::RuntimeInfo&,
                                          std::span<const u32>, u32, Shader::Backend::Bindings&) {
                                   return Vulkan::CompileResult{VK_NULL_HANDLE, "refused"};
                               }};
    cache.StageRuntimeInfo(SwStage::Compute) = {SwStage::Compute, HwStage::Compute};
    const auto user_data = UserData();
    const Shader::ShaderParams params{user_data, 0x10000, 4, 0xBAD0};
    for (auto _ : state) {
        Shader::Backend::Bindings bindings{};
        const auto hash =
            cache.GetProgram(HwStage::Compute, SwStage::Compute, params, bindings, nullptr);
        benchmark::DoNotOptimize(hash.has_value());
    }
    // The cache is local to this run, so exactly one compilation is expected however many
    // iterations were made.
    if (cache.counters().compiles != 1) {
        state.SkipWithError("the refused stage was translated again");
    }
}
BENCHMARK(BM_GetProgramRefusedAgain)->Unit(benchmark::kNanosecond);

void BM_KeyHashFloor(benchmark::State& state) {
    // The key of the stage above: bindings, run-time hash, two words and a
    // mask per buffer section, empty image and sampler sections.
    std::array<u64, 2 + kBuffers * 2 + 3> key{};
    // With three buffers the key is 2 + 6 + 3 = 11 words, or 88 bytes. The values are mere filler,
    // and the product wraps modulo 2^64.
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    }
    for (auto _ : state) {
        // Letting the pointer escape makes the compiler assume the key may have changed, so the
        // hash cannot be computed once and moved out of the loop.
        benchmark::DoNotOptimize(key.data());
        benchmark::DoNotOptimize(XXH3_64bits(key.data(), sizeof(key)));
    }
}
BENCHMARK(BM_KeyHashFloor)->Unit(benchmark::kNanosecond);

/// Inline constants of the vector ALU, so that every step is one instruction.
const char* Factor(u32 step) {
    static constexpr const char* kFactors[] = {"2.0", "4.0", "0.5", "-2.0"};
    return kFactors[step % 4];
}

// Builds one move, 498 multiply-adds and the end instruction, 500 in all. Each step reads the v1
// written by the one before, so the steps form a single dependent chain.
std::string GcnSource() {
    std::string source = "v_mov_b32 v1, 1.0\n";
    for (u32 step = 0; step + 2 < kSteps; ++step) {
        source += std::string{"v_mad_f32 v1, v1, "} + Factor(step) + ", v0\n";
    }
    return source + "s_endpgm\n";
}

// Calls the compiler directly, without a ProgramCache, so no iteration can be answered from an
// earlier result. Assembling the source happens once, outside the timing.
void BM_CompileModuleCold(benchmark::State& state) {
    const std::vector<u32> code = Shader::Gcn::Testing::Assemble(GcnSource());
    Vulkan::ShaderCompiler compiler{{.profile = Shader::Testing::LavapipeProfile(),
                                     .shader_dir = {},
                                     .dump = false,
                                     .make_module = [](std::span<const u32>, std::string*) {
                                         return reinterpret_cast<VkShaderModule>(uintptr_t{1});
                                     }}};
    const auto runtime = Shader::Testing::ComputeRuntime(
        {.program = {.pgm_rsrc1 = 0x0F, .pgm_rsrc2 = 16u << 1}});
    const std::array<u32, 16> user_data{};
    for (auto _ : state) {
        // A new Info and new bindings per iteration keep what one translation recorded out of the
        // next.
        Shader::Info info{HwStage::Compute, SwStage::Compute, 0xC01D, 0x10000, user_data};
        Shader::Backend::Bindings bindings{};
        auto result = compiler.Compile(info, runtime, code, 0, bindings);
        if (!result.error.empty()) {
            state.SkipWithError(result.error.c_str());
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            break;
        }
        benchmark::DoNotOptimize(result.module);
    }
}
BENCHMARK(BM_CompileModuleCold)->Unit(benchmark::kMicrosecond);

// Mirrors GcnSource() step for step with the same factors, and stores the result in a buffer so
// that the chain has a use.
void BM_GlslcProcess(benchmark::State& state) {
    std::string source =
        "#version 450\nlayout(local_size_x = 64) in;\n"
        "layout(std430, binding = 0) buffer Out { float data[]; } out_words;\n"
        "void main() {\n    float v0 = float(gl_LocalInvocationID.x);\n    float v = 1.0;\n";
    for (u32 step = 0; step + 2 < kSteps; ++step) {
        source += std::string{"    v = fma(v, "} + Factor(step) + ", v0);\n";
    }
    source += "    out_words.data[gl_LocalInvocationID.x] = v;\n}\n";
    ks::bench::TimeGlslcProcess(state, source, "ks_program_lookup_bench");
}
// The work happens in a child process, which this thread's CPU time would miss, so wall-clock time
// is used.
BENCHMARK(BM_GlslcProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
