// Shared memory, lanes and 64-lane waves through the whole shader path on
// lavapipe, whose subgroups are 8 lanes wide and whose shared memory holds
// 32 KiB: guest code that relies on a lock-step 64-lane wave (no barriers
// between LDS writes and reads, ballots and lane reads of the whole wave)
// must still give the wave's results.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

namespace ks::test {
namespace {

using Shader::Testing::BufferFields;
using Shader::Testing::PackBuffer;

// Fixture for tests that run guest assembly and read back what each lane stored. A test places its
// arrays with Words, writes their addresses into the job's user data with SetDescriptor, calls
// RunShader, and then reads the output array from the same arena. The descriptors must be in place
// before RunShader, because the guest code finds its buffers only through those scalar registers.
class LdsLanesGpu : public GpuTest {
protected:
    // Holds inputs and outputs alike. Tests that loop over several cases place new arrays for each
    // case, so one case never reads another's output.
    GuestArena memory;

    /// A descriptor of 4-byte records over `count` words of a new array in the arena.
    std::uint64_t Words(const std::vector<std::uint32_t>& words) {
        // The returned address serves twice: as the base of a descriptor and as the place the test
        // reads results from after the run.
        return memory.Place(std::span<const std::uint32_t>{words});
    }

    // Slot n fills user data words 4n to 4n + 3, which the guest sources name s[4n:4n+3]: slot 2
    // is s[8:11]. The array has 16 words, so slots 0 to 3 are the valid range.
    static void SetDescriptor(std::array<std::uint32_t, 16>& user_data, std::size_t slot,
                              std::uint64_t base, std::size_t words) {
        // With a stride of 4 and idxen addressing, the index register counts words, so num_records
        // is the word count and not a byte size. A lane can use its own number in v0 as the index.
        const AmdGpu::Buffer buffer =
            PackBuffer({.base = base, .stride = 4, .num_records = static_cast<std::uint32_t>(words),
                        .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32});
        for (std::size_t k = 0; k < 4; ++k) {
            user_data[slot * 4 + k] = buffer.words[k];
        }
    }
};

/// Butterfly all-reduce of the inputs through LDS: each step every lane reads
/// its word and its partner's, then writes the sum. A lock-step wave needs no
/// barrier between the reads and the write; two waves need the guest's own.
std::string ButterflySource(std::uint32_t lanes, bool guest_barriers) {
    // v0 is the lane's number and v1 the byte address of its LDS word, 4 * v0. The first write
    // puts the lane's input there, so before the loop each word holds a sum of one input.
    std::string s =
        "buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
        "v_lshlrev_b32_e32 v1, 2, v0\n"
        "s_waitcnt vmcnt(0)\n"
        "ds_write_b32 v1, v2\n"
        "s_waitcnt lgkmcnt(0)\n";
    // An empty string leaves the source with waits alone. Those make a lane's own LDS results
    // available but order nothing between lanes, so the order then rests on the wave's lock step.
    const std::string barrier = guest_barriers ? "s_barrier\n" : "";
    s += barrier;
    // Partners differ in one bit of the lane number, so each step doubles how many inputs a word
    // covers: 6 steps for 64 lanes, 7 for 128. The lane count must be a power of two, or the XOR
    // would name lanes outside the group. With 128 lanes the last stride, 64, pairs lane 5 with
    // lane 69 in the other wave.
    for (std::uint32_t stride = 1; stride < lanes; stride *= 2) {
        s += fmt::format("v_xor_b32_e32 v4, {}, v0\n", stride);
        s += "v_lshlrev_b32_e32 v4, 2, v4\n"
             "ds_read_b32 v3, v1\n"
             "ds_read_b32 v5, v4\n"
             "s_waitcnt lgkmcnt(0)\n";
        // Both words must be read before either partner writes. Otherwise a lane could read a
        // partner's word that already holds this step's sum and count some inputs twice.
        s += barrier;
        s += "v_add_i32_e32 v3, vcc, v3, v5\n"
             "ds_write_b32 v1, v3\n"
             "s_waitcnt lgkmcnt(0)\n";
        // The next step reads words written in this one by a different partner, so the writes have
        // to be finished first.
        s += barrier;
    }
    // v3 still holds the sum of the last step, so the result is stored without another LDS read.
    s += "buffer_store_dword v3, v0, s[4:7], 0 idxen\n"
         "s_endpgm\n";
    return s;
}

// One wave of 64 lanes runs without guest barriers and must still reduce correctly on smaller host
// subgroups. Two waves carry the guest's own barriers, since lock step orders nothing between
// waves.
TEST_F(LdsLanesGpu, LdsReductionsGetTheBarriersTheWaveLeftOut) {
    struct Case {
        std::uint32_t lanes;
        bool guest_barriers;
    };
    for (const Case& c : {Case{64, false}, Case{128, true}}) {
        std::vector<std::uint32_t> input(c.lanes);
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < c.lanes; ++i) {
            // Each lane contributes a different amount, so a skipped or doubled input changes the
            // total. The sums are 14304 for 64 lanes and 57280 for 128.
            input[i] = i * 7 + 3;
            sum += input[i];
        }
        const std::uint64_t in = Words(input);
        // The filler 0xDEAD is 57005, which equals neither expected sum, so a lane whose store
        // never lands fails the comparison.
        const std::uint64_t out = Words(std::vector<std::uint32_t>(c.lanes, 0xDEAD));
        const std::string source = ButterflySource(c.lanes, c.guest_barriers);
        // LDS is sized to exactly one word per lane: 256 bytes for 64 lanes, 512 for 128.
        ShaderRunJob job{
            .source = source, .workgroup_size = {c.lanes, 1, 1}, .lds_bytes = c.lanes * 4};
        SetDescriptor(job.user_data, 0, in, c.lanes);
        SetDescriptor(job.user_data, 1, out, c.lanes);
        RunShader(Gpu(), memory, job);
        const auto result = memory.Read<std::uint32_t>(out, c.lanes);
        for (std::uint32_t i = 0; i < c.lanes; ++i) {
            EXPECT_EQ(result[i], sum) << c.lanes << " lanes, lane " << i;
        }
    }
}

// Checks three whole-wave operations in one shader: a count of set mask bits below the lane, a
// count of the whole mask, and a read of lane 40. With 128 lanes, each wave must answer from its
// own 64 lanes.
TEST_F(LdsLanesGpu, BallotCountsAndLaneReadsSpanTheWholeWave) {
    // The compare sets a lane's vcc bit where 50 < input. The mbcnt pair counts the bits below the
    // lane, the low half feeding its count into the high half, and s_bcnt1 counts all 64. The
    // three results go to s[4:7], s[8:11] and s[12:15], which are slots 1 to 3.
    const std::string source =
        "buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
        "s_waitcnt vmcnt(0)\n"
        "v_cmp_lt_u32_e32 vcc, 50, v2\n"
        "v_mbcnt_lo_u32_b32_e64 v3, vcc_lo, 0\n"
        "v_mbcnt_hi_u32_b32_e64 v3, vcc_hi, v3\n"
        "buffer_store_dword v3, v0, s[4:7], 0 idxen\n"
        "s_bcnt1_i32_b64 s20, vcc\n"
        "v_mov_b32_e32 v4, s20\n"
        "buffer_store_dword v4, v0, s[8:11], 0 idxen\n"
        "v_readlane_b32 s21, v2, 40\n"
        "v_mov_b32_e32 v5, s21\n"
        "buffer_store_dword v5, v0, s[12:15], 0 idxen\n"
        "s_endpgm\n";
    for (const std::uint32_t lanes : {64u, 128u}) {
        std::vector<std::uint32_t> input(lanes);
        for (std::uint32_t i = 0; i < lanes; ++i) {
            // Scatters values on both sides of 50 over the lanes and makes the waves differ. With
            // 128 lanes, lane 40 holds 8 and lane 104, the second wave's lane 40, holds 76, so an
            // answer from the wrong wave shows.
            input[i] = (i * 37 + lanes) % 100;
        }
        const std::uint64_t in = Words(input);
        std::vector<std::uint64_t> outs;
        ShaderRunJob job{.source = source, .workgroup_size = {lanes, 1, 1}};
        SetDescriptor(job.user_data, 0, in, lanes);
        for (std::size_t slot = 1; slot < 4; ++slot) {
            // Pushed in slot order, so outs[0] belongs to slot 1, outs[1] to slot 2 and outs[2] to
            // slot 3.
            outs.push_back(Words(std::vector<std::uint32_t>(lanes, 0xDEAD)));
            SetDescriptor(job.user_data, slot, outs.back(), lanes);
        }
        RunShader(Gpu(), memory, job);
        const auto prefix = memory.Read<std::uint32_t>(outs[0], lanes);
        const auto total = memory.Read<std::uint32_t>(outs[1], lanes);
        const auto lane40 = memory.Read<std::uint32_t>(outs[2], lanes);
        for (std::uint32_t i = 0; i < lanes; ++i) {
            // First lane of the wave that holds lane i: lane 70 gives 64.
            const std::uint32_t wave = i / 64 * 64;
            std::uint32_t below = 0;
            std::uint32_t kept = 0;
            for (std::uint32_t j = wave; j < wave + 64; ++j) {
                kept += input[j] > 50 ? 1 : 0;
                // The lane itself is left out, as mbcnt counts strictly lower lanes. With 64
                // lanes, inputs start 64, 1, 38, 75, so lane 3 expects 1 and lane 4 expects 2.
                below += j < i && input[j] > 50 ? 1 : 0;
            }
            EXPECT_EQ(prefix[i], below) << lanes << " lanes, lane " << i;
            EXPECT_EQ(total[i], kept) << lanes << " lanes, lane " << i;
            EXPECT_EQ(lane40[i], input[wave + 40]) << lanes << " lanes, lane " << i;
        }
    }
}

TEST_F(LdsLanesGpu, FirstLaneReadsAnswerTheWavesFirstLane) {
    // A lane-dependent value read back through V_READFIRSTLANE: every lane of
    // a wave gets the value of the wave's lane 0, not of its host subgroup's.
    const std::string source =
        "buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
        "s_waitcnt vmcnt(0)\n"
        "v_readfirstlane_b32 s20, v2\n"
        "v_mov_b32_e32 v3, s20\n"
        "buffer_store_dword v3, v0, s[4:7], 0 idxen\n"
        "s_endpgm\n";
    for (const std::uint32_t lanes : {64u, 128u}) {
        std::vector<std::uint32_t> input(lanes);
        for (std::uint32_t i = 0; i < lanes; ++i) {
            // The values grow with the lane, so the wrong first lane is visible: lanes 8 to 15
            // would store 93 if they took their own subgroup's first value, where the wave's is 5.
            // The second wave expects 709.
            input[i] = i * 11 + 5;
        }
        const std::uint64_t in = Words(input);
        const std::uint64_t out = Words(std::vector<std::uint32_t>(lanes, 0xDEAD));
        ShaderRunJob job{.source = source, .workgroup_size = {lanes, 1, 1}};
        SetDescriptor(job.user_data, 0, in, lanes);
        SetDescriptor(job.user_data, 1, out, lanes);
        RunShader(Gpu(), memory, job);
        const auto result = memory.Read<std::uint32_t>(out, lanes);
        for (std::uint32_t i = 0; i < lanes; ++i) {
            EXPECT_EQ(result[i], input[i / 64 * 64]) << lanes << " lanes, lane " << i;
        }
    }
}

/// One shape of EXEC writes: the code between the load of v2 (the lane's
/// input) and the store of v2, and the value the lane must store.
struct ExecCase {
    // Also becomes the test's name suffix, so it must be unique in the table and a valid part of a
    // googletest name.
    const char* name;
    // Must keep v0 and end with all lanes on in EXEC, as the store that follows indexes by v0 and
    // is checked in all 64 lanes. A v_add_i32 writes its carry to vcc, so the body has to use the
    // incoming mask before its first add.
    const char* body;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    std::uint32_t (*expected)(std::uint32_t lane, std::uint32_t input);

