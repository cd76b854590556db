// A guest load of a gather routine that faults reads 0. The handler runs in
// the signal handler: it decodes the faulting instruction, accepts only the
// routine's two guest-load forms (mov rdi, qword [rdi + ...] and
// mov r10d, dword [rdi + ...]) inside the routine region, sets the
// destination register to 0 and resumes after the instruction. The code is
// never changed. Faults are recorded in fixed slots and logged after the
// routine returns, outside the signal handler.
#include <array>
#include <atomic>
#include <mutex>

#include <Zydis/Zydis.h>

#include "gpu/common/decoder.h"
#include "gpu/common/fault_context.h"
#include "gpu/common/singleton.h"
#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shader_recompiler/srt_walker/walker_faults.h"
#include "gpu/shim/log.h"
#include "gpu/shim/signal_dispatch.h"
#include "platform/fault_dispatcher.h"

namespace Shader::Srt {

namespace {

constexpr u32 kHandlerPriority = 1;

struct FaultRecord {
    std::atomic<u64> rip{0};
    std::atomic<u64> address{0};
};

constexpr size_t kFaultSlots = 64;
std::array<FaultRecord, kFaultSlots> g_faults;
std::atomic<u64> g_fault_count{0};

} // namespace

bool SrtWalkerSignalHandler(void* context, void* fault_address) {
    const u64 rip = Common::GetRip(context);
    const auto [begin, end] = WalkerRegion();
    if (rip < begin || rip >= end) {
        return false;
    }
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    auto& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    if (!ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands,
                                                reinterpret_cast<const void*>(rip),
                                                std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, end - rip)))) {
        return false;
    }
    if (instruction.mnemonic != ZYDIS_MNEMONIC_MOV || operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        operands[1].type != ZYDIS_OPERAND_TYPE_MEMORY || operands[1].mem.base != ZYDIS_REGISTER_RDI) {
        return false;
    }
    auto reg = ks::platform::FaultReg::Rdi;
    if (operands[0].reg.value == ZYDIS_REGISTER_R10D) {
        reg = ks::platform::FaultReg::R10;
    } else if (operands[0].reg.value != ZYDIS_REGISTER_RDI) {
        return false;
    }
    auto& ctx = *static_cast<ks::platform::FaultContext*>(context);
    ctx.SetReg(reg, 0); // a 32-bit load clears the upper half as well
    ctx.ResumeAt(rip + instruction.length);

    const u64 index = g_fault_count.fetch_add(1, std::memory_order_relaxed);
    if (index < kFaultSlots) {
        g_faults[index].rip.store(rip, std::memory_order_relaxed);
        g_faults[index].address.store(reinterpret_cast<u64>(fault_address),
                                      std::memory_order_relaxed);
    }
    return true;
}

void InstallWalkerFaultHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Made now: the handler must not create it inside a signal handler.
        Common::Singleton<Common::DecoderImpl>::Instance();
        Core::SignalDispatch::Instance()->AddAccessViolationHandler(SrtWalkerSignalHandler,
                                                                   kHandlerPriority);
    });
}

void LogWalkerFaults() {
    const u64 count = g_fault_count.exchange(0, std::memory_order_acquire);
    for (u64 i = 0; i < std::min<u64>(count, kFaultSlots); ++i) {
        LOG_WARNING(Render_Recompiler, "Patched SRT walker at {:#x}, fault address {:#x}",
                    g_faults[i].rip.load(std::memory_order_relaxed),
                    g_faults[i].address.load(std::memory_order_relaxed));
    }
    if (count > kFaultSlots) {
        LOG_WARNING(Render_Recompiler, "{} more faulting loads in the SRT walker",
                    count - kFaultSlots);
    }
}

} // namespace Shader::Srt
