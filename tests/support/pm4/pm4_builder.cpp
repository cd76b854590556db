/*
 * Encodes PM4 commands as 32-bit words for tests, appending them to one growing vector. The named
 * calls arrange their arguments into a body and pass it to Packet, which puts the type-3 header in
 * front; Raw, Append and SizeHint add words without it. Span gives out the address of the vector's
 * storage, so a later append may leave an earlier span pointing at freed memory. RingWriter works
 * apart from the builder: it copies finished words into a ring owned by the caller and cuts the
 * unsubmitted part into contiguous spans.
 */
#include "pm4/pm4_builder.h"

#include <algorithm>
#include <cstring>

namespace ks::test {
namespace {

// With High, splits a 64-bit value into the two words a packet holds, low word first in the
// packets below: 0x123456780 becomes 0x23456780 and 0x1.
u32 Low(u64 value) {
    return static_cast<u32>(value);
}
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}

/// `bytes` bytes of zero-padded label text as words.
std::vector<u32> LabelWords(std::string_view label, u32 bytes) {
    // Rounds up to whole words, so 6 bytes take 2 words. A label longer than `bytes` is cut and
    // then has no zero byte behind it.
    std::vector<u32> words((bytes + 3) / 4, 0);
    std::memcpy(words.data(), label.data(), std::min<size_t>(label.size(), bytes));
    return words;
}

} // namespace

Pm4Builder& Pm4Builder::Raw(std::initializer_list<u32> raw) {
    words.insert(words.end(), raw);
    return *this;
}

Pm4Builder& Pm4Builder::Append(const Pm4Builder& other) {
    words.insert(words.end(), other.words.begin(), other.words.end());
    return *this;
}

Pm4Builder& Pm4Builder::Packet(Op opcode, std::initializer_list<u32> body, bool predicate) {
    return Packet(opcode, std::vector<u32>(body), predicate);
}

Pm4Builder& Pm4Builder::Packet(Op opcode, const std::vector<u32>& body, bool predicate) {
    // The header is given the number of body words, without the header itself, so it follows the
    // body's real length.
    words.push_back(AmdGpu::Type3Header(opcode, static_cast<u32>(body.size()), predicate));
    words.insert(words.end(), body.begin(), body.end());
    return *this;
}

// One packet writes consecutive registers: the body is the offset of the first, then one word for
// each value.
Pm4Builder& Pm4Builder::SetReg(Op opcode, u32 offset, const std::vector<u32>& values) {
    std::vector<u32> body{offset};
    body.insert(body.end(), values.begin(), values.end());
    return Packet(opcode, body);
}

Pm4Builder& Pm4Builder::SetConfigReg(u32 offset, const std::vector<u32>& values) {
    return SetReg(Op::SetConfigReg, offset, values);
}
Pm4Builder& Pm4Builder::SetContextReg(u32 offset, const std::vector<u32>& values) {
    return SetReg(Op::SetContextReg, offset, values);
}
Pm4Builder& Pm4Builder::SetShReg(u32 offset, const std::vector<u32>& values) {
    return SetReg(Op::SetShReg, offset, values);
}
Pm4Builder& Pm4Builder::SetUconfigReg(u32 offset, const std::vector<u32>& values) {
    return SetReg(Op::SetUconfigReg, offset, values);
}

Pm4Builder& Pm4Builder::SetRegisters(const AmdGpu::Regs& regs) {
    for (u32 reg = 0; reg < AmdGpu::kNumRegisters; ++reg) {
        const u32 value = regs[reg];
        // Zero registers are passed over to keep the stream short, so the receiver's registers
        // have to start out as zero to match `regs`.
        if (value == 0) {
            continue;
        }
        // The ranges are tested from the highest base down, so each test needs only a lower bound.
        // A register below ShBase matches no branch and gets no packet.
        if (reg >= AmdGpu::Reg::UconfigBase) {
            SetUconfigReg(reg - AmdGpu::Reg::UconfigBase, {value});
        } else if (reg >= AmdGpu::Reg::ContextBase) {
            SetContextReg(reg - AmdGpu::Reg::ContextBase, {value});
        } else if (reg >= AmdGpu::Reg::ShBase) {
            SetShReg(reg - AmdGpu::Reg::ShBase, {value});
        }
    }
    return *this;
}

Pm4Builder& Pm4Builder::SizeHint(u32 extent) {
    return Raw({AmdGpu::kSizeHintNopHeader, extent});
}

Pm4Builder& Pm4Builder::ColorTargetSetup(u32 target, u32 count, u32 extent) {
    std::vector<u32> values(count);
    for (u32 i = 0; i < count; ++i) {
        // Gives each target its own recognisable values: target 1 gets 0x200, 0x201 and so on,
        // starting at register offset 0x318 + 15 = 0x327.
        values[i] = 0x100 * (target + 1) + i;
    }
    SetContextReg(0x318 + 15 * target, values);
    // Only set-ups of these three lengths get a hint; with another `count`, `extent` is not used.
    if (count == 11 || count == 13 || count == 14) {
        SizeHint(extent);
    }
    return *this;
}

