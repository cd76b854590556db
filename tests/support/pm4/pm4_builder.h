// Builds PM4 command buffers for command-processor tests and benchmarks.
//
//   ks::test::Pm4Builder dcb;
//   dcb.SetContextReg(0x206, {0x43F})            // register writes
//      .DrawIndexAuto(3)
//      .EventWriteEop(fence_address, 2, 2, 1);   // 64-bit 1, then IRQ 64
//   gpu.SubmitGfx(dcb.Span(), {});
//
// Every call appends one packet (or one packet sequence, as the Gnm driver
// writes it) in the command processor's own packet layout. Words() hands the
// dwords out; Span() points at the builder's storage, which must then stay put.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/video_core/amdgpu/pm4_header.h"
#include "gpu/video_core/amdgpu/registers.h"

namespace ks::test {

class Pm4Builder {
public:
    using Op = AmdGpu::PM4ItOpcode;

    /// Any words as they stand (type-2 fillers, broken headers).
    Pm4Builder& Raw(std::initializer_list<u32> words);
    Pm4Builder& Append(const Pm4Builder& other);
    /// A type-3 packet with the given body words.
    Pm4Builder& Packet(Op opcode, std::initializer_list<u32> body, bool predicate = false);
    Pm4Builder& Packet(Op opcode, const std::vector<u32>& body, bool predicate = false);

    // Register writes (offset relative to the range's base).
    Pm4Builder& SetConfigReg(u32 offset, const std::vector<u32>& values);
    Pm4Builder& SetContextReg(u32 offset, const std::vector<u32>& values);
    Pm4Builder& SetShReg(u32 offset, const std::vector<u32>& values);
    Pm4Builder& SetUconfigReg(u32 offset, const std::vector<u32>& values);
    /// Every non-zero register of the file, one write each through its range.
    Pm4Builder& SetRegisters(const AmdGpu::Regs& regs);
    /// The driver's hint NOP behind a target set-up: header, then the hint.
    Pm4Builder& SizeHint(u32 extent);
    /// Colour target set-up of `count` registers followed by its hint NOP.
    Pm4Builder& ColorTargetSetup(u32 target, u32 count, u32 extent);
    /// Depth set-up (8 registers), 12 words of other packets, then the hint NOP.
    Pm4Builder& DepthTargetSetup(u32 extent);

    // Markers.
    Pm4Builder& Nop(u32 body_words = 1);
    Pm4Builder& Marker(u32 marker_id, std::string_view label);
    Pm4Builder& ColorMarker(std::string_view label, u32 color);
    Pm4Builder& FlipMarker();

    // Draws and dispatches.
    Pm4Builder& DrawIndexAuto(u32 vertices, u32 initiator = 2, bool predicate = false);
    Pm4Builder& DrawIndex2(u32 max_size, u64 index_address, u32 count, u32 initiator = 0);
    Pm4Builder& DrawIndexOffset2(u32 max_size, u32 first, u32 count, u32 initiator = 0);
    Pm4Builder& DispatchDirect(u32 x, u32 y, u32 z, u32 initiator = 1);

    // Buffers and waits.
    Pm4Builder& IndirectBuffer(u64 address, u32 dwords);
    Pm4Builder& IndirectBufferConst(u64 address, u32 dwords);
    Pm4Builder& WaitRegMemMemory(u32 function, u64 address, u32 reference, u32 mask = ~0u);
    Pm4Builder& WaitRegMemRegister(u32 function, u32 reg, u32 reference, u32 mask = ~0u);
    Pm4Builder& MemSemaphoreSignal(u64 address, bool write_one = false);
    Pm4Builder& MemSemaphoreWait(u64 address);
    Pm4Builder& Rewind(bool valid);
    Pm4Builder& CondExec(u64 address, u32 skip_dwords);

    // Fences and memory writes.
    Pm4Builder& EventWrite(u32 event_type, u32 event_index, u64 address = 0);
    Pm4Builder& EventWriteEop(u64 address, u32 data_select, u32 interrupt_select, u64 data = 0);
    Pm4Builder& EventWriteEos(u64 address, u32 command, u32 data);
    Pm4Builder& ReleaseMem(u64 address, u32 data_select, u32 interrupt_select, u64 data = 0);
    Pm4Builder& DmaData(u32 src_sel, u32 dst_sel, u64 source, u64 destination, u32 bytes);
    Pm4Builder& WriteData(u64 address, const std::vector<u32>& words, u32 dst_sel = 5);

    // Constant engine.
    Pm4Builder& WriteConstRam(u32 byte_offset, const std::vector<u32>& words);
    Pm4Builder& DumpConstRam(u32 byte_offset, u32 dwords, u64 destination);

    const std::vector<u32>& Words() const {
        return words;
    }
    u32 Size() const {
        return static_cast<u32>(words.size());
    }
    AmdGpu::CommandSpan Span() const;

private:
    Pm4Builder& SetReg(Op opcode, u32 offset, const std::vector<u32>& values);
    std::vector<u32> words;
};

/// Writes packets into a ring of dwords and hands out the spans to submit
/// from the last submission up to a chosen point, cut where the ring wraps.
class RingWriter {
public:
    RingWriter(u32* ring, u32 size_dwords) : ring{ring}, size{size_dwords} {}

    /// Copies the words in at the write pointer, wrapping at the ring's end.
    void Write(const std::vector<u32>& words);
    /// The spans of the next `dwords` unsubmitted words (all when 0).
    std::vector<AmdGpu::CommandSpan> Take(u32 dwords = 0);
    u32 WritePointer() const {
        return write_ptr;
    }

private:
    u32* ring;
    u32 size;
    u32 write_ptr = 0;
    u32 submit_ptr = 0;
    u32 unsubmitted = 0;
};

} // namespace ks::test
