// Signal-based fault dispatch: signal -> FaultContext -> ordered handlers ->
// unhandled handler -> the signal's default action.

#include "platform/fault_dispatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ks::platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kMaxHandlers = 32;
constexpr size_t kAltStackSize = 256 * 1024;  // room for a crash report

struct HandlerEntry {
  FaultHandler fn;
  void* user;
  int priority;
};

// Handlers are published as immutable snapshots: the signal handler reads one
// pointer and walks an array that is never changed afterwards. Old snapshots
// are kept, chained from the newest (a thread may still be walking one); they
// are few and small.
struct HandlerTable {
  size_t count = 0;
  HandlerEntry entries[kMaxHandlers];
  const HandlerTable* older = nullptr;
};

std::mutex g_table_mutex;
std::atomic<const HandlerTable*> g_table{nullptr};
std::atomic<UnhandledFaultHandler> g_unhandled{nullptr};
std::once_flag g_install_once;

// Writes a new snapshot built from the current one by `edit`.
template <typename Edit>
bool Republish(Edit edit) {
  std::lock_guard lock(g_table_mutex);
  auto* next = new HandlerTable;
  const HandlerTable* cur = g_table.load(std::memory_order_acquire);
  if (cur) *next = *cur;
  next->older = cur;
  if (!edit(*next)) {
    delete next;
    return false;
  }
  g_table.store(next, std::memory_order_release);
  return true;
}

int GregIndex(FaultReg r) {
  switch (r) {
    case FaultReg::Rax: return REG_RAX;
    case FaultReg::Rbx: return REG_RBX;
    case FaultReg::Rcx: return REG_RCX;
    case FaultReg::Rdx: return REG_RDX;
    case FaultReg::Rsi: return REG_RSI;
    case FaultReg::Rdi: return REG_RDI;
    case FaultReg::Rbp: return REG_RBP;
    case FaultReg::Rsp: return REG_RSP;
    case FaultReg::R8: return REG_R8;
    case FaultReg::R9: return REG_R9;
    case FaultReg::R10: return REG_R10;
    case FaultReg::R11: return REG_R11;
    case FaultReg::R12: return REG_R12;
    case FaultReg::R13: return REG_R13;
    case FaultReg::R14: return REG_R14;
    case FaultReg::R15: return REG_R15;
    case FaultReg::Rip: return REG_RIP;
    case FaultReg::Eflags: return REG_EFL;
  }
  return REG_RIP;
}

// Page-fault error code bits of the trap frame.
constexpr uint64_t kPfWrite = 1u << 1;
constexpr uint64_t kPfInstruction = 1u << 4;

void Classify(FaultContext& ctx) {
  const siginfo_t* si = ctx.info;
  const mcontext_t& mc = ctx.uc->uc_mcontext;
  ctx.instruction_address = static_cast<uintptr_t>(mc.gregs[REG_RIP]);
  ctx.fault_address = reinterpret_cast<uintptr_t>(si->si_addr);
  ctx.access = FaultAccess::None;
  switch (ctx.signal) {
    case SIGSEGV:
    case SIGBUS: {
      if (ctx.signal == SIGBUS && si->si_code == BUS_ADRALN) {
        ctx.code = FaultCode::Misaligned;
        return;
      }
      ctx.code = FaultCode::AccessViolation;
      if (si->si_code == SI_KERNEL) {
        // General protection (non-canonical address): no address is known.
        ctx.fault_address = UINTPTR_MAX;
        ctx.access = FaultAccess::Read;
        return;
      }
      const uint64_t err = static_cast<uint64_t>(mc.gregs[REG_ERR]);
      if ((err & kPfInstruction) || ctx.fault_address == ctx.instruction_address) {
        ctx.access = FaultAccess::Execute;
      } else if (err & kPfWrite) {
        ctx.access = FaultAccess::Write;
      } else {
        ctx.access = FaultAccess::Read;
      }
      return;
    }
    case SIGILL:
      ctx.code = si->si_code == ILL_PRVOPC ? FaultCode::PrivilegedInstruction
                                           : FaultCode::IllegalInstruction;
      return;
    case SIGFPE:
      ctx.code = si->si_code == FPE_INTDIV   ? FaultCode::IntegerDivideByZero
                 : si->si_code == FPE_INTOVF ? FaultCode::IntegerOverflow
                                             : FaultCode::FloatingPoint;
      return;
    case SIGTRAP:
      ctx.code = si->si_code == TRAP_TRACE ? FaultCode::SingleStep : FaultCode::Breakpoint;
      // int3 reports the address after itself; name the breakpoint itself.
      if (ctx.code == FaultCode::Breakpoint && si->si_code == SI_KERNEL) ctx.instruction_address -= 1;
      return;
    default:
      ctx.code = FaultCode::AccessViolation;
  }
}

