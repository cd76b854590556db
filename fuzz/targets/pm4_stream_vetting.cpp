/*
 * Walks a PM4 command stream packet by packet and decides whether it may be handed to the command
 * processor. VetPm4Stream picks one predicate per engine; a predicate that returns true rejects
 * the whole stream, and opcodes it doesn't list are rejected as well. The walk also rewrites
 * indirect buffer packets in place, so their targets are the stream itself or address 0. The
 * caller must therefore submit the same storage it had vetted, without moving it in between.
 */
#include "pm4_stream_vetting.h"

#include <algorithm>

#include "gpu/video_core/amdgpu/pm4_header.h"
#include "gpu/video_core/amdgpu/registers.h"

namespace ks::fuzz {
namespace {

using AmdGpu::PM4Header;
using Op = AmdGpu::PM4ItOpcode;
namespace Reg = AmdGpu::Reg;

constexpr uint32_t kFollowedIndirectBuffers = 2;

// One packet of a stream; fields past the stream's end read 0 (the processor
// would read past the buffer there, which the sanitizers report).
struct Packet {
    // A mutable view of the caller's storage: writes through a const Packet still change the
    // stream.
    std::span<uint32_t> words;
    size_t at;
    PM4Header header;
    // Field 0 is the header, so p[1] is the first dword of the body.
    uint32_t operator[](size_t field) const {
        return at + field < words.size() ? words[at + field] : 0;
    }
};

// Example: p[1] = 0x20100000 has source 1 and destination 1, a pair that is refused, though either
// selector passes beside a 0.
bool DmaDataStops(const Packet& p) {
    const uint32_t dst_sel = (p[1] >> 20) & 3;
    const uint32_t src_sel = (p[1] >> 29) & 3;
    return (p[6] & (1u << 27)) != 0 || dst_sel == 2 || (src_sel == 1 && dst_sel == 1);
}

// Destinations 2 and 5 pass, and then only with bit 16 clear: p[1] = 0x500 is accepted, 0x10500 is
// not.
bool WriteDataStops(const Packet& p) {
    const uint32_t dst_sel = (p[1] >> 8) & 0xF;
    return (dst_sel != 2 && dst_sel != 5) || (p[1] & (1u << 16)) != 0;
}

// Memory waits read unmapped guest memory here and are skipped; a register
// wait passes at once only with function 0 (always).
bool WaitDeclined(const Packet& p) {
    // Bit 4 selects memory, so 0x13 passes here while 0x3, a register wait with function 3, is
    // declined.
    const bool memory_space = (p[1] & 0x10) != 0;
    return !memory_space && (p[1] & 7) != 0;
}

bool ComputeBlockOverflows(const Packet& p) {
    const uint32_t offset = p[1] & 0xFFFF;
    return offset >= AmdGpu::kComputeShOffset &&
           offset <= AmdGpu::kComputeShOffset + AmdGpu::kComputeProgramDwords &&
           p.header.Count() > AmdGpu::kComputeProgramDwords;
}

// A depth or colour target set-up must have the driver's size-hint NOP at a
// fixed distance when the stream reaches that far.
bool SizeHintMissing(const Packet& p) {
    const uint32_t first = Reg::ContextBase + (p[1] & 0xFFFF);
    const uint32_t count = p.header.Count();
    // Unsigned on purpose: a register below CbColor0Base wraps to a huge value, so the single
    // comparison below rejects both sides of the colour range.
    const uint32_t in_targets = first - Reg::CbColor0Base;
    uint32_t nop = 0;
    if (first == Reg::DbZInfo) {
        if (count != 8) return false;
        nop = 20;
    } else if (in_targets < Reg::CbColorStride * Reg::NumColorTargets) {
        const uint32_t slot = in_targets % Reg::CbColorStride;
        if (slot == 0 && (count == 11 || count == 13 || count == 14)) {
            // The values follow the header and the register offset, so this puts the hint directly
            // after the packet: with count 11 it is expected at p.at + 13.
            nop = count;
        } else if (slot == Reg::CbColor0Cmask - Reg::CbColor0Base && count == 4) {
            nop = 4;
        } else {
            return false;
        }
    } else {
        return false;
    }
    // The hint's header and the dword after it must both lie in the stream before a mismatch
    // counts; a stream that ends earlier passes.
    const size_t hint = p.at + 2 + nop;
    return hint + 1 < p.words.size() && p.words[hint] != AmdGpu::kSizeHintNopHeader;
}

bool DrawPacketStops(const Packet& p) {
    switch (p.header.Opcode()) {
    case Op::SetBase:
        return (p[1] & 0xE) != 0;
    case Op::EventWriteEop: {
        const uint32_t data_select = p[3] >> 29;
        const uint32_t interrupt_select = (p[3] >> 24) & 3;
        // Interrupt 1 goes only with data select 0: p[3] = 0x21000000 has 1 in both fields and is
        // refused.
        return data_select > 4 || interrupt_select == 3 ||
               (interrupt_select == 1 && data_select != 0);
    }
    case Op::EventWriteEos: {
        const uint32_t command = p[3] >> 29;
        // Command 2 passes whatever p[4] holds; command 1 needs a high half of 1, as in
        // 0x00010040.
        return !(command == 2 || (command == 1 && (p[4] >> 16) == 1));
    }
    case Op::DmaData:
        return DmaDataStops(p);
    case Op::WriteData:
        return WriteDataStops(p);
    case Op::WaitRegMem:
        return WaitDeclined(p);
    case Op::SetShReg:
        return ComputeBlockOverflows(p);
    case Op::SetContextReg:
        return SizeHintMissing(p);
    case Op::Nop: case Op::ClearState: case Op::IndexBufferSize: case Op::DispatchDirect:
    case Op::DispatchIndirect: case Op::SetPredication: case Op::CondExec: case Op::DrawIndirect:
    case Op::DrawIndexIndirect: case Op::IndexBase: case Op::DrawIndex2: case Op::ContextControl:
    case Op::IndexType: case Op::DrawIndirectMulti: case Op::DrawIndexAuto: case Op::NumInstances:
    case Op::StrmoutBufferUpdate: case Op::DrawIndexOffset2: case Op::DrawIndexIndirectMulti:
    case Op::MemSemaphore: case Op::IndirectBuffer: case Op::CopyData: case Op::PfpSyncMe:
    case Op::EventWrite: case Op::AcquireMem: case Op::Rewind: case Op::SetConfigReg:
    case Op::SetUconfigReg: case Op::IncrementDeCounter: case Op::WaitOnCeCounter:
    case Op::GetLodStats: case Op::DrawIndirectCountMulti: case Op::DrawIndexIndirectCountMulti:
        return false;
    default:
        return true;
    }
}

bool ConstantPacketStops(const Packet& p) {
    switch (p.header.Opcode()) {
    case Op::Nop: case Op::IndirectBufferConst: case Op::WriteConstRam: case Op::DumpConstRam:
    case Op::IncrementCeCounter: case Op::WaitOnDeCounterDiff:
        return false;
    default:
        return true;
    }
}

bool ComputePacketStops(const Packet& p) {
    switch (p.header.Opcode()) {
    case Op::ReleaseMem: {
        // The selectors sit one dword earlier than in EventWriteEop, and the interrupt field is
        // three bits wide.
        const uint32_t data_select = p[2] >> 29;
        const uint32_t interrupt_select = (p[2] >> 24) & 7;
        return data_select > 5 || (interrupt_select != 0 && interrupt_select != 2 &&
                                    interrupt_select != 3);
    }
    case Op::DmaData:
        return DmaDataStops(p);
    case Op::WriteData:
        return WriteDataStops(p);
    case Op::WaitRegMem:
        return (p[1] & 0x100) != 0 || WaitDeclined(p);
    case Op::SetShReg:
        return ComputeBlockOverflows(p);
    case Op::Nop: case Op::EventWrite: case Op::AcquireMem: case Op::DispatchDirect:
    case Op::DispatchIndirect: case Op::MemSemaphore: case Op::IndirectBuffer: case Op::Rewind:
    case Op::SetQueueReg:
        return false;
    default:
        return true;
    }
}

bool IsIndirectBuffer(Op opcode, Pm4Engine engine) {
    return opcode == (engine == Pm4Engine::Constant ? Op::IndirectBufferConst : Op::IndirectBuffer);
}

// Points an indirect buffer at the stream's start (or at address 0); only
// the packet's own words are changed.
void RedirectIndirectBuffer(const Packet& p, bool followed) {
    const uint64_t target = followed ? reinterpret_cast<uint64_t>(p.words.data()) : 0;
    const size_t packet_words = p.header.PacketDwords();
    // The length checks keep a short packet from overwriting the header of the packet after it.
    if (packet_words > 1) p.words[p.at + 1] = static_cast<uint32_t>(target);
    if (packet_words > 2) {
        // The field's upper 16 bits are kept. A target of 0x7F1234567890 stores 0x34567890 in the
        // dword before and 0x7F12 here.
        p.words[p.at + 2] = (p.words[p.at + 2] & ~0xFFFFu) | static_cast<uint32_t>(target >> 32);
    }
    if (packet_words > 3) {
        uint32_t& size_field = p.words[p.at + 3];
        // Capped at the stream's length because the target is its start: 0xFFFFF in a 100-dword
        // stream becomes 100. The upper 12 bits stay as they were.
        const uint32_t dwords = std::min<uint32_t>(size_field & 0xFFFFF,
                                                   static_cast<uint32_t>(p.words.size()));
        size_field = (size_field & ~0xFFFFFu) | dwords;
    }
}

} // namespace

// An empty stream is accepted. On false, indirect buffers ahead of the rejected packet have
// already been rewritten.
bool VetPm4Stream(std::span<uint32_t> words, Pm4Engine engine) {
    uint32_t indirect_buffers = 0;
    size_t at = 0;
    while (at < words.size()) {
        const Packet p{words, at, PM4Header{words[at]}};
        const uint32_t type = p.header.Type();
        const bool fits = p.header.PacketDwords() <= words.size() - at;
        // The compute queue measures a packet before it looks at the type;
        // the graphics engines look at the type first.
        if (engine == Pm4Engine::Compute && !fits) return true;
        // A type 2 packet is a single filler dword without a body; on the constant engine it falls
        // through to the refusal below.
        if (type == 2 && engine != Pm4Engine::Constant) {
            at += 1;
            continue;
        }
        if (type != 3) return false;
        // A cut-off last packet ends the walk as accepted, and its fields are not checked.
        if (!fits) return true;
        const bool stops = engine == Pm4Engine::Draw       ? DrawPacketStops(p)
                           : engine == Pm4Engine::Constant ? ConstantPacketStops(p)
                                                           : ComputePacketStops(p);
        if (stops) return false;
        if (IsIndirectBuffer(p.header.Opcode(), engine)) {
            // The counter covers the whole stream: the first two indirect buffers lead back to its
            // start, later ones get address 0.
            RedirectIndirectBuffer(p, indirect_buffers++ < kFollowedIndirectBuffers);
        }
        at += p.header.PacketDwords();
    }
    return true;
}

} // namespace ks::fuzz
