#pragma once

// Tables of ALU instructions run on the device through the whole shader
// path. Each row is a few instructions that compute v1 (and optionally v2)
// from three operands held both in v10, v11, v12 and in s20, s21, s22. A
// table is one shader, run twice: with the operands loaded from a buffer
// (computed by the device) and with the operands moved in as literals (so
// constant propagation folds what it can at translation); both runs must
// give the row's expected words.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/shader_recompiler/profile.h"
#include "gpu_bench/gpu_test.h"
#include "shader_run/shader_run.h"

namespace ks::test {

struct AluRow {
    const char* what;
    /// Instructions reading v10..v12 / s20..s22 (s23 = 0) and writing v1 and v2
    /// (both start at 0).
    std::string code;
    std::array<std::uint32_t, 3> operands{};
    std::uint32_t expected = 0;
    std::uint32_t expected2 = 0;
    /// Distance in units in the last place allowed for v1, read as a float.
    std::uint32_t ulps = 0;
    /// False where the device's own compiler folds constants differently
    /// from the device's arithmetic (Mesa turns x * 0 into 0 for constants),
    /// so only the buffer run says what the device computes.
    bool literal_run = true;
};

enum class OperandSource { Buffer, Literal };

/// The shader text of a table with the operands from `source`.
std::string AluTableShader(std::span<const AluRow> rows, OperandSource source);

/// v1 and v2 of every row, from one dispatch.
std::vector<std::array<std::uint32_t, 2>> RunAluTable(GpuDevice& gpu, GuestArena& memory,
                                                      std::span<const AluRow> rows,
                                                      OperandSource source,
                                                      std::optional<Shader::Profile> profile = {});

// Float bit patterns the tables use.
inline constexpr std::uint32_t kPosInf = 0x7F800000;
inline constexpr std::uint32_t kNegInf = 0xFF800000;
inline constexpr std::uint32_t kQuietNan = 0x7FC00000;
inline constexpr std::uint32_t kNegZero = 0x80000000;
inline constexpr std::uint32_t kMaxFloat = 0x7F7FFFFF;
inline constexpr std::uint32_t kNegMaxFloat = 0xFF7FFFFF;

inline std::uint32_t Bits(float value) {
    return __builtin_bit_cast(std::uint32_t, value);
}

class AluGpuTest : public GpuTest {
protected:
    /// Runs the table from buffers and from literals and checks every row.
    void CheckTable(std::span<const AluRow> rows, std::optional<Shader::Profile> profile = {});

    GuestArena memory;
};

} // namespace ks::test
