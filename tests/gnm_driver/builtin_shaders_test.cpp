// The driver's built-in programs: where they lie, what the embedded setters
// bind, their footers as the pipeline cache reads them, and their code as
// our decoder and LLVM's assembler read it.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/core/libraries/gnmdriver/embedded_shaders.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;
using Shader::Gcn::GcnCodeSlice;
using Shader::Gcn::GcnDecodeContext;
using Shader::Gcn::GcnInst;
using Shader::Gcn::Opcode;

struct Footer {
    u32 code_dwords;
    u64 hash;
};

// The footer as the pipeline cache finds it: at word 2 + 2 x word 1 after a
// 0xBEEB03FF header, else the first signature word by word.
std::optional<Footer> ReadFooter(std::span<const u32> program) {
    // "OrbShdr": the first word, and from byte 3 the word 0x72646853.
    const auto signature_at = [&](size_t i) {
        // Six words must remain because ReadFooter goes on to read words 2, 4 and 5 of the match
        // without another size check.
        if (i + 6 > program.size() || program[i] != 0x5362724F) return false;
        u32 tail = 0;
        // The two patterns overlap in byte 3, the letter S. Bytes 3 to 6 straddle two words, so
        // they are copied and not read through a u32 pointer.
        std::memcpy(&tail, reinterpret_cast<const char*>(program.data() + i) + 3, sizeof(tail));
        return tail == 0x72646853;
    };
    std::optional<size_t> at;
    // The size test comes first so that word 1 exists. If no signature lies at the computed place,
    // at stays empty and the search below takes over.
    if (program.size() > 1 && program[0] == 0xBEEB03FF && signature_at(2 + 2 * program[1])) {
        at = 2 + 2 * program[1];
    }
    for (size_t i = 0; !at && i < program.size(); ++i) {
        if (signature_at(i)) at = i;
    }
    if (!at) return std::nullopt;
    u64 hash = 0;
    std::memcpy(&hash, program.data() + *at + 4, sizeof(hash));
    // The length lies above the low ten bits of word 2, so 0x4000 there means 16 dwords. The hash
    // fills words 4 and 5, low word first.
    return Footer{program[*at + 2] >> 10, hash};
}

// The expected facts about one program: words counts all of it with the footer, while code_dwords
// stops after s_endpgm and includes the two header words.
struct Program {
    BuiltInShader shader;
    size_t words;
    u32 code_dwords;
    u64 hash;
    bool footer_after_header; // else found by the search
    const char* source;       // the code after the two-word header, as LLVM spells it
};

// The sources can be checked against code_dwords: Pixel1 has two header words, one for the move,
// two for the export and one for s_endpgm, which makes 6. It is also the entry whose footer is
// found by the search, so both routes through ReadFooter are used.
const Program kPrograms[] = {
    {BuiltInShader::Vertex, 32, 16, 0x9B2DA5CF47F8C29F, true,
     "v_and_b32 v1, 1, v0\n"
     "v_lshlrev_b32 v1, 1, v1\n"
     "v_and_b32 v0, -2, v0\n"
     "v_add_i32 v1, vcc, -1, v1\n"
     "v_add_i32 v0, vcc, -1, v0\n"
     "v_cvt_f32_i32 v1, v1\n"
     "v_cvt_f32_i32 v0, v0\n"
     "v_mov_b32 v2, 0\n"
     "v_mov_b32 v3, 1.0\n"
     "exp pos0 v1, v0, v2, v3 done\n"
     "exp param0 v3, v3, v3, v3\n"
     "s_endpgm\n"},
    {BuiltInShader::Pixel0, 29, 8, 0x1D39766DB0A45B2B, true,
     "v_mov_b32 v0, 0\n"
     "v_cvt_pkrtz_f16_f32 v0, v0, v0\n"
     "s_nop 0\n"
     "exp mrt0 v0, v0, v0, v0 done compr vm\n"
     "s_endpgm\n"},
    {BuiltInShader::Pixel1, 27, 6, 0x98B9CB94, false,
     "v_mov_b32 v2, 0\n"
     "exp mrt0 v2, v2, off, off done vm\n"
     "s_endpgm\n"},
};

