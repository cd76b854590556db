// The save-and-mask family of EXEC (S_AND_SAVEEXEC_B64 to
// S_XNOR_SAVEEXEC_B64) on the device, in groups of two 64-lane waves on
// lavapipe's 8-lane subgroups, against a model of the console's wave:
// - every form under every pair of masks, in code every lane runs: the old
//   EXEC in the destination pair (read back as the wave's 64-bit mask), the
//   new EXEC (the lanes a move after it writes) and SCC, one bit for the
//   whole wave: the new EXEC is not 0.
// - the shapes in which a form may turn on lanes the translation does not
//   run there (a per-lane if that lanes skipped, a loop lanes leave one by
//   one, a group whose last wave is short): refused with a line naming the
//   form; and the else arms compilers write (the lanes the then arm left
//   off, inside a per-lane if), which run by value.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

// Named: the test programs are unity builds.
namespace ks::test::save_exec {
namespace {

using Shader::Testing::PackBuffer;

// EXEC, VCC and the saved pairs are 64-bit masks with one bit per lane, so this is also the width
// of the masks in the model. Lane i of the group is bit i % 64 of wave i / 64: lane 70 is bit 6 of
// the second wave.
constexpr std::uint32_t kWave = 64;
// With two waves one dispatch can show a wave that has lanes on beside one that has none, so an
// answer shared between the waves by mistake would show.
constexpr std::uint32_t kGroup = 128;

struct Form {
    const char* mnemonic;
    // The order of the arguments matters for the forms that invert one side. With the source
    // 0b0110 and EXEC 0b0011, S_ANDN2 gives 0b0100, the source's lane that was off; with the two
    // swapped it would give 0b0001. The function returns the new EXEC alone: the old EXEC is its
    // input, and SCC follows from whether the result is 0.
    std::function<std::uint64_t(std::uint64_t source, std::uint64_t exec)> new_exec;
};

// In the two N2 forms the inversion falls on EXEC, in NAND, NOR and XNOR on the whole result.
// These three and S_ORN2 can set a bit that neither the source nor EXEC holds, and S_OR, S_XOR and
// S_ANDN2 can set one that the source alone holds. S_AND is the one form whose result is a part of
// the old EXEC.
const std::array<Form, 8> kForms{{
    {"s_and_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return s & e; }},
    {"s_or_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return s | e; }},
    {"s_xor_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return s ^ e; }},
    {"s_andn2_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return s & ~e; }},
    {"s_orn2_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return s | ~e; }},
    {"s_nand_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return ~(s & e); }},
    {"s_nor_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return ~(s | e); }},
    {"s_xnor_saveexec_b64", [](std::uint64_t s, std::uint64_t e) { return ~(s ^ e); }},
}};

/// The old EXEC and the source of each of the group's two waves.
struct Masks {
    const char* what;
    // Index 0 is lanes 0 to 63 of the group and index 1 lanes 64 to 127, both here and in the
    // source. Each wave is judged by its own pair of masks.
    std::array<std::uint64_t, 2> exec;
    std::array<std::uint64_t, 2> source;
};

constexpr std::uint64_t kMixed = 0x123456789ABCDEF0;
// Bits 63 and 0: one lane in each 32-bit half, at the outer ends of the mask. Swapping the halves
// or losing one of them changes the value.
constexpr std::uint64_t kOdd = 0x8000000000000001;

// Between them the pairs drive the forms to empty and to full masks. Where the source is EXEC,
// S_XOR and S_ANDN2 give 0 and so SCC 0, while S_ORN2 and S_XNOR give every lane. Where it is the
// complement, S_AND, S_NOR and S_XNOR give 0, and S_OR, S_XOR and S_NAND give every lane. In the
// pair with lanes 16-47 in the source, S_AND leaves lanes 16-31 of the first wave and 32-47 of the
// second.
const Masks kMasks[] = {
    {"every lane on, alternate lanes in the source",
     {~0ull, ~0ull},
     {0xAAAAAAAAAAAAAAAA, 0x5555555555555555}},
    {"lanes 0-31 on; lanes 16-47 in the source, across host subgroups and the wave's halves",
     {0x00000000FFFFFFFF, 0xFFFFFFFF00000000},
     {0x0000FFFFFFFF0000, 0x0000FFFFFFFF0000}},
    {"no lane on", {0, 0}, {0x00FF00FF00FF00FF, ~0ull}},
    {"the source is EXEC", {kMixed, kOdd}, {kMixed, kOdd}},
    {"the source is EXEC's complement", {kMixed, kOdd}, {~kMixed, ~kOdd}},
    {"lane 63 alone on (lane 0 in the second wave), every other lane in the source",
     {1ull << 63, 1},
     {~(1ull << 63), ~1ull}},
};

bool Bit(std::uint64_t mask, std::uint32_t lane) {
    // The lane is its index within the wave and has to stay below 64, since a shift by the full
    // width is undefined. Callers that hold an index in the group reduce it by kWave first.
    return ((mask >> lane) & 1u) != 0;
}

// The words are the shader's first scalar registers: the input's descriptor in s[0:3], the
// output's in s[4:7], and zeros behind them. The shader texts name these registers outright, so
// the order here cannot change without changing the loads and stores in them.
std::array<std::uint32_t, 16> UserData(std::uint64_t in, std::uint32_t in_bytes, std::uint64_t out,
                                       std::uint32_t out_bytes) {
    std::array<std::uint32_t, 16> words{};
    // Both buffers are described as plain memory of 32-bit words, with the size in bytes, so the
    // offsets the shaders compute are byte offsets from the base.
    const auto raw = [](std::uint64_t base, std::uint32_t bytes) {
        return PackBuffer({.base = base,
                           .num_records = bytes,
                           .nfmt = AmdGpu::NumberFormat::Uint,
                           .dfmt = AmdGpu::DataFormat::Format32});
    };
    const AmdGpu::Buffer input = raw(in, in_bytes);
    const AmdGpu::Buffer output = raw(out, out_bytes);
    for (std::size_t k = 0; k < 4; ++k) {
        words[k] = input.words[k];
        words[4 + k] = output.words[k];
    }
    return words;
}

/// The old EXEC and the source of both waves, of one row.
using MaskPair = std::array<std::array<std::uint64_t, 2>, 2>;

/// Each lane's input words: for each mask pair, its bit of the old EXEC,
/// then of the source (one word per lane each).
std::vector<std::uint32_t> LaneBits(const std::vector<MaskPair>& pairs) {
    // One pair takes two blocks of 128 words, EXEC's bits and then the source's, 1024 bytes
    // together. Pair r therefore starts at byte r * 1024 and its source bits lie 512 bytes further
    // on. The test program's two loads, at s27 and at s27 with offset 512, depend on this order.
    std::vector<std::uint32_t> words;
    for (const auto& [exec, source] : pairs) {
        for (const auto* mask : {&exec, &source}) {
            for (std::uint32_t i = 0; i < kGroup; ++i) {
                // The counter runs over the group while the masks are kept per wave, so lane 70
                // takes bit 6 of the second element. Each lane gets a whole word, 0 or 1, which
                // the shader turns back into a mask with a compare.
                words.push_back(Bit((*mask)[i / kWave], i % kWave) ? 1u : 0u);
            }
        }
    }
    return words;
}

// Takes a shader from its text to the words it stored in one call. A refusal is an ordinary
// outcome here, not an error: nothing is returned and the reason is left in the log, and the test
// decides which of the two outcomes the shape should have.
class SaveExecWave : public GpuTest {
protected:
    /// Translates `source` for a group of `group` lanes and runs it over
    /// `input`; the output words, or nothing with the log when the
    /// translation fails.
    std::optional<std::vector<std::uint32_t>> Run(const std::string& source, std::uint32_t group,
                                                  const std::vector<std::uint32_t>& input,
                                                  std::uint32_t out_words, std::string& log) {
        // Input and output are placed for each call and the descriptors are built from the
        // addresses just returned, so programs run one after the other in a test work on their own
        // buffers.
        const std::uint64_t in = memory.Place(std::span<const std::uint32_t>{input});
        // 0xDEAD marks the words that no lane stored. Rows in which lanes leave the program early
        // use it as their expected value, so this constant and the one in their word functions
        // have to stay equal.
        const std::uint64_t out = memory.Place(
            std::span<const std::uint32_t>{std::vector<std::uint32_t>(out_words, 0xDEAD)});
        // The descriptors take sizes in bytes, hence the factors of 4. The group has one
        // dimension, so v0 is the lane's index in the whole group, 0 to group - 1, and the shaders
        // use it both as a number and, times 4, as a byte offset.
        ShaderRunJob job{.source = source,
                         .user_data = UserData(in, static_cast<std::uint32_t>(input.size() * 4),
                                               out, out_words * 4),
                         .workgroup_size = {group, 1, 1}};
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the translation alone, so the log holds what was
        // printed about a refusal and nothing from the emission or the dispatch. The capture has
        // to end before the early return below: GoogleTest allows one at a time, and the next call
        // starts another.
        auto shader = TranslateCompute(memory, job);
        log = ::testing::internal::GetCapturedStderr();
        // A null program is how a refusal shows. Emission and dispatch need a program, so they
        // come after this test.
        if (!shader->program) {
            return std::nullopt;
        }
        EmitModule(*shader);
        // One group is dispatched. The read after it covers as many words as the caller asked for,
        // which may be more than the group has lanes; the words behind the group's own are then
        // scratch space the shader can use.
        Dispatch(Gpu(), memory, *shader, {1, 1, 1});
        return memory.Read<std::uint32_t>(out, out_words);
    }

    // The placed buffers have to last through the dispatch and the read-back, which being a member
    // of the fixture gives them.
    GuestArena memory;
};

// Eight forms by six mask pairs make 48 rows in one program, so one translation and one dispatch
// cover them. A row is known by its number alone: the loops that build the code and the loops that
// check the words must visit forms and masks in the same order.
TEST_F(SaveExecWave, EveryFormGivesTheWavesOldExecNewExecAndScc) {
    // One row per form and mask pair, one after the other in one program:
    // v1 is 1 where the new EXEC runs a move, v2 and v3 the old EXEC's
    // words, v4 SCC.
    std::vector<MaskPair> pairs;
    // v20 is the lane's byte offset, its index times 4, and keeps that value for the whole
    // program. It is made while every lane is on, so lanes that a row switches off still have it
    // when they are back on for the stores.
    std::string source = "s_mov_b32 vcc_hi, 0x1234\nv_lshlrev_b32 v20, 2, v0\n";
    std::uint32_t row = 0;
    for (const Form& form : kForms) {
        for (const Masks& masks : kMasks) {
            // Pushed in step with the code of the row: the number that gives the code its input
            // offset is also the index of this pair in the input.
            pairs.push_back({masks.exec, masks.source});
            // Both compares are made with every lane on, since a compare writes 0 for lanes that
            // are off. EXEC then takes the row's mask, the form runs, and s_cselect_b32 reads SCC
            // before anything else writes it. v1 is set under the new EXEC. The scalars are copied
            // only once EXEC is -1 again, so lanes the form left off report them too. The row's
            // base goes through s27 because the offset field of the instruction is too small: row
            // 47 stores from byte 96256 on.
            source += fmt::format(
                "s_mov_b32 s27, {in}\n"
                "buffer_load_dword v10, v20, s[0:3], s27 offen\n"
                "buffer_load_dword v11, v20, s[0:3], s27 offen offset:512\n"
                "s_waitcnt vmcnt(0)\n"
                "v_mov_b32 v1, 0\n"
                "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
                "v_cmp_ne_u32_e64 s[22:23], 0, v10\n"
                "s_mov_b64 exec, s[22:23]\n"
                "{form} s[24:25], s[20:21]\n"
                "s_cselect_b32 s26, 1, 0\n"
                "v_mov_b32 v1, 1\n"
                "s_mov_b64 exec, -1\n"
                "v_mov_b32 v2, s24\n"
                "v_mov_b32 v3, s25\n"
                "v_mov_b32 v4, s26\n"
                "s_mov_b32 s27, {out}\n"
                "buffer_store_dword v1, v20, s[4:7], s27 offen\n"
                "buffer_store_dword v2, v20, s[4:7], s27 offen offset:512\n"
                "buffer_store_dword v3, v20, s[4:7], s27 offen offset:1024\n"
                "buffer_store_dword v4, v20, s[4:7], s27 offen offset:1536\n",
                fmt::arg("in", row * 2 * kGroup * 4), fmt::arg("out", row * 4 * kGroup * 4),
                fmt::arg("form", form.mnemonic));
            ++row;
        }
    }
    source += "s_endpgm\n";
    std::string log;
    // The output has four words per lane and row, 48 * 4 * 128 = 24576 in all, which is what the
    // checks below index into.
    const auto out = Run(source, kGroup, LaneBits(pairs), row * 4 * kGroup, log);
    // A refusal leaves nothing to compare and the checks dereference the result, so the test stops
    // here and prints the log.
    ASSERT_TRUE(out.has_value()) << log;
    row = 0;
    for (const Form& form : kForms) {
        for (const Masks& masks : kMasks) {
            SCOPED_TRACE(fmt::format("{}: {}", form.mnemonic, masks.what));
            // Mismatches are counted over the whole row but printed for the first four only. One
            // bad row could otherwise print 512 lines, four words for each of 128 lanes.
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < kGroup; ++i) {
                const std::uint32_t wave = i / kWave;
                const std::uint32_t lane = i % kWave;
                const std::uint64_t exec = masks.exec[wave];
                const std::uint64_t new_exec = form.new_exec(masks.source[wave], exec);
                // Traced for s_and_saveexec_b64 with the pair that has lanes 32-63 of the second
                // wave on, in lane 70: the old EXEC is 0xFFFFFFFF00000000, the source
                // 0x0000FFFFFFFF0000, the new EXEC 0x0000FFFF00000000. Bit 6 of it is off, so v1
                // is 0. v2 is 0 and v3 is 0xFFFFFFFF, the halves of the old EXEC. v4 is 1 although
                // this lane is off, because SCC speaks for the wave.
                const std::array<std::uint32_t, 4> expected{
                    Bit(new_exec, lane) ? 1u : 0u, static_cast<std::uint32_t>(exec),
                    static_cast<std::uint32_t>(exec >> 32), new_exec != 0 ? 1u : 0u};
                for (std::uint32_t word = 0; word < 4; ++word) {
                    // Mirrors the addressing of the stores: word w of row r begins at word (r * 4
                    // + w) * 128, which is byte r * 2048 + w * 512, the sum of s27 and the offset
                    // in the program.
                    const std::uint32_t got = (*out)[(row * 4 + word) * kGroup + i];
                    if (got != expected[word] && wrong++ < 4) {
                        ADD_FAILURE() << fmt::format("lane {} v{}: {:#x}, the wave gives {:#x}", i,
                                                     word + 1, got, expected[word]);
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
            ++row;
        }
    }
}

/// One shape around a form: its code (v10 and v11 hold the lane's bits of
/// the first and second mask, v12 of the third; v1 starts at 0 and ends in
/// the result word), the group size, and either the opcode the refusal
/// names or each lane's word from the lane's three bits.
struct Shape {
    const char* what;
    // The code stands between a common head, which loads v10 to v12 and clears v1, and a common
    // store of v1. It has to leave EXEC as the store should find it, since a lane that is off
    // there stores nothing.
    std::string code;
    // Need not be a multiple of 64. With 96 lanes or 1 the last wave is short, and a mask of all
    // ones then names lanes that do not exist.
    std::uint32_t group;
    // Null means that the shape has to run and give its word in every lane. Otherwise the
    // translation has to decline and name this mnemonic, and the word function is not called.
    const char* refused;
    std::function<std::uint32_t(bool first, bool second, bool third)> word;
};

/// The opcode's name as the log gives it: upper case.
std::string Upper(std::string_view mnemonic) {
    std::string name{mnemonic};
    for (char& c : name) {
        // std::toupper takes an int that must fit an unsigned char, so a negative char passed as
        // it is would be undefined; the inner cast rules that out.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

/// `form` with a source taken where every lane runs, inside a per-lane if:
/// the lanes the if leaves out are not there to be turned on.
Shape UnderAPerLaneIf(const char* form, bool refused) {
    // s[20:21] is made before the if and so carries bits of lanes the if leaves out. S_AND can
    // only take lanes out of EXEC, so that form has to run. With the others the result may hold a
    // lane that skipped the if: where the first bit is 0 and the second is 1, S_OR would have to
    // switch on a lane that is not inside the if at all.
    return {"the source taken before a per-lane if, the save inside it",
            fmt::format("v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
                        "v_cmp_ne_u32 vcc, 0, v10\n"
                        "s_and_saveexec_b64 s[24:25], vcc\n"
                        "s_cbranch_execz SKIP\n"
                        "{} s[26:27], s[20:21]\n"
                        "v_mov_b32 v1, 1\n"
                        "s_mov_b64 exec, s[26:27]\n"
                        "SKIP:\n"
                        "s_or_b64 exec, exec, s[24:25]\n",
                        form),
            kGroup, refused ? form : nullptr, [](bool first, bool second, bool) {
                // This is for the form that runs. The outer save keeps the lanes with the first
                // bit, the inner one those of them that have the second, and just these reach the
                // move.
                return first && second ? 1u : 0u;
            }};
}

/// An if/else (on the first bit) inside a per-lane if (on the third) as
/// compilers write it: EXEC saved and narrowed, the lanes it left off kept
/// by an S_XOR_B64, then the else arm turns them on. `else_head` starts the
/// else arm from the pair s[24:25] that holds those lanes.
Shape ElseArm(const char* what, const char* else_head) {
    // The inner save puts the outer if's lanes into s[24:25], and the xor with the narrowed EXEC
    // leaves those without the first bit. The head of the else arm then has to exchange two sets:
    // EXEC becomes the else lanes and s[24:25] the then lanes, so that the closing s_or_b64 gives
    // the outer lanes back. With outer lanes 0b1111 and first bits 0b0011 the pair goes from 1111
    // to 1100 and then to 0011, with EXEC at 1100.
    return {what,
            fmt::format("v_cmp_ne_u32 vcc, 0, v12\n"
                        "s_and_saveexec_b64 s[30:31], vcc\n"
                        "s_cbranch_execz OUTER\n"
                        "v_cmp_ne_u32 vcc, 0, v10\n"
                        "s_and_saveexec_b64 s[24:25], vcc\n"
                        "s_xor_b64 s[24:25], exec, s[24:25]\n"
                        "s_cbranch_execz ELSE\n"
                        "v_mov_b32 v1, 1\n"
                        "ELSE:\n"
                        "{}"
                        "s_cbranch_execz END\n"
                        "v_mov_b32 v1, 2\n"
                        "END:\n"
                        "s_or_b64 exec, exec, s[24:25]\n"
                        "OUTER:\n"
                        "s_or_b64 exec, exec, s[30:31]\n",
                        else_head),
            kGroup, nullptr, [](bool first, bool, bool third) {
                // The third bit picks the lanes that enter the outer if; the others keep the 0
                // that v1 started with. The second bit has no part in this shape.
                return third ? (first ? 1u : 2u) : 0u;
            }};
}

/// The if/else of ElseArm with the else arm after the then arm in the
/// code but opened in two places, as LLVM lays it out: a flow block taken
/// by the lanes the then arm leaves off (when no lane runs the then arm)
/// turns them on and goes to the else arm, and the then arm's end turns them
/// on again and falls into `after_then`. With `flow_target` the else arm
/// ("ELSE") both go to the same place; another target ("OTHER", which
/// writes 3) would run the else lanes elsewhere than the console does
/// whenever some lane ran the then arm.
Shape ElseSecond(const char* what, const char* flow_target, const char* refused) {
    // In a wave with some then lane the branch to THEN is taken, and the else lanes are switched
    // on at that arm's end and fall into ELSE. In a wave without one, the flow block switches them
    // on and sends them to its target. If that is OTHER, an else lane writes 3 in the second kind
    // of wave and 2 in the first, so its word depends on the other lanes. If it is ELSE, both
    // kinds give 2.
    return {what,
            fmt::format("v_cmp_ne_u32 vcc, 0, v12\n"
                        "s_and_saveexec_b64 s[30:31], vcc\n"
                        "s_cbranch_execz OUTER\n"
                        "v_cmp_ne_u32 vcc, 0, v10\n"
                        "s_and_saveexec_b64 s[24:25], vcc\n"
                        "s_xor_b64 s[24:25], exec, s[24:25]\n"
                        "s_cbranch_execnz THEN\n"
                        "s_andn2_saveexec_b64 s[24:25], s[24:25]\n"
                        "s_cbranch_execnz {}\n"
                        "s_branch JOIN\n"
                        "THEN:\n"
                        "v_mov_b32 v1, 1\n"
                        "s_andn2_saveexec_b64 s[24:25], s[24:25]\n"
                        "s_cbranch_execz JOIN\n"
                        "ELSE:\n"
                        "v_mov_b32 v1, 2\n"
                        "s_branch JOIN\n"
                        "OTHER:\n"
                        "v_mov_b32 v1, 3\n"
                        "JOIN:\n"
                        "s_or_b64 exec, exec, s[24:25]\n"
                        "OUTER:\n"
                        "s_or_b64 exec, exec, s[30:31]\n",
                        flow_target),
            kGroup, refused, [](bool first, bool, bool third) {
                // Read for the shape whose flow block goes to ELSE; the words are those of
                // ElseArm, since where the blocks lie in the code makes no difference to a lane.
                return third ? (first ? 1u : 2u) : 0u;
            }};
}

/// `form` turning every lane on (a whole-wave section) in code every lane
/// runs, in a group of `group`.
Shape WholeWave(const char* form, std::uint32_t group, bool refused) {
    // The source -1 sets all 64 bits. In a group of 96 the second wave has 32 lanes, so the new
    // EXEC names 32 that do not exist, and in a group of 1 it names 63. In whole waves the old
    // EXEC is already full, so the save holds the same mask and s_mov_b64 puts it back without a
    // change.
    return {group % kWave == 0 ? "every lane on, in a group of whole waves"
                               : "every lane on, in a group whose last wave is short",
            fmt::format("{} s[26:27], -1\n"
                        "v_mov_b32 v1, 1\n"
                        "s_mov_b64 exec, s[26:27]\n",
                        form),
            group, refused ? form : nullptr, [](bool, bool, bool) { return 1u; }};
}

TEST_F(SaveExecWave, FormsThatMayTurnOnLanesThatDoNotRunAreRefused) {
    // The first eight shapes take each form of kForms through the same per-lane if, and S_AND is
    // the one that has to run. The else arms then show that S_ANDN2 and S_OR are accepted in a
    // per-lane if after all when the lanes they turn on are those the then arm of that if left
    // off. So the opcode alone does not settle it; where the source comes from does.
    const Shape shapes[] = {
        UnderAPerLaneIf("s_and_saveexec_b64", false),
        UnderAPerLaneIf("s_or_saveexec_b64", true),
        UnderAPerLaneIf("s_xor_saveexec_b64", true),
        UnderAPerLaneIf("s_andn2_saveexec_b64", true),
        UnderAPerLaneIf("s_orn2_saveexec_b64", true),
        UnderAPerLaneIf("s_nand_saveexec_b64", true),
        UnderAPerLaneIf("s_nor_saveexec_b64", true),
        UnderAPerLaneIf("s_xnor_saveexec_b64", true),
        ElseArm("an else arm turned on by s_andn2_saveexec_b64",
                "s_andn2_saveexec_b64 s[24:25], s[24:25]\n"),
        ElseArm("an else arm turned on by s_or_saveexec_b64, narrowed by s_xor_b64",
                "s_or_saveexec_b64 s[24:25], s[24:25]\ns_xor_b64 exec, exec, s[24:25]\n"),
        ElseSecond("an else arm after the then arm, opened in a flow block and after the then arm",
                   "ELSE", nullptr),
        ElseSecond("a flow block that sends the lanes it turns on elsewhere than the then arm's "
                   "end does",
                   "OTHER", "s_andn2_saveexec_b64"),
        {"the source taken before a loop lanes leave one by one, the save inside it",
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "v_mov_b32 v5, v10\n"
         "LOOP:\n"
         "s_andn2_saveexec_b64 s[26:27], s[20:21]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_sub_i32 v5, vcc, v5, 1\n"
         "v_cmp_lt_i32 vcc, 0, v5\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_cbranch_execnz LOOP\n"
         "s_mov_b64 exec, -1\n",
         kGroup, "s_andn2_saveexec_b64", [](bool, bool, bool) { return 0u; }},
        WholeWave("s_or_saveexec_b64", kGroup, false),
        WholeWave("s_orn2_saveexec_b64", kGroup, false),
        WholeWave("s_or_saveexec_b64", 96, true),
        WholeWave("s_orn2_saveexec_b64", 1, true),
    };
    // The shapes are translated one by one, each as its own program. A refusal ends a translation,
    // so in a shared program the first refused shape would hide the rest.
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(fmt::format("{} (group of {}): {}", shape.what, shape.group, shape.code));
        std::vector<std::uint32_t> input;
        std::vector<std::array<bool, 3>> bits;
        // A fixed seed gives the same bits in each run and for each shape of the same size, so a
        // lane that is reported can be looked at again.
        std::uint32_t state = 0x2545F491u;
        for (std::uint32_t i = 0; i < shape.group; ++i) {
            // The product wraps modulo 2^32, which unsigned arithmetic defines. The three bits are
            // taken from near the top because the low bits of such a generator repeat after few
            // steps: bit 0 simply alternates.
            state = state * 1664525u + 1013904223u;
            bits.push_back({((state >> 28) & 1u) != 0, ((state >> 29) & 1u) != 0,
                            ((state >> 30) & 1u) != 0});
        }
        // Stored by bit and not by lane: the first bits of the whole group, then the second, then
        // the third. The loads use offsets of group * 4 and group * 8 bytes to match, 384 and 768
        // in a group of 96.
        for (std::uint32_t k = 0; k < 3; ++k) {
            for (std::uint32_t i = 0; i < shape.group; ++i) {
                input.push_back(bits[i][k] ? 1u : 0u);
            }
        }
        // The head runs with every lane on, so v10, v11, v12 and v20 are defined also in lanes the
        // shape later leaves off. The 0 in v1 is what those lanes store if they are back on at the
        // end.
        const std::string source = fmt::format(
            "s_mov_b32 vcc_hi, 0x1234\n"
            "v_lshlrev_b32 v20, 2, v0\n"
            "buffer_load_dword v10, v20, s[0:3], 0 offen\n"
            "buffer_load_dword v11, v20, s[0:3], 0 offen offset:{}\n"
            "buffer_load_dword v12, v20, s[0:3], 0 offen offset:{}\n"
            "s_waitcnt vmcnt(0)\n"
            "v_mov_b32 v1, 0\n"
            "{}"
            "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
            "s_endpgm\n",
            shape.group * 4, shape.group * 8, shape.code);
        std::string log;
        const auto out = Run(source, shape.group, input, shape.group, log);
        if (shape.refused != nullptr) {
            EXPECT_FALSE(out.has_value());
            const std::string name = Upper(shape.refused);
            // The space and the word behind the name close it, so that a log line about an opcode
            // whose name merely begins the same way does not count.
            EXPECT_NE(log.find(fmt::format("TranslateProgram: {} at", name)), std::string::npos)
                << "the refusal names " << name << ":\n"
                << log;
            continue;
        }
        // A shape that has to run ends the test when it is refused, since there are no words to
        // check; the shapes after it are then not tried.
        ASSERT_TRUE(out.has_value()) << log;
        std::uint32_t wrong = 0;
        for (std::uint32_t i = 0; i < shape.group; ++i) {
            const std::uint32_t expected = shape.word(bits[i][0], bits[i][1], bits[i][2]);
            if ((*out)[i] != expected && wrong++ < 4) {
                ADD_FAILURE() << fmt::format("lane {}: {:#x}, the wave gives {:#x}", i, (*out)[i],
                                             expected);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}


/// Each lane's three bits (v10, v11, v12) of a group.
using GroupBits = std::vector<std::array<bool, 3>>;

/// A shape whose result in a lane may depend on the other lanes of its wave
/// (SCC, a scalar register or EXEC as the console's wave holds them): the
/// opcode a refusal must name, and each lane's word from the group's bits.
/// `fails` says how the translation gives another answer (such rows run in
/// the disabled test only).
struct WaveShape {
    const char* what;
    std::string code;
    // Null means that a refusal is an error. Otherwise it lists mnemonics separated by bars, and
    // the row can be met in two ways: by the right word in every lane, or by a refusal whose log
    // names at least one of them.
    const char* refused;
    // Gets the whole group's bits because a lane's word may depend on its neighbours through SCC
    // or a scalar register. The lane is its index in the group, so a function can tell the first
    // wave from the second.
    std::function<std::uint32_t(const GroupBits& bits, std::uint32_t lane)> word;
    // This also sorts the rows: WaveWideRows puts those that set it into the disabled test and the
    // others into the test that runs.
    const char* fails = nullptr;
    // Stands last and has a default, so a row that needs a short wave has to spell out the member
    // before it, if only as nullptr.
    std::uint32_t group = kGroup;
};

/// Whether any lane of `lane`'s 64-lane wave has `pred`.
bool AnyInWave(const GroupBits& bits, std::uint32_t lane,
               const std::function<bool(const std::array<bool, 3>&, std::uint32_t)>& pred) {
    // The division drops the position within the wave, so lane 70 gives 64. The second bound of
    // the loop ends a short last wave at the group's size: with 96 lanes the second wave is lanes
    // 64 to 95, and nothing is read beyond the vector.
    const std::uint32_t first = lane / kWave * kWave;
    for (std::uint32_t k = first; k < first + kWave && k < bits.size(); ++k) {
        // The predicate gets the index in the group as well as the bits, as some conditions are
        // about the lane's place: the first wave, or the high half of a mask.
        if (pred(bits[k], k)) {
            return true;
        }
    }
    return false;
}

/// The lanes of the group's first wave whose first bit is set: the second
/// wave holds none, so its EXEC after a save is 0.
constexpr const char* kFirstWaveFirstBit = "v_cmp_ne_u32 vcc, 0, v10\n"
                                           "v_cmp_gt_u32_e64 s[20:21], 64, v0\n"
                                           "s_and_b64 vcc, vcc, s[20:21]\n";

bool FirstWaveFirstBit(const std::array<bool, 3>& bits, std::uint32_t lane) {
    // Has to stay the exact counterpart of kFirstWaveFirstBit, which ands the first bits with the
    // lanes where 64 is greater than v0. It makes the second wave the case of an empty mask, while
    // the first wave's is empty only if no lane there has its bit.
    return bits[0] && lane < kWave;
}

/// The console's SCC after a save-and-mask: the new EXEC is not 0, the same
/// for every lane of the wave.
std::vector<WaveShape> SccAfterSaveRows() {
    // The rows make a save and then let SCC or EXEC be read, alone or by a branch. Where they
    // start from kFirstWaveFirstBit, the second wave's save leaves EXEC 0, so the two waves have
    // to go different ways in one dispatch. An answer taken from a lane's own bit would split the
    // first wave instead: its lanes that are off would behave like the second wave.
    return {
        {"s_cselect_b32 on SCC of s_and_saveexec_b64, read after EXEC is restored",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cselect_b32 s26, 7, 9\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_mov_b32 v1, s26\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cselect_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The select runs while EXEC is narrowed, but a scalar instruction does not look at
             // EXEC: it happens once for the wave. If one lane of the first wave has its bit, all
             // 64 get 7, also those that were off at the time; the second wave gets 9.
             return AnyInWave(bits, lane, FirstWaveFirstBit) ? 7u : 9u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 past a scalar write the wave makes",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // Three words are possible. A wave with no lane on jumps, keeps s26 at 9 and v1 at 0,
             // and gives 9. Otherwise s26 becomes 7 for the wave and v1 becomes 5 in the lanes
             // that are on, so the sum after the restore is 12 in those and 7 in the rest.
             const bool any = AnyInWave(bits, lane, FirstWaveFirstBit);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"s_cbranch_execz after s_and_saveexec_b64 past a scalar write the wave makes",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The same three words as with the branch on SCC, 12, 7 and 9. The save leaves SCC 0
             // exactly when EXEC is 0, so both branches make one decision; the rows differ in the
             // instructions a refusal may name.
             const bool any = AnyInWave(bits, lane, FirstWaveFirstBit);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"s_cbranch_execz past a scalar write read after the skip, the second time: in each "
         "round of a loop the whole wave runs twice",
         fmt::format("{}"
                     "s_mov_b32 s29, 2\n"
                     "s_mov_b32 s26, 9\n"
                     "LOOP:\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_add_u32 s26, s26, 1\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_sub_u32 s29, s29, 1\n"
                     "s_cmp_lg_u32 s29, 0\n"
                     "s_cbranch_scc1 LOOP\n"
                     "v_mov_b32 v1, s26\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // VCC is made once before the loop and nothing in the loop writes it, so both rounds
             // go the same way: 9 + 1 + 1 = 11 in a wave with a lane on, and 9 where the add is
             // jumped over twice. The count in s29 is the same for all lanes, so the wave makes
             // its two rounds together.
             return AnyInWave(bits, lane, FirstWaveFirstBit) ? 11u : 9u;
         }},
        {"s_cbranch_execz after s_and_saveexec_b64 past vector work only",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Behind the branch only v1 is written, and a vector write follows EXEC in any case.
             // A lane's word depends on its own bit, whether the wave jumped or not, so this row
             // has to run.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"s_cbranch_execz past a scalar write read only before the skip lands (a constant "
         "of the body)",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, s26\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_mov_b32 s26, 1\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The 7 in s26 is used up by the move inside the if and replaced by 1 after the
             // landing, so no lane can see whether the wave jumped: 7 + 1 = 8 inside the if, 0 + 1
             // = 1 outside.
             return FirstWaveFirstBit(bits[lane], lane) ? 8u : 1u;
         }},
        {"s_addc_u32 taking SCC of s_andn2_saveexec_b64 (an else arm's) as its carry",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "v_mov_b32 v1, 1\n"
         "s_andn2_saveexec_b64 s[24:25], s[24:25]\n"
         "s_addc_u32 s26, 40, 0\n"
         "v_mov_b32 v1, 2\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, s26, v1\n",
         "s_andn2_saveexec_b64|s_addc_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_addc_u32 adds SCC as a carry, so s26 is 40 + 0 + 1 = 41 when the else arm has a
             // lane and 40 when it has none. The arm then adds its own 1 or 2. A then lane in a
             // wave with else lanes gives 42, the else lanes 43, and a then lane in a wave without
             // else lanes 41. The first bits of both waves count in this row.
             const bool any_else = AnyInWave(
                 bits, lane, [](const std::array<bool, 3>& b, std::uint32_t) { return !b[0]; });
             return (any_else ? 41u : 40u) + (bits[lane][0] ? 1u : 2u);
         }},
        {"s_cselect_b32 on SCC of s_or_saveexec_b64 turning every lane on",
         "s_or_saveexec_b64 s[24:25], -1\n"
         "s_cselect_b32 s26, 7, 9\n"
         "s_mov_b64 exec, s[24:25]\n"
         "v_mov_b32 v1, s26\n",
         nullptr, [](const GroupBits&, std::uint32_t) { return 7u; }},
        {"s_cselect_b32 on SCC of s_xor_saveexec_b64 whose new EXEC is 0 in every lane",
         "s_xor_saveexec_b64 s[24:25], exec\n"
         "s_cselect_b32 s26, 7, 9\n"
         "s_mov_b64 exec, s[24:25]\n"
         "v_mov_b32 v1, s26\n",
         nullptr, [](const GroupBits&, std::uint32_t) { return 9u; }},
    };
}

/// An if/else whose else arm loads the word the then arm stored for lane ^
/// 33, in a group of `group` lanes: the wave ran the then arm first.
WaveShape ElseArmLoadsThenArmStore(std::uint32_t group) {
    // The words the arms exchange lie kGroup * 4 = 512 bytes into the output, behind the result
    // words, for both group sizes. 0x84 is 33 * 4, so the xor on the byte offset in v20 gives the
    // partner's word: lane 2 loads what lane 35 stored, 135. What is tested is order across lanes:
    // the whole wave's store has to be done before any else lane loads.
    return {"an else arm that loads what the then arm stored for another lane of the wave",
            fmt::format("v_cmp_ne_u32 vcc, 0, v10\n"
                        "s_and_saveexec_b64 s[24:25], vcc\n"
                        "s_xor_b64 s[24:25], exec, s[24:25]\n"
                        "s_cbranch_execz ELSE\n"
                        "v_add_i32 v2, vcc, 100, v0\n"
                        "buffer_store_dword v2, v20, s[4:7], 0 offen offset:{0}\n"
                        "ELSE:\n"
                        "s_or_saveexec_b64 s[24:25], s[24:25]\n"
                        "s_xor_b64 exec, exec, s[24:25]\n"
                        "s_cbranch_execz END\n"
                        "v_xor_b32 v3, 0x84, v20\n"
                        "buffer_load_dword v1, v3, s[4:7], 0 offen offset:{0}\n"
                        "s_waitcnt vmcnt(0)\n"
                        "END:\n"
                        "s_or_b64 exec, exec, s[24:25]\n",
                        kGroup * 4),
            nullptr,
            [](const GroupBits& bits, std::uint32_t lane) {
                // Lane ^ 33 is in the same wave, in another of the host's
                // subgroups; the wave ran the then arm's store first.
                const std::uint32_t partner = lane ^ 33u;
                if (bits[lane][0]) {
                    return 0u;
                }
                // If the partner is an else lane itself, nothing was stored for it and the load
                // finds the word the buffer was filled with. Then lanes do not load at all and
                // keep 0.
                return bits[partner][0] ? 100u + partner : 0xDEADu;
            },
            nullptr, group};
}

/// An if/else whose else arm loads the word it stored itself for its lane
/// (the then arm stores to other words): each lane's own order.
WaveShape ElseArmLoadsItsOwnStore() {
    // Both arms store to the lane's own word behind the result words, and the load uses that same
    // address. No lane depends on another, so no order between lanes is needed; what has to hold
    // is that a lane's store comes before its own load.
    return {"an else arm that loads only what it stored for its own lane",
            fmt::format("v_cmp_ne_u32 vcc, 0, v10\n"
                        "s_and_saveexec_b64 s[24:25], vcc\n"
                        "s_xor_b64 s[24:25], exec, s[24:25]\n"
                        "s_cbranch_execz ELSE\n"
                        "v_add_i32 v2, vcc, 100, v0\n"
                        "buffer_store_dword v2, v20, s[4:7], 0 offen offset:{0}\n"
                        "ELSE:\n"
                        "s_or_saveexec_b64 s[24:25], s[24:25]\n"
                        "s_xor_b64 exec, exec, s[24:25]\n"
                        "s_cbranch_execz END\n"
                        "v_add_i32 v2, vcc, 200, v0\n"
                        "buffer_store_dword v2, v20, s[4:7], 0 offen offset:{0}\n"
                        "s_waitcnt vmcnt(0)\n"
                        "buffer_load_dword v1, v20, s[4:7], 0 offen offset:{0}\n"
                        "s_waitcnt vmcnt(0)\n"
                        "END:\n"
                        "s_or_b64 exec, exec, s[24:25]\n",
                        kGroup * 4),
            nullptr,
            [](const GroupBits& bits, std::uint32_t lane) {
                // A then lane stored 100 plus its index but loaded nothing, so its v1 is still 0.
                // Else lane 5 reads back 205.
                return bits[lane][0] ? 0u : 200u + lane;
            }};
}

/// Sibling shapes: SCC of a 64-bit mask operation, and EXEC writes other
/// than the save-and-mask family that turn lanes on inside a per-lane if.
std::vector<WaveShape> MaskSiblingRows() {
    // Two of the rows give just a first bit or a constant and are worth a trace. In the
    // s_or_saveexec_b64 row the compare of v12 runs with the first bit's lanes on and clears the
    // other bits, so or-ing it into EXEC adds no lane and the word is the first bit. Bits left
    // from the earlier compare of v11 would switch more lanes on. After s_mov_b64 exec, -1 in the
    // rows with 3 and 1, all lanes add 1 to the 2 the if wrote or to the 0 it left.
    return {
        {"s_cselect_b32 on SCC of s_and_b64 over VCC and EXEC",
         fmt::format("{}"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cselect_b32 s26, 7, 9\n"
                     "v_mov_b32 v1, s26\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cselect_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // EXEC is whole here, so the and with it gives VCC itself and SCC tells whether VCC
             // has a bit. Unlike a save, s_and_b64 into another pair leaves EXEC alone, so all 64
             // lanes run the move and hold the same word.
             return AnyInWave(bits, lane, FirstWaveFirstBit) ? 7u : 9u;
         }},
        {"s_mov_b64 exec, -1 inside a per-lane if",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b64 exec, -1\n"
         "v_mov_b32 v1, 1\n"
         "s_mov_b64 exec, s[26:27]\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_mov_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // A wave with one lane in the if reaches the s_mov_b64 that sets EXEC to -1, and from
             // there the move runs in all its lanes, also in those the if left out. A wave with
             // none jumps past it. The word is thus 1 or 0 for a whole wave.
             return AnyInWave(bits, lane,
                              [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; })
                        ? 1u
                        : 0u;
         }},
        {"s_mov_b64 exec, -1 inside a per-lane if, the second time: in a loop the whole "
         "wave runs twice",
         "s_mov_b32 s29, 2\n"
         "LOOP:\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b64 exec, -1\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "s_sub_u32 s29, s29, 1\n"
         "s_cmp_lg_u32 s29, 0\n"
         "s_cbranch_scc1 LOOP\n",
         "s_mov_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             return AnyInWave(bits, lane,
                              [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; })
                        ? 2u
                        : 0u;
         }},
        {"s_mov_b64 exec, -1 where every lane runs, after an if (lanes left off come back)",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, 2\n"
         "s_mov_b64 exec, -1\n"
         "v_add_i32 v1, vcc, 1, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 3u : 1u; }},
        {"s_mov_b64 exec, -1 where every lane runs, the group's last wave short",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, 2\n"
         "s_mov_b64 exec, -1\n"
         "v_add_i32 v1, vcc, 1, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 3u : 1u; },
         nullptr,
         96},
        {"s_not_b64 exec, exec twice where every lane runs: no lane on in between",
         "s_not_b64 exec, exec\n"
         "v_mov_b32 v1, 3\n"
         "s_not_b64 exec, exec\n"
         "v_add_i32 v1, vcc, 1, v1\n",
         nullptr, [](const GroupBits&, std::uint32_t) { return 1u; }},
        {"s_not_b64 exec, exec inside a per-lane if (the inactive lanes' identity)",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "s_not_b64 exec, exec\n"
         "v_mov_b32 v1, 3\n"
         "s_not_b64 exec, exec\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_not_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The first s_not_b64 goes from the if's lanes to those outside it, which get 3, and
             // the second goes back. With first bits 0b0101 in four lanes, lanes 1 and 3 end with
             // 3. A wave with no lane in the if jumps over both, which is why being off is not
             // enough and some other lane has to be on.
             const bool any = AnyInWave(
                 bits, lane, [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; });
             return any && !bits[lane][0] ? 3u : 0u;
         }},
        {"s_or_saveexec_b64 whose source a compare wrote while EXEC held fewer lanes "
         "(the compare clears the bits of the lanes EXEC leaves off)",
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "s_or_saveexec_b64 s[26:27], s[20:21]\n"
         "v_mov_b32 v1, 1\n"
         "s_mov_b64 exec, s[24:25]\n"
         "s_mov_b64 exec, s[26:27]\n"
         "s_mov_b64 exec, -1\n",
         "s_or_saveexec_b64|v_cmp_ne_u32",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 1u : 0u; }},
        {"s_bcnt1_i32_b64 of a compare written while EXEC held fewer lanes",
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "s_bcnt1_i32_b64 s26, s[20:21]\n"
         "v_mov_b32 v1, s26\n",
         "s_bcnt1_i32_b64|v_cmp_ne_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The compare into s[20:21] runs with the first bit's lanes on and writes 0 for the
             // rest, replacing the whole pair, so nothing of the earlier compare of v11 remains.
             // Counted are the lanes with both the first and the third bit, and the count is the
             // same in all lanes of the wave.
             std::uint32_t count = 0;
             const std::uint32_t first = lane / kWave * kWave;
             // No bound on the group's size is needed: the row keeps the default group of two full
             // waves.
             for (std::uint32_t k = first; k < first + kWave; ++k) {
                 count += bits[k][0] && bits[k][2] ? 1u : 0u;
             }
             return count;
         }},
        {"s_bcnt1_i32_b64 of a compare written while EXEC held fewer lanes, the second time: "
         "in each round of a loop the whole wave runs twice",
         "s_mov_b32 s29, 2\n"
         "LOOP:\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "s_bcnt1_i32_b64 s26, s[20:21]\n"
         "v_add_i32 v1, vcc, s26, v1\n"
         "s_sub_u32 s29, s29, 1\n"
         "s_cmp_lg_u32 s29, 0\n"
         "s_cbranch_scc1 LOOP\n",
         "s_bcnt1_i32_b64|v_cmp_ne_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             std::uint32_t count = 0;
             const std::uint32_t first = lane / kWave * kWave;
             for (std::uint32_t k = first; k < first + kWave; ++k) {
                 count += bits[k][0] && bits[k][2] ? 1u : 0u;
             }
             // Both rounds build the same masks, so the count is added twice. Each round makes VCC
             // anew before the save, which it has to, as the v_add_i32 at the end of a round
             // leaves its carries there.
             return 2 * count;
         }},
        {"s_bcnt1_i32_b64 of a compare written where every lane runs, read after an if",
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, 1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "s_bcnt1_i32_b64 s26, s[20:21]\n"
         "v_add_i32 v1, vcc, s26, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Here the compare ran before the if with every lane on, so all its bits are valid
             // and the third bits alone decide the count. The if then adds 1 in its own lanes:
             // with 30 third bits in a wave the words are 31 inside the if and 30 outside.
             std::uint32_t count = 0;
             const std::uint32_t first = lane / kWave * kWave;
             for (std::uint32_t k = first; k < first + kWave; ++k) {
                 count += bits[k][2] ? 1u : 0u;
             }
             return count + (bits[lane][0] ? 1u : 0u);
         }},
        ElseArmLoadsThenArmStore(kGroup),
        ElseArmLoadsThenArmStore(kWave),
        ElseArmLoadsItsOwnStore(),
        {"an else arm whose save the wave never reaches: the then arm ends the program",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_cbranch_execz ELSE\n"
         "v_mov_b32 v1, 1\n"
         "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
         "s_endpgm\n"
         "ELSE:\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "v_mov_b32 v1, 2\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_or_saveexec_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_cbranch_execz goes to the else arm only when no lane is in the then arm, and the
             // then arm stores and ends the program. So 2 can appear only in a wave without a
             // first bit, where the else arm runs and the common store writes it.
             const bool any_then = AnyInWave(
                 bits, lane, [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; });
             // A wave that ran the then arm ended there: its else lanes store
             // nothing, and their words keep the buffer's 0xDEAD.
             return bits[lane][0] ? 1u : (any_then ? 0xDEADu : 2u);
         }},
    };
}

/// Each lane's count of rounds from its first two bits (0 to 3).
std::uint32_t Rounds(const std::array<bool, 3>& bits) {
    // The host's counterpart of kRoundsInV5; the two have to agree. The bits weigh 1 and 2, so a
    // lane with the second bit alone has two rounds.
    return (bits[0] ? 1u : 0u) + (bits[1] ? 2u : 0u);
}

/// The largest count of rounds in `lane`'s wave.
std::uint32_t MostRoundsInWave(const GroupBits& bits, std::uint32_t lane) {
    // A wave stays in a loop until its last lane is done, so a scalar counted up in such a loop
    // follows this maximum and not the lane's own count. It is 0 when no lane has a round to run.
    // A loop tested at its end makes one round even then, which the rows add for themselves.
    std::uint32_t most = 0;
    const std::uint32_t first = lane / kWave * kWave;
    for (std::uint32_t k = first; k < first + kWave && k < bits.size(); ++k) {
        most = std::max(most, Rounds(bits[k]));
    }
    return most;
}

/// A lane's count of rounds in v5 (v10 + 2 * v11).
constexpr const char* kRoundsInV5 = "v_lshlrev_b32 v5, 1, v11\n"
                                    "v_add_i32 v5, vcc, v10, v5\n";

/// `op` writing s[24:25] from VCC (the first wave's lanes with the first bit)
/// and EXEC (whole), then s_cselect_b32 on its SCC: 7 where `any` says the
/// wave's result holds some bit, else 9.
WaveShape SelectOnMaskOp(const char* what, const char* op, const char* refused,
                         std::function<bool(const GroupBits&, std::uint32_t)> any,
                         std::uint32_t group = kGroup) {
    // VCC is set up first, then op, and s_cselect_b32 follows directly so that the SCC it reads is
    // op's. op may be two instructions, as in the row with s_max_u32 and s_cmp_lg_u32; the last
    // one to write SCC counts. The closure copies the predicate because the row outlives this
    // call.
    return {what,
            fmt::format("{}{}\n"
                        "s_cselect_b32 s26, 7, 9\n"
                        "v_mov_b32 v1, s26\n",
                        kFirstWaveFirstBit, op),
            refused,
            [any](const GroupBits& bits, std::uint32_t lane) { return any(bits, lane) ? 7u : 9u; },
            nullptr, group};
}

bool AnyFirstWaveFirstBit(const GroupBits& bits, std::uint32_t lane) {
    return AnyInWave(bits, lane, FirstWaveFirstBit);
}

/// Some lane of the wave has EXEC on and VCC (the first wave's first bits)
/// off.
bool AnyExecWithoutVcc(const GroupBits& bits, std::uint32_t lane) {
    // True in the second wave, where VCC has no bit, and in the first as soon as one lane lacks
    // its first bit. EXEC is whole in the rows that use it, so a lane counts as on by being part
    // of the group; places past the end of a short group are not looked at.
    return AnyInWave(bits, lane, [](const std::array<bool, 3>& b, std::uint32_t k) {
        return !FirstWaveFirstBit(b, k);
    });
}

/// SCC of the 64-bit mask operations read as compilers and hand-written code
/// read it: selected, added as a carry, branched on (a uniform if on a vote,
/// a loop the wave leaves when no lane is left), twice, after a barrier, and
/// where the operation writes EXEC itself.
std::vector<WaveShape> SccOfMaskOpRows() {
    // For masks that come out as 0 whatever the bits are: VCC without a whole EXEC, and the
    // complement of a full wave's EXEC.
    const auto never = [](const GroupBits&, std::uint32_t) { return false; };
    // For the complement of VCC. It is nonzero in the second wave, where VCC is 0, and in the
    // first wave as long as one lane there lacks its first bit.
    const auto always = [](const GroupBits&, std::uint32_t) { return true; };
    // With 96 lanes the second wave's EXEC has 32 bits on and 32 off, so s_not_b64 gives
    // 0xFFFFFFFF00000000 and SCC 1 there, while the full first wave gives 0. That is why the
    // expected answer in that row is simply whether the lane is 64 or above: the bits of lanes
    // that do not exist take part in the wave's mask.
    return {
        SelectOnMaskOp("s_cselect_b32 on SCC of s_or_b64 over VCC and 0",
                       "s_or_b64 s[24:25], vcc, 0", "s_or_b64|s_cselect_b32",
                       AnyFirstWaveFirstBit),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_xor_b64 over VCC and EXEC",
                       "s_xor_b64 s[24:25], vcc, exec", "s_xor_b64|s_cselect_b32",
                       AnyExecWithoutVcc),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_andn2_b64 EXEC without VCC (not all lanes)",
                       "s_andn2_b64 s[24:25], exec, vcc", "s_andn2_b64|s_cselect_b32",
                       AnyExecWithoutVcc),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_andn2_b64 VCC without EXEC (always 0)",
                       "s_andn2_b64 s[24:25], vcc, exec", "s_andn2_b64|s_cselect_b32", never),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_not_b64 of VCC", "s_not_b64 s[24:25], vcc",
                       "s_not_b64|s_cselect_b32", always),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_not_b64 of a whole wave's EXEC",
                       "s_not_b64 s[24:25], exec", "s_not_b64|s_cselect_b32", never),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_not_b64 of EXEC, the group's last wave short",
                       "s_not_b64 s[24:25], exec", "s_not_b64|s_cselect_b32",
                       [](const GroupBits&, std::uint32_t lane) { return lane >= kWave; }, 96),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_and_b64 over VCC and EXEC, the last wave short",
                       "s_and_b64 s[24:25], vcc, exec", "s_and_b64|s_cselect_b32",
                       AnyFirstWaveFirstBit, 96),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_bcnt1_i32_b64 of VCC", "s_bcnt1_i32_b64 s24, vcc",
                       "s_bcnt1_i32_b64|s_cselect_b32", AnyFirstWaveFirstBit),
        {"the same SCC of s_and_b64 read twice: s_cselect_b32 and s_addc_u32",
         fmt::format("{}"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cselect_b32 s26, 7, 9\n"
                     "s_addc_u32 s27, s26, 100\n"
                     "v_mov_b32 v1, s27\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cselect_b32|s_addc_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_cselect_b32 reads SCC without writing it, so the add with carry still sees what
             // s_and_b64 left: 7 + 100 + 1 = 108 when the result is nonzero, 9 + 100 + 0 = 109
             // when it is 0. If the two reads disagreed, 107 or 110 would appear.
             return AnyFirstWaveFirstBit(bits, lane) ? 108u : 109u;
         }},
        {"s_cselect_b32 on SCC of s_and_b64 read after s_barrier",
         fmt::format("{}"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_barrier\n"
                     "s_cselect_b32 s26, 7, 9\n"
                     "v_mov_b32 v1, s26\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cselect_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // A barrier leaves SCC alone, so the answer is that of the row without one. The bit
             // just has to be carried across it.
             return AnyFirstWaveFirstBit(bits, lane) ? 7u : 9u;
         }},
        {"s_cselect_b32 on SCC of s_and_b64 over VCC and EXEC inside a per-lane if",
         "v_cmp_gt_u32_e64 s[20:21], 64, v0\n"
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[30:31], vcc\n"
         "s_cbranch_execz OUT\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_b64 vcc, vcc, s[20:21]\n"
         "s_and_b64 s[24:25], vcc, exec\n"
         "s_cselect_b32 s26, 7, 9\n"
         "v_mov_b32 v1, s26\n"
         "OUT:\n"
         "s_or_b64 exec, exec, s[30:31]\n",
         "s_and_b64|s_cselect_b32|v_cmp_ne_u32|s_and_saveexec_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             if (!bits[lane][2]) {
                 return 0u;
             }
             // VCC is compared under the outer if's EXEC, so it has bits only for lanes with the
             // third bit, and the and with s[20:21] then removes the second wave. A first-wave
             // lane with the first bit but not the third does not raise SCC. Lanes outside the
             // outer if have already returned 0 above, as the move does not reach them.
             return AnyInWave(bits, lane,
                              [](const std::array<bool, 3>& b, std::uint32_t k) {
                                  return b[0] && b[2] && k < kWave;
                              })
                        ? 7u
                        : 9u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_b64 over VCC and EXEC: a uniform if on a vote",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // There is no save here, so EXEC stays whole and the code behind the branch is run by
             // all lanes of a wave or by none. A wave with SCC 1 gives 7 + 5 = 12 in every lane,
             // also in those without the bit; the other gives 9 + 0.
             return AnyFirstWaveFirstBit(bits, lane) ? 12u : 9u;
         }},
        {"s_cbranch_scc1 on SCC of s_andn2_b64 EXEC without VCC: skip unless every lane votes",
         fmt::format("{}"
                     "s_andn2_b64 s[24:25], exec, vcc\n"
                     "s_cbranch_scc1 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n",
                     kFirstWaveFirstBit),
         "s_andn2_b64|s_cbranch_scc1",
         [](const GroupBits& bits, std::uint32_t lane) {
             // SCC is 1 when some lane did not vote, and the move is then jumped over. The second
             // wave has no votes and stays at 0; the first gives 5 only if all of its 64 lanes
             // have the bit.
             return AnyExecWithoutVcc(bits, lane) ? 0u : 5u;
         }},
        {"a loop the whole wave runs while some lane's count is left: s_cbranch_scc1 on SCC "
         "of s_and_b64 over VCC and EXEC",
         fmt::format("{}"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cbranch_scc1 LOOP\n",
                     kRoundsInV5),
         "s_and_b64|s_cbranch_scc1",
         [](const GroupBits& bits, std::uint32_t lane) {
             // EXEC is not narrowed, so a lane that is done goes on adding with the rest while its
             // v5 falls below zero, which the signed compare reads as done. The test is at the
             // end, so a wave whose counts are all 0 still makes one round. With counts 0, 1 and 3
             // in a wave, every lane ends with 3.
             return std::max(1u, MostRoundsInWave(bits, lane));
         }},
        {"a loop lanes leave one by one: s_andn2_b64 EXEC without the leaving lanes, "
         "s_cbranch_scc1 back while some lane is left",
         fmt::format("{}"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_ge_i32 vcc, 0, v5\n"
                     "s_andn2_b64 exec, exec, vcc\n"
                     "s_cbranch_scc1 LOOP\n"
                     "s_mov_b64 exec, -1\n",
                     kRoundsInV5),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_andn2_b64 takes out the lanes whose count is used up and leaves SCC telling
             // whether some remain, so EXEC and the branch agree. A lane stops adding when it
             // leaves: starting counts 0 to 3 give 1, 1, 2 and 3. Without the s_mov_b64 after the
             // loop EXEC would still be 0 at the final store.
             return std::max(1u, Rounds(bits[lane]));
         }},
        {"a loop lanes leave one by one: s_and_b64 EXEC with the staying lanes, "
         "s_cbranch_scc1 back, the group's last wave short",
         fmt::format("{}"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_scc1 LOOP\n"
                     "s_mov_b64 exec, -1\n",
                     kRoundsInV5),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The same words as the loop before, with the mask stated the other way round: the
             // compare gives the lanes that stay. The places of the short wave that have no lane
             // are not on to begin with, and an and cannot add them.
             return std::max(1u, Rounds(bits[lane]));
         },
         nullptr,
         96},
        {"an if opened by s_and_b64 EXEC with VCC, skipped on SCC 0 when no lane is left",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_mov_b64 s[24:25], exec\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 1\n"
         "SKIP:\n"
         "s_mov_b64 exec, s[24:25]\n",
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 1u : 0u; }},
        {"s_cselect_b32 on SCC of s_or_b64 restoring EXEC after an if",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "v_mov_b32 v1, 1\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_cselect_b32 s26, 6, 9\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_or_b64|s_cselect_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The or brings back the saved EXEC, which was whole, so SCC is 1 in both waves even
             // though the second wave's narrowed EXEC was 0. The select gives 6, and the if's 1
             // comes on top: 7 inside, 6 outside. A 9 would mean that the save's SCC had been
             // read.
             return FirstWaveFirstBit(bits[lane], lane) ? 7u : 6u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 in the next block (a label between)",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_branch does not write SCC, so the test in the next block still reads the save's.
             // The words are 12, 7 and 9, as when the branch follows the save directly; the label
             // only moves the test out of the block that wrote SCC.
             const bool any = AnyFirstWaveFirstBit(bits, lane);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 in the next block, only vector code "
         "skipped",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // With nothing scalar behind the branch, jumping over the move and running it with
             // EXEC 0 come to the same, so this row has to run.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"s_cselect_b32 on SCC of s_and_b64 in each round of a loop the wave runs three times, "
         "the loop's own branch on SCC of s_cmp",
         fmt::format("{}"
                     "s_mov_b32 s29, 0\n"
                     "LOOP:\n"
                     "v_cmp_lt_i32 vcc, s29, v5\n"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cselect_b32 s26, 7, 9\n"
                     "v_add_i32 v1, vcc, s26, v1\n"
                     "s_add_u32 s29, s29, 1\n"
                     "s_cmp_lg_u32 s29, 3\n"
                     "s_cbranch_scc1 LOOP\n",
                     kRoundsInV5),
         "s_and_b64|s_cselect_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // Round r compares r with each lane's count, so SCC is 1 while the wave's largest
             // count is above r. For a largest count of 2 the rounds add 7, 7 and 9, which is 23.
             // s29 and s_cmp_lg_u32 close the loop after three rounds whatever the lanes hold, and
             // the s_cmp replaces the mask's SCC, which by then has been read.
             const std::uint32_t most = MostRoundsInWave(bits, lane);
             std::uint32_t sum = 0;
             for (std::uint32_t round = 0; round < 3; ++round) {
                 sum += most > round ? 7u : 9u;
             }
             return sum;
         }},
        SelectOnMaskOp("s_cselect_b32 on SCC of s_or_b32 of VCC's two halves",
                       "s_or_b32 s24, vcc_lo, vcc_hi", "s_or_b32|s_cselect_b32",
                       AnyFirstWaveFirstBit),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_and_b32 of VCC's high half (lanes 32-63)",
                       "s_and_b32 s24, vcc_hi, -1", "s_and_b32|s_cselect_b32",
                       [](const GroupBits& bits, std::uint32_t lane) {
                           // vcc_hi holds lanes 32 to 63, so a bit in the low half alone must not
                           // raise SCC. The index is one in the group and is reduced to the place
                           // in the wave before it is compared with 32.
                           return AnyInWave(bits, lane,
                                            [](const std::array<bool, 3>& b, std::uint32_t k) {
                                                return FirstWaveFirstBit(b, k) && k % kWave >= 32;
                                            });
                       }),
        SelectOnMaskOp("s_cselect_b32 on SCC of s_cmp_lg_u32 of s_max_u32 of VCC's halves "
                       "(RADV's test of a ballot against 0)",
                       "s_max_u32 s24, vcc_hi, vcc_lo\ns_cmp_lg_u32 s24, 0",
                       "s_max_u32|s_cmp_lg_u32|s_cselect_b32", AnyFirstWaveFirstBit),
        {"s_cselect_b64 of -1 and 0 on SCC of s_and_b64 over VCC and EXEC, read as a lane mask",
         fmt::format("{}"
                     "s_and_b64 s[24:25], vcc, exec\n"
                     "s_cselect_b64 s[26:27], -1, 0\n"
                     "v_mov_b32 v2, 7\n"
                     "v_cndmask_b32_e64 v1, 9, v2, s[26:27]\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cselect_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // SCC is widened to a mask whose 64 bits are alike, so v_cndmask_b32 picks the same
             // in every lane: v2, which is 7, where the mask is -1, and the constant 9 where it is
             // 0.
             return AnyFirstWaveFirstBit(bits, lane) ? 7u : 9u;
         }},
        {"a uniform if as LLVM writes it: s_cmp, s_cselect_b64 of -1 and 0, s_and_b64 with EXEC, "
         "s_cbranch_scc0 on its SCC (taken)",
         "s_mov_b32 s28, 3\n"
         "s_cmp_eq_u32 s28, 3\n"
         "s_cselect_b64 s[26:27], -1, 0\n"
         "s_and_b64 s[24:25], exec, s[26:27]\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n",
         "s_and_b64|s_cbranch_scc0", [](const GroupBits&, std::uint32_t) { return 5u; }},
        {"a uniform if as LLVM writes it, not taken",
         "s_mov_b32 s28, 3\n"
         "s_cmp_eq_u32 s28, 4\n"
         "s_cselect_b64 s[26:27], -1, 0\n"
         "s_and_b64 s[24:25], exec, s[26:27]\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n",
         "s_and_b64|s_cbranch_scc0", [](const GroupBits&, std::uint32_t) { return 0u; }},
        {"a then arm that ends the program, EXEC restored by s_or_b64 after it (no else arm)",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_mov_b32 v1, 1\n"
         "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
         "s_endpgm\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_mov_b32 v1, 2\n",
         "s_or_b64|s_and_saveexec_b64|s_endpgm",
         [](const GroupBits& bits, std::uint32_t lane) {
             // A wave with a then lane stores 1 in those lanes and stops at s_endpgm. A wave
             // without one jumps to SKIP, where the or gives its lanes back, and stores 2 through
             // the common end.
             const bool any_then = AnyInWave(
                 bits, lane, [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; });
             // A wave that ran the then arm ended there: its other lanes
             // store nothing.
             return bits[lane][0] ? 1u : (any_then ? 0xDEADu : 2u);
         }},
        {"a then arm that ends the program, the second time: the second of two ifs",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz FIRST\n"
         "v_mov_b32 v1, 4\n"
         "FIRST:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_mov_b32 v1, 1\n"
         "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
         "s_endpgm\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n",
         "s_or_b64|s_and_saveexec_b64|s_endpgm",
         [](const GroupBits& bits, std::uint32_t lane) {
             const bool any_then = AnyInWave(
                 bits, lane, [](const std::array<bool, 3>& b, std::uint32_t) { return b[0]; });
             // In a wave that gets past the second if no lane had the first bit, so what is left
             // is the first if's 4 or 0 with 2 added: 6 or 2. In a wave that ends in the second
             // if, the lanes left off lose the first if's 4 as well, since it was only in v1 and
             // not stored.
             return bits[lane][0] ? 1u : (any_then ? 0xDEADu : (bits[lane][1] ? 6u : 2u));
         }},
        {"a then arm that stores and ends at the program's one end, which the lanes left off "
         "reach too (no restore)",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz END\n"
         "v_mov_b32 v1, 1\n"
         "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
         "END:\n"
         "s_endpgm\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 1u : 0xDEADu; }},
        {"a then arm whose lanes pass the restore before the program ends",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_mov_b32 v1, 1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 3u : 2u; }},
        {"s_cbranch_scc0 on SCC of s_andn2_saveexec_b64 with a vector move between",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "v_mov_b32 v1, 1\n"
         "s_andn2_saveexec_b64 s[24:25], s[24:25]\n"
         "v_mov_b32 v2, 0\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 2\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_andn2_saveexec_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 1u : 2u; }},
    };
}

