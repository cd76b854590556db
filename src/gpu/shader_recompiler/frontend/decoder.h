#pragma once

// The GCN decoder: machine code (little-endian 32-bit words) in, one GcnInst
// per instruction out.
//
//   GcnCodeSlice slice(code.data(), code.data() + code.size());
//   GcnDecodeContext decoder;
//   while (!slice.atEnd()) insts.push_back(decoder.decodeInstruction(slice));
//
// Code the decoder cannot take (an illegal encoding, an opcode without a
// complete format row, a malformed DPP control, code that ends inside an
// instruction) is a ShaderCodeError; nothing past the slice's end is read.

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu/shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

/// A cursor over the code words. `begin` only serves to name offsets in errors.
class GcnCodeSlice {
public:
    GcnCodeSlice(const std::uint32_t* begin, const std::uint32_t* end)
        : m_begin(begin), m_cursor(begin), m_end(end) {}
    explicit GcnCodeSlice(std::span<const std::uint32_t> code)
        : GcnCodeSlice(code.data(), code.data() + code.size()) {}

    bool atEnd() const { return m_cursor >= m_end; }
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_cursor); }
    /// Byte offset of the cursor from the start of the code.
    std::uint32_t offset() const { return static_cast<std::uint32_t>((m_cursor - m_begin) * 4); }
    const std::uint32_t* cursor() const { return m_cursor; }
    const std::uint32_t* end() const { return m_end; }

    /// Reads one word; the caller has checked `remaining()`.
    std::uint32_t readu32() { return *m_cursor++; }
    /// Reads two words as one little-endian 64-bit value.
    std::uint64_t readu64() {
        const std::uint64_t lo = m_cursor[0];
        const std::uint64_t hi = m_cursor[1];
        m_cursor += 2;
        return lo | (hi << 32);
    }

private:
    const std::uint32_t* m_begin;
    const std::uint32_t* m_cursor;
    const std::uint32_t* m_end;
};

/// The encoding of an instruction from its first dword.
InstEncoding GetInstructionEncoding(std::uint32_t first_dword);

/// Opcodes followed by a literal dword that is an extra source of its own.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);

/// VOP3 opcodes whose bits 8..14 hold a scalar destination (VOP3b).
bool IsVop3BEncoding(Opcode opcode);

class GcnDecodeContext {
public:
    /// Decodes the instruction at the cursor and moves the cursor past it.
    GcnInst decodeInstruction(GcnCodeSlice& code);

    static constexpr std::uint32_t getEncodingLength(InstEncoding encoding) {
        return GetEncodingInfo(encoding).length;
    }
    static constexpr std::uint32_t getOpMapOffset(InstEncoding encoding) {
        return GetEncodingInfo(encoding).flat_base;
    }
    /// Row of the opcode in its encoding's format table: the flat opcode less
    /// the encoding's base; VOP3 forms of VOPC, VOP2 and VOP1 opcodes come
    /// after the VOP3 rows of those encodings' bases.
    static constexpr std::uint32_t mapEncodingOp(InstEncoding encoding, Opcode opcode) {
        const auto flat = static_cast<std::uint32_t>(opcode);
        if (encoding == InstEncoding::VOP3) {
            if (flat >= 165 && flat <= 412) {
                return flat - 165;
            }
            if (flat >= 413 && flat <= 472) {
                return flat - 157;
            }
            if (flat >= 473 && flat <= 558) {
                return flat - 89;
            }
            return flat - 559;
        }
        return flat - getOpMapOffset(encoding);
    }
    static OperandField getOperandField(std::uint32_t code);

private:
    // Every step below is defined in decoder.cpp or encoding_fields.h and
    // inlined into `decodeAs`, one copy per encoding, so that the encoding is
    // a constant and each step keeps only the work its encoding needs.
    template <InstEncoding Encoding>
    void decodeAs(GcnCodeSlice& code, std::uint32_t start);

    void decodeInstruction32(InstEncoding encoding, std::uint32_t word);
    void decodeInstruction64(InstEncoding encoding, std::uint64_t words);
    void decodeSop2(std::uint32_t word);
    void decodeSopk(std::uint32_t word);
    void decodeSop1(std::uint32_t word);
    void decodeSopc(std::uint32_t word);
    void decodeSopp(std::uint32_t word);
    void decodeSmrd(std::uint32_t word);
    void decodeVintrp(std::uint32_t word);
    void decodeVop2(std::uint32_t word);
    void decodeVopc(std::uint32_t word);
    void decodeVop1(std::uint32_t word);
    void decodeVop3(std::uint64_t words);
    void decodeVop3p(std::uint64_t words);
    void decodeDs(std::uint64_t words);
    void decodeBuffer(InstEncoding encoding, std::uint64_t words);
    void decodeMimg(std::uint64_t words);
    void decodeExp(std::uint64_t words);

    /// Completes the record from the format table; returns the row used.
    InstFormat updateInstructionMeta(InstEncoding encoding);
    void decodeLiteralConstant(InstEncoding encoding, const InstFormat& format,
                               GcnCodeSlice& code);
    void decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code);
    void decodeDataParallelPrimitive(GcnCodeSlice& code);
    void repairOperandType();

    GcnInst* m_current = nullptr; ///< the record being decoded
};

} // namespace Shader::Gcn
