#pragma once

// One decoded GCN instruction: opcode, encoding, format-table facts, operands
// and the per-encoding control word.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/opcode.h"

namespace Shader::Gcn {

/// Finer grouping of instructions inside a category (0..79).
using InstClass = std::uint32_t;

#define GCN_INST_CATEGORIES(X)                                                                     \
    X(Undefined, 0)                                                                                \
    X(ScalarALU, 1)                                                                                \
    X(ScalarMemory, 2)                                                                             \
    X(VectorALU, 3)                                                                                \
    X(VectorMemory, 4)                                                                             \
    X(FlowControl, 5)                                                                              \
    X(DataShare, 6)                                                                                \
    X(VectorInterpolation, 7)                                                                      \
    X(Export, 8)                                                                                   \
    X(DebugProfile, 9)

enum class InstCategory : std::uint32_t {
#define GCN_ENUM_ENTRY(name, value) name = value,
    GCN_INST_CATEGORIES(GCN_ENUM_ENTRY)
};

#define GCN_SCALAR_TYPES(X)                                                                        \
    X(Undefined, 0)                                                                                \
    X(Any, 1)                                                                                      \
    X(Uint16, 2)                                                                                   \
    X(Uint32, 3)                                                                                   \
    X(Uint64, 4)                                                                                   \
    X(Sint16, 5)                                                                                   \
    X(Sint32, 6)                                                                                   \
    X(Sint64, 7)                                                                                   \
    X(Float16, 8)                                                                                  \
    X(Float32, 9)                                                                                  \
    X(Float64, 10)

/// The type an operand is read or written as.
enum class ScalarType : std::uint32_t {
    GCN_SCALAR_TYPES(GCN_ENUM_ENTRY)
};

/// What an operand refers to, valued by the GCN operand code it stands for.
/// Codes without a name here (104, 105, 108..123, 125, 209..239, 241..248,
/// 254) are stored as their own value; 241..248 are the inline floats that
/// follow 0.5.
enum class OperandField : std::uint32_t {
    Sgpr = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    InlineZero = 128,
    InlineIntPos = 129, ///< code 129..192 is the integer code - 128
    InlineIntNeg = 193, ///< code 193..208 is the integer 192 - code
    InlineFloat = 240,  ///< code 240..248: 0.5, -0.5, 1, -1, 2, -2, 4, -4, 1/(2*pi)
    Sdwa = 249,
    Dpp = 250,
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    Literal = 255,
    Vgpr = 256,
    Undefined = 0xFFFFFFFF,
};
#undef GCN_ENUM_ENTRY

/// Lane permutation of a DPP instruction.
enum class DppCtrl : std::uint16_t {
    DppQuadPerm = 0,
    DppRowShl = 257,
    DppRowShr = 273,
    DppRowRor = 289,
    DppRowMirror = 320,
    DppRowHalfMirror = 321,
};

struct DppOperation {
    DppCtrl op{};
    std::uint16_t value{};
    bool bound_ctrl{};
    std::uint8_t row_mask{};
    std::uint8_t bank_mask{};
};

struct InputModifier {
    bool neg{};
    bool neg_hi{};
    bool abs{};
    bool sext{};
};

struct OutputModifier {
    bool clamp{};
    float multiplier{}; ///< 0 for none, else 2, 4 or 0.5
};

struct InstOperand {
    OperandField field = OperandField::Undefined;
    ScalarType type = ScalarType::Undefined;
    InputModifier input_modifier{};
    OutputModifier output_modifier{};
    bool op_sel{};
    bool op_sel_hi{};
    std::uint32_t sdwa_unused = 3; ///< SDWA handling of unselected destination bits
    std::uint32_t sdwa_sel = 7;    ///< SDWA byte/word select
    std::optional<DppOperation> dpp{};
    std::uint32_t code = 0xFFFFFFFF; ///< register number, constant code or literal value
};

/// One row of an encoding's format table.
struct InstFormat {
    InstClass inst_class{};
    InstCategory category{};
    std::uint32_t src_count{};
    std::uint32_t dst_count{};
    ScalarType src_type{};
    ScalarType dst_type{};

    friend constexpr bool operator==(const InstFormat&, const InstFormat&) = default;
};

/// One decoded instruction. A default-constructed record is the state the
/// decoder starts every instruction from.
struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    InstClass inst_class{};
    InstCategory category{};
    std::uint64_t control{}; ///< per-encoding control bits (see decoder.cpp)
    std::uint32_t length{};  ///< bytes: 4, 8 or 12
    std::uint32_t src_count{};
    std::uint32_t dst_count{};
    std::array<InstOperand, 4> src{};
    std::array<InstOperand, 2> dst{};

    /// Target of a SOPP branch at `pc`: pc + 4 + 4 * simm16.
    std::uint32_t BranchTarget(std::uint32_t pc) const;

    bool IsTerminateInstruction() const;
    bool IsUnconditionalBranch() const;
    bool IsConditionalBranch() const;
    bool IsFork() const;
    /// A compare that also writes EXEC.
    bool IsCmpx() const;
    /// S_AND_SAVEEXEC_B64 to S_XNOR_SAVEEXEC_B64: the old EXEC into the
    /// destination, EXEC from it and the source.
    bool IsSaveExec() const;
};

namespace detail {
/// A default-constructed record, defined out of line: copying an object whose
/// values the compiler cannot see is one pass of wide stores, where building
/// the default in place takes half again as many (the decoder's reset).
extern const GcnInst kDefaultGcnInst;
} // namespace detail

std::string_view NameOf(InstCategory category);
std::string_view NameOf(ScalarType type);

} // namespace Shader::Gcn

template <>
struct fmt::formatter<Shader::Gcn::InstCategory> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::InstCategory category, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(category), ctx);
    }
};

template <>
struct fmt::formatter<Shader::Gcn::ScalarType> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::ScalarType type, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(type), ctx);
    }
};
