// Mutated guest code through the whole driver: every shader either translates
// or fails with its reason logged; nothing stops the process, leaks or reads
// past the code (the sanitizer build checks the last two).

#include <random>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

// The seeds give the mutations varied control flow to damage: a skipped instruction, nested loops
// with an early exit, an if/else, a compare that writes the exec mask, and a counting loop. The
// last two also bring in memory loads, an export and interpolation.
constexpr const char* kSeedShaders[] = {
    "s_mov_b32 vcc_hi, 0x1234\ns_cbranch_scc0 SKIP\ns_nop 1\nSKIP:\ns_endpgm\n",
    "s_nop 0\nOUTER:\ns_nop 1\nINNER:\ns_nop 2\ns_cbranch_vccz DONE\ns_cbranch_scc0 INNER\n"
    "s_cbranch_execz OUTER\nDONE:\ns_endpgm\n",
    "s_cbranch_scc1 ELSE\ns_nop 1\ns_branch END\nELSE:\ns_nop 2\nEND:\ns_endpgm\n",
    "s_nop 0\nv_cmpx_gt_f32 vcc, v0, v1\nv_mov_b32 v2, 1.0\ns_branch NEXT\nNEXT:\n"
    "s_waitcnt 0\ns_endpgm\n",
    "s_load_dwordx4 s[4:7], s[0:1], 0x4\ns_waitcnt lgkmcnt(0)\n"
    "buffer_load_dword v1, v0, s[4:7], 0 offen\nv_add_f32_e64 v2, -|v1|, 0.5 clamp\n"
    "exp mrt0 v2, v2, v2, v2 done vm\ns_endpgm\n",
    "LOOP:\ns_add_u32 s0, s0, 1\ns_cmp_lt_u32 s0, 16\ns_cbranch_scc1 LOOP\n"
    "v_interp_p1_f32 v2, v0, attr0.x\nds_read_b32 v3, v1\ns_endpgm\n",
};

struct StageChoice {
    SwStage l_stage;
    HwStage hw_stage;
};
// The software vertex stage appears twice because it can run as either the Vertex or the Local
// hardware stage.
constexpr StageChoice kStages[] = {
    {SwStage::Compute, HwStage::Compute},   {SwStage::Fragment, HwStage::Fragment},
    {SwStage::Vertex, HwStage::Vertex},     {SwStage::Vertex, HwStage::Local},
    {SwStage::Geometry, HwStage::Geometry}, {SwStage::TessellationControl, HwStage::Hull},
};

// Takes the code by value, so the seed stays intact for later runs. The emptiness test in the loop
// matters: a truncation to nothing would otherwise make the next modulo divide by zero.
std::vector<u32> Mutate(std::vector<u32> code, std::mt19937& rng) {
    std::uniform_int_distribution<u32> any;
    // One to four mutations, since the remainder is 0 to 3.
    const u32 mutations = 1 + any(rng) % 4;
    for (u32 m = 0; m < mutations && !code.empty(); ++m) {
        const size_t at = any(rng) % code.size();
        switch (any(rng) % 6) {
        case 0:
        case 1:
            code[at] ^= 1u << (any(rng) % 32);
            break;
        case 2:
            code[at] = any(rng);
            break;
        case 3:
            // Cuts the program before word at, possibly between the words of one instruction; at 0
            // leaves no code.
            code.resize(at);
            break;
        case 4:
            // The inserted value is an element of the same vector, which the standard allows for a
            // single-element insert. Later words move up by one, so branches across this point
            // land elsewhere.
            code.insert(code.begin() + static_cast<std::ptrdiff_t>(at), code[at]);
            break;
        // One time in three the low 16 bits are fully random, which includes backward offsets;
        // otherwise the offset is 0 to 7 words forward.
        default:
            // A branch to a random place, near or far.
            code[at] = 0xBF820000u | (any(rng) % 3 == 0 ? any(rng) & 0xFFFF : any(rng) % 8);
            break;
        }
    }
    return code;
}

TEST(TranslationFuzz, MutatedShadersTranslateOrFailWithAReason) {
    KS_REQUIRE_ASSEMBLER();
    std::vector<std::vector<u32>> seeds;
    for (const char* source : kSeedShaders) {
        seeds.push_back(Gcn::Testing::Assemble(source));
    }
    Pools pools;
    size_t translated = 0;
    size_t failed = 0;
    // A fresh generator per seed lets the number in a failure message rebuild its run alone,
    // provided the order of the draws is kept. With six seed shaders, each is mutated 500 times.
    for (u32 seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng{seed};
        const std::vector<u32> code = Mutate(seeds[seed % seeds.size()], rng);
        const StageChoice stage = kStages[rng() % std::size(kStages)];
        ShaderRecords records{stage.l_stage, stage.hw_stage};
        records.runtime.program_word.raw = rng();
        records.runtime.fs.input_addr = rng();
        records.runtime.fs.input_ena = rng();
        const TranslationRun run = TranslateWords(code, pools, records);
        // Exactly one of the two must hold: a program, or the failure flag.
        ASSERT_NE(run.program.has_value(), records.info.translation_failed) << "seed " << seed;
        if (run.program.has_value()) {
            ++translated;
        } else {
            ++failed;
            ASSERT_EQ(run.CountLines("Shader translation has failed"), 1u) << "seed " << seed;
        }
    }
    // Both outcomes occur, or the mutations test nothing.
    EXPECT_GT(translated, 100u);
    EXPECT_GT(failed, 100u);
}

} // namespace
} // namespace Shader::Testing
