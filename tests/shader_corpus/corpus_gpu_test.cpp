// The differential corpus on lavapipe: each GLSL shader, compiled with and
// without glslc's optimiser, runs twice on the same buffers, once as its
// SPIR-V (natively) and once as RADV's GCN code for the console's generation
// through the whole recompiler (translation, the passes, the SPIR-V back
// end), over the workgroups its source asks for. Every word of every storage
// buffer must agree bit for bit, or within the shader's ulp tolerance for
// transcendentals. The entries that do not are listed in expectations.txt,
// each with a cause the test checks:
//   refused <mnemonic>   translation fails, RADV's code holds that opcode and
//                        the translation's logged reason names it
//   ulp <n>              some float words differ, none by more than n ulp
//   undefined <rule>     some words differ, only those the rule marks as
//                        results GLSL leaves undefined for their inputs
//   host <rule>          some words differ, only those the rule names, through
//                        a fault of the host driver
// Any other mismatch, and any listed entry that matches, fails the test.
// The wave-wide entries (wave_*.comp) give answers that depend on the wave's
// width: their native run must match the CPU model of the host's subgroup
// width, and the recompiled run stands in place of the native one against
// the model of the console's 64-lane waves (wave_model.h); an entry whose
// SPIR-V needs an extension the host lacks ("// native: none") is checked
// against that model alone. Ranges a source
// marks unordered (the slots an append buffer's atomic hands out) are
// compared as multisets: the words of both runs in order of value.
// KS_CORPUS_DUMP=<name> prints that entry's final IR program;
// KS_CORPUS_ONLY=<text> builds and runs only the sources whose name holds
// the text.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corpus.h"
#include "wave_model.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/host_buffer.h"
#include "shader_run/shader_run.h"

