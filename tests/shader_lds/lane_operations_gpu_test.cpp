// Every GCN instruction that moves a value between lanes, through the whole
// shader path on lavapipe (8-lane subgroups), in two 64-lane waves of one
// workgroup: one row per operation, lane distance (a source inside the
// reader's group of 8, across 8, and as far as the operation reaches: across
// 16 within a swizzle's 32, across 32 for lane reads, writes and masks) and
// control (straight code, a loop every lane runs alike, a per-lane if, a
// value that differs between lanes only through an earlier per-lane if).
// Each row gives the 64-lane wave's words, checked against a CPU model of
// the wave, or is refused with a logged line naming the instruction.

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

// Named: the test programs are unity builds.
namespace ks::test::lane_operations {
namespace {

using Shader::Testing::PackBuffer;

constexpr std::uint32_t kWave = 64;
constexpr std::uint32_t kGroup = 128; ///< two waves
constexpr std::uint32_t kRounds = 3;  ///< of the uniform loop (s8)
constexpr std::uint32_t kNotRun = 7;  ///< the word of a lane the per-lane if leaves out
constexpr std::uint32_t kMergedIn = 1000;
constexpr std::uint32_t kMergedOut = 5;
constexpr std::uint32_t kWritten = 0x5000;

using WaveWords = std::array<std::uint32_t, kWave>;

/// One lane operation: the GCN that sets v3 from v2 in every lane that runs
/// (SGPRs s20-s21, s26-s29 and VCC free; v0 the local index), the
/// instruction a refusal names (the start of its name: one of the compares
/// whose masks are combined), and the wave's answer.
struct LaneOp {
    const char* name;
    std::string code;
    const char* mnemonic;
    std::function<std::uint32_t(const WaveWords& v, std::uint32_t lane)> model;
};

enum class Control { Straight, UniformLoop, LaneIf, Merged };

const char* Name(Control control) {
    switch (control) {
    case Control::Straight:
        return "Straight";
    case Control::UniformLoop:
        return "UniformLoop";
    case Control::LaneIf:
        return "LaneIf";
    case Control::Merged:
        return "MergedValue";
    }
    return "";
}

std::string Swizzle(std::uint32_t pattern) {
    return fmt::format("ds_swizzle_b32 v3, v2 offset:{}\ns_waitcnt lgkmcnt(0)\n", pattern);
}

/// ds_swizzle_b32's and/or/xor form: in each 32, ((l & and) | or) ^ xor.
LaneOp Masked(const char* name, std::uint32_t and_mask, std::uint32_t or_mask,
              std::uint32_t xor_mask) {
    return {name, Swizzle(and_mask | (or_mask << 5) | (xor_mask << 10)), "DS_SWIZZLE_B32",
            [=](const WaveWords& v, std::uint32_t l) {
                return v[(l & ~31u) | ((((l & 31u) & and_mask) | or_mask) ^ xor_mask)];
            }};
}

LaneOp ReadLane(const char* name, std::uint32_t lane) {
    return {name, fmt::format("v_readlane_b32 s20, v2, {}\nv_mov_b32 v3, s20\n", lane),
            "V_READLANE_B32", [=](const WaveWords& v, std::uint32_t) { return v[lane]; }};
}

/// The lane comes from a user-data register at run time (s9 holds 0).
LaneOp ReadLaneAtRunTime(const char* name, std::uint32_t lane) {
    return {name,
            fmt::format("s_add_u32 s21, s9, {}\nv_readlane_b32 s20, v2, s21\nv_mov_b32 v3, s20\n",
                        lane),
            "V_READLANE_B32", [=](const WaveWords& v, std::uint32_t) { return v[lane]; }};
}

LaneOp WriteLane(const char* name, std::uint32_t lane) {
    return {name,
            fmt::format("s_mov_b32 s20, {}\nv_mov_b32 v3, v2\nv_writelane_b32 v3, s20, {}\n",
                        kWritten + lane, lane),
            "V_WRITELANE_B32", [=](const WaveWords& v, std::uint32_t l) {
                return l == lane ? kWritten + lane : v[l];
            }};
}

/// A mask of the lanes in [first, end) of the wave whose value is odd, read
/// as the wave's count (s_bcnt1), first lane (s_ff1) and, in each lane, the
/// lanes below it (v_mbcnt).
LaneOp Mask(const char* name, std::uint32_t first, std::uint32_t end) {
    const std::string code = fmt::format(
        "v_and_b32 v5, 1, v2\n"
        "v_and_b32 v7, 63, v0\n"
        "v_cmp_eq_u32 vcc, 1, v5\n"
        "v_cmp_le_u32_e64 s[26:27], {}, v7\n"
        "v_cmp_gt_u32_e64 s[28:29], {}, v7\n"
        "s_and_b64 vcc, vcc, s[26:27]\n"
        "s_and_b64 vcc, vcc, s[28:29]\n"
        "s_bcnt1_i32_b64 s20, vcc\n"
        "s_ff1_i32_b64 s21, vcc\n"
        "v_mbcnt_lo_u32_b32_e64 v3, vcc_lo, 0\n"
        "v_mbcnt_hi_u32_b32_e64 v3, vcc_hi, v3\n"
        "v_lshlrev_b32 v3, 16, v3\n"
        "v_or_b32 v3, s20, v3\n"
        "s_lshl_b32 s21, s21, 8\n"
        "s_and_b32 s21, s21, 0xff00\n"
        "v_or_b32 v3, s21, v3\n",
        first, end);
    return {name, code, "V_CMP_", [=](const WaveWords& v, std::uint32_t l) {
                std::uint32_t count = 0;
                std::uint32_t below = 0;
                std::uint32_t lowest = ~0u;
                for (std::uint32_t k = first; k < end; ++k) {
                    if ((v[k] & 1u) != 0) {
                        ++count;
                        below += k < l ? 1 : 0;
                        lowest = std::min(lowest, k);
                    }
                }
                return count | ((lowest & 0xFFu) << 8) | (below << 16);
            }};
}

/// The operations; each name ends in how far its sources lie.
const std::vector<LaneOp>& LaneOps() {
    static const std::vector<LaneOp> ops{
        Masked("SwapXor4Inside8", 0x1F, 0, 4),
        Masked("SwapXor8Across8", 0x1F, 0, 8),
        Masked("SwapXor16Across16", 0x1F, 0, 16),
        Masked("BitmaskQuadLane3Inside8", 0x1C, 0x03, 0),
        Masked("BitmaskLane7Of16Across8", 0x10, 0x07, 0),
        Masked("BitmaskLane31Of32Across16", 0x00, 0x1F, 0),
        {"QuadReversedInside8", Swizzle(0x8000 | 0x1B), "DS_SWIZZLE_B32",
         [](const WaveWords& v, std::uint32_t l) { return v[(l & ~3u) | (3u - (l & 3u))]; }},
        ReadLane("ReadLane5Inside8", 5),
        ReadLane("ReadLane13Across8", 13),
        ReadLane("ReadLane40Across32", 40),
        ReadLaneAtRunTime("ReadLaneAtRunTime5Inside8", 5),
        ReadLaneAtRunTime("ReadLaneAtRunTime13Across8", 13),
        ReadLaneAtRunTime("ReadLaneAtRunTime40Across32", 40),
        {"ReadFirstLaneAcross32", "v_readfirstlane_b32 s20, v2\nv_mov_b32 v3, s20\n",
         "V_READFIRSTLANE_B32", [](const WaveWords& v, std::uint32_t) { return v[0]; }},
        WriteLane("WriteLane5Inside8", 5),
        WriteLane("WriteLane13Across8", 13),
        WriteLane("WriteLane40Across32", 40),
        Mask("MaskLanes0To8Inside8", 0, 8),
        Mask("MaskLanes8To16Across8", 8, 16),
        Mask("MaskLanes32To64Across32", 32, 64),
    };
    return ops;
}

/// Whether an operation's sources all lie in the reader's group of 8 lanes:
/// only those a host subgroup answers under a per-lane if.
bool StaysInside8(const LaneOp& op) {
    const std::string name = op.name;
    return name.starts_with("Swap") || name.starts_with("Bitmask") || name.starts_with("Quad")
               ? name.ends_with("Inside8")
               : false;
}

struct Row {
    const LaneOp* op;
    Control control;

