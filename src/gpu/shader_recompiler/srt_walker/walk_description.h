// The description of a gather routine: what to load from guest tables and
// where to put it in the flattened user data. It is the form a routine is
// stored in; code is always generated from it (walker_codegen.cpp), after
// ValidateWalk accepted it, so stored bytes are never executed as they are.
//
// A description is a sequence of byte-coded steps, little-endian operands:
//
//   Enter <offset>          push the current table; the current table becomes
//                           the 64-bit pointer at dword <offset> of it (low 48
//                           bits). The walk starts with the 16 user-data
//                           registers as the current table.
//   Leave                   back to the table saved by the matching Enter.
//   Gather <offset> <u16 k> flattened word k := dword <offset> of the table.
//
// An <offset> is an expression in prefix form:
//   Imm <u32>               a constant
//   Flat <u16 k>            flattened word k (registers or a gathered word)
//   Not <a>                 ~a
//   <binary> <a> <b>        a op b on 32 bits; shifts take the count mod 32
//   BitFieldUExtract <a> <offset> <count>
//                           (a >> offset) & (2^count - 1), count 32 = all bits
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"

namespace Shader::Srt {

enum class WalkOp : u8 {
    Enter = 0x01,
    Leave = 0x02,
    Gather = 0x03,
};

#define KS_WALK_BINARY_OPS(X)                                                                      \
    X(IAdd, 0x10)                                                                                  \
    X(ISub, 0x11)                                                                                  \
    X(IMul, 0x12)                                                                                  \
    X(ShiftLeft, 0x13)                                                                             \
    X(ShiftRight, 0x14)                                                                            \
    X(And, 0x15)                                                                                   \
    X(Or, 0x16)                                                                                    \
    X(Xor, 0x17)                                                                                   \
    X(UMin, 0x18)                                                                                  \
    X(UMax, 0x19)

enum class ExprOp : u8 {
    Imm = 0x01,
    Flat = 0x02,
    Not = 0x03,
    BitFieldUExtract = 0x04,
#define KS_WALK_BINARY_ENUM(name, value) name = value,
    KS_WALK_BINARY_OPS(KS_WALK_BINARY_ENUM)
#undef KS_WALK_BINARY_ENUM
};

bool IsBinary(ExprOp op);

/// Limits a stored description must keep: they bound the generated code and
/// the stack it uses.
inline constexpr size_t MAX_WALK_BYTES = 64 * 1024;
inline constexpr u32 MAX_TABLE_DEPTH = 16;
inline constexpr u32 MAX_EXPR_DEPTH = 16;

/// Appends steps and expressions in the byte form above.
class WalkWriter {
public:
    void Enter() { Op(WalkOp::Enter); }
    void Leave() { Op(WalkOp::Leave); }
    void Gather() { Op(WalkOp::Gather); }
    void FlatIndex(u16 k) { U16(k); }
    void Imm(u32 value) {
        Expr(ExprOp::Imm);
        U32(value);
    }
    void Flat(u16 k) {
        Expr(ExprOp::Flat);
        U16(k);
    }
    /// Begins an operation; its operands follow.
    void Expr(ExprOp op) { bytes.push_back(static_cast<u8>(op)); }

    size_t Size() const { return bytes.size(); }
    /// Drops everything written after `size` (an expression that cannot be written).
    void Truncate(size_t size) { bytes.resize(size); }
    std::vector<u8> Take() { return std::move(bytes); }

private:
    void Op(WalkOp op) { bytes.push_back(static_cast<u8>(op)); }
    void U16(u16 v) {
        bytes.push_back(static_cast<u8>(v));
        bytes.push_back(static_cast<u8>(v >> 8));
    }
    void U32(u32 v) {
        U16(static_cast<u16>(v));
        U16(static_cast<u16>(v >> 16));
    }
    std::vector<u8> bytes;
};

/// Why a description cannot be used, or an empty view when it can: every step
/// and expression known, every operand complete, tables entered and left in
/// balance within MAX_TABLE_DEPTH, expressions within MAX_EXPR_DEPTH, gathered
/// words from 16 up and every flattened word below `flattened_bufsize_dw`,
/// at most MAX_WALK_BYTES.
std::string_view ValidateWalk(std::span<const u8> description, u32 flattened_bufsize_dw);

/// The routine's x86-64 code for a description ValidateWalk accepted. The code
/// is position independent; empty when it would not fit `max_size`.
std::vector<u8> GenerateWalkerCode(std::span<const u8> description, size_t max_size);

} // namespace Shader::Srt