/// A branch on SCC of a write of EXEC met where the lane's bit of that write
/// is no longer the lane's EXEC or the wave's SCC: EXEC rewritten without
/// SCC after it (S_MOV_B64 giving lanes back or taking them, V_CMPX), a join
/// of two writes, a loop's back edge, a skipped body laid out after the
/// target, SCC remade by a mask op that leaves EXEC alone, EXEC narrowed
/// without a branch on it going on into the next blocks, a scalar counter in
/// a loop lanes leave one by one; and the same shapes where the translation
/// is right (a scalar only read inside the loop, a loop's own uniform count).
std::vector<WaveShape> SccOfExecWriteAsideRows() {
    // SCC belongs to the last instruction that wrote it, and s_mov_b64 and v_cmpx change EXEC
    // without touching it. After them a branch has to follow the wave's SCC while vector code
    // follows the current EXEC. The expected words are put together from these two: what holds for
    // some lane of the wave decides a branch, the lane's own bits decide a vector write.
    return {
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 after s_mov_b64 restores EXEC (SCC kept)",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_mov_b64 exec, s[24:25]\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|s_mov_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // EXEC is whole again at the branch, so the body is run by all 64 lanes or by none: 5
             // across the first wave if it has a bit, 0 across the second. Going by EXEC at the
             // branch would run the body in the second wave too.
             return AnyFirstWaveFirstBit(bits, lane) ? 5u : 0u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 after v_cmpx narrows EXEC further",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], exec\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "v_cmpx_ne_u32 vcc, 0, v11\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_mov_b64 exec, s[26:27]\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|v_cmpx_ne_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // v_cmpx takes EXEC down to the lanes that also have the second bit. SCC may still be
             // 1 when none of those is left; the body then runs with EXEC 0 and writes nothing. So
             // the word depends on the lane's two bits alone, whichever way the wave goes.
             return FirstWaveFirstBit(bits[lane], lane) && bits[lane][1] ? 5u : 0u;
         }},
        {"s_cbranch_scc0 in the join of a uniform if/else whose arms each narrow EXEC with "
         "s_and_b64",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 3\n"
         "s_cmp_eq_u32 s28, 3\n"
         "s_cbranch_scc1 ARM2\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_branch JOIN\n"
         "ARM2:\n"
         "s_and_b64 exec, exec, vcc\n"
         "JOIN:\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n"
         "s_mov_b64 exec, s[26:27]\n",
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 5u : 0u; }},
        {"a loop tested at its top: s_cbranch_scc0 out on SCC of the s_and_b64 EXEC made before "
         "the loop and at the end of each round",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP:\n"
                     "s_cbranch_scc0 EXIT\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n",
                     kRoundsInV5),
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return Rounds(bits[lane]); }},
        {"a loop lanes leave one by one, closed by s_cbranch_scc1 on SCC of s_and_b64 EXEC, "
         "with a scalar count of the wave's rounds read after it",
         fmt::format("{}"
                     "s_mov_b32 s29, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_add_u32 s29, s29, 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_scc1 LOOP\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s29\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_and_b64|s_cbranch_scc1|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s29 is counted as long as the wave loops, so it goes on after a lane has left. The
             // shift by 4 keeps the two counts apart in one word: a lane with count 1 in a wave
             // whose largest is 3 gives 1 + 16 * 3 = 49. Counting s29 per lane would give 17.
             return std::max(1u, Rounds(bits[lane])) +
                    16u * std::max(1u, MostRoundsInWave(bits, lane));
         }},
        {"the same loop closed by s_cbranch_execnz (the older branch, for comparison)",
         fmt::format("{}"
                     "s_mov_b32 s29, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_add_u32 s29, s29, 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_execnz LOOP\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s29\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_and_b64|s_cbranch_execnz|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The words are those of the loop before: after an s_and_b64 into EXEC, SCC being 1
             // and EXEC not being 0 are the same condition.
             return std::max(1u, Rounds(bits[lane])) +
                    16u * std::max(1u, MostRoundsInWave(bits, lane));
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 over an s_branch to a body laid out after "
         "the target, which writes a scalar",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_branch BODY\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n"
                     "s_branch END\n"
                     "BODY:\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "s_branch SKIP\n"
                     "END:\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // SKIP and the restore come first in the code, BODY lies behind them and branches
             // back. A wave's path is as if the body stood in between: 12 or 7 in a wave that runs
             // it, 9 in one that does not.
             const bool any = AnyFirstWaveFirstBit(bits, lane);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"SCC of s_and_saveexec_b64 clobbered by s_cmp, then remade by s_and_b64 of EXEC into "
         "an SGPR pair, branched on by s_cbranch_scc0",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cmp_eq_u32 s24, s24\n"
                     "s_and_b64 s[26:27], exec, exec\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // Comparing a register with itself sets SCC to 1 in both waves, so the save's answer
             // is lost. The and of EXEC with itself makes it again: nonzero in a wave with a lane
             // on, 0 in the second wave, which then jumps.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"SCC of s_and_saveexec_b64 clobbered by s_cmp (1 for the wave), s_cbranch_scc0 not "
         "taken: the body runs in the lanes EXEC holds",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cmp_eq_u32 s24, s24\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Here the 1 from s_cmp stands, so both waves go through the body. In the second wave
             // EXEC is 0 and the move writes nothing: a lane gets its 5 from its own bit and not
             // from the branch.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"a uniform if on s_cmp inside a per-lane if as compilers write it (s_cbranch_execz "
         "past the if, then s_cbranch_scc0 past the uniform body)",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz END\n"
                     "s_cmp_eq_u32 s24, s24\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "END:\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Inside the if SCC comes from s_cmp and is 1, so the inner branch is not taken and
             // the if's lanes all run the body. Both labels stand at the restore, so either jump
             // lands where EXEC is given back.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"a save-and-mask with no branch, then s_branch to the next block, which moves",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "v_mov_b32 v1, 5\n"
                     "s_or_b64 exec, exec, s[24:25]\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Nothing tests EXEC between the save and the move. The narrowed mask itself has to
             // carry over into the next block, or lanes without the bit would get 5 as well.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u;
         }},
        {"s_cbranch_scc0 in the next block on SCC of s_or_b64 giving EXEC back after an if",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "v_mov_b32 v1, 1\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_add_i32 v1, vcc, 4, v1\n"
                     "SKIP:\n",
                     kFirstWaveFirstBit),
         "s_or_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // SCC is that of the restore and 1 in both waves, because the saved EXEC is whole.
             // The add of 4 therefore runs everywhere: 1 + 4 = 5 in the if's lanes and 4 in the
             // rest. Taking the save's SCC instead would leave the second wave at 0.
             return FirstWaveFirstBit(bits[lane], lane) ? 5u : 4u;
         }},
        {"s_cbranch_scc0 in the next block on SCC of s_and_saveexec_b64, the group's last wave "
         "short",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_branch NEXT\n"
         "NEXT:\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_and_saveexec_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 5u : 0u; },
         nullptr,
         96},
        {"the save's SCC branched on twice: s_cbranch_scc0 over a vector move, then in the "
         "join s_cbranch_scc0 over a scalar write",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_scc0 JOIN\n"
                     "v_mov_b32 v1, 5\n"
                     "JOIN:\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // Nothing between the two branches writes SCC, so both read the same value and go the
             // same way. The first jump passes vector code only; the second passes a scalar write
             // that all lanes read afterwards, so there the wave's answer shows: 12, 7 or 9.
             const bool any = AnyFirstWaveFirstBit(bits, lane);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"s_cbranch_scc1 on SCC of s_and_saveexec_b64 after s_mov_b64 restores EXEC (SCC kept), "
         "the second time: the other polarity",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_mov_b64 exec, s[24:25]\n"
                     "s_cbranch_scc1 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc1|s_mov_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // With s_cbranch_scc1 the wave that had a lane on is the one that jumps. The second
             // wave runs the body, with EXEC whole again, and gets 5 in all of its lanes.
             return AnyFirstWaveFirstBit(bits, lane) ? 0u : 5u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 after s_mov_b64 narrows EXEC to fewer "
         "lanes (SCC kept)",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_ne_u32_e64 s[22:23], 0, v11\n"
                     "s_and_b64 s[22:23], s[22:23], vcc\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_mov_b64 exec, s[22:23]\n"
                     "s_cbranch_scc0 SKIP\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_mov_b64 exec, s[26:27]\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|s_mov_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s[22:23] is a part of VCC, made before the save, so moving it into EXEC can take
             // lanes away from the narrowed EXEC but not add one. SCC stays the save's: a wave may
             // enter the body with no lane left, and then nothing is written.
             return FirstWaveFirstBit(bits[lane], lane) && bits[lane][1] ? 5u : 0u;
         }},
        {"s_cbranch_scc1 on SCC of s_and_saveexec_b64 after two v_cmpx narrow EXEC further, "
         "the body laid out behind the branch",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], exec\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "v_cmpx_ne_u32 vcc, 0, v11\n"
                     "v_cmpx_ne_u32 vcc, 0, v12\n"
                     "s_cbranch_scc1 BODY\n"
                     "s_branch SKIP\n"
                     "BODY:\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_mov_b64 exec, s[26:27]\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc1|v_cmpx_ne_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The conditions stack: the save asks for the first bit in the first wave, and each
             // v_cmpx for one bit more. The body is entered by the jump and passed by the s_branch
             // when SCC is 0, which comes to the same as a branch on SCC 0 over it.
             return FirstWaveFirstBit(bits[lane], lane) && bits[lane][1] && bits[lane][2] ? 5u
                                                                                          : 0u;
         }},
        {"s_cbranch_scc0 in the join of a uniform if/else whose arms narrow EXEC with other "
         "masks, the first arm taken",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 3\n"
         "s_cmp_eq_u32 s28, 4\n"
         "s_cbranch_scc1 ARM2\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_branch JOIN\n"
         "ARM2:\n"
         "s_and_b64 exec, exec, s[20:21]\n"
         "JOIN:\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n"
         "s_mov_b64 exec, s[26:27]\n",
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 5u : 0u; }},
        {"the same join, the second arm taken",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v11\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 3\n"
         "s_cmp_eq_u32 s28, 3\n"
         "s_cbranch_scc1 ARM2\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_branch JOIN\n"
         "ARM2:\n"
         "s_and_b64 exec, exec, s[20:21]\n"
         "JOIN:\n"
         "s_cbranch_scc0 SKIP\n"
         "v_mov_b32 v1, 5\n"
         "SKIP:\n"
         "s_mov_b64 exec, s[26:27]\n",
         "s_and_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][1] ? 5u : 0u; }},
        {"a loop lanes leave one by one writing a scalar it reads only inside, overwritten "
         "after the loop before it is read",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], exec\n"
                     "LOOP:\n"
                     "s_mov_b32 s29, 3\n"
                     "v_add_i32 v1, vcc, s29, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_scc1 LOOP\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "s_mov_b32 s29, 16\n"
                     "v_add_i32 v1, vcc, s29, v1\n",
                     kRoundsInV5),
         "s_and_b64|s_cbranch_scc1",
         [](const GroupBits& bits, std::uint32_t lane) {
             // s29 is set to 3 in each round before it is read and to 16 after the loop, so the
             // number of rounds the other lanes make does not show. A lane with count 2 gives 3 *
             // 2 + 16 = 22.
             return 3u * std::max(1u, Rounds(bits[lane])) + 16u;
         }},
        {"a loop every lane runs alike, its own uniform count (s_add_u32, s_cmp) read after it, "
         "a per-lane if inside",
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz NEXT\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "NEXT:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "v_mov_b32 v2, s29\n"
         "v_lshlrev_b32 v2, 4, v2\n"
         "v_add_i32 v1, vcc, v1, v2\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return (bits[lane][0] ? 3u : 0u) + 48u; }},
        {"a loop lanes leave one by one at its top (s_cbranch_execz out), with a scalar count of "
         "the wave's rounds read after it",
         fmt::format("{}"
                     "s_mov_b32 s29, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP:\n"
                     "s_cbranch_execz EXIT\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_add_u32 s29, s29, 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s29\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_cbranch_execz|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The loop is tested before its first round, so there is no maximum with 1 here: a
             // lane with count 0 adds nothing, and a wave without counts leaves s29 at 0. A lane
             // with count 1 beside one with 3 gives 1 + 48 = 49.
             return Rounds(bits[lane]) + 16u * MostRoundsInWave(bits, lane);
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 over an s_branch to a body laid out after "
         "the target, which writes only vector registers",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_branch BODY\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, 2, v1\n"
                     "s_branch END\n"
                     "BODY:\n"
                     "v_mov_b32 v1, 5\n"
                     "s_branch SKIP\n"
                     "END:\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0",
         [](const GroupBits& bits, std::uint32_t lane) {
             // BODY lies after the branch to END but returns to SKIP, so its 5 is in v1 before the
             // 2 is added in every lane: 7 for the lanes with the bit and 2 for the others.
             return FirstWaveFirstBit(bits[lane], lane) ? 7u : 2u;
         }},
        {"s_cbranch_scc0 on SCC of s_and_saveexec_b64 over two s_branch hops, the second body "
         "writing a scalar",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_scc0 SKIP\n"
                     "s_branch BODY\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n"
                     "s_branch END\n"
                     "BODY2:\n"
                     "s_mov_b32 s26, 7\n"
                     "s_branch SKIP\n"
                     "BODY:\n"
                     "v_mov_b32 v1, 5\n"
                     "s_branch BODY2\n"
                     "END:\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_cbranch_scc0|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The wave that runs the body passes BODY first, then BODY2, which stands before it
             // in the code, and then SKIP. The scalar write is in the second hop, so looking at
             // the first block behind the branch alone would not find it. The words are 12, 7 and
             // 9.
             const bool any = AnyFirstWaveFirstBit(bits, lane);
             return (any ? 7u : 9u) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"a save-and-mask with no branch, then two s_branch hops, each block after it moving, "
         "then the restore",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "v_mov_b32 v1, 5\n"
                     "s_branch NEXT2\n"
                     "NEXT2:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, 2, v1\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // EXEC stays narrowed over both hops: 5 + 1 = 6 in the save's lanes and nothing in
             // the rest. The add of 2 follows the restore in the same block, so it reaches every
             // lane and gives 8 and 2.
             return FirstWaveFirstBit(bits[lane], lane) ? 8u : 2u;
         }},
        {"a save-and-mask given back in its block, then s_branch to the next block, which every "
         "lane runs",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "v_mov_b32 v1, 5\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_branch NEXT\n"
                     "NEXT:\n"
                     "v_add_i32 v1, vcc, 2, v1\n",
                     kFirstWaveFirstBit),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The restore comes before the branch, so NEXT begins with every lane on and its add
             // must not be held to the save's lanes: 5 + 2 = 7 and 0 + 2 = 2.
             return FirstWaveFirstBit(bits[lane], lane) ? 7u : 2u;
         }},
    };
}

