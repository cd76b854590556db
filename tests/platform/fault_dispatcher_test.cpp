// Faults reach the ordered handlers with the right description, and a
// recovery through the jump buffer brings back the registers and the
// floating-point control state.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include "platform/fault_dispatcher.h"
#include "platform/jump_buffer.h"

// The caller has to arm t_recover with the same buffer first, since the read of bad is meant to
// fault and come back through it. The nine results are rbx, rbp, r12 to r15, the value ks_setjmp
// returned, MXCSR and the x87 control word, in that order.
extern "C" void fault_probe_run(KsJmpBuf* buf, const void* bad, uint64_t out[9], uint32_t clobber_mxcsr);

namespace ks::platform {
namespace {

// A recovery point per thread, as the memory emulation keeps one.
thread_local KsJmpBuf* t_recover = nullptr;
// The description of this thread's latest recovered fault. Being per thread, it can be read after
// recovery without a lock while other threads fault too.
thread_local FaultContext t_seen;

// Sends the faulting thread back to its own recovery point. Without one it declines, so that
// another handler or the unhandled-fault path gets its turn.
FaultResult RecoverHandler(FaultContext& ctx, void*) {
  if (!t_recover) return FaultResult::NotHandled;
  // Copied before the context is redirected below, so the tests see the fault as it was delivered.
  t_seen = ctx;
  KsJmpBuf* buf = t_recover;
  // A recovery point serves one fault. Clearing it first means that a later fault is not sent into
  // a buffer whose function may have returned.
  t_recover = nullptr;
  // Nothing jumps here. The context is changed so that the thread carries on in the long jump once
  // the handler has returned Resume, and ks_setjmp then returns 1.
  ctx.ResumeInLongjmp(buf, 1);
  return FaultResult::Resume;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFaultDispatcher();
    ASSERT_TRUE(AddFaultHandler(RecoverHandler, nullptr, kFaultPriorityRecovery));
    // With no access rights at all, the same page serves for read, write and execute faults.
    page_ = static_cast<uint8_t*>(
        mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page_, MAP_FAILED);
  }
  void TearDown() override {
    // The handler set belongs to the whole process, so a handler left behind would still be called
    // in later tests.
    RemoveFaultHandler(RecoverHandler, nullptr);
    munmap(page_, 4096);
  }
  uint8_t* page_ = nullptr;
};

TEST_F(FaultTest, RecoveryRestoresRegistersAndFloatingPointControl) {
  const uint32_t saved_mxcsr = _mm_getcsr();
  // The state at ks_setjmp: flush-to-zero and denormals-are-zero on, x87 at
  // 53-bit precision (0x27F).
  const uint32_t guest_mxcsr = 0x9FC0;
  _mm_setcsr(guest_mxcsr);
  uint16_t cw = 0x27F, saved_cw;
  __asm__ volatile("fnstcw %0" : "=m"(saved_cw));
  __asm__ volatile("fldcw %0" : : "m"(cw));

  KsJmpBuf buf{};
  t_recover = &buf;
  uint64_t out[9] = {};
  // The clobber value 0x7F80 rounds toward zero and has neither flush-to-zero nor
  // denormals-are-zero. If recovery did not restore MXCSR, the check for 0x9FC0 below would fail.
  fault_probe_run(&buf, page_ + 8, out, /*clobber_mxcsr=*/0x1F80 | 0x6000);

  // The thread's own floating-point state is put back before the checks, so the test library does
  // not run with the altered modes.
  __asm__ volatile("fldcw %0" : : "m"(saved_cw));
  _mm_setcsr(saved_mxcsr);

  const uint64_t expected[6] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                0x4444444444444444, 0x5555555555555555, 0x6666666666666666};
  const char* names[6] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << names[i];
  EXPECT_EQ(out[6], 1u) << "ks_setjmp's second return value";
  // The mask drops the six lowest bits. They are sticky exception flags that ordinary arithmetic
  // may set, not control state.
  EXPECT_EQ(out[7] & 0xFFC0, guest_mxcsr) << "MXCSR control bits";
  EXPECT_EQ(out[8] & 0xFFFF, 0x27Fu) << "x87 control word";

  EXPECT_EQ(t_seen.code, FaultCode::AccessViolation);
  EXPECT_EQ(t_seen.access, FaultAccess::Read);
  EXPECT_EQ(t_seen.fault_address, reinterpret_cast<uintptr_t>(page_ + 8));
}

// Returns what ks_setjmp gave back the second time.
__attribute__((noinline)) int JumpOnce(int value) {
  KsJmpBuf buf{};
  // Volatile because a local changed between setjmp and longjmp otherwise has no dependable value
  // after the jump; the count is what ends the loop.
  volatile int calls = 0;
  const int r = ks_setjmp(&buf);
  calls = calls + 1;
  // The first pass jumps back to ks_setjmp. On the second, calls is 2 and r holds what the jump
  // delivered.
  if (calls == 1) ks_longjmp(&buf, value);
  return r;
}