    // Googletest finds this by argument lookup and prints the case's name in failure messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const ExecCase& c, std::ostream* os) {
        *os << c.name;
    }
};

// vcc holds lanes 0..31 before every body.
const ExecCase kExecCases[] = {
    {"IfClosedByOr",
     "s_and_saveexec_b64 s[20:21], vcc\n"
     "v_add_i32_e32 v2, vcc, 100, v2\n"
     "s_or_b64 exec, exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 1, v2\n",
     [](std::uint32_t lane, std::uint32_t in) { return in + (lane < 32 ? 101u : 1u); }},
    {"IfElseByXorThenOr",
     "s_and_saveexec_b64 s[20:21], vcc\n"
     "v_add_i32_e32 v2, vcc, 100, v2\n"
     "s_xor_b64 exec, exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 200, v2\n"
     "s_or_b64 exec, exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 1, v2\n",
     [](std::uint32_t lane, std::uint32_t in) { return in + (lane < 32 ? 101u : 201u); }},
    {"NarrowedByAndRestoredByMove",
     "s_mov_b64 s[20:21], exec\n"
     "s_and_b64 exec, exec, vcc\n"
     "v_add_i32_e32 v2, vcc, 100, v2\n"
     "s_mov_b64 exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 1, v2\n",
     [](std::uint32_t lane, std::uint32_t in) { return in + (lane < 32 ? 101u : 1u); }},
    {"NarrowedByAndn2RestoredByOr",
     "s_mov_b64 s[20:21], exec\n"
     "s_andn2_b64 exec, exec, vcc\n"
     "v_add_i32_e32 v2, vcc, 100, v2\n"
     "s_or_b64 exec, exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 1, v2\n",
     [](std::uint32_t lane, std::uint32_t in) { return in + (lane < 32 ? 1u : 101u); }},
    // The compare runs only in the if's lanes, so lanes 32.. stay off.
    {"CmpxInsideAnIfNarrowsItFurther",
     "s_and_saveexec_b64 s[20:21], vcc\n"
     "v_add_i32_e32 v2, vcc, 100, v2\n"
     "v_cmpx_lt_u32_e32 vcc, 15, v0\n"
     "v_add_i32_e32 v2, vcc, 10, v2\n"
     "s_or_b64 exec, exec, s[20:21]\n"
     "v_add_i32_e32 v2, vcc, 1, v2\n",
     [](std::uint32_t lane, std::uint32_t in) {
         // Lanes 0 to 15 get 100 + 1, lanes 16 to 31 pass the compare and get 100 + 10 + 1, and
         // the rest get only the final 1, which runs after EXEC is restored.
         return in + (lane < 16 ? 101u : lane < 32 ? 111u : 1u);
     }},
};