/// The count of lanes of `lane`'s wave with `pred`.
std::uint32_t CountInWave(const GroupBits& bits, std::uint32_t lane,
                          const std::function<bool(const std::array<bool, 3>&)>& pred) {
    // The host's counterpart of s_bcnt1_i32_b64 on a compare's mask. The predicate has to include
    // the condition under which a lane was on at the compare, since lanes that were off have a 0
    // there.
    std::uint32_t count = 0;
    const std::uint32_t first = lane / kWave * kWave;
    for (std::uint32_t k = first; k < first + kWave && k < bits.size(); ++k) {
        count += pred(bits[k]) ? 1u : 0u;
    }
    return count;
}

/// The wave-together rules met from their other side, for the second time,
/// and through registers other than one 32-bit scalar: a skip or a loop
/// lanes leave whose scalar write is a pair, a two-register load, M0, VCC or
/// SCC, read after it or at the top of the next round; a then arm with no
/// skip at all; ifs nested with no skip; whole-wave sections whose
/// S_MOV_B64 gives back the EXEC their save took, in code every lane runs
/// and inside an if; a compare's mask read where EXEC came back through
/// S_MOV_B64 or in the else arm. Each gives the wave's answer or a refusal
/// naming the branch or the write.
std::vector<WaveShape> WaveTogetherSidesRows() {
    // Model for rows with one if on kFirstWaveFirstBit. The first number is the scalar's value
    // once a wave has run the body, the second its value after a jump, and 5 is what the body
    // writes in its own lanes. With (7, 9) the words are 12, 7 and 9. Equal numbers mean that the
    // scalar does not show which way the wave went. The inner closure copies both numbers because
    // the row keeps it.
    const auto first_wave_plus = [](std::uint32_t taken, std::uint32_t skipped) {
        return [taken, skipped](const GroupBits& bits, std::uint32_t lane) {
            const bool any = AnyFirstWaveFirstBit(bits, lane);
            return (any ? taken : skipped) + (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
        };
    };
    const auto b0_and_b2 = [](const std::array<bool, 3>& b) { return b[0] && b[2]; };
    // Two argument pairs need a reason. The then arm without a skip has (7, 7): with no branch the
    // second wave runs s_mov_b32 too, and a scalar write does not ask EXEC. The row on SCC has (9,
    // 7): s26 is 1, so the compare before the branch sets SCC and the one in the body clears it. A
    // wave that jumped therefore selects 7, and one that ran the body 9.
    return {
        {"s_cbranch_execz past s_mov_b64 of a scalar pair read after the skip",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b64 s[26:27], 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b64", first_wave_plus(7, 9)},

        {"s_cbranch_execz past s_buffer_load_dwordx2 into a pair whose high word is read after "
         "the skip",
         fmt::format("{}"
                     "s_mov_b32 s27, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_buffer_load_dwordx2 s[26:27], s[0:3], 0x0\n"
                     "s_waitcnt lgkmcnt(0)\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s27, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_buffer_load_dwordx2",
         [](const GroupBits& bits, std::uint32_t lane) {
             // Word 1 of the input: lane 1's first bit.
             const bool any = AnyFirstWaveFirstBit(bits, lane);
             // The load fills s26 and s27 with words 0 and 1 of the input, and only s27 is read
             // later. A wave that ran the body adds that bit, 0 or 1, where a wave that jumped
             // still has its 9.
             return (any ? (bits[1][0] ? 1u : 0u) : 9u) +
                    (FirstWaveFirstBit(bits[lane], lane) ? 5u : 0u);
         }},
        {"s_cbranch_execz past s_mov_b32 m0 read after the skip",
         fmt::format("{}"
                     "s_mov_b32 m0, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 m0, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, m0, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32", first_wave_plus(7, 9)},

        {"s_cbranch_execz past s_mov_b32 vcc_hi read after the skip",
         fmt::format("{}"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_mov_b32 vcc_hi, 9\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 vcc_hi, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_mov_b32 v2, vcc_hi\n"
                     "v_add_i32 v1, vcc, v2, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32", first_wave_plus(7, 9)},

        {"a then arm with no skip writing a scalar read after the restore (the wave writes it "
         "whether or not a lane is on)",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_and_saveexec_b64|s_mov_b32", first_wave_plus(7, 7)},
        {"the other side: s_cbranch_execz past a scalar write that is written again after the "
         "landing before any read",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 s26, 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_mov_b32 s26, 3\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         nullptr, first_wave_plus(3, 3)},
        {"two skips, the second time: the first past a write overwritten before any read, the "
         "second past a write read after",
         fmt::format("{}"
                     "s_mov_b32 s26, 9\n"
                     "s_mov_b32 s27, 11\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP1\n"
                     "s_mov_b32 s26, 7\n"
                     "SKIP1:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_mov_b32 s26, 0\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP2\n"
                     "s_mov_b32 s27, 13\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP2:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "v_add_i32 v1, vcc, s27, v1\n"
                     "v_add_i32 v1, vcc, s26, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32", first_wave_plus(13, 11)},
        {"a loop lanes leave one by one at its top, doubling a scalar pair each round, read "
         "after it",
         fmt::format("{}"
                     "s_mov_b64 s[28:29], 1\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP:\n"
                     "s_cbranch_execz EXIT\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_lshl_b64 s[28:29], s[28:29], 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s28\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_cbranch_execz|s_lshl_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The pair starts at 1 and doubles once for each round of the wave, not of the lane:
             // after 3 rounds s28 is 8. A lane with count 1 then gives 1 + 16 * 8 = 129. In a wave
             // without rounds the pair is still 1 and the word is 16.
             return Rounds(bits[lane]) + 16u * (1u << MostRoundsInWave(bits, lane));
         }},
        {"a loop lanes leave one by one at its top, counting its rounds in M0, read after it",
         fmt::format("{}"
                     "s_mov_b32 m0, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP:\n"
                     "s_cbranch_execz EXIT\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_add_u32 m0, m0, 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, m0\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_cbranch_execz|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // M0 takes the place of the scalar register. The wave has one of it as well, so it
             // ends at the largest count, which the word holds times 16 above the lane's own.
             return Rounds(bits[lane]) + 16u * MostRoundsInWave(bits, lane);
         }},
        {"s_cbranch_execz past a scalar write read at the top of the next round of a loop every "
         "lane runs alike (twice)",
         fmt::format("{}"
                     "s_mov_b32 s29, 2\n"
                     "s_mov_b32 s26, 9\n"
                     "LOOP:\n"
                     "v_add_i32_e64 v1, s[30:31], s26, v1\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 s26, 100\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_sub_u32 s29, s29, 1\n"
                     "s_cmp_lg_u32 s29, 0\n"
                     "s_cbranch_scc1 LOOP\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The add reads s26 at the top, before the round's if can change it, so the write
             // shows one round later: 9 + 100 = 109 if the wave ran the body and 9 + 9 = 18 if
             // not. The add is the e64 form with its carry sent to s[30:31], because a carry in
             // VCC would destroy the mask that both rounds save with.
             return 9u + (AnyFirstWaveFirstBit(bits, lane) ? 100u : 9u);
         }},
        {"the other side, the second time: two loops lanes leave one by one, the first's "
         "scalar read only inside it, the second's read after it",
         fmt::format("{}"
                     "s_mov_b32 s29, 0\n"
                     "s_mov_b32 s30, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_mov_b32 v6, v5\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP1:\n"
                     "s_cbranch_execz EXIT1\n"
                     "s_mov_b32 s30, 1\n"
                     "v_add_i32 v1, vcc, s30, v1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP1\n"
                     "EXIT1:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_cmp_lt_i32 vcc, 0, v6\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP2:\n"
                     "s_cbranch_execz EXIT2\n"
                     "s_add_u32 s29, s29, 1\n"
                     "v_sub_i32 v6, vcc, v6, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v6\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP2\n"
                     "EXIT2:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s29\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_cbranch_execz|s_add_u32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The first loop adds s30, which is 1, once per round of the lane, so v1 becomes the
             // lane's count; the second counts the wave's rounds in s29. v6 keeps a copy of the
             // count because the first loop uses v5 up. EXEC is made whole from s[26:27] between
             // the loops, or the second would begin with no lane on.
             return Rounds(bits[lane]) + 16u * MostRoundsInWave(bits, lane);
         }},
        {"nested per-lane ifs with no skip: vector code of the outer if after the inner if's "
         "s_or_b64 restore",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[22:23], vcc\n"
         "v_mov_b32 v1, 3\n"
         "s_or_b64 exec, exec, s[22:23]\n"
         "v_add_i32 v1, vcc, 5, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The inner restore gives back the outer if's lanes and not all lanes, so 5 goes to
             // lanes with the first bit and 16 to every lane. Both bits give 3 + 5 + 16 = 24, the
             // first alone 21, and a lane without the first bit 16.
             return 16u + (bits[lane][0] ? (bits[lane][1] ? 8u : 5u) : 0u);
         }},
        {"the same, the second time: two inner ifs in the outer one, each given back by "
         "s_or_b64, the outer skipped by s_cbranch_execz",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz OUT\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[22:23], vcc\n"
         "v_mov_b32 v1, 3\n"
         "s_or_b64 exec, exec, s[22:23]\n"
         "v_add_i32 v1, vcc, 5, v1\n"
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[22:23], vcc\n"
         "v_add_i32 v1, vcc, 32, v1\n"
         "s_or_b64 exec, exec, s[22:23]\n"
         "v_add_i32 v1, vcc, 64, v1\n"
         "OUT:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Both inner ifs save into s[22:23], which is free again after the first restore. The
             // outer if's lanes get 5 and 64 besides what their second and third bits add: with
             // all three bits the word is 16 + 3 + 5 + 32 + 64 = 120. A lane without the first bit
             // has 16, whatever its other bits are.
             const auto& b = bits[lane];
             return 16u + (b[0] ? (b[1] ? 3u : 0u) + 5u + (b[2] ? 32u : 0u) + 64u : 0u);
         }},
        {"nested per-lane ifs, the inner given back by s_mov_b64 from its save",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[22:23], vcc\n"
         "v_mov_b32 v1, 3\n"
         "s_mov_b64 exec, s[22:23]\n"
         "v_add_i32 v1, vcc, 5, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_mov_b64 puts back what the inner save held, which is the EXEC of the outer if, so
             // the words are those of the version with s_or_b64: 24, 21 and 16.
             return 16u + (bits[lane][0] ? (bits[lane][1] ? 8u : 5u) : 0u);
         }},
        {"s_cbranch_execz past s_mov_b64 of a pair whose other half alone is written again "
         "and read after the skip",
         fmt::format("{}"
                     "s_mov_b64 s[26:27], 9\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b64 s[26:27], 7\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_mov_b32 s27, 3\n"
                     "v_add_i32 v1, vcc, s27, v1\n",
                     kFirstWaveFirstBit),
         nullptr, first_wave_plus(3, 3)},
        {"s_cbranch_execz past s_cmp_eq_u32 whose SCC s_cselect_b32 reads after a restore by "
         "s_mov_b64, which leaves SCC",
         fmt::format("{}"
                     "s_mov_b32 s26, 1\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cmp_eq_u32 s26, 1\n"
                     "s_cbranch_execz SKIP\n"
                     "s_cmp_eq_u32 s26, 0\n"
                     "v_mov_b32 v1, 5\n"
                     "SKIP:\n"
                     "s_mov_b64 exec, s[24:25]\n"
                     "s_cselect_b32 s27, 7, 9\n"
                     "v_add_i32 v1, vcc, s27, v1\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_cmp_eq_u32", first_wave_plus(9, 7)},
        {"the other side of the round: s_cbranch_execz past a scalar write in a loop every lane "
         "runs alike, written again at the top of each round before the read",
         fmt::format("{}"
                     "s_mov_b32 s29, 2\n"
                     "LOOP:\n"
                     "s_mov_b32 s26, 9\n"
                     "v_add_i32_e64 v1, s[30:31], s26, v1\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 s26, 100\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_sub_u32 s29, s29, 1\n"
                     "s_cmp_lg_u32 s29, 0\n"
                     "s_cbranch_scc1 LOOP\n",
                     kFirstWaveFirstBit),
         nullptr, [](const GroupBits&, std::uint32_t) { return 18u; }},
        {"the second time: s_cbranch_execz past s_mov_b32 m0 read at the top of the next round "
         "of a loop every lane runs alike",
         fmt::format("{}"
                     "s_mov_b32 s29, 2\n"
                     "s_mov_b32 m0, 9\n"
                     "LOOP:\n"
                     "v_add_i32_e64 v1, s[30:31], m0, v1\n"
                     "s_and_saveexec_b64 s[24:25], vcc\n"
                     "s_cbranch_execz SKIP\n"
                     "s_mov_b32 m0, 100\n"
                     "SKIP:\n"
                     "s_or_b64 exec, exec, s[24:25]\n"
                     "s_sub_u32 s29, s29, 1\n"
                     "s_cmp_lg_u32 s29, 0\n"
                     "s_cbranch_scc1 LOOP\n",
                     kFirstWaveFirstBit),
         "s_cbranch_execz|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // As with the scalar register the words are 109 or 18, M0 being read at the top of
             // the round after the one that wrote it. The carry again goes to s[30:31] so that VCC
             // keeps its mask.
             return 9u + (AnyFirstWaveFirstBit(bits, lane) ? 100u : 9u);
         }},
        {"a loop lanes leave one by one at its top, writing vcc_hi each round, read after it",
         fmt::format("{}"
                     "s_mov_b32 vcc_hi, 0\n"
                     "s_mov_b32 s28, 0\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32_e64 s[20:21], 0, v5\n"
                     "s_and_b64 exec, exec, s[20:21]\n"
                     "LOOP:\n"
                     "s_cbranch_execz EXIT\n"
                     "s_add_u32 s28, s28, 1\n"
                     "s_mov_b32 vcc_hi, s28\n"
                     "v_sub_i32_e64 v5, s[30:31], v5, 1\n"
                     "v_cmp_lt_i32_e64 s[20:21], 0, v5\n"
                     "s_and_b64 exec, exec, s[20:21]\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v1, vcc_hi\n",
                     kRoundsInV5),
         "s_cbranch_execz|s_add_u32|s_mov_b32",
         [](const GroupBits& bits, std::uint32_t lane) { return MostRoundsInWave(bits, lane); }},
        {"the other side: a loop lanes leave one by one doubling a scalar pair, the pair set "
         "again after the loop before it is read",
         fmt::format("{}"
                     "s_mov_b64 s[28:29], 1\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "LOOP:\n"
                     "s_cbranch_execz EXIT\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_lshl_b64 s[28:29], s[28:29], 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_lt_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_branch LOOP\n"
                     "EXIT:\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "s_mov_b64 s[28:29], 3\n"
                     "v_mov_b32 v2, s28\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return Rounds(bits[lane]) + 48u; }},
        {"a loop lanes leave one by one at its back edge (s_cbranch_execnz), doubling a scalar "
         "pair each round, read after it",
         fmt::format("{}"
                     "s_mov_b64 s[28:29], 1\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_lshl_b64 s[28:29], s[28:29], 1\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_le_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_execnz LOOP\n"
                     "s_mov_b64 exec, s[26:27]\n"
                     "v_mov_b32 v2, s28\n"
                     "v_lshlrev_b32 v2, 4, v2\n"
                     "v_add_i32 v1, vcc, v1, v2\n",
                     kRoundsInV5),
         "s_cbranch_execnz|s_lshl_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // The compare is 0 <= v5 after the subtraction, so a lane runs one round more than
             // its count and a count of 0 still gives one. The pair doubles once per round of the
             // wave, which makes it 2 << most. With a largest count of 3 that is 16, so a lane
             // with count 1 ends with 2 + 16 * 16 = 258.
             return Rounds(bits[lane]) + 1u + 16u * (2u << MostRoundsInWave(bits, lane));
         }},
        {"the other side: the same loop, the pair read only inside it",
         fmt::format("{}"
                     "s_mov_b64 s[28:29], 1\n"
                     "s_mov_b64 s[26:27], exec\n"
                     "LOOP:\n"
                     "v_add_i32 v1, vcc, 1, v1\n"
                     "s_lshl_b64 s[28:29], s[28:29], 1\n"
                     "v_mov_b32 v3, s28\n"
                     "v_sub_i32 v5, vcc, v5, 1\n"
                     "v_cmp_le_i32 vcc, 0, v5\n"
                     "s_and_b64 exec, exec, vcc\n"
                     "s_cbranch_execnz LOOP\n"
                     "s_mov_b64 exec, s[26:27]\n",
                     kRoundsInV5),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return Rounds(bits[lane]) + 1u; }},
        {"nested per-lane ifs three deep with no skip, each given back by s_or_b64: the code "
         "after each restore runs in the lanes of the if around it",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[22:23], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_mov_b32 v1, 3\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 5, v1\n"
         "s_or_b64 exec, exec, s[22:23]\n"
         "v_add_i32 v1, vcc, 32, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Each restore goes back one level: 3 needs all three bits, 5 the first two, 32 the
             // first, and 16 none. All three bits give 56. A lane with the second and third bits
             // but not the first did not enter the outer if and has 16.
             const auto& b = bits[lane];
             return 16u + (b[0] ? 32u : 0u) + (b[0] && b[1] ? 5u : 0u) +
                    (b[0] && b[1] && b[2] ? 3u : 0u);
         }},
        {"a whole-wave section (s_or_saveexec_b64 -1, s_mov_b64 exec back from its save) in "
         "code every lane runs, then the bit count of a compare",
         "s_or_saveexec_b64 s[30:31], -1\n"
         "v_mov_b32 v1, 2\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_bcnt1_i32_b64 s26, vcc\n"
         "v_add_i32 v1, vcc, s26, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // EXEC is whole at the save, so the section and the s_mov_b64 after it both have all
             // lanes on and 2 reaches each of them. The compare that follows has to count over the
             // full wave: 30 first bits give 32.
             return 2u + CountInWave(bits, lane, [](const auto& b) { return b[0]; });
         }},
        {"the second time: two whole-wave sections, the first's lanes set to 0 between "
         "s_not_b64 exec pairs, then the bit count of a compare",
         "v_mov_b32 v1, 1\n"
         "s_not_b64 exec, exec\n"
         "v_mov_b32 v1, 0\n"
         "s_not_b64 exec, exec\n"
         "s_or_saveexec_b64 s[30:31], -1\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "s_or_saveexec_b64 s[28:29], -1\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_mov_b64 exec, s[28:29]\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_bcnt1_i32_b64 s26, vcc\n"
         "v_add_i32 v1, vcc, s26, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The first s_not_b64 leaves no lane on, so the 0 is written nowhere and v1 keeps its
             // 1; the second turns all lanes back on. The two sections add 2 and 4, which makes 7,
             // and the count of second bits comes on top.
             return 7u + CountInWave(bits, lane, [](const auto& b) { return b[1]; });
         }},
        {"the other side: a whole-wave section inside a per-lane if with no skip, s_mov_b64 "
         "giving back the if's lanes only",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_or_saveexec_b64 s[30:31], -1\n"
         "v_mov_b32 v1, 2\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 5, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         "s_or_saveexec_b64",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 23u : 18u; }},
        {"the other side, the second time: s_mov_b64 exec from a copy of EXEC taken inside a "
         "per-lane if, after the if gave every lane back",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], exec\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 21u : 17u; }},
        {"s_bcnt1_i32_b64 of a compare written while EXEC held fewer lanes, EXEC given back "
         "by s_mov_b64 from the save",
         "s_mov_b64 s[20:21], 0\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "s_mov_b64 exec, s[24:25]\n"
         "s_bcnt1_i32_b64 s26, s[20:21]\n"
         "v_mov_b32 v1, s26\n",
         "s_bcnt1_i32_b64|v_cmp_ne_u32",
         [b0_and_b2](const GroupBits& bits, std::uint32_t lane) {
             // The compare writes the whole of s[20:21], with 0 for lanes without the first bit.
             // The s_mov_b64 gives the lanes back but does not change the mask, so the count
             // covers lanes with both the first and the third bit.
             return CountInWave(bits, lane, b0_and_b2);
         }},
        {"s_bcnt1_i32_b64 in the else arm of a compare the then arm wrote",
         "s_mov_b64 s[20:21], 0\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_cbranch_execz ELSE\n"
         "v_cmp_ne_u32_e64 s[20:21], 0, v12\n"
         "ELSE:\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "s_cbranch_execz END\n"
         "s_bcnt1_i32_b64 s26, s[20:21]\n"
         "v_mov_b32 v1, s26\n"
         "END:\n"
         "s_or_b64 exec, exec, s[24:25]\n",
         "s_bcnt1_i32_b64|v_cmp_ne_u32|s_cbranch_execz",
         [b0_and_b2](const GroupBits& bits, std::uint32_t lane) {
             // A then lane is off in the else arm and keeps 0. The else lanes count the mask that
             // the then lanes wrote. In a wave without then lanes the skip leaves s[20:21] at the
             // 0 it was set to first, so the count is 0 there, which the predicate gives as well.
             return bits[lane][0] ? 0u : CountInWave(bits, lane, b0_and_b2);
         }},
    };
}