namespace ks::test {
namespace {

using corpus::CorpusData;
using corpus::CorpusShader;

/// The storage buffers' words after a run, by binding (empty for the
/// uniform ones).
using Results = std::vector<std::vector<std::uint32_t>>;

Results RunNative(GpuDevice& gpu, const CorpusShader& shader, const CorpusData& data) {
    std::vector<std::unique_ptr<HostBuffer>> hosts;
    std::vector<HostBuffer*> buffers;
    std::vector<BindingKind> kinds;
    for (std::size_t binding = 0; binding < data.buffers.size(); ++binding) {
        const std::vector<std::uint32_t>& words = data.buffers[binding];
        const bool uniform = shader.bindings[binding] == corpus::BindingKind::Uniform;
        hosts.push_back(std::make_unique<HostBuffer>(
            gpu, words.size() * 4,
            uniform ? vk::BufferUsageFlagBits::eUniformBuffer : vk::BufferUsageFlagBits::eStorageBuffer));
        std::memcpy(hosts.back()->Bytes().data(), words.data(), words.size() * 4);
        buffers.push_back(hosts.back().get());
        kinds.push_back(uniform ? BindingKind::Uniform : BindingKind::Storage);
    }
    DispatchModule(gpu, shader.spirv, buffers, kinds, std::as_bytes(std::span{data.push}),
                   shader.groups);
    Results results(data.buffers.size());
    for (std::size_t binding = 0; binding < data.buffers.size(); ++binding) {
        if (shader.bindings[binding] != corpus::BindingKind::Uniform) {
            results[binding].resize(data.buffers[binding].size());
            std::memcpy(results[binding].data(), hosts[binding]->Bytes().data(),
                        results[binding].size() * 4);
        }
    }
    return results;
}

/// The outcome through the recompiler: the buffers' words, or the reason;
/// `log` gets what the translation logged.
std::string RunTranslated(GpuDevice& gpu, const CorpusShader& shader, const CorpusData& data,
                          Results& results, std::string& log) {
    GuestArena memory;
    const corpus::GuestBuffers guest = corpus::PlaceBuffers(memory, shader, data);
    const std::vector<std::uint32_t> code = corpus::MapToConsoleConventions(shader);
    ShaderRunJob job{.code = code,
                     .user_data = guest.user_data,
                     .workgroup_size = shader.workgroup_size,
                     .groups = shader.groups,
                     .user_sgprs = shader.user_sgprs,
                     .workgroup_id = shader.workgroup_id,
                     .wave_in_group = shader.wave_in_group,
                     .lds_bytes = shader.lds_bytes};
    testing::internal::CaptureStderr();
    auto translated = TranslateCompute(memory, job);
    log = testing::internal::GetCapturedStderr();
    std::fputs(log.c_str(), stderr);
    if (!translated->program) {
        return "translation fails";
    }
    if (const char* dump = std::getenv("KS_CORPUS_DUMP"); dump && shader.name == dump) {
        const auto text = Shader::IR::DumpProgramText(*translated->program);
        std::printf("%s\n%s\n", text.ir.c_str(), text.asl.c_str());
    }
    try {
        EmitModule(*translated);
    } catch (const std::exception& error) {
        std::printf("%s: %.2000s\n", shader.name.c_str(), error.what());
        return "emission fails";
    }
    Dispatch(gpu, memory, *translated, shader.groups);
    results.assign(data.buffers.size(), {});
    for (std::size_t binding = 0; binding < data.buffers.size(); ++binding) {
        if (shader.bindings[binding] != corpus::BindingKind::Uniform) {
            results[binding] =
                memory.Read<std::uint32_t>(guest.bases[binding], data.buffers[binding].size());
        }
    }
    return {};
}

/// The distance of two floats in units in the last place (the same value,
/// ±0 included, is 0; NaNs are equal to NaNs); max for other signs.
std::uint32_t UlpDistance(std::uint32_t a, std::uint32_t b) {
    const float fa = std::bit_cast<float>(a);
    const float fb = std::bit_cast<float>(b);
    if (a == b || (fa != fa && fb != fb)) {
        return 0;
    }
    if ((a ^ b) & 0x80000000u) {
        return UINT32_MAX;
    }
    return a > b ? a - b : b - a;
}

/// One word that differs.
struct Difference {
    std::size_t binding = 0;
    std::uint32_t word = 0;
    std::uint32_t native = 0;
    std::uint32_t recompiled = 0;
};

/// Rules naming the words whose results GLSL leaves undefined, by the
/// entry's input: true when that word may differ.
using UndefinedRule = std::function<bool(const CorpusData&, const Difference&)>;

const std::map<std::string, UndefinedRule>& UndefinedRules() {
    static const std::map<std::string, UndefinedRule> rules{
        // o[i] = (x / d) ^ (x % d) with x = int(a[i]) >> 4 and d = (a[i + 64] & 0xFF) - 128
        // (3 for 0): % is undefined when an operand is negative.
        {"signed-remainder",
         [](const CorpusData& data, const Difference& d) {
             const std::vector<std::uint32_t>& a = data.buffers[1];
             if (d.binding != 2 || d.word >= 64) {
                 return false;
             }
             const int x = static_cast<int>(a[d.word]) >> 4;
             const int divisor = static_cast<int>(a[d.word + 64] & 0xFFu) - 128;
             return x < 0 || divisor < 0;
         }},
        // float_sign: o[i] = sign(x), x = -0.0 for i & 3 = 0 with bit 2 of i set.
        {"negative-zero-sign",
         [](const CorpusData&, const Difference& d) {
             return d.binding == 2 && d.word < 64 && (d.word & 3u) == 0 && (d.word >> 2 & 1u) == 1;
         }},
    };
    return rules;
}

struct Expectation {
    std::string cause; ///< "refused", "ulp" or "undefined"
    std::string argument;
};

std::map<std::string, Expectation> ReadExpectations() {
    std::map<std::string, Expectation> expected;
    std::ifstream file{KS_CORPUS_EXPECTATIONS};
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        std::istringstream fields{line.substr(colon + 1, line.find(" --") - colon - 1)};
        Expectation expectation;
        fields >> expectation.cause >> expectation.argument;
        expected[line.substr(0, colon)] = expectation;
    }
    return expected;
}

/// Whether the translation's log names the opcode of a RADV mnemonic (as
/// the translator prints opcodes: upper case, without RADV's _e32 or _e64).
bool LogNamesOpcode(const std::string& log, const std::string& mnemonic) {
    std::string name = mnemonic;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::toupper(c); });
    for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        if ((at == 0 || !word(log[at - 1])) && (end == log.size() || !word(log[end]))) {
            return true;
        }
    }
    return false;
}

