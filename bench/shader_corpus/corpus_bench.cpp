// The differential corpus as a compile-time load: RADV's GCN code for the
// corpus through TranslateProgram and EmitSPIRV (what the pipeline cache pays
// per shader), beside RADV building the same pipelines from SPIR-V on its
// null device (its default back end, no pipeline cache), on this machine.
// The floor is decoding the same code alone. Entries the translator refuses
// are left out of both.
//
//   shader_corpus_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// To time two translators on one set of entries: KS_CORPUS_SOURCES=<folder>
// reads the sources from another tree's folder, and KS_CORPUS_LEAVE_OUT=<file>
// leaves out the entries named in the file (one "name -O0" or "name -O" a
// line), such as those only one of the translators takes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corpus.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "shader_records/runtime_records.h"

namespace {

using namespace ks::test;

struct PreparedShader {
    std::vector<std::uint32_t> code;
    std::array<std::uint32_t, 16> user_data;
    std::uint64_t code_address;
    Shader::RuntimeInfo runtime;
};

struct Corpus {
    GuestArena memory;
    std::vector<corpus::CorpusShader> shaders;
    std::vector<PreparedShader> prepared;

    Corpus() {
        InstallGpuFaultChain();
        shaders = corpus::BuildCorpus(std::filesystem::temp_directory_path() / "ks_corpus_bench",
                                      true);
        if (const char* leave_out = std::getenv("KS_CORPUS_LEAVE_OUT")) {
            std::set<std::string> names;
            std::ifstream file{leave_out};
            for (std::string line; std::getline(file, line);) {
                names.insert(line);
            }
            std::erase_if(shaders, [&](const corpus::CorpusShader& shader) {
                return names.contains(shader.name);
            });
            left_out = names.size();
        }
        for (const corpus::CorpusShader& shader : shaders) {
            PreparedShader p;
            p.code = corpus::MapToConsoleConventions(shader);
            p.user_data = corpus::PlaceBuffers(memory, shader, corpus::MakeData(shader)).user_data;
            p.code_address = memory.Place(std::span<const std::uint32_t>{p.code});
            const auto& id = shader.workgroup_id;
            p.runtime = Shader::Testing::ComputeRuntime(
                {.program = {.pgm_rsrc1 = 0x0F,
                             .pgm_rsrc2 = (shader.user_sgprs << 1) | (id[0] ? 1u << 7 : 0u) |
                                          (id[1] ? 1u << 8 : 0u) | (id[2] ? 1u << 9 : 0u) |
                                          (((shader.lds_bytes + 511) / 512) << 15)},
                 .num_threads = shader.workgroup_size});
            prepared.push_back(std::move(p));
        }
        // Entries whose code the translator refuses are left out on both sides.
        const Shader::Profile profile = Shader::Testing::LavapipeProfile();
        std::vector<corpus::CorpusShader> kept_shaders;
        std::vector<PreparedShader> kept;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            Shader::Pools pools;
            Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 1,
                              prepared[i].code_address, prepared[i].user_data};
            Shader::RuntimeInfo runtime = prepared[i].runtime;
            if (Shader::TranslateProgram(prepared[i].code, pools, info, runtime, profile)) {
                kept_shaders.push_back(std::move(shaders[i]));
                kept.push_back(std::move(prepared[i]));
            } else {
                ++refused;
            }
        }
        shaders = std::move(kept_shaders);
        prepared = std::move(kept);
    }
    std::size_t refused = 0;
    std::size_t left_out = 0;
};

Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

void BM_RecompileCorpus(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    const Shader::Profile profile = Shader::Testing::LavapipeProfile();
    Shader::Pools pools;
    for (auto _ : state) {
        for (PreparedShader& shader : corpus.prepared) {
            Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 1,
                              shader.code_address, shader.user_data};
            Shader::RuntimeInfo runtime = shader.runtime;
            auto program = Shader::TranslateProgram(shader.code, pools, info, runtime, profile);
            if (!program) {
                state.SkipWithError("a corpus shader does not translate");
                return;
            }
            info.ResolveDirectReads();
            Shader::Backend::Bindings bindings{};
            benchmark::DoNotOptimize(
                Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, *program, bindings));
        }
    }
    state.counters["shaders"] = static_cast<double>(corpus.prepared.size());
    state.counters["refused"] = static_cast<double>(corpus.refused);
}
BENCHMARK(BM_RecompileCorpus)->Unit(benchmark::kMillisecond);

void BM_RadvBuildsCorpusPipelines(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        const double microseconds = corpus::MeasureRadvPipelineBuilds(corpus.shaders, 3);
        state.SetIterationTime(microseconds / 1e6);
    }
    state.counters["shaders"] = static_cast<double>(corpus.shaders.size());
}
BENCHMARK(BM_RadvBuildsCorpusPipelines)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeCorpusFloor(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        for (const PreparedShader& shader : corpus.prepared) {
            Shader::Gcn::GcnDecodeContext decoder;
            Shader::Gcn::GcnCodeSlice slice{shader.code};
            while (!slice.atEnd()) {
                benchmark::DoNotOptimize(decoder.decodeInstruction(slice));
            }
        }
    }
}
BENCHMARK(BM_DecodeCorpusFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
