// Every GCN instruction that moves a value between lanes, through the whole
// shader path on lavapipe (8-lane subgroups): one row per operation, lane
// distance (a source inside the reader's group of 8, across 8, and as far as
// the operation reaches: across 16 within a swizzle's 32, across 32 for lane
// reads, writes and masks), control and workgroup shape. Controls: straight
// code, a loop every lane runs alike, a per-lane if whose lanes come in
// groups of 8, a per-lane if on the lane's own word, a value that differs
// between lanes only through an earlier per-lane if, an if only the first
// wave takes (on v_readfirstlane of the index), and an if on the wave's lane
// count (s_bcnt1 of EXEC: every full wave takes it, a short last wave does
// not). Shapes: two full waves (128 and 16x8), a short last wave (96, 100,
// 12x12), one wave in rows shorter than a host subgroup (1x64, 4x4x4), one
// group inside a host subgroup (4, 4x2). Each row gives the 64-lane
// wave's words, checked against a CPU model of the wave (a swizzle reading a
// lane that does not run reads 0; a lane read of such a lane is left
// unchecked), or is refused with a logged line naming the instruction.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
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
constexpr std::uint32_t kHostSubgroup = 8; ///< lavapipe's
constexpr std::uint32_t kRounds = 3;  ///< of the uniform loop (s8)
constexpr std::uint32_t kNotRun = 7;  ///< the word of a lane the if leaves out
constexpr std::uint32_t kMergedIn = 1000;
constexpr std::uint32_t kMergedOut = 5;
constexpr std::uint32_t kWritten = 0x5000;

using WaveWords = std::array<std::uint32_t, kWave>;

/// The lanes of one wave that run the operation (bit l: lane l).
using LiveLanes = std::uint64_t;

bool Runs(LiveLanes live, std::uint32_t lane) {
    return lane < kWave && ((live >> lane) & 1u) != 0;
}

/// One lane operation: the GCN that sets v3 from v2 in every lane that runs
/// (SGPRs s20-s21, s26-s29 and VCC free; v0 the local index), the
/// instruction a refusal names (the start of its name: one of the compares
/// whose masks are combined), and the wave's answer in lane `lane`; nothing
/// where the wave's answer is whatever an idle lane's register holds.
struct LaneOp {
    const char* name;
    std::string code;
    const char* mnemonic;
    std::function<std::optional<std::uint32_t>(const WaveWords& v, LiveLanes live,
                                                std::uint32_t lane)>
        model;
};

enum class Control {
    Straight,
    UniformLoop,
    LaneIf,
    LaneIfSplit,
    Merged,
    FirstWaveIf,
    FullWaveIf,
};

const char* Name(Control control) {
    switch (control) {
    case Control::Straight:
        return "Straight";
    case Control::UniformLoop:
        return "UniformLoop";
    case Control::LaneIf:
        return "LaneIf";
    case Control::LaneIfSplit:
        return "LaneIfSplit";
    case Control::Merged:
        return "MergedValue";
    case Control::FirstWaveIf:
        return "FirstWaveIf";
    case Control::FullWaveIf:
        return "FullWaveIf";
    }
    return "";
}

struct Shape {
    const char* name;
    std::array<std::uint32_t, 3> size;
    /// The controls whose answer the shape changes: the layout in straight
    /// code, a branch a short wave does not take, a source past the group's
    /// end or idle in its host subgroup.
    std::vector<Control> controls;

    std::uint32_t Invocations() const {
        return size[0] * size[1] * size[2];
    }
    bool ShortWave() const {
        return Invocations() % kWave != 0;
    }
    /// The whole group in one host subgroup: the host's answers are the wave's.
    bool OneHostSubgroup() const {
        return Invocations() <= kHostSubgroup;
    }
};

const std::vector<Shape>& Shapes() {
    using enum Control;
    static const std::vector<Shape> shapes{
        {"Group128",
         {128, 1, 1},
         {Straight, UniformLoop, LaneIf, LaneIfSplit, Merged, FirstWaveIf, FullWaveIf}},
        {"Grid16x8", {16, 8, 1}, {Straight}},
        {"Group96", {96, 1, 1}, {Straight, FullWaveIf}},
        {"Group100", {100, 1, 1}, {Straight, LaneIfSplit, FullWaveIf}},
        {"Grid12x12", {12, 12, 1}, {Straight, FullWaveIf}},
        {"Grid1x64", {1, 64, 1}, {Straight}},
        {"Grid4x4x4", {4, 4, 4}, {Straight, FullWaveIf}},
        {"Group4", {4, 1, 1}, {Straight, LaneIfSplit}},
        {"Grid4x2", {4, 2, 1}, {Straight, LaneIfSplit}},
    };
    return shapes;
}