// Adds a case from kExecCases as parameter to the shared fixture, so each body runs as a test of
// its own.
class ExecWrites : public LdsLanesGpu, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecWrites, EndAndStartTheMaskedRegionAsTheHardwareDoes) {
    const ExecCase& c = GetParam();
    constexpr std::uint32_t kLanes = 64;
    // The prologue loads the input while all lanes are on and sets vcc where 32 > v0. Body and
    // epilogue are appended as text, so each body string must end its last line.
    const std::string source = std::string{"buffer_load_dword v2, v0, s[0:3], 0 idxen\n"
                                           "s_waitcnt vmcnt(0)\n"
                                           "v_cmp_gt_u32_e32 vcc, 32, v0\n"} +
                               c.body +
                               "buffer_store_dword v2, v0, s[4:7], 0 idxen\n"
                               "s_endpgm\n";
    std::vector<std::uint32_t> input(kLanes);
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        // Inputs lie 1000 apart and a body adds at most 201, so a result tells both which lane's
        // input it came from and which adds ran.
        input[i] = i * 1000;
    }
    const std::uint64_t in = Words(input);
    const std::uint64_t out = Words(std::vector<std::uint32_t>(kLanes, 0xDEAD));
    ShaderRunJob job{.source = source, .workgroup_size = {kLanes, 1, 1}};
    SetDescriptor(job.user_data, 0, in, kLanes);
    SetDescriptor(job.user_data, 1, out, kLanes);
    RunShader(Gpu(), memory, job);
    const auto result = memory.Read<std::uint32_t>(out, kLanes);
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(result[i], c.expected(i, input[i])) << "lane " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExecWrites, ::testing::ValuesIn(kExecCases),
                         [](const auto& info) { return std::string{info.param.name}; });

