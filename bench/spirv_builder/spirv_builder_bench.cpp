// Cost of building a shader-sized module (about 2,000 instructions) with the
// builder, beside glslangValidator compiling the same computation from GLSL
// as a whole process. Run both and compare the per-iteration times; the
// builder is meant to cost at most a tenth of the compile.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

// Declared by hand because POSIX names no header for it; posix_spawn below hands it to the child
// as its environment.
extern char** environ;

namespace {

using Shader::Backend::SPIRV::Id;
using Shader::Backend::SPIRV::Module;

constexpr int kSteps = 1000; // two instructions each: v = v * a + b

// Odd values from 3 to 195 that repeat every 97 steps: step 0 gives 3, step 96 gives 195, step 97
// gives 3 again. BuildModule and GlslSource must both take their constants from here and from
// Addend, or the two benchmarks would no longer compile the same computation.
std::uint32_t Multiplier(int step) {
    return static_cast<std::uint32_t>(step % 97) * 2 + 3;
}
// Runs from 7 to 95 with a period of 89. As 97 and 89 share no factor, a (multiplier, addend) pair
// first recurs after 8,633 steps, well past kSteps.
std::uint32_t Addend(int step) {
    return static_cast<std::uint32_t>(step % 89) + 7;
}

std::vector<std::uint32_t> BuildModule() {
    Module m{0x00010500};
    m.AddCapability(spv::Capability::Shader);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id u32 = m.TypeUInt(32);
    const Id u32x3 = m.TypeVector(u32, 3);
    const Id zero = m.Constant(u32, 0u);
    const Id words = m.TypeRuntimeArray(u32);
    // Packs the elements 4 bytes apart, as std430 does for the uint arrays in GlslSource.
    m.Decorate(words, spv::Decoration::ArrayStride, 4u);
    // Vulkan wants a storage buffer's type to be a Block struct, so the array is wrapped as member
    // 0. That is why the access chains below index with zero first and g second.
    const Id block = m.TypeStruct(words);
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    const Id block_ptr = m.TypePointer(spv::StorageClass::StorageBuffer, block);
    const Id element_ptr = m.TypePointer(spv::StorageClass::StorageBuffer, u32);
    const Id in = m.AddGlobalVariable(block_ptr, spv::StorageClass::StorageBuffer);
    m.Decorate(in, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(in, spv::Decoration::Binding, 0u);
    m.Decorate(in, spv::Decoration::NonWritable);
    const Id out = m.AddGlobalVariable(block_ptr, spv::StorageClass::StorageBuffer);
    m.Decorate(out, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(out, spv::Decoration::Binding, 1u);
    const Id group = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, u32x3),
                                         spv::StorageClass::Input);
    m.Decorate(group, spv::Decoration::BuiltIn, spv::BuiltIn::WorkgroupId);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id g = m.OpCompositeExtract(u32, m.OpLoad(u32x3, group), 0u);
    Id v = m.OpLoad(u32, m.OpAccessChain(element_ptr, in, zero, g));
    for (int step = 0; step < kSteps; ++step) {
        // Rebinds v to the newest result, so each step depends on the one before. An input of 1
        // becomes 1 * 3 + 7 = 10, then 10 * 5 + 8 = 58; overflow wraps at 32 bits, as it does for
        // GLSL uint.
        v = m.OpIAdd(u32, m.OpIMul(u32, v, m.Constant(u32, Multiplier(step))),
                     m.Constant(u32, Addend(step)));
    }
    m.OpStore(m.OpAccessChain(element_ptr, out, zero, g), v);
    m.OpReturn();
    m.OpFunctionEnd();
    // From SPIR-V 1.4 on, an entry point lists the storage buffers it uses as well as its inputs
    // and outputs.
    const std::array interfaces{in, out, group};
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", interfaces);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return m.Assemble();
}

// Steps over the five header words, then from instruction to instruction by the word count in the
// high half of each first word; an OpIAdd advances `at` by 5. The module must be well formed,
// since a count of 0 would leave `at` in place forever.
std::size_t CountInstructions(const std::vector<std::uint32_t>& words) {
    std::size_t count = 0;
    for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
        ++count;
    }
    return count;
}

void BM_BuildModule(benchmark::State& state) {
    // Built outside the timed loop, so that counting its instructions costs the measurement
    // nothing. The count also takes in types, constants and decorations, not just the arithmetic.
    const std::vector<std::uint32_t> sample = BuildModule();
    std::size_t words = 0;
    for (auto _ : state) {
        std::vector<std::uint32_t> module = BuildModule();
        words += module.size();
        benchmark::DoNotOptimize(module.data());
    }
    state.counters["instructions"] = static_cast<double>(CountInstructions(sample));
    state.counters["words_per_second"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildModule)->Unit(benchmark::kMicrosecond);

// Writes one statement per step, the first being "v = v * 3u + 7u;". The u suffix keeps the
// literals unsigned like v.
std::string GlslSource() {
    std::string source =
        "#version 450\n"
        "layout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) readonly buffer In { uint data[]; } in_words;\n"
        "layout(std430, binding = 1) buffer Out { uint data[]; } out_words;\n"
        "void main() {\n"
        "    uint g = gl_WorkGroupID.x;\n"
        "    uint v = in_words.data[g];\n";
    for (int step = 0; step < kSteps; ++step) {
        source += "    v = v * " + std::to_string(Multiplier(step)) + "u + " + std::to_string(Addend(step)) + "u;\n";
    }
    source += "    out_words.data[g] = v;\n}\n";
    return source;
}

void BM_GlslangValidatorProcess(benchmark::State& state) {
#ifndef KS_GLSLANG_VALIDATOR
    state.SkipWithError("glslangValidator was not found at configure time");
    return;
#else
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ks_spirv_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "bench.comp").string();
    const std::string output = (dir / "bench.spv").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // child reads it.
    std::ofstream{source} << GlslSource();
    std::string program = KS_GLSLANG_VALIDATOR;
    std::string flag_v = "-V";
    std::string flag_env = "--target-env";
    std::string env = "vulkan1.3";
    std::string flag_o = "-o";
    std::string quiet = "-s";
    std::string src = source;
    std::string out = output;
    // posix_spawn takes mutable char pointers and a null terminator, hence the named strings,
    // which must stay alive and unchanged through the loop.
    char* argv[] = {program.data(), flag_v.data(), quiet.data(), flag_env.data(), env.data(),
                    flag_o.data(), out.data(), src.data(), nullptr};
    std::size_t words = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("glslangValidator could not be started");
            break;
        }
        int status = 0;
        // Waiting inside the iteration makes the time cover the compiler's whole life, and reaps
        // the child.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("glslangValidator failed on the benchmark shader");
            break;
        }
        words += std::filesystem::file_size(output) / 4;
    }
    state.counters["words_per_second"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
    // The breaks above land here too, so the folder goes away after a failed run as well.
    std::filesystem::remove_all(dir);
#endif
}
// The work happens in a child process, which this process's CPU time would miss, so wall time is
// used.
BENCHMARK(BM_GlslangValidatorProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
