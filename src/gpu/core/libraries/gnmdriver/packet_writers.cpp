/*
 * Builds PM4 type 3 draw and dispatch packets in command space the game has reserved. A writer
 * first checks the pointer, the exact size and the arguments it limits, and returns -1 before
 * touching memory if one fails. It then turns flags into the packet's initiator word and passes
 * the words to Emit, which stores them in order and pads with a NOP. The count-driven draws reach
 * Emit through EmitCountMulti, which puts another NOP in front. No state is kept between calls,
 * and Neo mode affects just the initiator of draws.
 */
#include "gpu/core/libraries/gnmdriver/packet_writers.h"

#include <array>

#include "gpu/core/libraries/gnmdriver/pm4_words.h"

namespace Libraries::GnmDriver {
namespace {

constexpr u32 kOpDrawIndexIndirect = 0x25;
constexpr u32 kOpDrawIndirect = 0x24;
constexpr u32 kOpDrawIndex2 = 0x27;
constexpr u32 kOpDrawIndirectMulti = 0x2C;
constexpr u32 kOpDrawIndexAuto = 0x2D;
constexpr u32 kOpDrawIndexOffset2 = 0x35;
constexpr u32 kOpDrawIndexIndirectMulti = 0x38;
constexpr u32 kOpDrawIndirectCountMulti = 0x9C;
constexpr u32 kOpDrawIndexIndirectCountMulti = 0x9D;
constexpr u32 kOpDispatchDirect = 0x15;
constexpr u32 kOpDispatchIndirect = 0x16;
// Sets bit 1 of the header, the compute shader type; the writers OR it with flags & 1, which uses
// bit 0, so the two don't collide.
constexpr u32 kComputeShaderType = 2;

// User-data register base of each shader stage for indirect draw offsets.
constexpr std::array<u32, 7> kIndirectSgprOffsets = {0, 0, 0x4C, 0, 0xCC, 0, 0x14C};

// Passes the top three bits of flags in Neo mode and gives 0 otherwise: 0xA0000001 becomes
// 0xA0000000 or 0.
u32 IndexedInitiator(u32 flags, bool neo) {
    return neo ? (flags & 0xE0000000u) : 0;
}

// Like IndexedInitiator, but 2 is set in both modes: it selects generated indices instead of an
// index buffer. Flags of 0x20000000 give 0x20000002 in Neo mode and 2 otherwise.
u32 AutoInitiator(u32 flags, bool neo) {
    return neo ? ((flags & 0xE0000000u) | 2) : 2;
}

// Offset 0 means no register and gives 0, not the stage's base: stage 2 with offset 3 gives 0x4F,
// with offset 0 it gives 0. The stage indexes the table unchecked, so callers must have run one of
// the Rejected tests first.
u32 SgprRegister(u32 stage, u32 offset) {
    return offset != 0 ? kIndirectSgprOffsets[stage] + offset : 0;
}

// The stage bound keeps SgprRegister inside its table; the limit of 16 keeps each offset within a
// stage's 16 user-data registers.
bool IndirectArgsRejected(u32 stage, u32 vertex, u32 instance) {
    return stage >= kIndirectSgprOffsets.size() || vertex >= 16 || instance >= 16;
}

// Narrower than IndirectArgsRejected: passes just the stages whose table entry is non-zero, which
// are 2, 4 and 6.
bool IndexedStageRejected(u32 stage, u32 vertex, u32 instance) {
    return (stage != 2 && stage != 4 && stage != 6) || vertex >= 16 || instance >= 16;
}

// Writes the packet, then a NOP (header and one 0 word) covering the rest of
// `size`; the caller has checked that size holds both.
template <typename... Words>
s32 Emit(u32* cmd, u32 size, Words... packet) {
    // The comma fold runs from left to right, so words land in argument order and index ends as
    // the packet's length.
    u32 index = 0;
    ((cmd[index++] = static_cast<u32>(packet)), ...);
    // The NOP takes what is left: for WriteDrawIndex, size 10 less 6 packet words is 4. At least
    // two dwords must remain; words after the second keep their old content, as part of the NOP's
    // body.
    cmd[index] = Pm4NopCovering(size - index);
    cmd[index + 1] = 0;
    return 0;
}

// Writes 16 dwords without checking, so the caller must have required that size: 3 of leading NOP,
// then 13 through Emit, of which 10 are packet and 3 closing NOP.
s32 EmitCountMulti(u32* cmd, u32 opcode, u32 stride, u32 data_offset, u32 max_count,
                   uintptr_t count_addr, u32 stage, u32 vertex, u32 instance, u32 initiator,
                   u32 flags) {
    cmd[0] = Pm4NopCovering(3);
    cmd[1] = 0;
    cmd[2] = 0;
    // The count passed to Pm4Type3 is the number of words after the header, 9 here; adding or
    // removing a word means changing it too, or the command processor would lose its place.
    return Emit(cmd + 3, 13, Pm4Type3(opcode, 9, flags & 1), data_offset, SgprRegister(stage, vertex),
                 SgprRegister(stage, instance), count_addr != 0 ? 0x40000000u : 0u, max_count,
                 static_cast<u32>(count_addr), static_cast<u32>(u64(count_addr) >> 32), stride,
                 initiator);
}

} // namespace

// The address must be even, as 16-bit indices need. The mask 0x1FFFFFFE refuses flags with any of
// bits 1 to 28 set.
s32 WriteDrawIndex(u32* cmd, u32 size, u32 index_count, uintptr_t index_addr, u32 flags, bool neo) {
    if (cmd == nullptr || size != 10 || index_addr == 0 || (index_addr & 1) != 0 ||
        (flags & 0x1FFFFFFEu) != 0) {
        return -1;
    }
    // The address is split low word first: 0x123456780 gives 0x23456780, then 1. index_count
    // appears twice, as the limit on the buffer's size and as the number to draw.
    return Emit(cmd, size, Pm4Type3(kOpDrawIndex2, 5), index_count, static_cast<u32>(index_addr),
                 static_cast<u32>(u64(index_addr) >> 32), index_count,
                 IndexedInitiator(flags, neo));
}

s32 WriteDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags, bool neo) {
    if (cmd == nullptr || size != 7 || (flags & 0x1FFFFFFEu) != 0) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndexAuto, 2), index_count, AutoInitiator(flags, neo));
}