/// The source lane of DS_SWIZZLE_B32 pattern `p` for lane `l` of a 32-lane group.
std::uint32_t SwizzleSource(std::uint32_t p, std::uint32_t l) {
    // Bit 15 selects the quad form, where each lane of a group of four has a two-bit source field.
    // For 0x801B, lane 5 reads field 1, which is 2, and takes its value from lane 4 + 2 = 6.
    if ((p & 0x8000) != 0) {
        return (l & ~3u) | ((p >> ((l & 3) * 2)) & 3);
    }
    const std::uint32_t and_mask = p & 0x1F;
    const std::uint32_t or_mask = (p >> 5) & 0x1F;
    const std::uint32_t xor_mask = (p >> 10) & 0x1F;
    // The masks act on the low five bits in the order AND, OR, XOR, and the group of 32 is kept.
    // With AND 0x18 and OR 3, lane 45 has low bits 13, which become 8 | 3 = 11, so the source is
    // lane 43.
    return (l & ~31u) | ((((l & 31) & and_mask) | or_mask) ^ xor_mask);
}

TEST_F(LdsLanesGpu, SwizzlePatternsMoveValuesBetweenLanes) {
    // Quad broadcasts, a quad reversal, swaps (the XOR-only form) 1 to 31
    // lanes away, and bit-mask forms inside a group of 8 lanes and reaching
    // lanes 8 to 31 away, past the host's 8-lane subgroups.
    const std::uint32_t patterns[] = {0x8000,
                                      0x80AA,
                                      0x80FF,
                                      0x801B,
                                      0x80E4,
                                      0x041F,
                                      0x081F,
                                      0x101F,
                                      0x201F,
                                      0x401F,
                                      0x7C1F,
                                      0x001C,
                                      0x0018 | (3 << 5),
                                      0x001F | (1 << 5) | (6 << 10),
                                      0x0010 | (7 << 5),
                                      0x0000 | (31 << 5),
                                      0x0007 | (16 << 5),
                                      0x0018 | (3 << 5) | (4 << 10)};
    // Each lane offers 3 * lane + 1, which names its source and is never 0, so it can't be
    // confused with the zero-filled output.
    std::string source = "v_mul_lo_u32 v2, v0, 3\nv_add_i32_e32 v2, vcc, 1, v2\n";
    for (std::size_t k = 0; k < std::size(patterns); ++k) {
        source += fmt::format("ds_swizzle_b32 v3, v2 offset:{}\n", patterns[k]);
        source += "s_waitcnt lgkmcnt(0)\n";
        // Each pattern writes its own block of 64 records: pattern k, lane l lands at word k * 64
        // + l. One run can then check all patterns, although v3 is reused for each.
        source += fmt::format("v_add_i32_e32 v6, vcc, {}, v0\n", k * 64);
        source += "buffer_store_dword v3, v6, s[0:3], 0 idxen\n";
    }
    source += "s_endpgm\n";
    constexpr std::uint32_t kLanes = 64;
    const std::uint64_t out = Words(std::vector<std::uint32_t>(std::size(patterns) * kLanes, 0));
    ShaderRunJob job{.source = source, .workgroup_size = {kLanes, 1, 1}};
    SetDescriptor(job.user_data, 0, out, std::size(patterns) * kLanes);
    RunShader(Gpu(), memory, job);
    const auto result = memory.Read<std::uint32_t>(out, std::size(patterns) * kLanes);
    for (std::size_t k = 0; k < std::size(patterns); ++k) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            EXPECT_EQ(result[k * kLanes + l], SwizzleSource(patterns[k], l) * 3 + 1)
                << fmt::format("pattern {:#x}, lane {}", patterns[k], l);
        }
    }
}