// A jump that delivered 0 would look like the first return from ks_setjmp, and the caller would
// run its guarded part again. Other values, negative ones included, pass unchanged.
TEST(JumpBuffer, LongjmpValueZeroBecomesOne) {
  const int values[] = {0, 1, 7, -3};
  for (int value : values) EXPECT_EQ(JumpOnce(value), value == 0 ? 1 : value) << value;
}

// Each case makes one faulting instruction happen under a recovery point.
struct FaultCase {
  const char* name;
  void (*trigger)(uint8_t* page);
  FaultCode code;
  FaultAccess access;
  // True where the fault address must be the byte touched, page + 16. The last three cases fault
  // on the instruction itself and touch no memory.
  bool address_is_page;
};

// The volatile access keeps the compiler from dropping a read whose result is unused. The offset
// of 16 shows that the exact byte is reported and not just the page.
__attribute__((noinline)) void ReadPage(uint8_t* p) { (void)*reinterpret_cast<volatile uint8_t*>(p + 16); }
__attribute__((noinline)) void WritePage(uint8_t* p) { *reinterpret_cast<volatile uint8_t*>(p + 16) = 1; }
// The call itself succeeds and the fault comes when the first instruction is fetched, so the fault
// address and the instruction address are the same.
__attribute__((noinline)) void ExecutePage(uint8_t* p) { reinterpret_cast<void (*)()>(p + 16)(); }
__attribute__((noinline)) void Ud2(uint8_t*) { __asm__ volatile("ud2"); }
__attribute__((noinline)) void Int3(uint8_t*) { __asm__ volatile("int3"); }
__attribute__((noinline)) void DivideByZero(uint8_t*) {
  // Divides 1 by 0 in assembly, because division by zero in C++ is undefined and could be compiled
  // away. cdq widens eax into edx, which idiv takes as the upper half.
  __asm__ volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\tcdq\n\tidiv %%ecx" ::: "eax", "ecx", "edx");
}

