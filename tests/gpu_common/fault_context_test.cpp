// Fault-context queries and the decoder against real faults, the GPU side's
// fault dispatcher, and the guest-copy scope.
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/common/decoder.h"
#include "gpu/common/fault_context.h"
#include "gpu/common/guest_copy_scope.h"
#include "gpu/common/singleton.h"
#include "gpu/shim/signal_dispatch.h"
#include "platform/fault_dispatcher.h"

namespace {

// Filled in while a fault is being handled and read by the test once the access has finished. A
// null page means that no test is waiting for a fault.
struct Seen {
    u64 rip = 0;
    bool write = false;
    bool execute = false;
    bool valid_decode = false;
    int faults = 0;
    void* page = nullptr;
};

// Global because Record is registered with a null user pointer and has no other way to reach the
// running test.
Seen g_seen;

// Records what the queries say, then opens the page so the access succeeds on retry.
ks::platform::FaultResult Record(ks::platform::FaultContext& ctx, void*) {
    // Only access violations inside the test's own page are taken. Everything else is passed on,
    // so a real crash elsewhere is not hidden.
    if (ctx.code != ks::platform::FaultCode::AccessViolation || g_seen.page == nullptr ||
        ctx.fault_address < reinterpret_cast<uintptr_t>(g_seen.page) ||
        ctx.fault_address >= reinterpret_cast<uintptr_t>(g_seen.page) + 4096) {
        return ks::platform::FaultResult::NotHandled;
    }
    ++g_seen.faults;
    g_seen.rip = Common::GetRip(&ctx);
    g_seen.write = Common::IsWriteError(&ctx);
    g_seen.execute = Common::IsExecuteError(&ctx);
    // The faulting instruction runs again after Resume, so the page must permit it by then or it
    // would fault without end. Read, write and execute are all granted, because one handler serves
    // all three kinds of fault.
    mprotect(g_seen.page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    return ks::platform::FaultResult::Resume;
}

class RealFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ks::platform::InstallFaultDispatcher();
        ASSERT_TRUE(ks::platform::AddFaultHandler(Record, nullptr, ks::platform::kFaultPriorityGpu));
        // Mapped readable and writable first, so a test can put content into the page before it
        // narrows the protection.
        page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        // The reset comes before the page is set, as it would clear the pointer again.
        g_seen = {};
        g_seen.page = page;
    }
    // The handler goes first and the page last, so no handler can act on an address that is
    // already unmapped.
    void TearDown() override {
        ks::platform::RemoveFaultHandler(Record, nullptr);
        g_seen.page = nullptr;
        munmap(page, 4096);
    }
    void* page = nullptr;
};

TEST_F(RealFaults, ReadFaultReportsItsInstructionAndNoWrite) {
    mprotect(page, 4096, PROT_NONE);
    u64 label = 0;
    u32 value = 0;
    // The lea stores the address of the load that follows, which is the exact instruction pointer
    // the fault must report. The label output is written before the page operand is read, so the &
    // keeps the two in different registers. The memory clobber makes the compiler read g_seen
    // afresh afterwards.
    asm volatile("lea 1f(%%rip), %0\n\t"
                 "1: movl (%2), %1\n\t"
                 : "=&r"(label), "=r"(value)
                 : "r"(page)
                 : "memory");
    EXPECT_EQ(g_seen.faults, 1);
    EXPECT_EQ(g_seen.rip, label);
    EXPECT_FALSE(g_seen.write);
    EXPECT_FALSE(g_seen.execute);
    // A new anonymous page is filled with zeros, so the repeated load delivers 0.
    EXPECT_EQ(value, 0u);
}

TEST_F(RealFaults, WriteFaultIsAWriteError) {
    // Reading stays allowed, so only the store can fault.
    mprotect(page, 4096, PROT_READ);
    u64 label = 0;
    asm volatile("lea 1f(%%rip), %0\n\t"
                 "1: movl $0x1234, (%1)\n\t"
                 : "=&r"(label)
                 : "r"(page)
                 : "memory");
    EXPECT_EQ(g_seen.faults, 1);
    EXPECT_EQ(g_seen.rip, label);
    EXPECT_TRUE(g_seen.write);
    EXPECT_FALSE(g_seen.execute);
    // Shows that the store really took place after the handler resumed it.
    EXPECT_EQ(*static_cast<volatile u32*>(page), 0x1234u);
}

TEST_F(RealFaults, ExecutionFaultIsAnExecuteErrorAndNoWriteError) {
    // The byte must be written while the page is still writable. Once the handler has opened the
    // page, the call runs this single instruction and returns at once.
    static_cast<u8*>(page)[0] = 0xC3; // ret
    mprotect(page, 4096, PROT_READ);  // readable, not executable
    reinterpret_cast<void (*)()>(page)();
    EXPECT_EQ(g_seen.faults, 1);
    // The fetch of the first instruction fails, so the instruction pointer is the start of the
    // page itself.
    EXPECT_EQ(g_seen.rip, reinterpret_cast<u64>(page));
    EXPECT_FALSE(g_seen.write);
    EXPECT_TRUE(g_seen.execute);
}