void OnFault(int sig, siginfo_t* info, void* ucv) {
  const int saved_errno = errno;
  FaultContext ctx;
  ctx.signal = sig;
  ctx.info = info;
  ctx.uc = static_cast<ucontext_t*>(ucv);
  Classify(ctx);

  if (const HandlerTable* table = g_table.load(std::memory_order_acquire)) {
    for (size_t i = 0; i < table->count; ++i) {
      const HandlerEntry& e = table->entries[i];
      if (e.fn(ctx, e.user) == FaultResult::Resume) {
        errno = saved_errno;
        return;
      }
    }
  }
  if (UnhandledFaultHandler last = g_unhandled.load(std::memory_order_acquire)) {
    last(ctx);  // normally ends the process
  }
  // Nobody took it: die of the signal itself once this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved_errno;
}

struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};
thread_local AltStack t_alt_stack;

}  // namespace

uint64_t FaultContext::Reg(FaultReg r) const {
  return static_cast<uint64_t>(uc->uc_mcontext.gregs[GregIndex(r)]);
}

void FaultContext::SetReg(FaultReg r, uint64_t value) {
  uc->uc_mcontext.gregs[GregIndex(r)] = static_cast<greg_t>(value);
}

void FaultContext::ResumeInLongjmp(KsJmpBuf* buf, int value) {
  // Leave the faulting frame's red zone alone, align, and enter ks_longjmp
  // as if called (rsp = 8 mod 16 at entry).
  const uint64_t rsp = ((Reg(FaultReg::Rsp) - 128) & ~uint64_t{15}) - 40;
  SetReg(FaultReg::Rsp, rsp);
  SetReg(FaultReg::Rdi, reinterpret_cast<uint64_t>(buf));
  SetReg(FaultReg::Rsi, static_cast<uint64_t>(static_cast<uint32_t>(value)));
  SetReg(FaultReg::Rip, reinterpret_cast<uint64_t>(&ks_longjmp));
}

const char* FaultCodeName(FaultCode code) {
  switch (code) {
#define KS_FAULT_CODE_NAME(name, value) \
  case FaultCode::name:                 \
    return #name;
    KS_FAULT_CODES(KS_FAULT_CODE_NAME)
#undef KS_FAULT_CODE_NAME
  }
  return "Unknown";
}

void InstallFaultDispatcher() {
  std::call_once(g_install_once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
  });
  EnsureFaultAltStack();
}

bool AddFaultHandler(FaultHandler handler, void* user, int priority) {
  if (!handler) return false;
  return Republish([&](HandlerTable& t) {
    for (size_t i = 0; i < t.count; ++i) {
      if (t.entries[i].fn == handler && t.entries[i].user == user) return true;
    }
    if (t.count == kMaxHandlers) return false;
    // Keep the array sorted by priority; equal priorities keep insertion order.
    size_t at = t.count;
    while (at > 0 && t.entries[at - 1].priority > priority) {
      t.entries[at] = t.entries[at - 1];
      --at;
    }
    t.entries[at] = {handler, user, priority};
    ++t.count;
    return true;
  });
}

bool RemoveFaultHandler(FaultHandler handler, void* user) {
  return Republish([&](HandlerTable& t) {
    for (size_t i = 0; i < t.count; ++i) {
      if (t.entries[i].fn == handler && t.entries[i].user == user) {
        for (size_t j = i + 1; j < t.count; ++j) t.entries[j - 1] = t.entries[j];
        --t.count;
        return true;
      }
    }
    return false;
  });
}

void ClearFaultHandlers(int min_priority, int max_priority) {
  Republish([&](HandlerTable& t) {
    size_t kept = 0;
    for (size_t i = 0; i < t.count; ++i) {
      const int p = t.entries[i].priority;
      if (p < min_priority || p > max_priority) t.entries[kept++] = t.entries[i];
    }
    t.count = kept;
    return true;
  });
}

void SetUnhandledFaultHandler(UnhandledFaultHandler handler) {
  g_unhandled.store(handler, std::memory_order_release);
}

bool EnsureFaultAltStack() {
  if (t_alt_stack.base) return true;
  stack_t cur{};
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) &&
      cur.ss_size >= 64 * 1024) {
    return true;  // someone (a sanitizer runtime) already gave one
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t total = kAltStackSize + page;  // guard page below
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (mem == MAP_FAILED) return false;
  mprotect(mem, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(mem) + page;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, total);
    return false;
  }
  t_alt_stack.base = mem;
  t_alt_stack.size = total;
  return true;
}

size_t SafeReadMemory(uintptr_t address, void* dst, size_t len) {
  // The kernel copies through the page tables: an unmapped or unreadable
  // page ends the read instead of raising a fault.
  const size_t page = 4096;
  size_t done = 0;
  auto* out = static_cast<char*>(dst);
  while (done < len) {
    const uintptr_t at = address + done;
    size_t piece = page - (at % page);
    if (piece > len - done) piece = len - done;
    iovec local{out + done, piece};
    iovec remote{reinterpret_cast<void*>(at), piece};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < piece) break;
  }
  return done;
}

}  // namespace ks::platform