std::string Swizzle(std::uint32_t pattern) {
    return fmt::format("ds_swizzle_b32 v3, v2 offset:{}\ns_waitcnt lgkmcnt(0)\n", pattern);
}

/// A swizzle's word: its source's, or 0 from a lane that does not run.
std::optional<std::uint32_t> FromSource(const WaveWords& v, LiveLanes live, std::uint32_t source) {
    return Runs(live, source) ? v[source] : 0u;
}

/// ds_swizzle_b32's and/or/xor form: in each 32, ((l & and) | or) ^ xor.
LaneOp Masked(const char* name, std::uint32_t and_mask, std::uint32_t or_mask,
              std::uint32_t xor_mask) {
    return {name, Swizzle(and_mask | (or_mask << 5) | (xor_mask << 10)), "DS_SWIZZLE_B32",
            [=](const WaveWords& v, LiveLanes live, std::uint32_t l) {
                return FromSource(v, live,
                                  (l & ~31u) | ((((l & 31u) & and_mask) | or_mask) ^ xor_mask));
            }};
}

/// A read of lane `lane`: a lane that does not run holds no defined word.
std::optional<std::uint32_t> ReadOf(const WaveWords& v, LiveLanes live, std::uint32_t lane) {
    return Runs(live, lane) ? std::optional<std::uint32_t>{v[lane]} : std::nullopt;
}

LaneOp ReadLane(const char* name, std::uint32_t lane) {
    return {name, fmt::format("v_readlane_b32 s20, v2, {}\nv_mov_b32 v3, s20\n", lane),
            "V_READLANE_B32",
            [=](const WaveWords& v, LiveLanes live, std::uint32_t) { return ReadOf(v, live, lane); }};
}

/// The lane comes from a user-data register at run time (s9 holds 0).
LaneOp ReadLaneAtRunTime(const char* name, std::uint32_t lane) {
    return {name,
            fmt::format("s_add_u32 s21, s9, {}\nv_readlane_b32 s20, v2, s21\nv_mov_b32 v3, s20\n",
                        lane),
            "V_READLANE_B32",
            [=](const WaveWords& v, LiveLanes live, std::uint32_t) { return ReadOf(v, live, lane); }};
}

