// The rows of the guest-writes tables and the checks every table runs: a
// call that writes results into game memory (or reads a list the game gives)
// with that memory in a page of the game's direct memory that is unusable
// before the call (unmapped, read-only) or that another thread takes away
// and gives back while the calls run. Each call answers with its library's
// bad-address code or with its whole result, which the test reads back
// through a second view of the page: never a crash, never a success whose
// result did not land.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/types.h>

#include "runtime/clock/guest_errno.h"
#include "runtime/memory/memory_layout.h"
#include "toggled_page.h"

namespace ks::test {

inline constexpr int64_t kKernelFault = static_cast<int32_t>(0x8002000Eu);
inline constexpr int64_t kPosixFault = -14;  // -errno of the POSIX forms
inline constexpr unsigned char kSentinel = 0xA5;
inline constexpr size_t kSlot = 64;  // where in the page the call writes
// The game's direct memory, mapped where nothing else of the test is.
inline constexpr uint64_t kPageAddress = dovo4::runtime::memory::kGuestBase + 0x300000000ull;
// Direct memory the game mapped and keeps, for calls that need memory of
// the game's beside the page.
inline constexpr uint64_t kStableAddress = dovo4::runtime::memory::kGuestBase + 0x301000000ull;
inline constexpr uint64_t kStableBytes = 0x4000;

// A POSIX result as one number: the result, or minus the errno for -1.
inline int64_t posix(int64_t result) {
    return result == -1 ? -int64_t{dovo4::runtime::guest_errno_value()} : result;
}

template <typename T>
T read_at(const unsigned char* bytes, size_t offset = 0) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline bool all_bytes(const unsigned char* bytes, size_t size, unsigned char value) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != value) return false;
    return true;
}

// Whether thread `tid` of this process sleeps (in a futex, where the kernel
// names what it sleeps in), read from /proc.
bool SleepsInAFutex(pid_t tid);

struct Row {
    const char* import;
    size_t bytes;    // what the call writes at the slot
    int64_t error;   // its answer for memory it cannot write
    std::function<int64_t(char* slot)> call;
    // A success answer whose result landed whole (read through the alias).
    std::function<bool(int64_t result, const unsigned char* landed)> whole;
    // Gives back what a success made.
    std::function<void(int64_t result, const unsigned char* landed)> undo = nullptr;
    // What the slot holds before a call (default: sentinel bytes).
    std::function<void(unsigned char* slot)> prepare = nullptr;
    // The call only reads the slot (a write's source, a list): read-only
    // memory takes it.
    bool reads_only = false;
    // The call answers nothing (a void function): memory it cannot write
    // before the call keeps the sentinel bytes; `error` is not used.
    bool silent = false;
};

class GuestWritesBase : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // State a row's call may change that each call starts from afresh.
    virtual void ResetBeforeEachCall() {}

    // The call with its slot in the page as it is now; checks the answer
    // and what landed. False for an answer that is neither.
    bool RunOnce(const Row& row, char* slot, uint64_t* whole, uint64_t* faulted);
    // Unusable before the call: unmapped, and read-only; then usable.
    void CheckBadBeforeTheCall(const std::vector<Row>& rows);
    // Made bad while the calls run: every answer is the whole result or the
    // code, for each row a few hundred calls (bounded in time on a busy
    // machine).
    void CheckBadMidCall(const std::vector<Row>& rows);

    ToggledPage page_{kPageAddress};
    int64_t stable_offset_ = -1;
};

} // namespace ks::test