    friend void PrintTo(const Row& row, std::ostream* os) {
        *os << row.op->name << " " << Name(row.control);
    }
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const LaneOp& op : LaneOps()) {
        for (const Control control :
             {Control::Straight, Control::UniformLoop, Control::LaneIf, Control::Merged}) {
            rows.push_back({&op, control});
        }
    }
    return rows;
}

/// Whether the row must be refused: under a per-lane if the lanes that run
/// are not the whole workgroup, so nothing can go between host subgroups
/// (a barrier needs every invocation), and a lane write may miss its lane.
bool Refused(const Row& row) {
    return row.control == Control::LaneIf && !StaysInside8(*row.op);
}

/// The program: v2 is the lane's input word, v3 its result word.
std::string Source(const Row& row) {
    const std::string& op = row.op->code;
    std::string body;
    switch (row.control) {
    case Control::Straight:
        body = op;
        break;
    case Control::UniformLoop:
        // s8 rounds: each folds the result in and steps every lane's value.
        body = "s_mov_b32 s22, 0\n"
               "v_mov_b32 v4, 0\n"
               "LOOP:\n" +
               op +
               "v_mul_lo_u32 v4, v4, 33\n"
               "v_add_i32 v4, vcc, v4, v3\n"
               "v_mul_lo_u32 v2, v2, 5\n"
               "v_add_i32 v2, vcc, 1, v2\n"
               "s_add_u32 s22, s22, 1\n"
               "s_cmp_lt_u32 s22, s8\n"
               "s_cbranch_scc1 LOOP\n"
               "v_mov_b32 v3, v4\n";
        break;
    case Control::LaneIf:
        // The lanes whose group of 8 has an odd first word.
        body = "v_and_b32 v5, -8, v0\n"
               "buffer_load_dword v5, v5, s[0:3], 0 idxen\n"
               "s_waitcnt vmcnt(0)\n"
               "v_and_b32 v5, 1, v5\n"
               "v_cmp_eq_u32 vcc, 1, v5\n"
               "s_and_saveexec_b64 s[24:25], vcc\n"
               "s_cbranch_execz SKIP\n" +
               op + "SKIP:\n"
                    "s_or_b64 exec, exec, s[24:25]\n";
        break;
    case Control::Merged:
        // 1000 in the lanes whose word has (x & 3) == 1, else 5.
        body = fmt::format("v_and_b32 v5, 3, v2\n"
                           "v_cmp_eq_u32 vcc, 1, v5\n"
                           "v_mov_b32 v6, {}\n"
                           "s_and_saveexec_b64 s[24:25], vcc\n"
                           "v_mov_b32 v6, {}\n"
                           "s_or_b64 exec, exec, s[24:25]\n"
                           "v_mov_b32 v2, v6\n",
                           kMergedOut, kMergedIn) +
               op;
        break;
    }
    return "buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
           "s_waitcnt vmcnt(0)\n" +
           fmt::format("v_mov_b32 v3, {}\n", kNotRun) + body +
           "buffer_store_dword v3, v0, s[4:7], 0 idxen\n"
           "s_endpgm\n";
}

std::vector<std::uint32_t> Input() {
    std::vector<std::uint32_t> words(kGroup);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint32_t& word : words) {
        state = state * 1664525u + 1013904223u;
        word = state >> 4;
    }
    return words;
}