/// The rounds a lane with `bits` runs in a loop of three rounds that leaves
/// the lanes without the first bit off after the first round: 3 or 1.
std::uint32_t RoundsLeftOnByTheFirstBit(const std::array<bool, 3>& bits) {
    return bits[0] ? 3u : 1u;
}

/// EXEC narrowed with no branch on it, then a branch back to a loop's head
/// (on SCC or S_BRANCH): the head's next rounds run only in the lanes EXEC
/// left on, each round's narrowing on top of the last; a narrowing given
/// back before the branch leaves every lane in the next round. The head is
/// also reached by a forward branch, and rounds hold an if skipped by
/// S_CBRANCH_EXECZ or an S_CBRANCH_EXECZ out of the loop.
std::vector<WaveShape> LoopHeadUnderNarrowedExecRows() {
    const auto first_bit_rounds = [](const GroupBits& bits, std::uint32_t lane) {
        // The narrowing comes after the add in a round, so a lane without the first bit has the 1
        // of the first round and misses the next two.
        return RoundsLeftOnByTheFirstBit(bits[lane]);
    };
    // A loop of three rounds counted in s29, each adding 1 to v1, whose
    // round ends with `narrow` and goes back by s_cbranch_scc1.
    const auto three_rounds = [](const char* narrow) {
        // The count and the branch are scalar, so the wave makes three rounds whatever EXEC holds;
        // what varies is which lanes add. The narrowing code stands before s_cmp_lt_u32, so an SCC
        // it writes is replaced before the branch reads it. It has to leave s29 and s[26:27]
        // alone, as they hold the count and the EXEC that is given back at the end.
        return fmt::format("s_mov_b64 s[26:27], exec\n"
                           "s_mov_b32 s29, 0\n"
                           "LOOP:\n"
                           "v_add_i32 v1, vcc, 1, v1\n"
                           "s_add_u32 s29, s29, 1\n"
                           "{}"
                           "s_cmp_lt_u32 s29, 3\n"
                           "s_cbranch_scc1 LOOP\n"
                           "s_mov_b64 exec, s[26:27]\n",
                           narrow);
    };
    // In the rows with 51 and 3, EXEC is restored before the branch back: a round adds 1 in every
    // lane and 16 in the if's, so three rounds give 3 * 17 = 51 or 3. In the rows with 50 and 17,
    // the loop is entered at its test: TEST runs three times and BODY twice, 16 * 3 + 2 = 50 for
    // lanes left on, and 16 + 1 = 17 for those the first v_cmpx takes out.
    return {
        {"s_and_b64 exec narrows EXEC before s_cbranch_scc1 back to the loop's head",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_and_b64 exec, exec, vcc\n"),
         nullptr, first_bit_rounds},
        {"v_cmpx narrows EXEC before s_cbranch_scc1 back to the loop's head",
         three_rounds("v_cmpx_ne_u32 vcc, 0, v10\n"), nullptr, first_bit_rounds},
        {"s_mov_b64 exec takes a compare's mask before s_cbranch_scc1 back to the loop's head",
         "v_cmp_ne_u32 s[30:31], 0, v10\n" + three_rounds("s_mov_b64 exec, s[30:31]\n"), nullptr,
         first_bit_rounds},
        {"v_cmpx narrows EXEC before s_branch back to a head that tests the count with "
         "s_cbranch_scc0 out",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc0 EXIT\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_branch LOOP\n"
         "EXIT:\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr, first_bit_rounds},
        {"s_and_saveexec_b64 narrows EXEC and s_or_b64 gives it back before the branch back: "
         "every lane runs every round",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_and_saveexec_b64 s[24:25], vcc\n"
                      "v_add_i32 v1, vcc, 16, v1\n"
                      "s_or_b64 exec, exec, s[24:25]\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 51u : 3u; }},
        {"s_and_saveexec_b64 narrows EXEC and s_mov_b64 gives it back before the branch back",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_and_saveexec_b64 s[24:25], vcc\n"
                      "v_add_i32 v1, vcc, 16, v1\n"
                      "s_mov_b64 exec, s[24:25]\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 51u : 3u; }},
        {"an if skipped by s_cbranch_execz and given back by s_or_b64 in its own block before "
         "the branch back",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_and_saveexec_b64 s[24:25], vcc\n"
                      "s_cbranch_execz SKIP\n"
                      "v_add_i32 v1, vcc, 16, v1\n"
                      "SKIP:\n"
                      "s_or_b64 exec, exec, s[24:25]\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 51u : 3u; }},
        {"v_cmpx narrows EXEC in every round, on the first bit in the first and on the second "
         "after",
         "v_mov_b32 v6, v10\n" + three_rounds("v_cmpx_ne_u32 vcc, 0, v6\n"
                                              "v_mov_b32 v6, v11\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Round 1 narrows on the first bit and then puts the second into v6, in the lanes
             // still on. Round 2 narrows on that, so the third round needs both bits: a lane makes
             // 1, 2 or 3 rounds. A lane with the second bit alone is gone after the first round
             // and does not come back.
             const auto& b = bits[lane];
             return 1u + (b[0] ? 1u : 0u) + (b[0] && b[1] ? 1u : 0u);
         }},
        {"s_and_b64 exec narrows EXEC in every round, by the first bit's mask in the first and "
         "the second's after",
         "v_cmp_ne_u32 s[30:31], 0, v10\n"
         "v_cmp_ne_u32 s[32:33], 0, v11\n" +
             three_rounds("s_and_b64 exec, exec, s[30:31]\n"
                          "s_mov_b64 s[30:31], s[32:33]\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The same counts with masks in place of vector registers: s[30:31] holds the first
             // bit's lanes in round 1 and the second's from then on. The and works on the EXEC of
             // the round before, so the second mask cannot bring a lane back.
             const auto& b = bits[lane];
             return 1u + (b[0] ? 1u : 0u) + (b[0] && b[1] ? 1u : 0u);
         }},
        {"a loop entered by s_branch forward to its test, v_cmpx narrowing EXEC in the body "
         "above the test, s_cbranch_scc1 back to the body",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_branch TEST\n"
         "BODY:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "TEST:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 BODY\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 50u : 17u; }},
        {"a loop's head reached by s_cbranch_scc1 forward over code before it and by the branch "
         "back after v_cmpx",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_cmp_eq_u32 s29, 0\n"
         "s_cbranch_scc1 LOOP\n"
         "v_mov_b32 v1, 100\n"
         "LOOP:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr, first_bit_rounds},
        {"the loop entered at its test, with an if skipped by s_cbranch_execz in the body before "
         "v_cmpx narrows EXEC",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_branch TEST\n"
         "BODY:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "TEST:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 BODY\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The first pass enters at TEST and is worth 16. Lanes with the first bit then go
             // through BODY and TEST twice, the others through BODY once. BODY is worth 1, or 5
             // with the second bit, so both bits give 16 + 5 + 16 + 5 + 16 = 58 and the second
             // alone 16 + 5 = 21.
             const auto& b = bits[lane];
             return 17u + (b[1] ? 4u : 0u) + (b[0] ? 33u + (b[1] ? 4u : 0u) : 0u);
         }},
        {"the same if with vector code after its s_or_b64 restore, in a round entered under "
         "the narrowed EXEC",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_branch TEST\n"
         "BODY:\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "TEST:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 BODY\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The add of 1 now follows the if's restore. In the second pass through BODY the if
             // saves an EXEC that is already narrowed, so the or has to give back just the lanes
             // with the first bit, or the others would gain another 1. The sums stay 58, 50, 21
             // and 17.
             const auto& b = bits[lane];
             return 17u + (b[1] ? 4u : 0u) + (b[0] ? 33u + (b[1] ? 4u : 0u) : 0u);
         }},
        {"an if/else in a round entered under the narrowed EXEC, vector code after its join",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_branch TEST\n"
         "BODY:\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_cbranch_execz ELSE\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "ELSE:\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "s_cbranch_execz JOIN\n"
         "v_add_i32 v1, vcc, 8, v1\n"
         "JOIN:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "TEST:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 BODY\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             const auto& b = bits[lane];
             // A pass through BODY is worth 4 or 8 by the second bit, and 1 after the join. Lanes
             // with the first bit make two passes and three tests: 48 + 2 * 5 = 58 with the second
             // bit and 48 + 2 * 9 = 66 without. Lanes that leave after one pass have 16 + 5 = 21
             // or 16 + 9 = 25.
             const std::uint32_t round = 1u + (b[1] ? 4u : 8u);
             return 16u + round + (b[0] ? 32u + round : 0u);
         }},
        {"an if entered after v_cmpx narrowed EXEC, with no loop: vector code after its "
         "s_or_b64 restore runs in the lanes v_cmpx left on",
         "s_mov_b64 s[26:27], exec\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The if saves the EXEC that v_cmpx had narrowed, so its restore brings back lanes
             // with the first bit only. The others do not run the add of 1 and are still at 0 when
             // s[26:27] makes EXEC whole at the end. With both bits a lane has 4 + 1 = 5.
             const auto& b = bits[lane];
             return b[0] ? 1u + (b[1] ? 4u : 0u) : 0u;
         }},
        {"the same if entered with every lane on: vector code after its restore runs in every "
         "lane",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][1] ? 5u : 1u; }},
        {"the loop entered at its test, left by s_cbranch_execz once v_cmpx leaves no lane on",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_branch TEST\n"
         "BODY:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cbranch_execz EXIT\n"
         "TEST:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 BODY\n"
         "EXIT:\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 50u : 17u; }},
    };
}