Pm4Builder& Pm4Builder::DepthTargetSetup(u32 extent) {
    SetContextReg(0x010, {1, 2, 3, 4, 5, 6, 7, 8});
    // The 12 words are the packet's header, its offset and these 10 values. Changing the number of
    // values moves the hint.
    SetContextReg(0x300, std::vector<u32>(10, 0)); // 12 words between values and hint
    return SizeHint(extent);
}

Pm4Builder& Pm4Builder::Nop(u32 body_words) {
    return Packet(Op::Nop, std::vector<u32>(body_words, 0));
}

Pm4Builder& Pm4Builder::Marker(u32 marker_id, std::string_view label) {
    // The label fills the first 2 * count bytes behind the id.
    const u32 count = std::max<u32>(2, static_cast<u32>(label.size() + 2) / 2);
    std::vector<u32> body{marker_id};
    std::vector<u32> text = LabelWords(label, 4 * count);
    body.insert(body.end(), text.begin(), text.end());
    return Packet(Op::Nop, body);
}

Pm4Builder& Pm4Builder::ColorMarker(std::string_view label, u32 color) {
    // As the Gnm driver lays it out: the label, its zero byte, eight spare
    // bytes, then the colour (at any byte offset).
    const size_t length = label.size();
    // A label of 5 gives 4 + 4 = 8 words behind the id, or 32 bytes, and the colour takes bytes 14
    // to 17 of them.
    const u32 count = static_cast<u32>((length + 12) / 4 + (((length + 16) / 4) & ~size_t{1}));
    std::vector<u32> body(count + 1, 0);
    body[0] = AmdGpu::kMarkerColor;
    auto* bytes = reinterpret_cast<u8*>(body.data() + 1);
    std::memcpy(bytes, label.data(), length);
    // Copied bytewise because the offset need not be a multiple of 4. The 9 is the zero byte and
    // the eight spare ones.
    std::memcpy(bytes + length + 9, &color, sizeof(color));
    return Packet(Op::Nop, body);
}

Pm4Builder& Pm4Builder::FlipMarker() {
    return Packet(Op::Nop, {AmdGpu::kMarkerFlip, 0});
}

Pm4Builder& Pm4Builder::DrawIndexAuto(u32 vertices, u32 initiator, bool predicate) {
    return Packet(Op::DrawIndexAuto, {vertices, initiator}, predicate);
}

Pm4Builder& Pm4Builder::DrawIndex2(u32 max_size, u64 index_address, u32 count, u32 initiator) {
    return Packet(Op::DrawIndex2,
                  {max_size, Low(index_address), High(index_address), count, initiator});
}

Pm4Builder& Pm4Builder::DrawIndexOffset2(u32 max_size, u32 first, u32 count, u32 initiator) {
    return Packet(Op::DrawIndexOffset2, {max_size, first, count, initiator});
}

Pm4Builder& Pm4Builder::DispatchDirect(u32 x, u32 y, u32 z, u32 initiator) {
    return Packet(Op::DispatchDirect, {x, y, z, initiator});
}

Pm4Builder& Pm4Builder::IndirectBuffer(u64 address, u32 dwords) {
    // The address keeps 48 bits and the length 20. A length of 0x100000 words would therefore be
    // encoded as 0.
    return Packet(Op::IndirectBuffer, {Low(address), High(address) & 0xFFFF, dwords & 0xFFFFF});
}

Pm4Builder& Pm4Builder::IndirectBufferConst(u64 address, u32 dwords) {
    return Packet(Op::IndirectBufferConst,
                  {Low(address), High(address) & 0xFFFF, dwords & 0xFFFFF});
}

Pm4Builder& Pm4Builder::WaitRegMemMemory(u32 function, u64 address, u32 reference, u32 mask) {
    // Bit 4 sets this apart from the register form below, which puts the register number and a
    // zero where the address goes. The two lowest address bits are cleared, so the address is
    // taken as word-aligned.
    return Packet(Op::WaitRegMem,
                  {function | 0x10, Low(address) & ~3u, High(address), reference, mask, 10});
}

Pm4Builder& Pm4Builder::WaitRegMemRegister(u32 function, u32 reg, u32 reference, u32 mask) {
    return Packet(Op::WaitRegMem, {function, reg, 0, reference, mask, 10});
}

Pm4Builder& Pm4Builder::MemSemaphoreSignal(u64 address, bool write_one) {
    // The top three bits tell a signal (6) from a wait (7). The address is cut to 40 bits and
    // rounded down to a multiple of 8.
    return Packet(Op::MemSemaphore, {Low(address) & ~7u, (High(address) & 0xFF) | (6u << 29) |
                                                             (write_one ? 1u << 20 : 0u)});
}

