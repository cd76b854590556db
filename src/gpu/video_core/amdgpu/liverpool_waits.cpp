// The three wait rules both queues share: WAIT_REG_MEM, the memory semaphore
// and REWIND, and the indirect-buffer call. Every guest value is re-read
// through the memory front on each test (the newest writer's bytes, under a
// recovery point); an unmapped or unreadable one is logged and ends the wait.
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/command_memory.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"
#include "runtime/memory/memory_layout.h"

namespace AmdGpu {

bool Liverpool::TestWaitRegMem(const u32* p) const {
    const u32 function = p[1] & 7;
    const bool memory_space = (p[1] & 0x10) != 0;
    u32 value = 0;
    if (memory_space) {
        const u64 address = u64{p[2] & ~3u} | (u64{p[3]} << 32);
        if (InVideoOutLabels(address, sizeof(value))) {
            value = __atomic_load_n(reinterpret_cast<const u32*>(address), __ATOMIC_ACQUIRE);
        } else if (!ReadGuestValue(address, value)) {
            CP_LOG_ERROR(Render, "WAIT_REG_MEM reads {:#x}, which is unmapped or unreadable; wait skipped",
                         address);
            return true;
        }
    } else {
        const u32 index = p[2] & 0xFFFF;
        value = index < kNumRegisters ? regs[index] : 0;
    }
    return WaitRegMemCompare(function, value, p[5], p[4]);
}

bool Liverpool::TrySemaphore(const u32* p) {
    const u64 address = (u64{p[2] & 0xFF} << 32) | (p[1] & ~7u);
    const bool signal = (p[2] >> 29) == 6;
    u64 counter = 0;
    if (!ReadGuestValue(address, counter)) {
        CP_LOG_ERROR(Render, "MEM_SEMAPHORE at {:#x}, which is unmapped or unreadable; packet skipped",
                     address);
        return true;
    }
    if (signal) {
        counter = (p[2] & (1u << 20)) != 0 ? 1 : counter + 1;
    } else if (counter == 0) {
        return false;
    } else {
        --counter;
    }
    if (!StoreChecked(address, &counter, sizeof(counter))) {
        CP_LOG_ERROR(Render, "MEM_SEMAPHORE at {:#x} is not writable; packet skipped", address);
    }
    return true;
}

bool Liverpool::RewindValid(const u32* packet) const {
    u32 word = 0;
    const u64 address = reinterpret_cast<u64>(packet + 1);
    if (!ReadGuestValue(address, word)) {
        // Host memory (tests), an unmapped or an unreadable buffer: nothing
        // to wait for.
        return true;
    }
    return (word & 0x80000000u) != 0;
}

std::span<const u32> Liverpool::IndirectTarget(const u32* p, u32 depth, u32 queue,
                                               bool draw_engine) {
    const u64 address = Address48(p[1], p[2]);
    const u32 dwords = p[3] & 0xFFFFF;
    // Every visit counts, a refused one too: a buffer that calls itself
    // thousands of times is refused for its depth on nearly every call, and
    // those calls are the work the budget bounds.
    SubmissionBudget& budget = queues[queue].budget;
    if (budget.cut) {
        return {};
    }
    ++budget.visits;
    if (budget.visits > kMaxIndirectVisits) {
        return CutSubmission(budget, address);
    }
    if (depth + 1 >= kMaxIndirectDepth) {
        CP_LOG_ERROR(Render, "Indirect buffer at {:#x} nests deeper than {} levels; skipped",
                     address, kMaxIndirectDepth);
        return {};
    }
    if (address == 0) {
        return {};
    }
    // The target is read in place; a hole inside the console's address space
    // comes back through the fault recovery, anything past it is refused.
    const u64 end = address + u64{dwords} * sizeof(u32);
    if (end > dovo4::runtime::memory::kGuestEnd) {
        CP_LOG_ERROR(Render,
                     "Indirect buffer at {:#x} ({} dwords) lies outside guest memory; skipped",
                     address, dwords);
        return {};
    }
    // Inside the console's range what the game did not map is the
    // reservation, which faults; below it the host may hold memory of its
    // own, which is never run as the game's.
    if (address < dovo4::runtime::memory::kGuestBase && dwords != 0 &&
        !CommandBufferInGameMemory(address, end - address)) {
        if (draw_engine) {
            ReportCommandBufferFault(address, false);
        } else {
            CP_LOG_ERROR(Render,
                         "Indirect buffer at {:#x} ({} dwords) is not memory the game mapped; "
                         "skipped",
                         address, dwords);
        }
        return {};
    }
    budget.words += dwords;
    if (budget.words > kMaxIndirectWords) {
        return CutSubmission(budget, address);
    }
    // Read in place as the newest writer left it: GPU work may have written
    // the buffer (through a buffer, or drawn over its bytes).
    Core::MemoryManager::Instance()->PrepareNewestRead(address, end - address);
    return {reinterpret_cast<const u32*>(address), dwords};
}

std::span<const u32> Liverpool::CutSubmission(SubmissionBudget& budget, u64 address) {
    budget.cut = true;
    CP_LOG_ERROR(Render,
                 "Submission cut at its indirect buffer at {:#x}: more than {} indirect "
                 "buffers or {} words; the rest of the submission is skipped",
                 address, kMaxIndirectVisits, kMaxIndirectWords);
    return {};
}

} // namespace AmdGpu