TEST(HostInstructionDecoder, DecodesAndFormatsAtRuntimeAddress) {
    auto* decoder = Common::Singleton<Common::DecoderImpl>::Instance();
    struct Case {
        std::vector<u8> bytes;
        u64 address;
        std::string text;
        u8 length;
    };
    // Relative targets count from the end of the instruction. The load at 0x1000 is 7 bytes long
    // with offset 0x10, giving 0x1017; the call at 0x400000 is 5 bytes long with offset 0x100,
    // giving 0x400105.
    const Case cases[] = {
        {{0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, 0x1000, "mov rax, [0x0000000000001017]", 7},
        {{0x89, 0x0F}, 0, "mov [rdi], ecx", 2},
        {{0xE8, 0x00, 0x01, 0x00, 0x00}, 0x400000, "call 0x0000000000400105", 5},
        {{0xC3}, 0, "ret", 1},
    };
    for (const auto& c : cases) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(decoder->decodeInstruction(instruction, operands, c.bytes.data(),
                                                            c.bytes.size())));
        EXPECT_EQ(instruction.length, c.length);
        EXPECT_EQ(decoder->disassembleInst(instruction, operands, c.address), c.text);
    }
    // A prefix and an opcode without the operand byte that must follow. The decoder has to report
    // failure and not read past the given length.
    const u8 truncated[] = {0x48, 0x8B};
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    EXPECT_FALSE(ZYAN_SUCCESS(decoder->decodeInstruction(instruction, operands, truncated, 2)));
}

// Returning false declines the fault and leaves it to the next handler.
bool First(void*, void*) {
    return false;
}
bool Second(void*, void*) {
    return true;
}
int g_order = 0;
// Appends the address as a decimal digit and declines. One call with address 7 leaves 7 and two
// calls would leave 77, so the number also shows how often it ran.
bool Marks(void*, void* address) {
    g_order = g_order * 10 + static_cast<int>(reinterpret_cast<uintptr_t>(address));
    return false;
}

TEST(SignalDispatch, OrderedByPriorityAndDuplicateFree) {
    Core::SignalDispatch dispatch;
    EXPECT_FALSE(dispatch.DispatchAccessViolation(nullptr, nullptr));
    dispatch.AddAccessViolationHandler(Second, 5);
    dispatch.AddAccessViolationHandler(Marks, 1);
    dispatch.AddAccessViolationHandler(Marks, 1); // already there
    dispatch.AddAccessViolationHandler(First, 0);
    EXPECT_EQ(dispatch.AccessViolationHandlerCount(), 3u);
    g_order = 0;
    // Marks at priority 1 has its turn before Second at priority 5 accepts the fault. Since Marks
    // was added twice but is kept once, the result is 7.
    EXPECT_TRUE(dispatch.DispatchAccessViolation(nullptr, reinterpret_cast<void*>(7)));
    EXPECT_EQ(g_order, 7);
    dispatch.RemoveAccessViolationHandler(Second, 5);
    // With Second gone, both remaining handlers decline, and the dispatch reports that nobody
    // handled the fault.
    EXPECT_FALSE(dispatch.DispatchAccessViolation(nullptr, reinterpret_cast<void*>(7)));
    dispatch.ClearHandlers();
    EXPECT_EQ(dispatch.AccessViolationHandlerCount(), 0u);
}

// Global, so that the lock callbacks below can count without capturing anything.
int g_locks = 0;
int g_unlocks = 0;

TEST(GuestCopyScope, NestsOnceAndSuspends) {
    g_locks = 0;
    g_unlocks = 0;
    Core::GuestCopyScope::SetGuestCopyLock([] { ++g_locks; }, [] { ++g_unlocks; });
    using Scope = Core::GuestCopyScope;
    EXPECT_FALSE(Scope::ReadTlsGuestCopyScope());
    // The result tells whether a scope was open and its lock released, so a caller knows if it has
    // to resume later.
    EXPECT_EQ(Scope::SuspendTlsGuestCopyScope(), 0); // outside: nothing released
    EXPECT_EQ(g_unlocks, 0);
    // Entering returns whether the thread was already inside. Only the first entry takes the lock,
    // so two entries leave g_locks at 1.
    EXPECT_FALSE(Scope::EnterTlsGuestCopyScope());
    EXPECT_TRUE(Scope::EnterTlsGuestCopyScope());
    EXPECT_EQ(g_locks, 1);
    // The scope is a flag and not a depth: one suspend releases the lock although Enter was called
    // twice. Resuming takes it again.
    EXPECT_EQ(Scope::SuspendTlsGuestCopyScope(), 1);
    EXPECT_EQ(g_unlocks, 1);
    EXPECT_FALSE(Scope::ReadTlsGuestCopyScope());
    Scope::ResumeTlsGuestCopyScope();
    EXPECT_EQ(g_locks, 2);
    EXPECT_TRUE(Scope::ReadTlsGuestCopyScope());
    // Another thread has its own flag.
    bool other_inside = true;
    // The variable starts as true, so a false afterwards must come from the other thread. The join
    // finishes that thread before the value is read.
    std::thread{[&] { other_inside = Scope::ReadTlsGuestCopyScope(); }}.join();
    EXPECT_FALSE(other_inside);
    // One call leaves the scope completely, even after two entries.
    Scope::LeaveTlsGuestCopyScope();
    EXPECT_EQ(g_unlocks, 2);
    Scope::LeaveTlsGuestCopyScope(); // not inside: releases nothing
    EXPECT_EQ(g_unlocks, 2);
    // Takes the test's callbacks out again, so later scopes in this process do not call them.
    Core::GuestCopyScope::SetGuestCopyLock(nullptr, nullptr);
}

} // namespace