Pm4Builder& Pm4Builder::MemSemaphoreWait(u64 address) {
    return Packet(Op::MemSemaphore, {Low(address) & ~7u, (High(address) & 0xFF) | (7u << 29)});
}

Pm4Builder& Pm4Builder::Rewind(bool valid) {
    return Packet(Op::Rewind, {valid ? 0x80000000u : 0u});
}

Pm4Builder& Pm4Builder::CondExec(u64 address, u32 skip_dwords) {
    return Packet(Op::CondExec, {Low(address) & ~3u, High(address) & 0xFFFF, skip_dwords});
}

Pm4Builder& Pm4Builder::EventWrite(u32 event_type, u32 event_index, u64 address) {
    // The index starts at bit 8, so an event type of 0x100 or more would run into it.
    return Packet(Op::EventWrite, {event_type | (event_index << 8), Low(address), High(address)});
}

Pm4Builder& Pm4Builder::EventWriteEop(u64 address, u32 data_select, u32 interrupt_select,
                                      u64 data) {
    // The selects share a word with the upper address bits, which is why the address is cut to 48
    // bits. With both selects 2, that word is 0x42000000 plus address bits 32 to 47.
    return Packet(Op::EventWriteEop,
                  {0x28 | (5u << 8), Low(address),
                   (High(address) & 0xFFFF) | (interrupt_select << 24) | (data_select << 29),
                   Low(data), High(data)});
}

Pm4Builder& Pm4Builder::EventWriteEos(u64 address, u32 command, u32 data) {
    // The command takes the top three bits of the upper address word, and the data is a single
    // word, unlike the 64-bit value of EventWriteEop.
    return Packet(Op::EventWriteEos,
                  {0x2F | (6u << 8), Low(address), (High(address) & 0xFFFF) | (command << 29), data});
}

Pm4Builder& Pm4Builder::ReleaseMem(u64 address, u32 data_select, u32 interrupt_select, u64 data) {
    // Here the selects have a word of their own ahead of the address, so the upper address word
    // goes in whole.
    return Packet(Op::ReleaseMem, {0x2F | (5u << 8), (interrupt_select << 24) | (data_select << 29),
                                   Low(address), High(address), Low(data), High(data)});
}

Pm4Builder& Pm4Builder::DmaData(u32 src_sel, u32 dst_sel, u64 source, u64 destination,
                                u32 bytes) {
    // Both selectors go into the first word: src_sel 2 and dst_sel 3 give 0x40300000.
    return Packet(Op::DmaData, {(dst_sel << 20) | (src_sel << 29), Low(source), High(source),
                                Low(destination), High(destination), bytes});
}

Pm4Builder& Pm4Builder::WriteData(u64 address, const std::vector<u32>& data, u32 dst_sel) {
    std::vector<u32> body{dst_sel << 8, Low(address), High(address)};
    body.insert(body.end(), data.begin(), data.end());
    return Packet(Op::WriteData, body);
}

Pm4Builder& Pm4Builder::WriteConstRam(u32 byte_offset, const std::vector<u32>& data) {
    // The body has the same form as a register write, a start offset and then the data, but the
    // offset counts bytes.
    return SetReg(Op::WriteConstRam, byte_offset, data);
}

Pm4Builder& Pm4Builder::DumpConstRam(u32 byte_offset, u32 dwords, u64 destination) {
    return Packet(Op::DumpConstRam, {byte_offset, dwords, Low(destination), High(destination)});
}

AmdGpu::CommandSpan Pm4Builder::Span() const {
    return {reinterpret_cast<u64>(words.data()), static_cast<u32>(words.size())};
}

// Nothing here holds back when the ring is full: more than `size` words without a Take between
// would overwrite words not yet handed out.
void RingWriter::Write(const std::vector<u32>& data) {
    for (const u32 word : data) {
        ring[write_ptr] = word;
        write_ptr = (write_ptr + 1) % size;
    }
    unsubmitted += static_cast<u32>(data.size());
}

std::vector<AmdGpu::CommandSpan> RingWriter::Take(u32 dwords) {
    // Asking for more than is pending gives what there is, and with nothing pending the result is
    // empty.
    u32 left = dwords == 0 ? unsubmitted : std::min(dwords, unsubmitted);
    unsubmitted -= left;
    std::vector<AmdGpu::CommandSpan> spans;
    while (left != 0) {
        // Each span ends at the ring's end at the latest. In a ring of 8 with submit_ptr 6 and 5
        // words pending, the spans are 2 words at 6 and 3 at 0, and submit_ptr ends at 3. They
        // point into the ring itself, so its words must stay until they have been read.
        const u32 run = std::min(left, size - submit_ptr);
        spans.push_back({reinterpret_cast<u64>(ring + submit_ptr), run});
        submit_ptr = (submit_ptr + run) % size;
        left -= run;
    }
    return spans;
}

} // namespace ks::test