/// The first error line the translation logged, after ": ", or nothing.
std::string FirstError(const std::string& log) {
    std::istringstream lines{log};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("<Error>") != std::string::npos) {
            return ": " + line.substr(line.find(": ", line.find("<Error>")) + 2);
        }
    }
    return {};
}

/// Why an entry's outcome does not fit its expectation; empty when it does.
std::string CheckCause(const CorpusShader& shader, const CorpusData& data, const std::string& outcome,
                       const std::string& log, const std::vector<Difference>& differences,
                       const Expectation* expected) {
    if (expected == nullptr) {
        if (!outcome.empty()) {
            return outcome + FirstError(log);
        }
        return differences.empty() ? "" : "differs";
    }
    if (expected->cause == "refused") {
        if (outcome != "translation fails") {
            return "is listed as refused but " + (outcome.empty() ? "translates" : outcome);
        }
        const auto named = [&](const std::string& mnemonic) {
            return mnemonic == expected->argument || mnemonic == expected->argument + "_e32" ||
                   mnemonic == expected->argument + "_e64";
        };
        if (std::ranges::none_of(shader.mnemonics, named)) {
            return "is refused, but RADV's code holds no " + expected->argument;
        }
        if (!LogNamesOpcode(log, expected->argument)) {
            return "is refused, but the translation's logged reason does not name " +
                   expected->argument;
        }
        return {};
    }
    if (!outcome.empty()) {
        return outcome;
    }
    if (differences.empty()) {
        return "is listed as " + expected->cause + " but matches";
    }
    for (const Difference& d : differences) {
        if (expected->cause == "ulp") {
            if (UlpDistance(d.native, d.recompiled) > std::stoul(expected->argument)) {
                return fmt::format("word {} of binding {} is more than {} ulp off: native {:#x} "
                                   "recompiled {:#x}",
                                   d.word, d.binding, expected->argument, d.native, d.recompiled);
            }
        } else if (expected->cause == "undefined" || expected->cause == "host") {
            const auto rule = UndefinedRules().find(expected->argument);
            if (rule == UndefinedRules().end()) {
                return "names no known rule " + expected->argument;
            }
            if (!rule->second(data, d)) {
                return fmt::format("word {} of binding {} differs with a defined result", d.word,
                                   d.binding);
            }
        } else {
            return "names no known cause " + expected->cause;
        }
    }
    return {};
}

std::uint32_t HostSubgroupSize(GpuDevice& gpu) {
    const auto chain = gpu.Physical().getProperties2<vk::PhysicalDeviceProperties2,
                                                     vk::PhysicalDeviceSubgroupProperties>(
        gpu.Dispatch());
    return chain.get<vk::PhysicalDeviceSubgroupProperties>().subgroupSize;
}

class CorpusGpu : public GpuTest {
protected:
    /// Runs the corpus of KS_CORPUS_SOURCES (the whole one by default) and
    /// checks every entry against its expectation.
    void CheckCorpus();
};

TEST_F(CorpusGpu, RecompiledRadvCodeMatchesTheNativeRun) {
    CheckCorpus();
}

// Entries that still give the console's answer wrong (glsl_open/, none
// now), kept apart so the corpus above stays green.
TEST_F(CorpusGpu, DISABLED_OpenEntriesMatchTheWaveModel) {
    ::setenv("KS_CORPUS_SOURCES", KS_CORPUS_OPEN_DIR, 1);
    CheckCorpus();
    ::unsetenv("KS_CORPUS_SOURCES");
}

