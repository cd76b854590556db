// make_corpus_fuzz_seeds <folder>: writes one gcn_corpus_fuzzer input per
// GLSL shader of the differential corpus (tests/shader_corpus/glsl), from
// RADV's code for it as the corpus test gets it (glslc, then RADV's null
// device for the console's GCN generation) and maps it to the console's
// conventions. The committed seeds (seeds/gcn_corpus_fuzzer) are this
// program's output; see the README for the command.
//
// Each input: the options word (device profile 0, the descriptor table's
// address in user-data registers 2 and 3), COMPUTE_PGM_RSRC1, COMPUTE_PGM_RSRC2
// (16 user-data registers and the shader's LDS), the workgroup size RADV
// reports, then the 16-word descriptor table (the corpus's uniform block,
// input and output buffers) and the code.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "corpus.h"
#include "shader_records/descriptors.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOptions = 2u << 8; // profile 0, table address in s[2:3]
constexpr std::uint32_t kPgmRsrc1 = 0x0F;   // 64 vector registers
constexpr std::uint32_t kUserRegisters = 16u << 1;

/// The corpus's three buffers: the uniform block, the input and the output,
/// at addresses of their own (the translation never reads their contents).
std::vector<std::uint32_t> DescriptorTable() {
    constexpr std::uint64_t kBases[] = {0x100000, 0x101000, 0x102000};
    constexpr std::uint32_t kSizes[] = {16 * 4, 512 * 4, 256 * 4};
    std::vector<std::uint32_t> table(16, 0);
    for (std::size_t binding = 0; binding < 3; ++binding) {
        const AmdGpu::Buffer descriptor = Shader::Testing::PackBuffer(
            {.base = kBases[binding], .num_records = kSizes[binding],
             .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32});
        std::memcpy(table.data() + binding * 4, descriptor.words.data(), 16);
    }
    return table;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus_fuzz_seeds <folder>\n");
        return 2;
    }
    try {
        const fs::path out{argv[1]};
        const fs::path scratch = out / ".scratch";
        const auto shaders = ks::test::corpus::BuildCorpus(scratch, true);
        const std::vector<std::uint32_t> table = DescriptorTable();
        for (const auto& shader : shaders) {
            const std::uint32_t lds_blocks = (shader.lds_bytes + 511) / 512;
            std::vector<std::uint32_t> words{kOptions, kPgmRsrc1,
                                             kUserRegisters | lds_blocks << 15,
                                             shader.workgroup_size[0], shader.workgroup_size[1],
                                             shader.workgroup_size[2]};
            words.insert(words.end(), table.begin(), table.end());
            const std::vector<std::uint32_t> code = ks::test::corpus::MapToConsoleConventions(shader);
            words.insert(words.end(), code.begin(), code.end());
            std::ofstream(out / shader.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(words.data()),
                       static_cast<std::streamsize>(words.size() * 4));
        }
        fs::remove_all(scratch);
        std::printf("%zu seeds in %s\n", shaders.size(), out.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_corpus_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