/// The 64-lane wave's words for the row.
std::vector<std::uint32_t> Model(const Row& row, const std::vector<std::uint32_t>& in) {
    std::vector<std::uint32_t> out(kGroup);
    for (std::uint32_t first = 0; first < kGroup; first += kWave) {
        WaveWords v{};
        for (std::uint32_t l = 0; l < kWave; ++l) {
            v[l] = in[first + l];
            if (row.control == Control::Merged) {
                v[l] = (v[l] & 3u) == 1u ? kMergedIn : kMergedOut;
            }
        }
        for (std::uint32_t l = 0; l < kWave; ++l) {
            switch (row.control) {
            case Control::Straight:
            case Control::Merged:
                out[first + l] = row.op->model(v, l);
                break;
            case Control::LaneIf: {
                const bool runs = (in[(first + l) & ~7u] & 1u) != 0;
                out[first + l] = runs ? row.op->model(v, l) : kNotRun;
                break;
            }
            case Control::UniformLoop: {
                WaveWords round = v;
                std::uint32_t acc = 0;
                for (std::uint32_t r = 0; r < kRounds; ++r) {
                    acc = acc * 33u + row.op->model(round, l);
                    for (std::uint32_t& word : round) {
                        word = word * 5u + 1u;
                    }
                }
                out[first + l] = acc;
                break;
            }
            }
        }
    }
    return out;
}

