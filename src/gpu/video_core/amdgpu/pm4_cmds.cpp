/*
 * Holds stateless helpers for decoding PM4 packets: opcode names, the least length a packet needs,
 * the comparison behind memory and register waits, and the value a fence writes. The length table
 * and the short-packet log belong together, one giving the words required and the other reporting
 * a packet that has fewer.
 */
#include "gpu/video_core/amdgpu/pm4_cmds.h"

#include <chrono>

#include "gpu/shim/assert.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/pm4_header.h"

namespace AmdGpu {

const char* OpcodeName(PM4ItOpcode opcode) {
    switch (opcode) {
#define KS_PM4_OPCODE(name, value)                                                                 \
    case PM4ItOpcode::name:                                                                        \
        return #name;
#include "gpu/video_core/amdgpu/pm4_opcodes.inc"
#undef KS_PM4_OPCODE
    }
    return "Unknown";
}

// Counts include the header word: WaitRegMem needs 6 because its test reads up to p[5]. For the
// register-setting packets, 2 covers the header and the offset but not the values that follow.
u32 PacketFieldDwords(PM4ItOpcode opcode) {
    using enum PM4ItOpcode;
    switch (opcode) {
    case IndexBufferSize: case IndexType: case NumInstances:
    case StrmoutBufferUpdate: case CopyData: case EventWrite: case Rewind: case SetConfigReg:
    case SetContextReg: case SetShReg: case SetQueueReg: case SetUconfigReg: case WriteConstRam:
    case WaitOnDeCounterDiff:
        return 2;
    case DispatchIndirect: case IndexBase: case DrawIndexAuto: case MemSemaphore:
        return 3;
    case SetBase: case CondExec: case DrawIndirect: case DrawIndexIndirect:
    case IndirectBufferConst: case WriteData: case IndirectBuffer:
        return 4;
    case DispatchDirect: case DrawIndexOffset2: case EventWriteEos: case DumpConstRam:
        return 5;
    case DrawIndex2: case DrawIndirectMulti: case DrawIndexIndirectMulti: case WaitRegMem:
    case EventWriteEop:
        return 6;
    case ReleaseMem: case DmaData:
        return 7;
    case DrawIndirectCountMulti: case DrawIndexIndirectCountMulti:
        return 9;
    default:
        // Opcodes not listed require the header alone.
        return 1;
    }
}

void LogShortPacket(PM4Header header) {
    CP_LOG_ERROR(Render, "{} packet of {} words lacks fields it reads; skipped",
                 OpcodeName(header.Opcode()), header.PacketDwords());
}

// The mask applies to the value only, and comparisons are unsigned. With value 0x1234, mask 0xFF
// and reference 0x34, function 3 passes; with reference 0x1234 it could not. The mask comes before
// the reference here, the reverse of their order in the packet.
bool WaitRegMemCompare(u32 function, u32 value, u32 mask, u32 reference) {
    const u32 masked = value & mask;
    switch (function) {
    case 0:
        return true;
    case 1:
        return masked < reference;
    case 2:
        return masked <= reference;
    case 3:
        return masked == reference;
    case 4:
        return masked != reference;
    case 5:
        return masked >= reference;
    case 6:
        return masked > reference;
    default:
        UNREACHABLE();
    }
}

// Sets bytes to the width to store along with the returned value; 0 means the selector yields
// nothing to write. Selector 2 joins the halves, so low 1 and high 2 give 0x200000001. Selectors 3
// and 4 ignore the packet's data and sample a clock at the time of the call.
u64 FenceValue(u32 data_select, u32 data_lo, u32 data_hi, bool neo_mode, u32& bytes) {
    switch (data_select) {
    case 1:
        bytes = 4;
        return data_lo;
    case 2:
        bytes = 8;
        return u64{data_lo} | (u64{data_hi} << 32);
    case 3:
        bytes = 8;
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    case 4:
        bytes = 8;
        return GpuClockTicks(Libraries::Kernel::sceKernelReadTsc(),
                             Libraries::Kernel::sceKernelGetTscFrequency(),
                             GpuCoreClockFrequency(neo_mode));
    default:
        bytes = 0;
        return 0;
    }
}

} // namespace AmdGpu