// Every lane adds 3 to the word at byte 4 and appends once to a counter. The test checks both
// final words and the slots the appends returned.
TEST_F(LdsLanesGpu, GlobalDataShareAtomicsAndAppendCounters) {
    constexpr std::uint32_t kLanes = 64;
    // M0 bits 16..31 = 64 and offset 8: counter word (64 + 8) / 4 = 18.
    const std::string source =
        "s_mov_b32 m0, 0x400000\n"
        "v_mov_b32_e32 v1, 4\n"
        "v_mov_b32_e32 v2, 3\n"
        "ds_add_u32 v1, v2 gds\n"
        "ds_append v3 offset:8 gds\n"
        "s_waitcnt lgkmcnt(0)\n"
        "buffer_store_dword v3, v0, s[0:3], 0 idxen\n"
        "s_endpgm\n";
    // 64 words cover both places used. Word 18 starts at 1000 and word 1 at 5, so an operation
    // that ignored the old contents would be noticed.
    std::vector<std::uint32_t> gds(64, 0);
    gds[18] = 1000;
    gds[1] = 5;
    const std::uint64_t out = Words(std::vector<std::uint32_t>(kLanes, 0));
    // The job takes a pointer because the same vector supplies the starting contents and holds the
    // results checked after the run.
    ShaderRunJob job{.source = source, .workgroup_size = {kLanes, 1, 1}, .gds = &gds};
    SetDescriptor(job.user_data, 0, out, kLanes);
    RunShader(Gpu(), memory, job);
    EXPECT_EQ(gds[1], 5u + 3 * kLanes);
    EXPECT_EQ(gds[18], 1000u + kLanes);
    auto slots = memory.Read<std::uint32_t>(out, kLanes);
    // Which lane gets which slot is not fixed, only that the slots are 1000 to 1063 with none
    // repeated. Sorting makes that a comparison by position.
    std::sort(slots.begin(), slots.end());
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(slots[i], 1000 + i) << "every lane gets its own slot";
    }
}