/// The first lane of `lane`'s wave with `pred` (its index in the group), or
/// the wave's first lane when none has it.
std::uint32_t FirstInWave(const GroupBits& bits, std::uint32_t lane,
                          const std::function<bool(const std::array<bool, 3>&)>& pred) {
    const std::uint32_t first = lane / kWave * kWave;
    for (std::uint32_t k = first; k < first + kWave && k < bits.size(); ++k) {
        if (pred(bits[k])) {
            return k;
        }
    }
    // With EXEC at 0, V_READFIRSTLANE_B32 reads lane 0 of the wave, so the fallback is an answer
    // and not an error value. It is an index in the group, like the one returned above, and so
    // equals what v0 holds in that lane.
    return first;
}

/// Loops whose rounds narrow EXEC, seen from further off: nested two deep,
/// narrowed by the other mask ops and save forms, closed on VCC or SCC
/// after V_CMPX, a head reached by a narrowed and a restored branch back,
/// vector code between the loop's exit and the restore, wave-wide reads
/// (scalar code, loads, V_READFIRSTLANE, V_READLANE, a compare's mask) in a
/// head some rounds run under a narrowed or empty EXEC, and ifs inside a
/// narrowed region whose EXEC is saved by other means than
/// S_AND_SAVEEXEC_B64 into a scalar pair.
std::vector<WaveShape> NarrowedLoopFurtherRows() {
    const auto b0 = [](const std::array<bool, 3>& b) { return b[0]; };
    const auto b0b1 = [](const std::array<bool, 3>& b) { return b[0] && b[1]; };
    const auto b1 = [](const std::array<bool, 3>& b) { return b[1]; };
    // Three rounds counted in s29, each adding 1 to v1, the round ending
    // with `narrow`; `after` runs between the loop and the restore.
    const auto three_rounds = [](const std::string& narrow, const std::string& after = "") {
        // Like the helper of the same name in the table before, with a second slot: that code runs
        // after the loop but before EXEC is restored, so it sees the lanes the last round's
        // narrowing left on.
        return fmt::format("s_mov_b64 s[26:27], exec\n"
                           "s_mov_b32 s29, 0\n"
                           "LOOP:\n"
                           "v_add_i32 v1, vcc, 1, v1\n"
                           "s_add_u32 s29, s29, 1\n"
                           "{}"
                           "s_cmp_lt_u32 s29, 3\n"
                           "s_cbranch_scc1 LOOP\n"
                           "{}"
                           "s_mov_b64 exec, s[26:27]\n",
                           narrow, after);
    };
    const auto off_by_first_bit = [](std::uint32_t on, std::uint32_t off) {
        // For rows that one bit decides: the two numbers are the words of lanes with the first bit
        // set and clear. Where S_ANDN2 or S_XOR removes the lanes of the compare, the first number
        // is the smaller one, 1 against 3.
        return [on, off](const GroupBits& bits, std::uint32_t lane) {
            return bits[lane][0] ? on : off;
        };
    };
    // v6 = b0 + b1, counted down in a loop of 1 + v6 rounds per lane.
    const auto count_down = [](const char* close) {
        // The closing code lowers v6 by adding -1 and sends the carry to s[40:41], since in two of
        // the rows the branch still has to read the compare's mask in VCC. The compare 0 < v6 is
        // made before that step, so a lane that starts with 2 passes it twice and fails in the
        // third round: 1 + v6 rounds in all.
        return fmt::format("s_mov_b64 s[26:27], exec\n"
                           "v_add_i32 v6, vcc, v10, v11\n"
                           "LOOP:\n"
                           "v_add_i32 v1, vcc, 1, v1\n"
                           "{}"
                           "s_mov_b64 exec, s[26:27]\n",
                           close);
    };
    const auto one_plus_count = [](const GroupBits& bits, std::uint32_t lane) {
        return 1u + (bits[lane][0] ? 1u : 0u) + (bits[lane][1] ? 1u : 0u);
    };
    // v_cmpx narrows EXEC, then 4000 blocks each add 1 and go back by
    // s_branch to the block in front of them, the first on to the restore.
    const auto backward_chain = [] {
        constexpr std::uint32_t kBlocks = 4000;
        // The blocks are written in rising order but run in falling order: the entry goes to the
        // last, J3999, each block goes to the one in front of it, and J0 leaves to END. The
        // branches other than the entry's and J0's go backward, yet there is no loop: each block
        // runs once, and a lane that v_cmpx left on gathers 4000.
        std::string code = fmt::format("s_mov_b64 s[26:27], exec\n"
                                       "v_cmpx_ne_u32 vcc, 0, v10\n"
                                       "s_branch J{}\n",
                                       kBlocks - 1);
        for (std::uint32_t k = 0; k < kBlocks; ++k) {
            code += fmt::format("J{}:\nv_add_i32 v1, vcc, 1, v1\n", k);
            // The first block is the way out. It has no block in front of it, and k is unsigned,
            // so k - 1 would wrap.
            code += k == 0 ? std::string{"s_branch END\n"} : fmt::format("s_branch J{}\n", k - 1);
        }
        return code + "END:\ns_mov_b64 exec, s[26:27]\n";
    };
    // Two rows change direction midway. S_ORN2: round 1 leaves the lanes with the first bit; in
    // round 2 the source is those lanes and the or with EXEC's complement turns all on, so the
    // words are 3 and 2. S_NAND: round 1 leaves the lanes without the bit; in round 2 the compare
    // finds nothing, the complement is all lanes, and the words are 2 and 3. The head with two
    // branches back runs rounds 1 and 3 in all lanes and 2 and 4 in those with the bit: 4 and 2.
    return {
        {"loops nested two deep, v_cmpx narrowing EXEC in the inner loop's latch and in the "
         "outer's",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 0\n"
         "OUTER:\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_mov_b32 s29, 0\n"
         "INNER:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s29, 2\n"
         "s_cbranch_scc1 INNER\n"
         "s_add_u32 s28, s28, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v11\n"
         "s_cmp_lt_u32 s28, 2\n"
         "s_cbranch_scc1 OUTER\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // With both bits a lane has 16 and two inner rounds in each of two outer rounds, 2 *
             // 18 = 36. With the first bit alone it lasts through the inner loop and is taken out
             // by the outer v_cmpx, at 18. Without the first bit it has 16 and one inner round,
             // 17; its second bit cannot bring it back, since v_cmpx writes 0 for lanes that are
             // off.
             const auto& b = bits[lane];
             return b[0] && b[1] ? 36u : b[0] ? 18u : 17u;
         },
         "lanes of both bits lose a round of the inner loop in the outer's second round: "
         "0x23 where the wave gives 0x24"},
        {"loops nested two deep, the outer's latch alone narrowing EXEC: the inner loop's "
         "head runs under it",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 0\n"
         "OUTER:\n"
         "s_mov_b32 s29, 0\n"
         "INNER:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 2\n"
         "s_cbranch_scc1 INNER\n"
         "s_add_u32 s28, s28, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s28, 3\n"
         "s_cbranch_scc1 OUTER\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr, off_by_first_bit(6, 2)},
        {"loops nested two deep, the inner latch narrowing EXEC and the outer's latch giving "
         "it back by s_mov_b64",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s28, 0\n"
         "OUTER:\n"
         "s_mov_b32 s29, 0\n"
         "INNER:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s29, 2\n"
         "s_cbranch_scc1 INNER\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s28, s28, 1\n"
         "s_cmp_lt_u32 s28, 2\n"
         "s_cbranch_scc1 OUTER\n",
         nullptr, off_by_first_bit(36, 34),
         "lanes of the first bit lose a round of the inner loop in the outer's second "
         "round: 0x23 where the wave gives 0x24"},
        {"s_andn2_b64 exec narrows EXEC before the branch back",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_andn2_b64 exec, exec, vcc\n"),
         nullptr, off_by_first_bit(1, 3)},
        {"s_xor_b64 exec with a compare made under EXEC narrows it before the branch back",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_xor_b64 exec, exec, vcc\n"),
         nullptr, off_by_first_bit(1, 3),
         "the lanes the xor turns off run the next rounds: 0x3 where the wave gives 0x1"},
        {"s_xor_saveexec_b64 narrows EXEC before the branch back",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_xor_saveexec_b64 s[24:25], vcc\n"),
         "s_xor_saveexec_b64", off_by_first_bit(1, 3)},
        {"s_andn2_saveexec_b64 of a compare made under EXEC leaves no lane on: the next rounds "
         "run no lane",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_andn2_saveexec_b64 s[24:25], vcc\n"),
         "s_andn2_saveexec_b64", off_by_first_bit(1, 1)},
        {"v_cmpx narrows EXEC, then s_or_saveexec_b64 turns back on the lanes of a mask made "
         "before the loop, before the branch back",
         "v_cmp_ne_u32 s[30:31], 0, v10\n" +
             three_rounds("v_cmpx_ne_u32 vcc, 0, v11\n"
                          "s_or_saveexec_b64 s[24:25], s[30:31]\n"),
         "s_or_saveexec_b64",
         [](const GroupBits& bits, std::uint32_t lane) {
             // v_cmpx leaves the lanes with the second bit, and the or adds those with the first
             // from a mask made before the loop. The set is the same after each round, so a lane
             // with either bit runs all three rounds and a lane with neither just one.
             return bits[lane][0] || bits[lane][1] ? 3u : 1u;
         }},
        {"s_orn2_saveexec_b64 narrows EXEC in the first round and turns every lane on in the "
         "second",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_orn2_saveexec_b64 s[24:25], vcc\n"),
         "s_orn2_saveexec_b64", off_by_first_bit(3, 2)},
        {"s_nand_saveexec_b64 narrows EXEC in the first round and turns every lane on in the "
         "second",
         three_rounds("v_cmp_ne_u32 vcc, 0, v10\n"
                      "s_nand_saveexec_b64 s[24:25], vcc\n"),
         "s_nand_saveexec_b64", off_by_first_bit(2, 3)},
        {"v_cmpx narrows EXEC and the loop goes back on s_cbranch_vccnz of its mask",
         count_down("v_cmpx_lt_u32 vcc, 0, v6\n"
                    "v_add_i32_e64 v6, s[40:41], -1, v6\n"
                    "s_cbranch_vccnz LOOP\n"),
         "s_cbranch_vccnz", one_plus_count},
        {"s_and_b64 exec narrows EXEC and the loop goes back on s_cbranch_scc1 of it, a vector "
         "step between",
         count_down("v_cmp_lt_u32 vcc, 0, v6\n"
                    "s_and_b64 exec, exec, vcc\n"
                    "v_add_i32_e64 v6, s[40:41], -1, v6\n"
                    "s_cbranch_scc1 LOOP\n"),
         "s_cbranch_scc1", one_plus_count},
        {"v_cmpx narrows EXEC and the loop leaves on s_cbranch_vccz, else s_branch back",
         count_down("v_cmpx_lt_u32 vcc, 0, v6\n"
                    "v_add_i32_e64 v6, s[40:41], -1, v6\n"
                    "s_cbranch_vccz EXIT\n"
                    "s_branch LOOP\n"
                    "EXIT:\n"),
         "s_cbranch_vccz", one_plus_count},
        {"a loop's head reached by two branches back: after v_cmpx in odd rounds, after "
         "s_mov_b64 gives EXEC back in even ones",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_ge_u32 s29, 4\n"
         "s_cbranch_scc1 EXIT\n"
         "s_bitcmp1_b32 s29, 0\n"
         "s_cbranch_scc1 ODD\n"
         "s_mov_b64 exec, s[26:27]\n"
         "s_branch LOOP\n"
         "ODD:\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_branch LOOP\n"
         "EXIT:\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr, off_by_first_bit(4, 2)},
        {"the same head, EXEC given back by s_or_b64 in even rounds",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_ge_u32 s29, 4\n"
         "s_cbranch_scc1 EXIT\n"
         "s_bitcmp1_b32 s29, 0\n"
         "s_cbranch_scc1 ODD\n"
         "s_or_b64 exec, exec, s[26:27]\n"
         "s_branch LOOP\n"
         "ODD:\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_branch LOOP\n"
         "EXIT:\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr, off_by_first_bit(4, 2)},
        {"vector code between the loop's exit and the restore runs in the lanes the last round "
         "left on",
         three_rounds("v_cmpx_ne_u32 vcc, 0, v10\n", "v_add_i32 v1, vcc, 100, v1\n"), nullptr,
         off_by_first_bit(103, 1)},
        {"in a narrowed round, an if whose EXEC s_mov_b64 gives back, vector code after it",
         three_rounds("v_cmpx_ne_u32 vcc, 0, v10\n"
                      "v_cmp_ne_u32 vcc, 0, v11\n"
                      "s_and_saveexec_b64 s[24:25], vcc\n"
                      "v_add_i32 v1, vcc, 4, v1\n"
                      "s_mov_b64 exec, s[24:25]\n"
                      "v_add_i32 v1, vcc, 8, v1\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // A lane without the first bit has the 1 of round 1 and nothing more. The others get
             // 1 + 8 per round, 27 in three, and with the second bit 4 more per round, 39. The
             // s_mov_b64 gives back the EXEC the if saved, which the round's v_cmpx had narrowed,
             // so the 8 must not reach lanes that have left.
             const auto& b = bits[lane];
             return b[0] ? 27u + (b[1] ? 12u : 0u) : 1u;
         }},
        {"no loop: v_cmpx narrows EXEC, an if saved by s_and_saveexec_b64 into VCC and given "
         "back by s_or_b64 exec, exec, vcc, vector code after",
         "s_mov_b64 s[26:27], exec\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "v_cmp_ne_u32 s[30:31], 0, v11\n"
         "s_and_saveexec_b64 vcc, s[30:31]\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32_e64 v1, s[40:41], 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, vcc\n"
         "v_add_i32_e64 v1, s[40:41], 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The if saves EXEC into VCC itself. The compare's mask therefore goes to s[30:31]
             // and the adds send their carries to s[40:41]; a carry written to VCC would destroy
             // the saved mask. In the wave the restore gives the lanes with the first bit, which
             // end with 1, or 5 if they have the second bit too.
             const auto& b = bits[lane];
             return b[0] ? 1u + (b[1] ? 4u : 0u) : 0u;
         },
         "the lanes v_cmpx left off run the code after the restore: 0x1 where the wave "
         "gives 0x0"},
        {"no loop: v_cmpx narrows EXEC, an if saved by s_mov_b64 and narrowed by s_and_b64, "
         "given back by s_or_b64, vector code after",
         "s_mov_b64 s[26:27], exec\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_mov_b64 s[24:25], exec\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_cbranch_execz SKIP\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "SKIP:\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Copying EXEC and then and-ing it does in two steps what S_AND_SAVEEXEC_B64 does in
             // one. The copy is of the narrowed EXEC, so the wave's words are 5, 1 and 0 here as
             // well.
             const auto& b = bits[lane];
             return b[0] ? 1u + (b[1] ? 4u : 0u) : 0u;
         },
         "the lanes v_cmpx left off run the code after the restore: 0x1 where the wave "
         "gives 0x0"},
        {"in a narrowed round, an if saved by s_mov_b64 and narrowed by v_cmpx, given back by "
         "s_or_b64, vector code after",
         three_rounds("v_cmpx_ne_u32 vcc, 0, v10\n"
                      "s_mov_b64 s[24:25], exec\n"
                      "v_cmpx_ne_u32 vcc, 0, v11\n"
                      "v_add_i32 v1, vcc, 4, v1\n"
                      "s_or_b64 exec, exec, s[24:25]\n"
                      "v_add_i32 v1, vcc, 8, v1\n"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // A round narrows EXEC twice: the first v_cmpx for the rest of the loop, the second
             // for an if, with EXEC copied to s[24:25] between them. The or undoes just the
             // second, so the wave's words are 27, 39 and 1, as when the if is opened by a save.
             const auto& b = bits[lane];
             return b[0] ? 27u + (b[1] ? 12u : 0u) : 1u;
         },
         "the lanes the round's v_cmpx left off run every later round: 0x1b where the wave"
         " gives 0x1"},
        {"scalar adds and a scalar load in a head the second wave runs with no lane on after "
         "the first round: they run for the whole wave",
         "s_mov_b32 s30, 0\n" +
             three_rounds("v_cmpx_gt_u32 vcc, 64, v0\n"
                          "s_lshl_b32 s32, s29, 2\n"
                          "s_buffer_load_dword s31, s[0:3], s32\n"
                          "s_waitcnt lgkmcnt(0)\n"
                          "s_add_u32 s30, s30, s31\n"
                          "s_add_u32 s30, s30, 5\n") +
             "v_add_i32 v1, vcc, s30, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s29 is 1, 2, 3 when the load runs: lanes 1 to 3's first bits.
             const std::uint32_t loaded =
                 (bits[1][0] ? 1u : 0u) + (bits[2][0] ? 1u : 0u) + (bits[3][0] ? 1u : 0u);
             // v1 counts the lane's own rounds, 3 in the first wave and 1 in the second, where
             // v_cmpx leaves no lane on. The scalars do not stop with the lanes: both waves add 5
             // three times and load the same three words, so 15 and the loaded bits go to both.
             // s32 is s29 * 4 because the load takes a byte offset.
             return (lane < kWave ? 3u : 1u) + 15u + loaded;
         }},
        {"scalar adds alone in a head the second wave runs with no lane on after the "
         "first round: they run for the whole wave",
         "s_mov_b32 s30, 0\n" +
             three_rounds("v_cmpx_gt_u32 vcc, 64, v0\n"
                          "s_add_u32 s30, s30, 5\n") +
             "v_add_i32 v1, vcc, s30, v1\n",
         nullptr,
         [](const GroupBits&, std::uint32_t lane) { return (lane < kWave ? 3u : 1u) + 15u; }},
        {"scalar adds in a head every lane of both waves leaves after the first round",
         "s_mov_b32 s30, 0\n" +
             three_rounds("v_cmpx_gt_u32 vcc, 0, v0\n"
                          "s_add_u32 s30, s30, 5\n") +
             "v_add_i32 v1, vcc, s30, v1\n",
         nullptr,
         [](const GroupBits&, std::uint32_t) { return 16u; }},
        {"v_readfirstlane in a head run under a narrowed EXEC reads the round's first lane on",
         "s_mov_b32 s30, 0\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_readfirstlane_b32 s31, v0\n"
         "s_add_u32 s30, s30, s31\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_mov_b32 v1, s30\n",
         nullptr,
         [b0](const GroupBits& bits, std::uint32_t lane) {
             // The first round reads the wave's first lane, the next two the first lane that has
             // its first bit. If that is lane 66 in the second wave, s30 ends at 64 + 66 + 66 =
             // 196. If no lane has the bit, EXEC is 0 in the later rounds and the fallback of
             // FirstInWave stands for the lane that is read.
             return lane / kWave * kWave + 2u * FirstInWave(bits, lane, b0);
         },
         "reads the wave's first lane, not the first the round left on: 0x0 where the wave"
         " gives 0x4"},
        {"v_readlane of lane 5 in a head run under a narrowed EXEC reads its count whether "
         "lane 5 is on or not",
         "s_mov_b32 s30, 0\n"
         "v_mov_b32 v2, 0\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_add_i32 v2, vcc, 1, v2\n"
         "v_readlane_b32 s31, v2, 5\n"
         "s_add_u32 s30, s30, s31\n"
         "s_add_u32 s29, s29, 1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_mov_b32 v1, s30\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Lane 5 counts 1, 2, 3 when its first bit is set, else 1, 1, 1.
             return bits[lane / kWave * kWave + 5][0] ? 6u : 3u;
         }},
        {"a compare's mask made in a head run under a narrowed EXEC, counted by s_bcnt1",
         "s_mov_b32 s30, 0\n" +
             three_rounds("v_cmp_ne_u32 s[34:35], 0, v11\n"
                          "s_bcnt1_i32_b64 s31, s[34:35]\n"
                          "s_add_u32 s30, s30, s31\n"
                          "v_cmpx_ne_u32 vcc, 0, v10\n") +
             "v_mov_b32 v1, s30\n",
         "v_cmp_ne_u32|s_bcnt1_i32_b64",
         [b0b1, b1](const GroupBits& bits, std::uint32_t lane) {
             // The compare of round 1 sees every lane; those of rounds 2 and 3 see the lanes with
             // the first bit and write 0 for the rest. With 30 second bits in a wave, 14 of them
             // beside a first bit, s30 ends at 30 + 14 + 14 = 58.
             return CountInWave(bits, lane, b1) + 2u * CountInWave(bits, lane, b0b1);
         }},
        {"v_cmpx narrows EXEC before 4000 blocks run one after another by s_branch back to the "
         "block in front",
         backward_chain(), nullptr, off_by_first_bit(4000, 0)},
    };
}