void CorpusGpu::CheckCorpus() {
    const auto shaders = corpus::BuildCorpus(KS_CORPUS_BUILD_DIR, true);
    const char* only = std::getenv("KS_CORPUS_ONLY");
    const bool whole = only == nullptr && std::getenv("KS_CORPUS_SOURCES") == nullptr;
    ASSERT_GE(shaders.size(), whole ? 100u : 1u);
    const std::map<std::string, Expectation> expected = ReadExpectations();
    std::size_t matches = 0;
    std::vector<std::string> faults;
    std::set<std::string> seen;
    const std::uint32_t host_lanes = HostSubgroupSize(Gpu());
    for (const CorpusShader& shader : shaders) {
        seen.insert(shader.name);
        const CorpusData data = corpus::MakeData(shader);
        const auto wave_model = corpus::ModelWaveEntry(shader, data, 64);
        // Without a native run, the model's words (or none: then only a
        // refusal fits).
        Results native = shader.native ? RunNative(Gpu(), shader, data)
                         : wave_model  ? wave_model->buffers
                                       : Results(data.buffers.size());
        const auto host_model =
            shader.native ? corpus::ModelWaveEntry(shader, data, host_lanes) : std::nullopt;
        if (host_model) {
            for (std::size_t binding = 0; binding < native.size(); ++binding) {
                std::uint32_t word = 0;
                if (!native[binding].empty() &&
                    !corpus::FitsModel(*host_model, binding, native[binding], &word)) {
                    faults.push_back(fmt::format(
                        "{}: the native run differs from the model of {}-lane waves at word {} "
                        "of binding {}: {:#x}, model {:#x}",
                        shader.name, host_lanes, word, binding, native[binding][word],
                        host_model->buffers[binding][word]));
                }
            }
        }
        if (wave_model) {
            // The console's answer: the recompiled run must give it.
            for (std::size_t binding = 0; binding < native.size(); ++binding) {
                if (!native[binding].empty()) {
                    native[binding] = wave_model->buffers[binding];
                }
            }
        }
        Results translated;
        std::string log;
        const std::string outcome = RunTranslated(Gpu(), shader, data, translated, log);
        for (const CorpusShader::Unordered& words : shader.unordered) {
            // Both runs' words of the range in order of value.
            for (Results* run : {&native, &translated}) {
                if ((outcome.empty() || run == &native) && !(*run)[words.binding].empty()) {
                    std::vector<std::uint32_t>& buffer = (*run)[words.binding];
                    ASSERT_LE(words.end, buffer.size()) << shader.name;
                    std::sort(buffer.begin() + words.first, buffer.begin() + words.end);
                }
            }
        }
        if (outcome.empty() && !shader.native && !wave_model) {
            faults.push_back(shader.name + ": translates, but neither the host nor a wave model "
                                           "gives words to compare");
            continue;
        }
        std::vector<Difference> differences;
        for (std::size_t binding = 0; outcome.empty() && binding < native.size(); ++binding) {
            for (std::uint32_t i = 0; i < native[binding].size(); ++i) {
                const std::uint32_t a = native[binding][i];
                const std::uint32_t b = translated[binding][i];
                if (a != b && UlpDistance(a, b) > shader.ulp) {
                    differences.push_back({binding, i, a, b});
                }
            }
        }
        for (std::size_t k = 0; k < std::min<std::size_t>(differences.size(), 4); ++k) {
            const Difference& d = differences[k];
            std::printf("%s: binding %zu word %u native %#x recompiled %#x (%zu words differ)\n",
                        shader.name.c_str(), d.binding, d.word, d.native, d.recompiled,
                        differences.size());
        }
        const auto entry = expected.find(shader.name);
        const std::string fault = CheckCause(shader, data, outcome, log, differences,
                                             entry == expected.end() ? nullptr : &entry->second);
        if (!fault.empty()) {
            faults.push_back(shader.name + ": " + fault);
        } else if (entry == expected.end()) {
            ++matches;
        }
    }
    for (const auto& [name, expectation] : expected) {
        if (!seen.contains(name) && whole) {
            faults.push_back(name + ": listed, but no such entry");
        }
    }
    std::printf("%zu entries, %zu match, %zu listed\n", shaders.size(), matches, expected.size());
    for (const std::string& fault : faults) {
        std::printf("%s\n", fault.c_str());
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " entries do not match and are not listed";
}

} // namespace
} // namespace ks::test