LaneOp WriteLane(const char* name, std::uint32_t lane) {
    return {name,
            fmt::format("s_mov_b32 s20, {}\nv_mov_b32 v3, v2\nv_writelane_b32 v3, s20, {}\n",
                        kWritten + lane, lane),
            "V_WRITELANE_B32", [=](const WaveWords& v, LiveLanes, std::uint32_t l) {
                return std::optional<std::uint32_t>{l == lane ? kWritten + lane : v[l]};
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
    return {name, code, "V_CMP_", [=](const WaveWords& v, LiveLanes live, std::uint32_t l) {
                std::uint32_t count = 0;
                std::uint32_t below = 0;
                std::uint32_t lowest = ~0u;
                for (std::uint32_t k = first; k < end; ++k) {
                    if (Runs(live, k) && (v[k] & 1u) != 0) {
                        ++count;
                        below += k < l ? 1 : 0;
                        lowest = std::min(lowest, k);
                    }
                }
                return std::optional<std::uint32_t>{count | ((lowest & 0xFFu) << 8) |
                                                    (below << 16)};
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
         [](const WaveWords& v, LiveLanes live, std::uint32_t l) {
             return FromSource(v, live, (l & ~3u) | (3u - (l & 3u)));
         }},
        {"QuadLane2Inside8", Swizzle(0x8000 | 0xAA), "DS_SWIZZLE_B32",
         [](const WaveWords& v, LiveLanes live, std::uint32_t l) {
             return FromSource(v, live, (l & ~3u) | 2u);
         }},
        ReadLane("ReadLane5Inside8", 5),
        ReadLane("ReadLane13Across8", 13),
        ReadLane("ReadLane40Across32", 40),
        ReadLaneAtRunTime("ReadLaneAtRunTime5Inside8", 5),
        ReadLaneAtRunTime("ReadLaneAtRunTime13Across8", 13),
        ReadLaneAtRunTime("ReadLaneAtRunTime40Across32", 40),
        {"ReadFirstLaneAcross32", "v_readfirstlane_b32 s20, v2\nv_mov_b32 v3, s20\n",
         "V_READFIRSTLANE_B32",
         [](const WaveWords& v, LiveLanes live, std::uint32_t) {
             return ReadOf(v, live, static_cast<std::uint32_t>(std::countr_zero(live)));
         }},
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
    const Shape* shape;

    friend void PrintTo(const Row& row, std::ostream* os) {
        *os << row.op->name << " " << Name(row.control) << " " << row.shape->name;
    }
};

/// Operations that stand for each kind and distance in the shapes other
/// than two full waves.
bool StandsForItsKind(const LaneOp& op) {
    static const std::set<std::string_view> names{
        "SwapXor4Inside8",     "SwapXor16Across16",          "BitmaskLane31Of32Across16",
        "QuadReversedInside8", "ReadLane5Inside8",           "ReadLane40Across32",
        "ReadLaneAtRunTime13Across8", "ReadFirstLaneAcross32", "WriteLane40Across32",
        "MaskLanes0To8Inside8", "MaskLanes32To64Across32",
    };
    return names.contains(op.name);
}

/// Every operation under every control in two full waves of a row; in the
/// other shapes one operation of each kind and distance under the shape's
/// controls.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Shape& shape : Shapes()) {
        const bool every_op = std::string_view{shape.name} == "Group128";
        for (const LaneOp& op : LaneOps()) {
            if (!every_op && !StandsForItsKind(op)) {
                continue;
            }
            for (const Control control : shape.controls) {
                rows.push_back({&op, control, &shape});
            }
        }
    }
    return rows;
}

/// Whether the row must be refused: where the lanes that run are not the
/// whole workgroup, nothing can go between host subgroups (a barrier needs
/// every invocation), and a lane write may miss its lane. A group inside one
/// host subgroup is its own wave.
bool Refused(const Row& row) {
    if (row.shape->OneHostSubgroup() || StaysInside8(*row.op)) {
        return false;
    }
    switch (row.control) {
    case Control::LaneIf:
    case Control::LaneIfSplit:
    case Control::FirstWaveIf:
        return true;
    case Control::FullWaveIf:
        return row.shape->ShortWave();
    default:
        return false;
    }
}

/// The program: v0 becomes the local index, v2 is the lane's input word, v3
/// its result word.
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
    case Control::LaneIfSplit:
        // The lanes whose group of 8 has an odd first word, or whose own
        // word has bit 1 set.
        body = (row.control == Control::LaneIf ? "v_and_b32 v5, -8, v0\n"
                                                 "buffer_load_dword v5, v5, s[0:3], 0 idxen\n"
                                                 "s_waitcnt vmcnt(0)\n"
                                                 "v_and_b32 v5, 1, v5\n"
                                               : "v_bfe_u32 v5, v2, 1, 1\n") +
               std::string{"v_cmp_eq_u32 vcc, 1, v5\n"
                           "s_and_saveexec_b64 s[24:25], vcc\n"
                           "s_cbranch_execz SKIP\n"} +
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
    case Control::FirstWaveIf:
        // A branch of the scalar unit: the wave whose first lane is below 64.
        body = "v_readfirstlane_b32 s26, v0\n"
               "s_cmp_lt_u32 s26, 64\n"
               "s_cbranch_scc0 SKIP\n" +
               op + "SKIP:\n";
        break;
    case Control::FullWaveIf:
        // The waves with all 64 lanes.
        body = "s_bcnt1_i32_b64 s26, exec\n"
               "s_cmp_eq_u32 s26, 64\n"
               "s_cbranch_scc0 SKIP\n" +
               op + "SKIP:\n";
        break;
    }
    const std::string index =
        row.shape->size[1] == 1
            ? std::string{}
            : fmt::format("s_movk_i32 s23, {}\nv_mad_u32_u24 v1, v2, s23, v1\n"
                          "s_movk_i32 s23, {}\nv_mad_u32_u24 v0, v1, s23, v0\n",
                          row.shape->size[1], row.shape->size[0]);
    return index +
           "buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
           "s_waitcnt vmcnt(0)\n" +
           fmt::format("v_mov_b32 v3, {}\n", kNotRun) + body +
           "buffer_store_dword v3, v0, s[4:7], 0 idxen\n"
           "s_endpgm\n";
}