class SaveExecWaveWide : public SaveExecWave {
protected:
    // Looser than the shape test in one way and broader in another: a row that lists instructions
    // passes by right words or by a refusal naming one of them, and a row that goes wrong does not
    // stop the rows after it.
    void RunRows(const std::vector<WaveShape>& rows) {
        for (const WaveShape& shape : rows) {
            // The note on how a row goes wrong is printed when it is set, so a run of the disabled
            // test shows it beside the words it got.
            SCOPED_TRACE(fmt::format("{} (group of {}){}{}: {}", shape.what, shape.group, shape.fails ? "; fails: " : "",
                                     shape.fails ? shape.fails : "", shape.code));
            GroupBits bits;
            std::vector<std::uint32_t> input;
            // Fixed like the seed of the shape test but another value. The lane counts in the
            // rows' notes depend on it, and rows of the same group size share the same bits.
            std::uint32_t state = 0x9E3779B9u;
            for (std::uint32_t i = 0; i < shape.group; ++i) {
                state = state * 1664525u + 1013904223u;
                bits.push_back({((state >> 28) & 1u) != 0, ((state >> 29) & 1u) != 0,
                                ((state >> 30) & 1u) != 0});
            }
            // Three blocks of one word per lane, one block per bit, as the loads below expect.
            // Rows that use scalar loads on s[0:3] rely on it too: word k of the input is the
            // first bit of lane k.
            for (std::uint32_t k = 0; k < 3; ++k) {
                for (std::uint32_t i = 0; i < shape.group; ++i) {
                    input.push_back(bits[i][k] ? 1u : 0u);
                }
            }
            // The common end stores v1 through v20 and s[4:7], so the code of a row has to leave
            // these as they are and has to leave EXEC as the store should find it. A row that ends
            // with lanes off expects 0xDEAD in them.
            const std::string source = fmt::format(
                "s_mov_b32 vcc_hi, 0x1234\n"
                "v_lshlrev_b32 v20, 2, v0\n"
                "buffer_load_dword v10, v20, s[0:3], 0 offen\n"
                "buffer_load_dword v11, v20, s[0:3], 0 offen offset:{}\n"
                "buffer_load_dword v12, v20, s[0:3], 0 offen offset:{}\n"
                "s_waitcnt vmcnt(0)\n"
                "v_mov_b32 v1, 0\n"
                "{}"
                "buffer_store_dword v1, v20, s[4:7], 0 offen\n"
                "s_endpgm\n",
                shape.group * 4, shape.group * 8, shape.code);
            std::string log;
            // The words after the group's are scratch a shape may store to
            // and load from (0xDEAD until stored).
            const auto out = Run(source, shape.group, input, 2 * kGroup, log);
            if (!out.has_value()) {
                // A refusal is right where it names one of the instructions
                // `refused` gives ("a|b").
                if (shape.refused == nullptr) {
                    // The other rows still run.
                    ADD_FAILURE() << "refused:\n" << log;
                    continue;
                }
                bool named = false;
                std::string_view names{shape.refused};
                while (!names.empty()) {
                    // For the last name find gives npos, and taking the smaller of that and the
                    // size turns it into the end of the string. The same guard on the step past
                    // the bar keeps it from running beyond the end; the view is then empty and the
                    // loop stops. For a|b the loop takes a, then b.
                    const std::size_t bar = std::min(names.find('|'), names.size());
                    // One name found is enough, since which instruction is blamed depends on where
                    // the translation gives up. The names are in lower case as in the shader text
                    // and are raised here to match the log.
                    named = named || log.find(Upper(names.substr(0, bar)) + " at") !=
                                         std::string::npos;
                    names.remove_prefix(std::min(bar + 1, names.size()));
                }
                EXPECT_TRUE(named) << "refused without naming " << shape.refused << ":\n" << log;
                continue;
            }
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < shape.group; ++i) {
                // A row that was translated is held to the wave's words even if it lists
                // instructions: declining is allowed there, a wrong word is not.
                const std::uint32_t expected = shape.word(bits, i);
                if ((*out)[i] != expected && wrong++ < 4) {
                    ADD_FAILURE() << fmt::format("lane {}: {:#x}, the wave gives {:#x}", i,
                                                 (*out)[i], expected);
                }
            }
            EXPECT_EQ(wrong, 0u) << "silently wrong";
        }
    }
};

