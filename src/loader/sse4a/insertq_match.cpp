/*
 * Checks the prefix, opcode and register form byte by byte, then unpacks register numbers and the
 * bit field from the ModRM, REX and immediate bytes.
 */
#include "loader/sse4a/insertq_match.h"

namespace ks::loader {

std::optional<InsertqInstruction> match_insertq(const uint8_t* code, size_t available) {
    if (available < 6 || code[0] != 0xF2) return std::nullopt;
    size_t at = 1;
    uint8_t rex = 0;
    if ((code[1] & 0xF0) == 0x40) {
        if (available < 7) return std::nullopt;
        rex = code[1];
        at = 2;
    }
    if (code[at] != 0x0F || code[at + 1] != 0x78) return std::nullopt;
    const uint8_t modrm = code[at + 2];
    if ((modrm >> 6) != 3) return std::nullopt;
    InsertqInstruction insn{};
    insn.size = static_cast<unsigned>(at + 5);
    // REX bits extend the register numbers: F2 44 0F 78 D1 10 08 gives size 7, destination xmm10,
    // source xmm1, length 16 and index 8.
    insn.destination = ((modrm >> 3) & 7) | ((rex & 0x4) ? 8 : 0);
    insn.source = (modrm & 7) | ((rex & 0x1) ? 8 : 0);
    const unsigned length = code[at + 3] & 63;
    // An encoded length of 0 stands for the full 64 bits.
    insn.field_length = length == 0 ? 64 : length;
    insn.index = code[at + 4] & 63;
    return insn;
}

} // namespace ks::loader