TEST_F(LdsLanesGpu, SharedMemoryAboveTheHostLimitMovesToStorage) {
    // 48 KiB of LDS, lavapipe has 32: each lane writes a word past 32 KiB and
    // reads its mirror lane's; two workgroups keep their own slices.
    constexpr std::uint32_t kLanes = 64;
    constexpr std::uint32_t kGroups = 2;
    // 0x9000 is 36864, past 32768 but inside the 48 KiB declared. s16, right after the 16 user
    // data registers, holds the workgroup number. It is used twice: times 1000 to mark the written
    // values, and shifted left by 6 to give each group its own 64 output words. The mirrored read
    // follows the write with only a wait between, so it also relies on the wave's order.
    const std::string source =
        "v_lshlrev_b32_e32 v1, 2, v0\n"
        "v_add_i32_e32 v1, vcc, 0x9000, v1\n"
        "s_mul_i32 s17, s16, 1000\n"
        "v_add_i32_e32 v2, vcc, s17, v0\n"
        "ds_write_b32 v1, v2\n"
        "v_sub_i32_e32 v3, vcc, 63, v0\n"
        "v_lshlrev_b32_e32 v3, 2, v3\n"
        "v_add_i32_e32 v3, vcc, 0x9000, v3\n"
        "s_waitcnt lgkmcnt(0)\n"
        "ds_read_b32 v4, v3\n"
        "s_lshl_b32 s18, s16, 6\n"
        "v_add_i32_e32 v5, vcc, s18, v0\n"
        "s_waitcnt lgkmcnt(0)\n"
        "buffer_store_dword v4, v5, s[0:3], 0 idxen\n"
        "s_endpgm\n";
    const std::uint64_t out = Words(std::vector<std::uint32_t>(kLanes * kGroups, 0xDEAD));
    ShaderRunJob job{.source = source,
                     .workgroup_size = {kLanes, 1, 1},
                     .groups = {kGroups, 1, 1},
                     .workgroup_id_x = true,
                     .lds_bytes = 48 * 1024};
    SetDescriptor(job.user_data, 0, out, kLanes * kGroups);
    const auto shader = RunShader(Gpu(), memory, job);
    const auto& buffers = shader->info->buffers;
    // Correct values alone would not show where the memory was placed, so this checks that the
    // translated shader really declares a shared memory buffer.
    EXPECT_TRUE(std::any_of(buffers.begin(), buffers.end(), [](const Shader::BufferResource& b) {
        return b.buffer_type == Shader::BufferType::SharedMemory;
    }));
    const auto result = memory.Read<std::uint32_t>(out, kLanes * kGroups);
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t i = 0; i < kLanes; ++i) {
            // Lane i reads what lane 63 - i of its own group wrote: group 1, lane 10 expects 1000
            // + 53 = 1053. A slice shared between groups could give a value from the wrong
            // thousand.
            EXPECT_EQ(result[g * kLanes + i], g * 1000 + (63 - i)) << "group " << g << ", lane " << i;
        }
    }
}