/// Attack rows on what a restore gives back and on scalar code beside
/// per-lane guards: copies of EXEC made in a loop's rounds, in one arm and
/// restored in the other, passed on more than four times, the compilers'
/// else pairs nested in an else arm, and scalar code (SCC, lane reads) in a
/// narrowed loop's head and after lanes leave for good.
std::vector<WaveShape> CopyRestoreAttackRows() {
    // Rows with an outer if add distinct amounts at distinct places: small ones in the bodies, 16
    // after an inner restore, 0x100 after the outer one. A wrong word so tells which restore was
    // off. 0x110 in a lane that did not enter the outer if means that the inner restore gave back
    // too many lanes.
    return {
        {"a copy of EXEC made in each round of a loop every lane runs, restored in the "
         "round after a per-lane if",
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 51u : 48u; }},
        {"a copy of EXEC made in each round of a loop v_cmpx narrows, restored in the round "
         "after a per-lane if",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s[30:31] is copied anew at the head of each round, after the v_cmpx of the round
             // before, so the restore gives back that round's lanes and not those of the first. A
             // round is worth 16, or 17 with the second bit. Lanes with the first bit make three,
             // 48 or 51, and the others one.
             const std::uint32_t round = 16u + (bits[lane][1] ? 1u : 0u);
             return bits[lane][0] ? 3u * round : round;
         }},
        {"a copy of EXEC made in the last round of a loop v_cmpx narrows, restored after "
         "the loop: the round's lanes, not the loop's",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 2\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_mov_b64 exec, s[26:27]\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 18u : 1u; }},
        {"a copy of the whole EXEC made in the then arm of an if/else, restored by "
         "s_mov_b64 inside the else arm",
         "s_mov_b64 s[26:27], exec\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_mov_b64 s[30:31], s[26:27]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 21u : 22u; }},
        {"an inner if's saved pair passed on by five s_mov_b64 copies, restored by "
         "s_mov_b64 inside an outer per-lane if: the outer if's lanes",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_mov_b64 s[32:33], s[30:31]\n"
         "s_mov_b64 s[34:35], s[32:33]\n"
         "s_mov_b64 s[36:37], s[34:35]\n"
         "s_mov_b64 s[38:39], s[36:37]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // After five moves s[38:39] is still the inner save's mask, the lanes of the outer
             // if. The moves stand inside the inner if, but a scalar move copies all 64 bits
             // whatever EXEC is. Lanes with the second bit get 16 and, with the first, 1 more:
             // 0x111 and 0x110, and 0x100 outside the outer if.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 0u) : 0u);
         }},
        {"an inner if's saved pair passed on by five s_mov_b64 copies, restored by "
         "s_or_b64 inside an outer per-lane if",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_mov_b64 s[32:33], s[30:31]\n"
         "s_mov_b64 s[34:35], s[32:33]\n"
         "s_mov_b64 s[36:37], s[34:35]\n"
         "s_mov_b64 s[38:39], s[36:37]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Or-ing the mask into EXEC gives the same lanes as moving it, because the inner if's
             // lanes are part of the outer's. The words are again 0x111, 0x110 and 0x100.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 0u) : 0u);
         }},
        {"an inner if's saved pair copied once by s_mov_b64, restored by s_or_b64 from "
         "the copy inside an outer per-lane if",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // One copy where the rows around it have four or five. A copy changes no bit, so the
             // expected words do not depend on the length of the chain.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 0u) : 0u);
         }},
        {"an inner if's saved pair passed on by four s_mov_b64 copies, restored by "
         "s_or_b64 inside an outer per-lane if",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_mov_b64 s[32:33], s[30:31]\n"
         "s_mov_b64 s[34:35], s[32:33]\n"
         "s_mov_b64 s[36:37], s[34:35]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[36:37]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 0u) : 0u);
         }},
        {"an if/else inside an outer per-lane if whose else lanes are s_xor_b64 of a copy "
         "of the saved pair, then its s_or_saveexec_b64/s_xor_b64 pair",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_xor_b64 s[32:33], exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[38:39], s[32:33]\n"
         "s_xor_b64 exec, exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_or_b64 exec, exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The copy holds the outer if's lanes, and the xor with the inner EXEC leaves those
             // without the first bit. The or form saves the then lanes in s[38:39] and turns both
             // sets on, and the next xor takes the then lanes out. A lane gets 1 or 2 in its arm
             // and 16 once the closing or has joined the arms: 0x111 or 0x112, and 0x100 outside
             // the outer if.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 2u) : 0u);
         }},
        {"an if/else inside an outer per-lane if whose else lanes pass through copies "
         "(s_xor_b64 of a copy, then copied) into its s_or_saveexec_b64/s_xor_b64 pair",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_xor_b64 s[32:33], exec, s[30:31]\n"
         "s_mov_b64 s[34:35], s[32:33]\n"
         "s_mov_b64 s[36:37], s[34:35]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[38:39], s[36:37]\n"
         "s_xor_b64 exec, exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_or_b64 exec, exec, s[38:39]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Two more moves carry the else lanes to s[36:37] before the or form uses them. They
             // change no bit, so the words are 0x111, 0x112 and 0x100 as in the row before.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 2u) : 0u);
         }},
        {"an if/else nested in the else arm of an if/else inside an outer per-lane if, "
         "each else by the s_or_saveexec_b64/s_xor_b64 pair",
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[28:29], vcc\n"
         "s_xor_b64 s[28:29], exec, s[28:29]\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_or_saveexec_b64 s[28:29], s[28:29]\n"
         "s_xor_b64 exec, exec, s[28:29]\n"
         "v_add_i32 v1, vcc, 8, v1\n"
         "s_or_b64 exec, exec, s[28:29]\n"
         "v_add_i32 v1, vcc, 32, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The third bit opens the outer if. A lane with the first bit takes the then arm, 1,
             // and then 16. The others take 2, then 4 or 8 by the second bit, and 32 where the
             // nested arms have joined, still inside the else arm, before their 16. With the third
             // and second bits alone the word is 0x100 + 16 + 2 + 4 + 32 = 0x136.
             const auto& b = bits[lane];
             if (!b[2]) {
                 return 0x100u;
             }
             return 0x100u + 16u + (b[0] ? 1u : 2u + 32u + (b[1] ? 4u : 8u));
         }},
        {"scalar code in the head of a loop whose EXEC narrows each round (s_lshl, "
         "s_cselect on SCC, s_add), read by every lane after the restore",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "s_mov_b32 s40, 1\n"
         "LOOP:\n"
         "s_lshl_b32 s40, s40, 1\n"
         "s_cmp_eq_u32 s29, 1\n"
         "s_cselect_b32 s41, 3, 0\n"
         "s_add_u32 s40, s40, s41\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_cmp_eq_u32 s29, 0\n"
         "s_cbranch_scc1 NARROW\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "NARROW:\n"
         "s_and_b64 exec, exec, vcc\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_lshlrev_b32 v1, 8, v1\n"
         "v_add_i32 v1, vcc, s40, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The scalars make three rounds whatever EXEC holds: s40 goes from 1 to 2, then to 4
             // + 3 = 7, then to 14, the 3 coming in when s29 is 1. Lanes drop out by the first bit
             // after the first round and by the second after that, so v1 counts 1 to 3. The shift
             // by 8 makes room for the 14 below it.
             const auto& b = bits[lane];
             const std::uint32_t rounds = 1u + (b[0] ? 1u : 0u) + (b[0] && b[1] ? 1u : 0u);
             return (rounds << 8) + 14u;
         }},
        {"lanes with the first bit leave for good (s_andn2_b64 exec), then scalar code "
         "(s_cmp, s_cselect) and v_readfirstlane of the second bit of the wave's first "
         "lane left",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_andn2_b64 exec, exec, vcc\n"
         "s_cbranch_execz END\n"
         "s_mov_b32 s40, 7\n"
         "s_cmp_eq_u32 s40, 7\n"
         "s_cselect_b32 s41, 60, 20\n"
         "v_readfirstlane_b32 s42, v11\n"
         "v_mov_b32 v1, s41\n"
         "v_add_i32 v1, vcc, s42, v1\n"
         "END:\n",
         "v_readfirstlane_b32",
         [](const GroupBits& bits, std::uint32_t lane) {
             // These lanes are off from the s_andn2_b64 to the end of the program, and EXEC is not
             // restored, so the final store passes them by.
             if (bits[lane][0]) {
                 return 0xDEADu;
             }
             std::uint32_t first = lane / kWave * kWave;
             // The search stops at the lane itself at the latest, because its own first bit is
             // known to be clear here, so it stays inside the group. It finds the lane
             // V_READFIRSTLANE_B32 reads in the wave; the second bit of that lane is added to the
             // 60 which the select gives because s40 is 7.
             while (bits[first][0]) {
                 ++first;
             }
             return 60u + (bits[first][1] ? 1u : 0u);
         }},
        {"lanes with the first bit leave for good (s_andn2_b64 exec), then scalar code "
         "(s_cmp, s_cselect, s_add) read by a per-lane if's body",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_andn2_b64 exec, exec, vcc\n"
         "s_cbranch_execz END\n"
         "s_mov_b32 s40, 7\n"
         "s_cmp_eq_u32 s40, 7\n"
         "s_cselect_b32 s41, 60, 20\n"
         "s_add_u32 s41, s41, 5\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, s41\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "END:\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The scalar code gives 60 + 5 = 65, which the if's body moves into v1, and 2 follows
             // after the restore: 67 with the second bit and 2 without. In the wave the lanes with
             // the first bit left before the if saved EXEC, so the saved mask does not hold them
             // and their words stay unstored.
             const auto& b = bits[lane];
             return b[0] ? 0xDEADu : b[1] ? 67u : 2u;
         },
         "the if's s_or_b64 restore gives back the lanes that left for good: they store 0 "
         "where the wave leaves their word 0xdead"},
        {"an inner if's saved pair copied twice, restored by s_or_b64 from the last copy "
         "in code every lane runs: every lane back",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_mov_b64 s[32:33], s[30:31]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[32:33]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 17u : 16u; }},
        {"two inner ifs in turn inside an outer per-lane if, each restored by s_or_b64 from "
         "a copy of its saved pair: the outer if's lanes both times",
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[26:27], vcc\n"
         "s_mov_b64 s[34:35], s[26:27]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_or_b64 exec, exec, s[34:35]\n"
         "v_add_i32 v1, vcc, 32, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The second inner if saves after the first one's restore, so its mask is again that
             // of the outer if. Those lanes get 16 and 32, 48 together, with 1 for the first bit
             // and 2 for the second. All three bits give 0x133, and a lane without the third has
             // 0x100.
             const auto& b = bits[lane];
             return 0x100u + (b[2] ? 48u + (b[0] ? 1u : 0u) + (b[1] ? 2u : 0u) : 0u);
         }},
        {"two copies of a saved pair swapped round a loop every lane runs, restored by "
         "s_or_b64 inside an outer per-lane if after the loop",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_mov_b64 s[30:31], s[24:25]\n"
         "s_mov_b64 s[32:33], s[24:25]\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_mov_b64 s[34:35], s[30:31]\n"
         "s_mov_b64 s[30:31], s[32:33]\n"
         "s_mov_b64 s[32:33], s[34:35]\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Both copies hold the same lanes, so exchanging them through s[34:35] changes no
             // value and the restore may read either. The loop stands inside the inner if, so its
             // three adds go to lanes with the first bit: 16 + 3 for these and 16 for the outer
             // if's other lanes, each with 0x100 on top.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 16u + (b[0] ? 3u : 0u) : 0u);
         }},
        {"lanes with the first bit leave for good (s_andn2_b64 exec), then two per-lane ifs "
         "in turn, each restored by s_or_b64: the lanes left, both times",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_andn2_b64 exec, exec, vcc\n"
         "s_cbranch_execz END\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, 4\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[26:27], vcc\n"
         "v_add_i32 v1, vcc, 8, v1\n"
         "s_or_b64 exec, exec, s[26:27]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "END:\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // In the wave both ifs save an EXEC without the first bit's lanes and give that back,
             // so 2 and 16 reach the lanes that stayed and no others. With the second and third
             // bits the sum is 4 + 2 + 8 + 16 = 30. The 4 comes from a move and not an add, which
             // is the same here because v1 was 0.
             const auto& b = bits[lane];
             return b[0] ? 0xDEADu : (b[1] ? 4u : 0u) + 2u + (b[2] ? 8u : 0u) + 16u;
         },
         "the ifs' s_or_b64 restores give back the lanes that left for good: they store 0 "
         "where the wave leaves their word 0xdead"},
        {"lanes with the first bit leave by s_andn2_b64 exec after a copy of the whole EXEC, "
         "a per-lane if runs, and the copy given back by s_mov_b64 after the skip's target: "
         "every lane back",
         "s_mov_b64 s[28:29], exec\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_andn2_b64 exec, exec, vcc\n"
         "s_cbranch_execz END\n"
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_mov_b32 v1, 4\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "END:\n"
         "s_mov_b64 exec, s[28:29]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s[28:29] was copied before the lanes left, so moving it back returns them with v1
             // still 0, and they end with 16. Lanes that stayed have 2, or 6 with the second bit,
             // and then 16 as well. The move stands after END, so a wave whose lanes have all
             // left, and which jumps there, gets them back too.
             const auto& b = bits[lane];
             return b[0] ? 16u : (b[1] ? 4u : 0u) + 2u + 16u;
         }},
    };
}

