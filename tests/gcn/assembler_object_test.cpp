// The tests' assembler reads the code out of the object file llvm-mc writes
// itself; here its words are checked against what llvm-objcopy extracts
// from the same object, for code with and without branches to labels.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gcn_asm/gcn_assembler.h"
#include "temp_dir/temp_dir.h"

namespace Shader::Gcn {
namespace {

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// The .text words of `source` as llvm-mc and llvm-objcopy make them.
std::vector<std::uint32_t> ObjcopyWords(const std::string& source, const std::filesystem::path& dir) {
    std::ofstream(dir / "in.s") << source << '\n';
    const std::string assemble = std::string("'") + KS_LLVM_MC + "' -arch=amdgcn -mcpu=bonaire -filetype=obj -o '" +
                                 (dir / "in.o").string() + "' '" + (dir / "in.s").string() + "'";
    const std::string extract = std::string("'") + KS_LLVM_OBJCOPY + "' -O binary --only-section=.text '" +
                                (dir / "in.o").string() + "' '" + (dir / "text.bin").string() + "'";
    EXPECT_EQ(std::system(assemble.c_str()), 0) << assemble;
    EXPECT_EQ(std::system(extract.c_str()), 0) << extract;
    const std::string bytes = ReadBytes(dir / "text.bin");
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            words[i] |= std::uint32_t{static_cast<unsigned char>(bytes[i * 4 + b])} << (8 * b);
        }
    }
    EXPECT_EQ(bytes.size() % 4, 0u);
    return words;
}

TEST(AssemblerObject, WordsAreTheTextSectionObjcopyExtracts) {
    const char* const sources[] = {
        "s_endpgm",
        // A literal constant: an instruction of two words.
        "v_mov_b32 v1, 0x12345678\nv_add_f32 v2, v1, v1\ns_endpgm",
        // A branch forward and a loop backward, resolved by the assembler.
        "s_mov_b32 s0, 4\n"
        "loop:\n"
        "s_sub_u32 s0, s0, 1\n"
        "s_cmp_eq_u32 s0, 0\n"
        "s_cbranch_scc1 done\n"
        "s_branch loop\n"
        "done:\n"
        "s_endpgm",
        // Data after the code, as the fixtures place their binary info.
        "s_endpgm\n.long 0x5362724f\n.long 0x07120100",
    };
    ks::testing::TempDir dir("ks_assembler_object");
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const auto words = Testing::Assemble(source);
        EXPECT_FALSE(words.empty());
        EXPECT_EQ(words, ObjcopyWords(source, dir.path()));
        EXPECT_EQ(Testing::Assemble(source), words) << "the second assembly of the same text";
    }
}

TEST(AssemblerObject, RefusedTextThrowsEveryTime) {
    for (int time = 0; time < 2; ++time) {
        EXPECT_THROW(Testing::Assemble("v_no_such_instruction v0\ns_endpgm"), std::runtime_error) << time;
    }
}

} // namespace
} // namespace Shader::Gcn