std::vector<std::uint32_t> Input(std::uint32_t count) {
    std::vector<std::uint32_t> words(count);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint32_t& word : words) {
        state = state * 1664525u + 1013904223u;
        word = state >> 4;
    }
    return words;
}

/// The 64-lane wave's words for the row; nothing for a word the wave leaves
/// undefined.
std::vector<std::optional<std::uint32_t>> Model(const Row& row,
                                                const std::vector<std::uint32_t>& in) {
    const std::uint32_t count = row.shape->Invocations();
    std::vector<std::optional<std::uint32_t>> out(count);
    for (std::uint32_t first = 0; first < count; first += kWave) {
        const std::uint32_t lanes = std::min(kWave, count - first);
        const LiveLanes existing = lanes == kWave ? ~LiveLanes{0} : (LiveLanes{1} << lanes) - 1;
        WaveWords v{};
        LiveLanes in_if = 0;
        for (std::uint32_t l = 0; l < lanes; ++l) {
            v[l] = in[first + l];
            if (row.control == Control::Merged) {
                v[l] = (v[l] & 3u) == 1u ? kMergedIn : kMergedOut;
            }
            const bool runs = row.control == Control::LaneIf ? (in[(first + l) & ~7u] & 1u) != 0
                                                             : ((v[l] >> 1) & 1u) != 0;
            in_if |= runs ? LiveLanes{1} << l : 0;
        }
        LiveLanes live = existing;
        switch (row.control) {
        case Control::LaneIf:
        case Control::LaneIfSplit:
            live = in_if;
            break;
        case Control::FirstWaveIf:
            live = first == 0 ? existing : 0;
            break;
        case Control::FullWaveIf:
            live = lanes == kWave ? existing : 0;
            break;
        default:
            break;
        }
        for (std::uint32_t l = 0; l < lanes; ++l) {
            if (!Runs(live, l)) {
                out[first + l] = kNotRun;
                continue;
            }
            if (row.control != Control::UniformLoop) {
                out[first + l] = row.op->model(v, live, l);
                continue;
            }
            WaveWords round = v;
            std::optional<std::uint32_t> acc = 0u;
            for (std::uint32_t r = 0; r < kRounds && acc; ++r) {
                const std::optional<std::uint32_t> word = row.op->model(round, live, l);
                acc = word ? std::optional<std::uint32_t>{*acc * 33u + *word} : std::nullopt;
                for (std::uint32_t& each : round) {
                    each = each * 5u + 1u;
                }
            }
            out[first + l] = acc;
        }
    }
    return out;
}

class LaneOperations : public GpuTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LaneOperations, GiveTheWavesWordsOrARefusalNamingTheInstruction) {
    const Row& row = GetParam();
    const std::uint32_t count = row.shape->Invocations();
    GuestArena memory;
    const std::vector<std::uint32_t> in = Input(count);
    const std::uint64_t in_base = memory.Place(std::span<const std::uint32_t>{in});
    const std::uint64_t out_base =
        memory.Place(std::span<const std::uint32_t>{std::vector<std::uint32_t>(count, 0xDEAD)});
    const std::string source = Source(row);
    ShaderRunJob job{.source = source, .workgroup_size = row.shape->size};
    for (const auto& [slot, base] : {std::pair{0, in_base}, std::pair{1, out_base}}) {
        const AmdGpu::Buffer buffer = PackBuffer({.base = base,
                                                  .stride = 4,
                                                  .num_records = count,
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
    const auto out = memory.Read<std::uint32_t>(out_base, count);
    const std::vector<std::optional<std::uint32_t>> expected = Model(row, in);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (expected[i] && out[i] != *expected[i] && wrong++ < 4) {
            ADD_FAILURE() << fmt::format("lane {}: {:#x}, the wave gives {:#x}", i, out[i],
                                         *expected[i]);
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << count << " words";
}

INSTANTIATE_TEST_SUITE_P(Rows, LaneOperations, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string{info.param.op->name} + "_" +
                                    Name(info.param.control) + "_" + info.param.shape->name;
                         });

} // namespace
} // namespace ks::test::lane_operations