/// Attack rows on copies of a saved pair the look-back may not know: the
/// halves copied apart (and one changed), 64-bit operations that copy
/// (s_cselect_b64, s_and_b64 with -1, s_or_b64 with 0), a copy overwritten in
/// part, spills to a VGPR lane and back, chains longer than the walk's bound,
/// and copies round loops whose EXEC narrows.
std::vector<WaveShape> CopyThroughHalvesAttackRows() {
    // An outer per-lane if on the second bit around an inner one on the
    // first, the inner's saved pair (the outer's lanes) in s[24:25];
    // `copy` makes s[30:31] from it, restored by `restore` inside the outer
    // if. Each lane adds 1 in the inner body, 16 after the restore, 0x100
    // after the outer if.
    const auto nested = [](const std::string& copy, const char* restore) {
        // The restore argument is the front of an instruction that this function completes:
        // s_or_b64 exec, turns into an or of s[30:31] with EXEC, while s_mov_b64 alone turns into
        // a move that replaces EXEC. The copying code runs under the inner if's EXEC, so a vector
        // add in it touches the inner lanes only, while scalar moves copy whole registers all the
        // same.
        return "v_cmp_ne_u32 vcc, 0, v11\n"
               "s_and_saveexec_b64 s[20:21], vcc\n"
               "v_cmp_ne_u32 vcc, 0, v10\n"
               "s_and_saveexec_b64 s[24:25], vcc\n" +
               copy +
               "v_add_i32 v1, vcc, 1, v1\n" + restore + " exec, s[30:31]\n" +
               "v_add_i32 v1, vcc, 16, v1\n"
               "s_or_b64 exec, exec, s[20:21]\n"
               "v_add_i32 v1, vcc, 0x100, v1\n";
    };
    const auto outer_lanes = [](const GroupBits& bits, std::uint32_t lane) {
        // Right for whatever carries the saved mask over unchanged. The words are 0x111 with both
        // bits, 0x110 with the second alone, and 0x100 without the second. A lane with the first
        // bit but not the second is outside the outer if, so its first bit does not count.
        const auto& b = bits[lane];
        return 0x100u + (b[1] ? 16u + (b[0] ? 1u : 0u) : 0u);
    };
    // The first move fills s[30:31] and the following ones go back and forth between it and
    // s[32:33]. An even count ends in s[32:33], so one more move brings the mask back to s[30:31],
    // from which the restore reads.
    const auto chain = [](int copies) {
        std::string code = "s_mov_b64 s[30:31], s[24:25]\n";
        for (int i = 1; i < copies; ++i) {
            code += i % 2 ? "s_mov_b64 s[32:33], s[30:31]\n" : "s_mov_b64 s[30:31], s[32:33]\n";
        }
        if (copies % 2 == 0) {
            code += "s_mov_b64 s[30:31], s[32:33]\n";
        }
        return code;
    };
    // s_cselect_b64 reads the SCC of the s_cmp right before it: equal constants set it and the
    // first operand is taken, unequal ones clear it and the second is. An and with -1 and an or
    // with 0 leave all bits as they were, so these are copies in value too. In the spill rows the
    // scalar pair is set to 0 after v_writelane_b32, so the restore can get its mask only from the
    // lanes of v30.
    return {
        {"atk12 the saved pair's halves copied apart by s_mov_b32, restored by s_or_b64 inside "
         "an outer per-lane if",
         nested("s_mov_b32 s30, s24\ns_mov_b32 s31, s25\n", "s_or_b64 exec,"), nullptr,
         outer_lanes,
         "lanes off in the outer if get 16: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 the saved pair's halves copied apart by s_mov_b32, restored by s_mov_b64 inside "
         "an outer per-lane if",
         nested("s_mov_b32 s31, s25\nv_add_i32 v1, vcc, 0, v1\ns_mov_b32 s30, s24\n",
                "s_mov_b64"),
         nullptr, outer_lanes},
        {"atk12 the halves copied apart, the high half then set to every lane before s_or_b64 "
         "gives it back: lanes 32-63 of each wave on",
         nested("s_mov_b32 s30, s24\ns_mov_b32 s31, s25\ns_mov_b32 s31, -1\n", "s_or_b64 exec,"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The low half is still the outer if's, the high half all ones, so lanes 32 to 63
             // come on whether or not they entered the outer if. Without the second bit lane 40
             // gives 0x110 and lane 8 gives 0x100.
             const auto& b = bits[lane];
             const bool on = b[1] || lane % kWave >= 32;
             return 0x100u + (b[1] && b[0] ? 1u : 0u) + (on ? 16u : 0u);
         },
         "lanes 0-31 off in the outer if get 16: 0x110 where the wave gives 0x100 (32 of 128 lanes)"},
        {"atk12 the halves copied apart, the low half then cleared before s_mov_b64 gives it "
         "back: only lanes 32-63 of the outer if's",
         nested("s_mov_b32 s30, s24\ns_mov_b32 s31, s25\ns_mov_b32 s30, 0\n", "s_mov_b64"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s_mov_b64 replaces EXEC, so with the low half cleared lanes 0 to 31 go off, also
             // those that were in the inner body. Lane 8 with both bits has its 1 but misses the
             // 16; the outer restore brings it back for the 0x100, which makes 0x101.
             const auto& b = bits[lane];
             const bool on = b[1] && lane % kWave >= 32;
             return 0x100u + (b[1] && b[0] ? 1u : 0u) + (on ? 16u : 0u);
         },
         "the outer if's lanes 32-63 lose their 16: 0x101 where the wave gives 0x111 (28 of 128 lanes)"},
        {"atk12 the halves copied crosswise (s31 from s24, s30 from s25), restored by s_or_b64: "
         "lane L gets lane L^32's outer bit",
         nested("s_mov_b32 s30, s25\ns_mov_b32 s31, s24\n", "s_or_b64 exec,"), nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Exchanging the halves moves bit L to bit L ^ 32, so lane 5 is switched on by the
             // second bit of lane 37. The or also keeps the lanes that are on already, those with
             // both bits. L ^ 32 stays in the same wave, as the bit worth 64 is not touched.
             const auto& b = bits[lane];
             const bool on = (b[1] && b[0]) || bits[lane ^ 32u][1];
             return 0x100u + (b[1] && b[0] ? 1u : 0u) + (on ? 16u : 0u);
         },
         "every lane gets 16: 0x110 where the wave gives 0x100 (47 of 128 lanes)"},
        {"atk12 a 64-bit copy overwritten in its high half (s_mov_b32 s31, -1) before s_or_b64 "
         "gives it back",
         nested("s_mov_b64 s[30:31], s[24:25]\ns_mov_b32 s31, -1\n", "s_or_b64 exec,"), nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // Overwriting one half of a 64-bit copy has to count just as it does after two 32-bit
             // moves: the low half is the saved mask's and the high half all ones. Lanes 32 to 63
             // get 16 in any case, and lanes 0 to 31 by their second bit.
             const auto& b = bits[lane];
             const bool on = b[1] || lane % kWave >= 32;
             return 0x100u + (b[1] && b[0] ? 1u : 0u) + (on ? 16u : 0u);
         },
         "lanes 0-31 off in the outer if get 16: 0x110 where the wave gives 0x100 (32 of 128 lanes)"},
        {"atk12 s_cselect_b64 with SCC set copies the saved pair, restored by s_or_b64",
         nested("s_cmp_eq_u32 0, 0\ns_cselect_b64 s[30:31], s[24:25], -1\n", "s_or_b64 exec,"),
         nullptr, outer_lanes,
         "lanes off in the outer if get 16: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 s_cselect_b64 with SCC clear copies the saved pair from its second operand",
         nested("s_cmp_eq_u32 0, 1\ns_cselect_b64 s[30:31], -1, s[24:25]\n", "s_or_b64 exec,"),
         nullptr, outer_lanes,
         "lanes off in the outer if get 16: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 s_cselect_b64 with SCC set picks -1 over the saved pair: s_or_b64 gives every "
         "lane",
         nested("s_cmp_eq_u32 0, 0\ns_cselect_b64 s[30:31], -1, s[24:25]\n", "s_or_b64 exec,"),
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // SCC is set, so the first operand, -1, is taken and the saved mask plays no part.
             // After the or every lane is on, also those outside the outer if, and gets 16: 0x110,
             // or 0x111 with both bits.
             const auto& b = bits[lane];
             return 0x110u + (b[1] && b[0] ? 1u : 0u);
         }},
        {"atk12 s_and_b64 with -1 copies the saved pair, restored by s_or_b64",
         nested("s_and_b64 s[30:31], s[24:25], -1\n", "s_or_b64 exec,"), nullptr, outer_lanes,
         "lanes off in the outer if get 16: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 s_or_b64 with 0 copies the saved pair, restored by s_or_b64",
         nested("s_or_b64 s[30:31], 0, s[24:25]\n", "s_or_b64 exec,"), nullptr, outer_lanes,
         "lanes off in the outer if get 16: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 the saved pair spilled to two lanes of a VGPR and read back (v_writelane / "
         "v_readlane), restored by s_or_b64",
         nested("v_writelane_b32 v30, s24, 0\nv_writelane_b32 v30, s25, 1\n"
                "s_mov_b64 s[24:25], 0\n"
                "v_readlane_b32 s30, v30, 0\nv_readlane_b32 s31, v30, 1\n",
                "s_or_b64 exec,"),
         "v_readlane_b32|v_writelane_b32", outer_lanes,
         "neither refused nor right: lanes off in the outer if get 16, 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 a copy of the whole EXEC spilled to a VGPR's lanes in whole-wave code, read "
         "back in an if's body and restored there by s_mov_b64",
         "s_mov_b64 s[26:27], exec\n"
         "v_writelane_b32 v30, s26, 0\n"
         "v_writelane_b32 v30, s27, 1\n"
         "s_mov_b64 s[26:27], 0\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_readlane_b32 s30, v30, 0\n"
         "v_readlane_b32 s31, v30, 1\n"
         "s_mov_b64 exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         "v_readlane_b32",
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 17u : 16u; }},
        {"atk12 the saved pair passed on by 250 s_mov_b64 copies, restored by s_or_b64",
         nested(chain(250), "s_or_b64 exec,"), nullptr, outer_lanes},
        {"atk12 the saved pair passed on by 300 s_mov_b64 copies (past the walk's bound), "
         "restored by s_or_b64",
         nested(chain(300), "s_or_b64 exec,"), nullptr, outer_lanes,
         "the walk gives up at its bound and s_or_b64 gives every lane back: 0x110 where the wave gives 0x100 (68 of 128 lanes)"},
        {"atk12 the then arm's EXEC copied in the then arm, or-ed back in the else arm: both "
         "arms' lanes run the rest of the else arm",
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) { return bits[lane][0] ? 21u : 22u; }},
        {"atk12 the then arm's EXEC copied in the then arm inside an outer per-lane if, or-ed "
         "back in the else arm",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "v_cmp_ne_u32 vcc, 0, v10\n"
         "s_and_saveexec_b64 s[24:25], vcc\n"
         "s_xor_b64 s[24:25], exec, s[24:25]\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_saveexec_b64 s[24:25], s[24:25]\n"
         "s_xor_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 2, v1\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 4, v1\n"
         "s_or_b64 exec, exec, s[24:25]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s[30:31] holds the then lanes, so or-ing it into the else arm's EXEC joins the arms
             // and 4 goes to both. A then lane has 1 + 4 + 16 = 21 and an else lane 2 + 4 + 16 =
             // 22. Lanes outside the outer if must not be given back by either or, and have just
             // the 0x100.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? (b[0] ? 21u : 22u) : 0u);
         }},
        {"atk12 a copy of EXEC made in each round of a loop v_cmpx narrows inside an outer "
         "per-lane if, or-ed back after the loop",
         "v_cmp_ne_u32 vcc, 0, v12\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "s_mov_b64 s[30:31], exec\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 2\n"
         "s_cbranch_scc1 LOOP\n"
         "s_or_b64 exec, exec, s[30:31]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // The copy that counts is the second round's, made after the first v_cmpx: the outer
             // if's lanes with the first bit. These run two rounds and get 16, which is 18. The
             // outer if's other lanes have the 1 of the first round and come back only at the
             // outer restore, for 0x101 in all.
             const auto& b = bits[lane];
             return 0x100u + (b[2] ? 1u + (b[0] ? 17u : 0u) : 0u);
         }},
        {"atk12 a copy saved before a loop inside an outer per-lane if, or-ed back in each "
         "round after v_cmpx narrows",
         "v_cmp_ne_u32 vcc, 0, v11\n"
         "s_and_saveexec_b64 s[20:21], vcc\n"
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_or_b64 exec, exec, s[26:27]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "s_or_b64 exec, exec, s[20:21]\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // s[26:27] is the EXEC inside the outer if, saved once before the loop, so the or
             // gives back those lanes in each round and not the whole wave. A round is worth 16,
             // and 1 more with the first bit: 3 * 17 = 51 or 48. Then 0x100 is added in all lanes.
             const auto& b = bits[lane];
             return 0x100u + (b[1] ? 3u * (16u + (b[0] ? 1u : 0u)) : 0u);
         }},
        {"atk12 a copy of the whole EXEC saved before a loop, given back by s_mov_b64 in each "
         "round after v_cmpx narrows, the loop's back branch on SCC",
         "s_mov_b64 s[26:27], exec\n"
         "s_mov_b32 s29, 0\n"
         "LOOP:\n"
         "v_cmpx_ne_u32 vcc, 0, v10\n"
         "v_add_i32 v1, vcc, 1, v1\n"
         "s_mov_b64 exec, s[26:27]\n"
         "v_add_i32 v1, vcc, 16, v1\n"
         "s_add_u32 s29, s29, 1\n"
         "s_cmp_lt_u32 s29, 3\n"
         "s_cbranch_scc1 LOOP\n"
         "v_add_i32 v1, vcc, 0x100, v1\n",
         nullptr,
         [](const GroupBits& bits, std::uint32_t lane) {
             // There is no outer if, so the saved EXEC is whole and each round begins with all
             // lanes on again: 0x100 + 51 with the first bit and 0x100 + 48 without. The back
             // branch reads the SCC of s_cmp_lt_u32, which neither v_cmpx nor the s_mov_b64 could
             // have changed.
             return 0x100u + 3u * (16u + (bits[lane][0] ? 1u : 0u));
         }},
    };
}

/// The rows of both tables that do (`failing` false) or do not give the
/// wave's answer.
std::vector<WaveShape> WaveWideRows(bool failing) {
    std::vector<WaveShape> rows;
    // The table functions are listed by name and called one after the other. A new table has to be
    // added here; one that is left out would have its rows run in neither test.
    for (auto table :
         {SccAfterSaveRows, MaskSiblingRows, SccOfMaskOpRows, SccOfExecWriteAsideRows,
          WaveTogetherSidesRows, LoopHeadUnderNarrowedExecRows, NarrowedLoopFurtherRows,
          CopyRestoreAttackRows, CopyThroughHalvesAttackRows}) {
        for (WaveShape& row : table()) {
            // Splitting on this one member puts each row into exactly one of the two tests. A
            // chosen row is moved out of its table, which is a temporary that the range-for keeps
            // alive until its loop ends.
            if ((row.fails != nullptr) == failing) {
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

TEST_F(SaveExecWaveWide, SccAndExecAsTheWaveHoldsThemOrARefusal) {
    RunRows(WaveWideRows(false));
}

// fails: each row's `fails` says how the translation answers; none is refused.
TEST_F(SaveExecWaveWide, DISABLED_SccAndExecAsTheWaveHoldsThemOrARefusal) {
    // GoogleTest passes over a test whose name begins with DISABLED_ unless it is told to run
    // those as well. The rows are still compiled with the rest, and moving one into the running
    // test takes no more than removing its note.
    RunRows(WaveWideRows(true));
}

} // namespace
} // namespace ks::test::save_exec