// Lanes 2n and 2n + 1 write the two halves of one word at the same time. A plain read, change and
// write of the whole word could drop one lane's half, so each lane reads back the full word and
// checks both.
TEST_F(LdsLanesGpu, ConcurrentHalfWordWritesToOneWordAreAllKept) {
    constexpr std::uint32_t kLanes = 64;
    const std::string source =
        "v_lshlrev_b32_e32 v1, 1, v0\n"
        "v_add_i32_e32 v2, vcc, 0x100, v0\n"
        "ds_write_b16 v1, v2\n"
        "v_and_b32_e32 v3, -4, v1\n"
        "s_waitcnt lgkmcnt(0)\n"
        "ds_read_b32 v4, v3\n"
        "s_waitcnt lgkmcnt(0)\n"
        "buffer_store_dword v4, v0, s[0:3], 0 idxen\n"
        "s_endpgm\n";
    const std::uint64_t out = Words(std::vector<std::uint32_t>(kLanes, 0));
    ShaderRunJob job{.source = source, .workgroup_size = {kLanes, 1, 1}, .lds_bytes = 512};
    SetDescriptor(job.user_data, 0, out, kLanes);
    RunShader(Gpu(), memory, job);
    const auto result = memory.Read<std::uint32_t>(out, kLanes);
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        // The even lane owns the low half: lanes 6 and 7 both expect 0x01070106.
        const std::uint32_t even = (i & ~1u) + 0x100;
        EXPECT_EQ(result[i], ((even + 1) << 16) | even) << "lane " << i;
    }
}

TEST_F(LdsLanesGpu, AddressesPastTheSharedMemoryTouchNothingElse) {
    // 256 bytes of LDS: each lane writes its word, then writes far past the
    // end (1 MiB on); the words in range keep their values.
    constexpr std::uint32_t kLanes = 64;
    // The stray write goes to 0x100000 + 65532 + 4 * lane. If addresses wrapped at 256 bytes, lane
    // 0 would hit word 63 and lane 1 word 0; if they were clamped, the last word would change.
    // Either way 0xBAD would replace a value checked below. The stray read's result is not used;
    // it only has to leave the memory in range alone.
    const std::string source =
        "v_lshlrev_b32_e32 v1, 2, v0\n"
        "v_add_i32_e32 v2, vcc, 7, v0\n"
        "ds_write_b32 v1, v2\n"
        "v_add_i32_e32 v3, vcc, 0x100000, v1\n"
        "v_mov_b32_e32 v4, 0xBAD\n"
        "ds_write_b32 v3, v4 offset:65532\n"
        "ds_read_b32 v5, v3\n"
        "s_waitcnt lgkmcnt(0)\n"
        "ds_read_b32 v6, v1\n"
        "s_waitcnt lgkmcnt(0)\n"
        "buffer_store_dword v6, v0, s[0:3], 0 idxen\n"
        "s_endpgm\n";
    const std::uint64_t out = Words(std::vector<std::uint32_t>(kLanes, 0));
    ShaderRunJob job{.source = source, .workgroup_size = {kLanes, 1, 1}, .lds_bytes = 256};
    SetDescriptor(job.user_data, 0, out, kLanes);
    RunShader(Gpu(), memory, job);
    const auto result = memory.Read<std::uint32_t>(out, kLanes);
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(result[i], i + 7) << "lane " << i;
    }
}

} // namespace
} // namespace ks::test