class FaultKindTest : public FaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKindTest, DescribesTheFault) {
  const FaultCase& c = GetParam();
  KsJmpBuf buf{};
  t_recover = &buf;
  // Returns 0 at first, and the trigger runs. After the fault it returns a second time with 1,
  // which skips this block and goes on to the checks.
  if (ks_setjmp(&buf) == 0) {
    c.trigger(page_);
    // Reached only if nothing faulted. The pointer must not stay set, because buf is gone once the
    // test returns.
    t_recover = nullptr;
    FAIL() << "no fault";
  }
  EXPECT_EQ(t_seen.code, c.code) << FaultCodeName(t_seen.code);
  // Read, write or execute has a meaning only for memory faults.
  if (c.code == FaultCode::AccessViolation) {
    EXPECT_EQ(t_seen.access, c.access);
  }
  if (c.address_is_page) {
    EXPECT_EQ(t_seen.fault_address, reinterpret_cast<uintptr_t>(page_ + 16));
  }
  if (c.access == FaultAccess::Execute) {
    EXPECT_EQ(t_seen.instruction_address, reinterpret_cast<uintptr_t>(page_ + 16));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(
        FaultCase{"read", ReadPage, FaultCode::AccessViolation, FaultAccess::Read, true},
        FaultCase{"write", WritePage, FaultCode::AccessViolation, FaultAccess::Write, true},
        FaultCase{"execute", ExecutePage, FaultCode::AccessViolation, FaultAccess::Execute, true},
        FaultCase{"ud2", Ud2, FaultCode::IllegalInstruction, FaultAccess::None, false},
        FaultCase{"int3", Int3, FaultCode::Breakpoint, FaultAccess::None, false},
        FaultCase{"idiv", DivideByZero, FaultCode::IntegerDivideByZero, FaultAccess::None, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The GPU side's write tracking sees an access violation before recovery:
// it unprotects the page and the write goes through.
std::atomic<int> g_tracker_calls{0};
// Stands in for write tracking: it takes writes inside its own page and declines the rest, so that
// reads and other addresses reach the next handler.
FaultResult WriteTracker(FaultContext& ctx, void* page) {
  if (ctx.access != FaultAccess::Write) return FaultResult::NotHandled;
  const auto base = reinterpret_cast<uintptr_t>(page);
  if (ctx.fault_address < base || ctx.fault_address >= base + 4096) return FaultResult::NotHandled;
  g_tracker_calls++;
  // Has to happen before resuming: the context is unchanged, so the same write runs again and
  // would fault without end if the page stayed closed.
  mprotect(page, 4096, PROT_READ | PROT_WRITE);
  return FaultResult::Resume;
}

TEST_F(FaultTest, LowerPriorityHandlerRunsFirstAndCanResume) {
  // Added after the recovery handler from SetUp, so if it runs first, that is due to its priority
  // and not to the order of adding.
  ASSERT_TRUE(AddFaultHandler(WriteTracker, page_, kFaultPriorityGpu));
  ASSERT_TRUE(AddFaultHandler(WriteTracker, page_, kFaultPriorityGpu)) << "re-adding is harmless";
  KsJmpBuf buf{};
  // Recovery is armed as well, so both handlers could take this fault and the count shows which
  // one did.
  t_recover = &buf;
  g_tracker_calls = 0;
  if (ks_setjmp(&buf) == 0) {
    WritePage(page_);
    t_recover = nullptr;
  }
  EXPECT_EQ(g_tracker_calls.load(), 1);
  EXPECT_EQ(t_recover, nullptr) << "the recovery handler must not have run";
  // The value is there because the interrupted write was repeated after the page was opened.
  EXPECT_EQ(page_[16], 1);
  EXPECT_TRUE(RemoveFaultHandler(WriteTracker, page_));
  // The second removal finds nothing, which shows that adding the same handler and argument twice
  // made only one entry.
  EXPECT_FALSE(RemoveFaultHandler(WriteTracker, page_));
}

FaultResult Unrelated(FaultContext&, void*) { return FaultResult::NotHandled; }

// Threads fault and recover over and over while another thread keeps
// changing the handler set: every fault must reach its own thread's
// recovery point, and none may be lost or delivered twice.
TEST_F(FaultTest, ConcurrentFaultsWhileHandlersChange) {
  constexpr int kThreads = 4;
  constexpr int kFaults = 2000;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    uintptr_t n = 0;
    while (!stop.load()) {
      // Eight tags and three priorities (0, 100, 200) make the entries differ from round to round.
      void* tag = reinterpret_cast<void*>(++n % 8);
      AddFaultHandler(Unrelated, tag, static_cast<int>(n % 3) * 100);
      RemoveFaultHandler(Unrelated, tag);
    }
  });
  std::atomic<int> recovered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // An alternate signal stack belongs to one thread, so each new thread has to set up its own
      // before it faults.
      ASSERT_TRUE(EnsureFaultAltStack());
      for (int i = 0; i < kFaults; ++i) {
        KsJmpBuf buf{};
        // Armed again in every round, because the handler clears the pointer with each fault it
        // takes.
        t_recover = &buf;
        if (ks_setjmp(&buf) == 0) {
          ReadPage(page_);
          t_recover = nullptr;
          ADD_FAILURE() << "no fault";
          return;
        }
        // Both sides are checked at once: the fault came back to this thread, and the description
        // is the one for the address it touched.
        if (t_seen.fault_address == reinterpret_cast<uintptr_t>(page_ + 16)) recovered++;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Stopped only after the faulting threads have finished, so handlers keep changing for as long
  // as faults arrive.
  stop = true;
  churn.join();
  // 4 threads with 2000 faults each must give exactly 8000. A lost fault lowers the count.
  EXPECT_EQ(recovered.load(), kThreads * kFaults);
}

// An address nothing is mapped at.
uint8_t* const g_unmapped = reinterpret_cast<uint8_t*>(uintptr_t{0x1000});

TEST(FaultDeath, UnhandledFaultEndsTheProcess) {
  // In this style the child process starts the test program afresh instead of only forking, so
  // threads from earlier tests cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto crash = [] {
    InstallFaultDispatcher();
    WritePage(g_unmapped);
  };
  // With no handler to take the fault, the process must still die from SIGSEGV itself, so whoever
  // started it sees an ordinary crash.
  EXPECT_EXIT(crash(), ::testing::KilledBySignal(SIGSEGV), "");

  auto reported = [] {
    InstallFaultDispatcher();
    SetUnhandledFaultHandler([](FaultContext& ctx) {
      // Runs while the fault is being handled, so it uses only write and _exit, which are allowed
      // in a signal handler; buffered output and normal exit are not. The length leaves out the
      // closing zero byte.
      static const char kLine[] = "crash report\n";
      (void)!write(2, kLine, sizeof(kLine) - 1);
      // Exit code 3 tells the parent that the handler also received the right fault kind; another
      // kind would give 4.
      _exit(ctx.code == FaultCode::AccessViolation ? 3 : 4);
    });
    WritePage(g_unmapped);
  };
  EXPECT_EXIT(reported(), ::testing::ExitedWithCode(3), "crash report");
}

}  // namespace
}  // namespace ks::platform
