// The registers a compute program finds loaded when it starts, through the
// whole shader path on lavapipe (8-lane subgroups): after the user data, in
// the hardware's order and each only when its resource-register bit is set,
// the workgroup ids x, y and z and TG_SIZE (bits 0-5 the group's wave count,
// bits 6-11 the wave's index, the console's waves being runs of 64
// consecutive local indices). Each invocation stores every system SGPR at
// its place in the dispatch, found from its local ids and the ids it was
// given; the rows mix the enables compilers use with ones they do not
// (an odd user-data count, y alone, 16 user registers before them) over
// groups of one short wave, full and short last waves, rows the host runs
// as they are and rows it runs as one row, up to 16 waves.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

// Named: the test programs are unity builds.
namespace ks::test::compute_entry {
namespace {

using Shader::Testing::PackBuffer;

struct EntryRow {
    const char* name;
    std::uint32_t user_sgprs; ///< at least 4: s[0:3] is the output buffer
    std::array<bool, 3> workgroup_id;
    bool wave_in_group;
    std::array<std::uint32_t, 3> size;
    std::array<std::uint32_t, 3> groups;

    friend void PrintTo(const EntryRow& row, std::ostream* os) {
        *os << row.name;
    }
    std::uint32_t Invocations() const {
        return size[0] * size[1] * size[2];
    }
    std::uint32_t SystemSgprs() const {
        return (workgroup_id[0] ? 1 : 0) + (workgroup_id[1] ? 1 : 0) + (workgroup_id[2] ? 1 : 0) +
               (wave_in_group ? 1 : 0);
    }
};

const EntryRow kRows[] = {
    {"WaveInGroupAlone128", 4, {}, true, {128, 1, 1}, {1, 1, 1}},
    {"XAndWaveInGroupOddUserCount", 5, {true, false, false}, true, {96, 1, 1}, {3, 1, 1}},
    {"YAloneAndWaveInGroup", 4, {false, true, false}, true, {16, 8, 1}, {1, 3, 1}},
    {"XZAndWaveInGroupAsRadvLaysItOut", 4, {true, false, true}, true, {12, 12, 1}, {2, 1, 2}},
    {"EveryIdAfterSixteenUserRegisters", 16, {true, true, true}, true, {4, 4, 4}, {2, 2, 2}},
    {"EveryIdWithoutWaveInGroup", 16, {true, true, true}, false, {8, 2, 1}, {2, 2, 2}},
    {"OneShortWave", 4, {true, false, false}, true, {4, 2, 1}, {2, 1, 1}},
    {"ColumnOf200", 6, {false, true, false}, true, {1, 200, 1}, {1, 2, 1}},
    {"SixteenWaves", 4, {true, false, false}, true, {32, 8, 4}, {2, 1, 1}},
    {"TallGroupOfRowsOf3", 4, {false, false, true}, true, {3, 5, 7}, {1, 1, 3}},
};

/// The program: v10 the local index, s41 the group's index in the dispatch
/// from the ids it was given, then each system SGPR stored at the
/// invocation's slot of as many words.
std::string Source(const EntryRow& row) {
    const std::uint32_t k = row.SystemSgprs();
    std::uint32_t next = row.user_sgprs;
    std::array<std::string, 3> id{"0", "0", "0"};
    for (std::uint32_t d = 0; d < 3; ++d) {
        if (row.workgroup_id[d]) {
            id[d] = fmt::format("s{}", next++);
        }
    }
    std::string code = fmt::format("s_movk_i32 s40, {}\n"
                                   "v_mad_u32_u24 v10, v2, s40, v1\n"
                                   "s_movk_i32 s40, {}\n"
                                   "v_mad_u32_u24 v10, v10, s40, v0\n"
                                   "s_mov_b32 s41, {}\n"
                                   "s_mulk_i32 s41, {}\n"
                                   "s_add_u32 s41, s41, {}\n"
                                   "s_mulk_i32 s41, {}\n"
                                   "s_add_u32 s41, s41, {}\n"
                                   "s_mulk_i32 s41, {}\n"
                                   "v_add_i32 v11, vcc, s41, v10\n"
                                   "v_mul_u32_u24 v11, {}, v11\n",
                                   row.size[1], row.size[0], id[2], row.groups[1], id[1],
                                   row.groups[0], id[0], row.Invocations(), k);
    for (std::uint32_t j = 0; j < k; ++j) {
        code += fmt::format("v_add_i32 v12, vcc, {}, v11\n"
                            "v_mov_b32 v13, s{}\n"
                            "buffer_store_dword v13, v12, s[0:3], 0 idxen\n",
                            j, row.user_sgprs + j);
    }
    return code + "s_endpgm\n";
}

/// What the console loads: per invocation of the dispatch, its system SGPRs.
std::vector<std::uint32_t> Expected(const EntryRow& row) {
    const std::uint32_t n = row.Invocations();
    const std::uint32_t waves = (n + 63) / 64;
    std::vector<std::uint32_t> words;
    for (std::uint32_t gz = 0; gz < row.groups[2]; ++gz) {
        for (std::uint32_t gy = 0; gy < row.groups[1]; ++gy) {
            for (std::uint32_t gx = 0; gx < row.groups[0]; ++gx) {
                const std::array<std::uint32_t, 3> group{gx, gy, gz};
                for (std::uint32_t index = 0; index < n; ++index) {
                    for (std::uint32_t d = 0; d < 3; ++d) {
                        if (row.workgroup_id[d]) {
                            words.push_back(group[d]);
                        }
                    }
                    if (row.wave_in_group) {
                        words.push_back(((index / 64) << 6) | waves);
                    }
                }
            }
        }
    }
    return words;
}

class ComputeEntry : public GpuTest, public ::testing::WithParamInterface<EntryRow> {};

TEST_P(ComputeEntry, SystemSgprsAreTheOnesTheHardwareLoads) {
    const EntryRow& row = GetParam();
    const std::vector<std::uint32_t> expected = Expected(row);
    const auto count = static_cast<std::uint32_t>(expected.size());
    GuestArena memory;
    const std::uint64_t out_base =
        memory.Place(std::span<const std::uint32_t>{std::vector<std::uint32_t>(count, 0xDEAD)});
    const std::string source = Source(row);
    ShaderRunJob job{.source = source,
                     .workgroup_size = row.size,
                     .groups = row.groups,
                     .user_sgprs = row.user_sgprs,
                     .workgroup_id = row.workgroup_id,
                     .wave_in_group = row.wave_in_group};
    const AmdGpu::Buffer buffer = PackBuffer({.base = out_base,
                                              .stride = 4,
                                              .num_records = count,
                                              .nfmt = AmdGpu::NumberFormat::Uint,
                                              .dfmt = AmdGpu::DataFormat::Format32});
    for (std::size_t k = 0; k < 4; ++k) {
        job.user_data[k] = buffer.words[k];
    }
    auto shader = RunShader(Gpu(), memory, job);
    const auto out = memory.Read<std::uint32_t>(out_base, count);
    const std::uint32_t k = row.SystemSgprs();
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (out[i] != expected[i] && wrong++ < 4) {
            ADD_FAILURE() << fmt::format("invocation {} SGPR{}: {:#x}, the console loads {:#x}",
                                         i / k, row.user_sgprs + i % k, out[i], expected[i]);
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << count << " words\n" << source;
}

INSTANTIATE_TEST_SUITE_P(Rows, ComputeEntry, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<EntryRow>& info) {
                             return std::string{info.param.name};
                         });

} // namespace
} // namespace ks::test::compute_entry