TEST(GnmBuiltInShaders, LieAlignedInLowReadableMemoryWithTheirFooters) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(static_cast<int>(p.shader));
        const std::span<const u32> words = BuiltInProgramWords(p.shader);
        // Fatal, because the checks below index into words.
        ASSERT_EQ(words.size(), p.words);
        const u64 address = BuiltInProgramAddress(p.shader);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(address % 256, 0u);
        // Alignment to 256 and this limit together mean that address >> 8 loses nothing and fits
        // in 32 bits, which EmbeddedSettersBindThem depends on.
        EXPECT_LT(address + words.size_bytes(), u64{1} << 40);
        // The address is used directly as a host pointer, so the program must be mapped and
        // readable in this process.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(address), words.data(),
                              words.size_bytes()),
                  0);
        EXPECT_EQ(words[p.code_dwords - 1], 0xBF810000u) << "s_endpgm ends the code";
        // Compares two truth values, so an entry marked false must really have no signature at the
        // header's place. The bounds test comes first to guard the index.
        EXPECT_EQ(2 + 2 * words[1] < words.size() && words[2 + 2 * words[1]] == 0x5362724F,
                  p.footer_after_header);
        const auto footer = ReadFooter(words);
        ASSERT_TRUE(footer.has_value());
        EXPECT_EQ(footer->code_dwords, p.code_dwords);
        EXPECT_EQ(footer->hash, p.hash);
    }
    EXPECT_NE(BuiltInProgramAddress(BuiltInShader::Pixel0),
              BuiltInProgramAddress(BuiltInShader::Pixel1));
}

// The two instructions agree on what they do: opcode, encoding, control
// bits and, outside exports (whose unused lanes LLVM writes as 0), operands.
void ExpectSameInstruction(const GcnInst& ours, const GcnInst& llvm) {
    EXPECT_EQ(ours.opcode, llvm.opcode);
    EXPECT_EQ(ours.encoding, llvm.encoding);
    EXPECT_EQ(ours.length, llvm.length);
    if (ours.encoding == Shader::Gcn::InstEncoding::EXP) {
        // The first word (target, enables, done, compression); then only the
        // registers of enabled lanes: LLVM writes "off" lanes as v0.
        EXPECT_EQ(static_cast<u32>(ours.control), static_cast<u32>(llvm.control));
        const u32 enables = static_cast<u32>(ours.control) & 0xF;
        const bool compressed = (ours.control >> 10) & 1;
        for (u32 lane = 0; lane < 4; ++lane) {
            // A compressed export packs two channels into a register, so two enable bits cover one
            // lane and only lanes 0 and 1 count: enables 0xC use lane 1 alone. Uncompressed, each
            // bit stands for its own lane.
            const bool used = compressed ? lane < 2 && ((enables >> (2 * lane)) & 3) != 0
                                         : ((enables >> lane) & 1) != 0;
            if (!used) continue;
            // The lane registers are one byte each, from bit 32 of control upwards.
            EXPECT_EQ((ours.control >> (32 + 8 * lane)) & 0xFF,
                      (llvm.control >> (32 + 8 * lane)) & 0xFF)
                << "lane " << lane;
        }
        return;
    }
    EXPECT_EQ(ours.control, llvm.control);
    // The counts must agree before the loop indexes both records by one of them. A fatal failure
    // here leaves only this helper, and the caller's loop goes on.
    ASSERT_EQ(ours.src_count, llvm.src_count);
    for (u32 i = 0; i < ours.src_count; ++i) {
        EXPECT_EQ(ours.src[i].field, llvm.src[i].field) << "source " << i;
        EXPECT_EQ(ours.src[i].code, llvm.src[i].code) << "source " << i;
    }
    ASSERT_EQ(ours.dst_count, llvm.dst_count);
    for (u32 i = 0; i < ours.dst_count; ++i) {
        EXPECT_EQ(ours.dst[i].field, llvm.dst[i].field) << "destination " << i;
        EXPECT_EQ(ours.dst[i].code, llvm.dst[i].code) << "destination " << i;
    }
}