class LaneOperations : public GpuTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LaneOperations, GiveTheWavesWordsOrARefusalNamingTheInstruction) {
    const Row& row = GetParam();
    GuestArena memory;
    const std::vector<std::uint32_t> in = Input();
    const std::uint64_t in_base = memory.Place(std::span<const std::uint32_t>{in});
    const std::uint64_t out_base =
        memory.Place(std::span<const std::uint32_t>{std::vector<std::uint32_t>(kGroup, 0xDEAD)});
    const std::string source = Source(row);
    ShaderRunJob job{.source = source, .workgroup_size = {kGroup, 1, 1}};
    for (const auto& [slot, base] : {std::pair{0, in_base}, std::pair{1, out_base}}) {
        const AmdGpu::Buffer buffer = PackBuffer({.base = base,
                                                  .stride = 4,
                                                  .num_records = kGroup,
                                                  .nfmt = AmdGpu::NumberFormat::Uint,
                                                  .dfmt = AmdGpu::DataFormat::Format32});
        for (std::size_t k = 0; k < 4; ++k) {
            job.user_data[slot * 4 + k] = buffer.words[k];
        }
    }
    job.user_data[8] = kRounds;
    job.user_data[9] = 0;
    ::testing::internal::CaptureStderr();
    auto shader = TranslateCompute(memory, job);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (Refused(row)) {
        EXPECT_FALSE(shader->program.has_value()) << source;
        const std::string line = fmt::format("TranslateProgram: {}", row.op->mnemonic);
        EXPECT_NE(log.find(line), std::string::npos)
            << "the refusal names " << row.op->mnemonic << ":\n"
            << log;
        return;
    }
    ASSERT_TRUE(shader->program.has_value()) << log << source;
    EmitModule(*shader);
    Dispatch(Gpu(), memory, *shader, {1, 1, 1});
    const auto out = memory.Read<std::uint32_t>(out_base, kGroup);
    const std::vector<std::uint32_t> expected = Model(row, in);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < kGroup; ++i) {
        if (out[i] != expected[i] && wrong++ < 4) {
            ADD_FAILURE() << fmt::format("lane {}: {:#x}, the wave gives {:#x}", i, out[i],
                                         expected[i]);
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << kGroup << " words";
}

INSTANTIATE_TEST_SUITE_P(Rows, LaneOperations, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string{info.param.op->name} + "_" +
                                    Name(info.param.control);
                         });

} // namespace
} // namespace ks::test::lane_operations
