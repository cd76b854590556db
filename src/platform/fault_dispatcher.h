#pragma once
// One process-wide dispatcher for processor faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP). Handlers are asked in priority order (lowest first) until
// one resumes the thread; a fault nobody takes goes to the unhandled handler
// (the crash report), and without one the signal's default action ends the
// process.
//
// Handlers run inside the signal handler on an alternate stack: they may only
// do async-signal-safe work, read memory through SafeReadMemory, and edit the
// context to resume.

#include <csignal>
#include <cstdint>
#include <ucontext.h>

#include "platform/jump_buffer.h"

namespace ks::platform {

// Exception codes as the crash report and the handlers print them.
#define KS_FAULT_CODES(X)                       \
  X(AccessViolation, 0xC0000005u)               \
  X(Misaligned, 0x80000002u)                    \
  X(IllegalInstruction, 0xC000001Du)            \
  X(PrivilegedInstruction, 0xC0000096u)         \
  X(IntegerDivideByZero, 0xC0000094u)           \
  X(IntegerOverflow, 0xC0000095u)               \
  X(FloatingPoint, 0xC0000090u)                 \
  X(Breakpoint, 0x80000003u)                    \
  X(SingleStep, 0x80000004u)

enum class FaultCode : uint32_t {
#define KS_FAULT_CODE_ENUM(name, value) name = value,
  KS_FAULT_CODES(KS_FAULT_CODE_ENUM)
#undef KS_FAULT_CODE_ENUM
};
const char* FaultCodeName(FaultCode code);

enum class FaultAccess : uint8_t { Read, Write, Execute, None };

// General registers of the saved context, in the order of mcontext's gregs
// that matter to handlers.
enum class FaultReg : uint8_t {
  Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp,
  R8, R9, R10, R11, R12, R13, R14, R15, Rip, Eflags,
};

struct FaultContext {
  int signal = 0;
  siginfo_t* info = nullptr;
  ucontext_t* uc = nullptr;
  FaultCode code = FaultCode::AccessViolation;
  FaultAccess access = FaultAccess::None;  // only for AccessViolation
  uintptr_t fault_address = 0;        // the data address for AccessViolation
  uintptr_t instruction_address = 0;  // rip at the fault

  uint64_t Reg(FaultReg r) const;
  void SetReg(FaultReg r, uint64_t value);
  // Continue at `rip` instead of re-running the faulting instruction.
  void ResumeAt(uintptr_t rip) { SetReg(FaultReg::Rip, rip); }
  // Make the thread continue in ks_longjmp(buf, value) on a stack 128 bytes
  // below the faulting frame, so the guarded code returns from ks_setjmp.
  void ResumeInLongjmp(KsJmpBuf* buf, int value);
};

enum class FaultResult : uint8_t {
  NotHandled,  // ask the next handler
  Resume,      // the context (possibly edited) is ready: continue there
};

using FaultHandler = FaultResult (*)(FaultContext& ctx, void* user);

// Priority bands. Lower runs first: the GPU side's write tracking sees every
// access violation before anyone recovers or reports it.
enum FaultPriority : int {
  kFaultPriorityGpu = 0,
  kFaultPriorityRecovery = 100,
  kFaultPriorityRuntime = 200,
};

// Installs the signal handlers (idempotent) and gives the calling thread an
// alternate signal stack.
void InstallFaultDispatcher();

// Adds a handler; the same (handler, user) pair is added once. Returns false
// when the table is full. Safe while faults are being dispatched.
bool AddFaultHandler(FaultHandler handler, void* user, int priority);
// Removes a handler added with the same (handler, user). False when absent.
bool RemoveFaultHandler(FaultHandler handler, void* user);
// Removes every handler in [min_priority, max_priority].
void ClearFaultHandlers(int min_priority, int max_priority);

// The last resort for a fault no handler took (writes the crash report and
// ends the process). Passing nullptr restores the default: the signal's own
// action, so the process dies with that signal.
using UnhandledFaultHandler = void (*)(FaultContext& ctx);
void SetUnhandledFaultHandler(UnhandledFaultHandler handler);

// Gives the calling thread an alternate signal stack of at least 64 KiB, kept
// until the thread ends. Every thread that runs guest code needs one: a fault
// on an exhausted guest stack could not run its handler otherwise.
bool EnsureFaultAltStack();

// Reads `len` bytes at `address` of this process without faulting. Returns
// the number of bytes read (0 when the first page is unreadable).
size_t SafeReadMemory(uintptr_t address, void* dst, size_t len);

}  // namespace ks::platform
