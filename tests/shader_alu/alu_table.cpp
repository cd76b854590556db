/*
 * Turns a table of ALU rows into one shader, runs it on the device and compares the two words each
 * row leaves with the expected ones. The check makes two passes, one per operand source, and each
 * pass places the operands in guest memory, dispatches once and reads the results back. The shader
 * text, the buffer sizes and the read-back all rely on the same layout: row r reads at byte 16r
 * and writes at byte 8r.
 */
#include "alu_table.h"

#include <bit>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_records/descriptors.h"

namespace ks::test {
namespace {

// The fourth word pads a row to what one four-dword scalar load fetches, and it is 0 so that s23
// is 0 as in the literal run.
constexpr std::uint32_t kInputStride = 16; // bytes per row: a, b, c, unused
constexpr std::uint32_t kOutputStride = 8; // bytes per row: v1, v2

// Words 0 to 3 describe the input and words 4 to 7 the output, matching s[0:3] and s[4:7] in the
// shader text. The rest stay zero.
std::array<std::uint32_t, 16> UserData(std::uint64_t in, std::uint64_t out, std::size_t rows) {
    using Shader::Testing::BufferFields;
    // The record count is given in bytes: three rows make 48 for the input and 24 for the output.
    const auto raw = [](std::uint64_t base, std::uint32_t bytes) {
        return Shader::Testing::PackBuffer(BufferFields{.base = base,
                                                        .num_records = bytes,
                                                        .nfmt = AmdGpu::NumberFormat::Uint,
                                                        .dfmt = AmdGpu::DataFormat::Format32});
    };
    const AmdGpu::Buffer input = raw(in, static_cast<std::uint32_t>(rows * kInputStride));
    const AmdGpu::Buffer output = raw(out, static_cast<std::uint32_t>(rows * kOutputStride));
    std::array<std::uint32_t, 16> words{};
    for (std::size_t k = 0; k < 4; ++k) {
        words[k] = input.words[k];
        words[4 + k] = output.words[k];
    }
    return words;
}

// Maps float bits to integers in numeric order, so that subtracting two gives their distance in
// representable steps. Negative floats count down from zero: 0x80000000 becomes 0, the same as +0,
// and 0x80000001 becomes -1. The 64-bit result keeps a difference between far ends from
// overflowing.
std::int64_t OrderedBits(std::uint32_t bits) {
    const auto value = static_cast<std::int32_t>(bits);
    return value < 0 ? std::int64_t{INT32_MIN} - value : value;
}

} // namespace

std::string AluTableShader(std::span<const AluRow> rows, OperandSource source) {
    std::string text = "s_mov_b32 vcc_hi, 0x1234\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const AluRow& row = rows[r];
        const std::uint32_t in = static_cast<std::uint32_t>(r * kInputStride);
        if (source == OperandSource::Buffer) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                text += fmt::format("buffer_load_dword v{}, off, s[0:3], 0 offset:{}\n", 10 + k,
                                    in + 4 * k);
            }
            // The scalar load takes its offset from s30, which is set again for each row, so a
            // row's code may overwrite it.
            text += fmt::format("s_movk_i32 s30, {:#x}\n", in);
            text += "s_buffer_load_dwordx4 s[20:23], s[0:3], s30\n";
            // Loads complete asynchronously, so both the vector and the scalar counter must drain
            // before the row's code reads its operands.
            text += "s_waitcnt vmcnt(0) lgkmcnt(0)\n";
        } else {
            for (std::uint32_t k = 0; k < 3; ++k) {
                text += fmt::format("v_mov_b32 v{}, {:#x}\n", 10 + k, row.operands[k]);
                text += fmt::format("s_mov_b32 s{}, {:#x}\n", 20 + k, row.operands[k]);
            }
            text += "s_mov_b32 s23, 0\n";
        }
        // Clearing both results keeps an earlier row's values out: a row that writes only v1
        // stores 0 as its second word, the default of expected2.
        text += "v_mov_b32 v1, 0\nv_mov_b32 v2, 0\n";
        text += row.code;
        text += "\n";
        const std::uint32_t out = static_cast<std::uint32_t>(r * kOutputStride);
        text += fmt::format("buffer_store_dword v1, off, s[4:7], 0 offset:{}\n", out);
        text += fmt::format("buffer_store_dword v2, off, s[4:7], 0 offset:{}\n", out + 4);
        // A row's code may narrow exec, which would mask the vector loads, moves and stores of
        // later rows. This comes after the stores, so a row's own stores still run under the exec
        // it left. Other state, such as vcc, carries over from row to row.
        text += "s_mov_b64 exec, -1\n";
    }
    text += "s_endpgm\n";
    return text;
}

std::vector<std::array<std::uint32_t, 2>> RunAluTable(GpuDevice& gpu, GuestArena& memory,
                                                      std::span<const AluRow> rows,
                                                      OperandSource source,
                                                      std::optional<Shader::Profile> profile) {
    std::vector<std::uint32_t> input;
    for (const AluRow& row : rows) {
        input.insert(input.end(), row.operands.begin(), row.operands.end());
        // Must stay in step with kInputStride, or every row after the first would load shifted
        // operands.
        input.push_back(0);
    }
    const std::uint64_t in = memory.Place(std::span<const std::uint32_t>{input});
    const std::uint64_t out = memory.Allocate(rows.size() * kOutputStride);
    const std::string text = AluTableShader(rows, source);
    RunShader(gpu, memory,
              {.source = text,
               .user_data = UserData(in, out, rows.size()),
               .workgroup_size = {1, 1, 1},
               .profile = profile});
    // Two words per row come back in row order, so row 3 is found at words 6 and 7.
    const auto words = memory.Read<std::uint32_t>(out, rows.size() * 2);
    std::vector<std::array<std::uint32_t, 2>> results(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        results[r] = {words[2 * r], words[2 * r + 1]};
    }
    return results;
}

void AluGpuTest::CheckTable(std::span<const AluRow> rows, std::optional<Shader::Profile> profile) {
    for (const OperandSource source : {OperandSource::Buffer, OperandSource::Literal}) {
        const char* const from = source == OperandSource::Buffer ? "buffer" : "literal";
        const auto results = RunAluTable(Gpu(), memory, rows, source, profile);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const AluRow& row = rows[r];
            // The row still ran as part of the shared shader; only its checks are skipped, for
            // both words.
            if (source == OperandSource::Literal && !row.literal_run) {
                continue;
            }
            // With no tolerance the bits must match exactly, so -0 differs from +0 and a NaN must
            // have the expected payload.
            if (row.ulps == 0) {
                EXPECT_EQ(results[r][0], row.expected)
                    << row.what << " (" << from << "): got " << fmt::format("{:#x}", results[r][0])
                    << ", expected " << fmt::format("{:#x}", row.expected);
            } else {
                // For example, 0x3F800001 against 0x3F800000 is 1 apart, and the smallest positive
                // and negative denormals are 2 apart.
                const std::int64_t distance =
                    std::abs(OrderedBits(results[r][0]) - OrderedBits(row.expected));
                EXPECT_LE(distance, row.ulps)
                    << row.what << " (" << from << "): got " << std::bit_cast<float>(results[r][0])
                    << ", expected " << std::bit_cast<float>(row.expected);
            }
            // The tolerance covers v1 only; v2 is compared bit for bit in every checked row.
            EXPECT_EQ(results[r][1], row.expected2)
                << row.what << " (" << from << "), second word: got "
                << fmt::format("{:#x}", results[r][1]);
        }
    }
}

} // namespace ks::test
