// The differential corpus on lavapipe: each GLSL shader runs twice on the
// same buffers, once as its SPIR-V (natively) and once as RADV's GCN code
// for the console's generation through the whole recompiler (translation,
// the passes, the SPIR-V back end). The outputs must agree bit for bit, or
// within the shader's ulp tolerance for transcendentals. The shaders that do
// not agree are listed with their reason in expectations.txt; any change of
// that list fails the test. KS_CORPUS_DUMP=<name> prints that shader's final
// IR program.

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corpus.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/host_buffer.h"
#include "shader_run/shader_run.h"

namespace ks::test {
namespace {

using corpus::CorpusShader;

constexpr std::uint32_t kParamWords = 16;
constexpr std::uint32_t kInputWords = 512;
constexpr std::uint32_t kOutputWords = 256;
struct Buffers {
    std::vector<std::uint32_t> params;
    std::vector<std::uint32_t> input;
};

Buffers MakeBuffers() {
    Buffers b;
    b.params = {3, 1000, 5, 7, 10, 3, 0, 0, std::bit_cast<std::uint32_t>(0.75f), 0, 0, 0, 0, 0, 4, 1};
    b.input.resize(kInputWords);
    std::uint32_t state = 12345;
    for (std::uint32_t& word : b.input) {
        state = state * 1664525u + 1013904223u;
        word = state ^ (state >> 13);
    }
    return b;
}

std::vector<std::uint32_t> RunNative(GpuDevice& gpu, const CorpusShader& shader, const Buffers& data) {
    HostBuffer params{gpu, kParamWords * 4, vk::BufferUsageFlagBits::eUniformBuffer};
    HostBuffer input{gpu, kInputWords * 4, vk::BufferUsageFlagBits::eStorageBuffer};
    HostBuffer output{gpu, kOutputWords * 4, vk::BufferUsageFlagBits::eStorageBuffer};
    std::memcpy(params.Bytes().data(), data.params.data(), kParamWords * 4);
    std::memcpy(input.Bytes().data(), data.input.data(), kInputWords * 4);
    std::memset(output.Bytes().data(), 0, kOutputWords * 4);
    HostBuffer* const buffers[] = {&params, &input, &output};
    const BindingKind kinds[] = {BindingKind::Uniform, BindingKind::Storage, BindingKind::Storage};
    DispatchModule(gpu, shader.spirv, buffers, kinds, {}, {1, 1, 1});
    std::vector<std::uint32_t> out(kOutputWords);
    std::memcpy(out.data(), output.Bytes().data(), kOutputWords * 4);
    return out;
}

class CorpusGpu : public GpuTest {
protected:

    /// The outcome through the recompiler: the output words, or the reason.
    std::string RunTranslated(const CorpusShader& shader, const Buffers& data,
                              std::vector<std::uint32_t>& out) {
        GuestArena memory;
        const corpus::GuestBuffers guest =
            corpus::PlaceBuffers(memory, data.params, data.input, kOutputWords);
        const std::vector<std::uint32_t> code = corpus::MapToConsoleConventions(shader);
        ShaderRunJob job{.code = code,
                         .user_data = guest.user_data,
                         .workgroup_size = shader.workgroup_size,
                         .lds_bytes = shader.lds_bytes};
        auto translated = TranslateCompute(memory, job);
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
        Dispatch(Gpu(), memory, *translated, {1, 1, 1});
        out = memory.Read<std::uint32_t>(guest.output, kOutputWords);
        return {};
    }
};

bool WithinUlp(std::uint32_t a, std::uint32_t b, std::uint32_t ulp) {
    if (a == b) {
        return true;
    }
    if ((a ^ b) & 0x80000000u) {
        return false;
    }
    const std::uint32_t distance = a > b ? a - b : b - a;
    return distance <= ulp;
}

std::map<std::string, std::string> ReadExpectations() {
    std::map<std::string, std::string> expected;
    std::ifstream file{KS_CORPUS_EXPECTATIONS};
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::size_t space = line.find_first_not_of(' ', colon + 1);
        expected[line.substr(0, colon)] = line.substr(space, line.find(" --") - space);
    }
    return expected;
}

TEST_F(CorpusGpu, RecompiledRadvCodeMatchesTheNativeRun) {
    const auto shaders = corpus::BuildCorpus(KS_CORPUS_BUILD_DIR, true);
    ASSERT_GE(shaders.size(), 50u);
    const Buffers data = MakeBuffers();
    std::map<std::string, std::string> outcomes;
    std::size_t matches = 0;
    for (const CorpusShader& shader : shaders) {
        const std::vector<std::uint32_t> native = RunNative(Gpu(), shader, data);
        std::vector<std::uint32_t> translated;
        std::string reason = RunTranslated(shader, data, translated);
        for (std::uint32_t i = 0; reason.empty() && i < kOutputWords; ++i) {
            if (!WithinUlp(native[i], translated[i], shader.ulp)) {
                reason = "differs";
                std::printf("%s: word %u native %#x recompiled %#x\n", shader.name.c_str(), i,
                            native[i], translated[i]);
            }
        }
        if (reason.empty()) {
            ++matches;
        } else {
            outcomes[shader.name] = reason;
        }
    }
    for (const auto& [name, reason] : outcomes) {
        std::printf("%s: %s\n", name.c_str(), reason.c_str());
    }
    EXPECT_GE(matches, 45u);
    EXPECT_EQ(outcomes, ReadExpectations()) << "the list of shaders that do not match has changed";
}

} // namespace
} // namespace ks::test