// Flags aren't refused here; bits other than bit 0 and the top three are masked away.
s32 WriteDrawIndexOffset(u32* cmd, u32 size, u32 start_index, u32 index_count, u32 flags, bool neo) {
    if (cmd == nullptr || size != 9) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndexOffset2, 4, flags & 1), index_count, start_index, index_count,
                 IndexedInitiator(flags, neo));
}

s32 WriteDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 stage, u32 vertex, u32 instance,
                      u32 flags, bool neo) {
    if (cmd == nullptr || size != 9 || IndirectArgsRejected(stage, vertex, instance)) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndirect, 4, flags & 1), data_offset, SgprRegister(stage, vertex),
                 SgprRegister(stage, instance), AutoInitiator(flags, neo));
}

s32 WriteDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 stage, u32 vertex,
                           u32 instance, u32 flags, bool neo) {
    if (cmd == nullptr || size != 9 || IndirectArgsRejected(stage, vertex, instance)) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndexIndirect, 4, flags & 1), data_offset,
                 SgprRegister(stage, vertex), SgprRegister(stage, instance),
                 IndexedInitiator(flags, neo));
}

s32 WriteDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 stage,
                           u32 vertex, u32 instance, u32 flags, bool neo) {
    if (cmd == nullptr || size != 11 || IndirectArgsRejected(stage, vertex, instance)) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndirectMulti, 6, flags & 1), data_offset,
                 SgprRegister(stage, vertex), SgprRegister(stage, instance), draw_count, 16,
                 AutoInitiator(flags, neo));
}

s32 WriteDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 stage,
                                u32 vertex, u32 instance, u32 flags, bool neo) {
    if (cmd == nullptr || size != 11 || IndexedStageRejected(stage, vertex, instance)) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDrawIndexIndirectMulti, 6, flags & 1), data_offset,
                 SgprRegister(stage, vertex), SgprRegister(stage, instance), draw_count, 20,
                 IndexedInitiator(flags, neo));
}

s32 WriteDrawIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                uintptr_t count_addr, u32 stage, u32 vertex, u32 instance,
                                u32 flags, bool neo) {
    if (cmd == nullptr || size != 16 || IndirectArgsRejected(stage, vertex, instance)) return -1;
    return EmitCountMulti(cmd, kOpDrawIndirectCountMulti, 16, data_offset, max_count, count_addr,
                          stage, vertex, instance, AutoInitiator(flags, neo), flags);
}

s32 WriteDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                     uintptr_t count_addr, u32 stage, u32 vertex, u32 instance,
                                     u32 flags, bool neo) {
    if (cmd == nullptr || size != 16 || IndexedStageRejected(stage, vertex, instance)) return -1;
    return EmitCountMulti(cmd, kOpDrawIndexIndirectCountMulti, 20, data_offset, max_count,
                          count_addr, stage, vertex, instance, IndexedInitiator(flags, neo), flags);
}

s32 WriteDispatchDirect(u32* cmd, u32 size, u32 groups_x, u32 groups_y, u32 groups_z, u32 flags) {
    if (cmd == nullptr || size != 9 || groups_x >= 0x80000000u || groups_y >= 0x80000000u ||
        groups_z >= 0x80000000u) {
        return -1;
    }
    // Bit 0 of the last word enables the compute shader and is set whatever the flags; bits 3 and
    // 4 come from them. Flags of 0x18 give 0x19 here and leave the header's bit 0 clear.
    return Emit(cmd, size, Pm4Type3(kOpDispatchDirect, 4, kComputeShaderType | (flags & 1)), groups_x,
                 groups_y, groups_z, (flags & 0x18) | 1);
}

s32 WriteDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 flags) {
    if (cmd == nullptr || size != 7) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDispatchIndirect, 2, kComputeShaderType | (flags & 1)), data_offset,
                 (flags & 0x18) | 1);
}

// Unlike WriteDispatchIndirect, the packet holds a whole address in two words, so it is one dword
// longer and size is 8, not 7.
s32 WriteDispatchIndirectOnMec(u32* cmd, u32 size, uintptr_t args, u32 flags) {
    if (cmd == nullptr || size != 8 || args == 0 || (args & 3) != 0) return -1;
    return Emit(cmd, size, Pm4Type3(kOpDispatchIndirect, 3, kComputeShaderType | (flags & 1)),
                 static_cast<u32>(args), static_cast<u32>(u64(args) >> 32), (flags & 0x18) | 1);
}

} // namespace Libraries::GnmDriver