TEST(GnmBuiltInShaders, DecoderAndLlvmReadTheCodeAlike) {
    // A missing assembler fails the test; it does not skip it.
    ASSERT_TRUE(Shader::Gcn::Testing::AssemblerAvailable()) << "llvm-mc 15 not found";
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(static_cast<int>(p.shader));
        // The footer is cut off, so that the end of the slice should coincide with s_endpgm.
        const std::span<const u32> code = BuiltInProgramWords(p.shader).first(p.code_dwords);
        GcnDecodeContext decoder;
        GcnCodeSlice ours(code);
        // The header moves the footer's distance into vcc_hi as a literal.
        const GcnInst header = decoder.decodeInstruction(ours);
        EXPECT_EQ(header.opcode, Opcode::S_MOV_B32);
        EXPECT_EQ(header.dst[0].field, Shader::Gcn::OperandField::VccHi);
        EXPECT_EQ(header.src[0].field, Shader::Gcn::OperandField::Literal);
        EXPECT_EQ(header.src[0].code, code[1]);

        const std::vector<u32> llvm_words = Shader::Gcn::Testing::Assemble(p.source);
        GcnCodeSlice theirs(llvm_words);
        u32 instructions = 0;
        while (!ours.atEnd()) {
            // Stops before the decoder is asked to read past the end of LLVM's words.
            ASSERT_FALSE(theirs.atEnd()) << "LLVM's code is shorter";
            const GcnInst mine = decoder.decodeInstruction(ours);
            const GcnInst llvm = decoder.decodeInstruction(theirs);
            SCOPED_TRACE(instructions);
            ExpectSameInstruction(mine, llvm);
            ++instructions;
            // Leaving the loop here lets the checks below catch words after s_endpgm on either
            // side.
            if (mine.opcode == Opcode::S_ENDPGM) break;
        }
        EXPECT_TRUE(ours.atEnd()) << "s_endpgm is the code's last instruction";
        EXPECT_TRUE(theirs.atEnd());
    }
}

TEST(GnmBuiltInShaders, EmbeddedSettersBindThem) {
    // The setters write the address in units of 256 bytes, so the expected packets hold it shifted
    // right by 8.
    const u32 vs = static_cast<u32>(BuiltInProgramAddress(BuiltInShader::Vertex) >> 8);
    CanaryBuffer vs_block(29);
    ASSERT_EQ(sceGnmSetEmbeddedVsShader(vs_block.data(), 29, 0, 0xFFFFFFFF), 0);
    const std::vector<u32> expected_vs = {0xC0027600, 0x48,       vs,    0,          0xC0027600,
                                          0x4A,       0x000C0000, 0x4,   0xC0016900, 0x207,
                                          0,          0xC0016900, 0x1B1, 0,          0xC0016900,
                                          0x1C3,      4,          0xC00A1000, 0};
    // The first 19 of the 29 words are compared; the canaries then show whether the setter wrote
    // outside the block.
    EXPECT_EQ(std::vector<u32>(vs_block.Words().begin(), vs_block.Words().begin() + 19),
              expected_vs);
    EXPECT_TRUE(vs_block.CanariesIntact());

    // Ties a pixel shader id to the program it should bind and to the register values that differ
    // between cases or are worth checking.
    struct PsCase {
        u32 id;
        BuiltInShader shader;
        std::vector<u32> values; // 0x0A pair, 0x1C4 pair, 0x1B3 pair, 0x1B6, 0x1B8, 0x203, 0x8F
    };
    const PsCase ps_cases[] = {
        {0, BuiltInShader::Pixel0, {0x000C0000, 4, 0, 4, 2, 2, 0, 0, 0x10, 0xF}},
        {1, BuiltInShader::Pixel1, {0x2000, 0, 0, 2, 2, 2, 0, 0, 0x10, 0x3}},
    };
    for (const PsCase& c : ps_cases) {
        SCOPED_TRACE(c.id);
        const u32 ps = static_cast<u32>(BuiltInProgramAddress(c.shader) >> 8);
        CanaryBuffer block(40);
        ASSERT_EQ(sceGnmSetEmbeddedPsShader(block.data(), 40, c.id, 0), 0);
        const auto w = block.Words();
        const auto& v = c.values;
        // The entries of v are used in order, v[0] to v[9], so values must keep the order of the
        // packets. The list has 30 words, and the last 10 of the 40-word block are not compared.
        const std::vector<u32> expected = {
            0xC0027600, 0x08,  ps,   0,    0xC0027600, 0x0A,  v[0], v[1], 0xC0026900, 0x1C4,
            v[2],       v[3],  0xC0026900, 0x1B3, v[4], v[5], 0xC0016900, 0x1B6, v[6],
            0xC0016900, 0x1B8, v[7], 0xC0016900, 0x203, v[8], 0xC0016900, 0x8F,  v[9],
            0xC00A1000, 0};
        EXPECT_EQ(std::vector<u32>(w.begin(), w.begin() + 30), expected);
        EXPECT_TRUE(block.CanariesIntact());
    }
}

} // namespace
} // namespace ks::test
