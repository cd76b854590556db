/*
 * Runs table rows, each a call given a slot in a page of game memory, against that page while it
 * is unmapped, read-only, usable or toggled by another thread. RunOnce fills the slot through the
 * page's alias, calls through the guest address and sorts the answer into whole, faulted or a test
 * failure. Both checks build on it, and CheckBadBeforeTheCall also compares bad-pointer answers
 * directly. SetUp maps a second block that stays put for rows that need steady game memory, and
 * TearDown gives it back.
 */
#include "guest_writes_kit.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/crash/crash_report.h"
#include "runtime/memory/kernel_memory.h"

namespace ks::test {

namespace mem = dovo4::runtime::memory;

bool SleepsInAFutex(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread name in parentheses may itself hold a ')', so the last one is taken: in "7 (a) b)
    // S 1" the state letter stands two places after it. A thread that is gone gives an empty line
    // and counts as not sleeping.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    std::ifstream wchan_file(task + "/wchan");
    std::string wchan;
    std::getline(wchan_file, wchan);
    // Some kernels hide the symbol ("0"); the sleeping state is all there is then.
    return wchan == "0" || wchan.empty() || wchan.find("futex") != std::string::npos;
}

void GuestWritesBase::SetUpTestSuite() { dovo4::runtime::crash::install_fault_handling(); }

void GuestWritesBase::SetUp() {
    ASSERT_TRUE(page_.Usable()) << "no direct memory for the page";
    ASSERT_EQ(mem::direct_allocate(0, static_cast<int64_t>(mem::direct_size()), kStableBytes, 0, 0, &stable_offset_),
              0);
    uint64_t at = kStableAddress;
    ASSERT_EQ(mem::direct_map(&at, kStableBytes, mem::kProtCpuRead | mem::kProtCpuWrite, mem::kMapFixed,
                              stable_offset_, 0),
              0);
}

void GuestWritesBase::TearDown() {
    // The offset starts at -1, so a SetUp that stopped at the page check leaves nothing to give
    // back here.
    if (stable_offset_ >= 0) {
        mem::direct_unmap(kStableAddress, kStableBytes);
        mem::direct_release(stable_offset_, kStableBytes);
    }
}

namespace {

// The slot as the row wants it before a call, written through the alias.
void Prepare(const Row& row, unsigned char* landed) {
    if (row.prepare) row.prepare(landed);
    else std::memset(landed, kSentinel, row.bytes);
}

} // namespace

bool GuestWritesBase::RunOnce(const Row& row, char* slot, uint64_t* whole, uint64_t* faulted) {
    // Same offset, other view: Guest() + 64 becomes Alias() + 64, which can be written and read
    // while the guest view is unusable.
    unsigned char* landed = page_.Alias() + (slot - page_.Guest());
    Prepare(row, landed);
    const int64_t result = row.call(slot);
    // A call that answers nothing may leave its record cut where the page
    // went, as the game's own stores would: whatever is not whole counts as
    // the bad address (never a crash).
    if (row.silent ? !row.whole(result, landed) : result == row.error) {
        ++*faulted;
        return true;
    }
    if (!row.whole(result, landed)) {
        ADD_FAILURE() << row.import << ": answered " << result << " (0x" << std::hex << result << std::dec
                      << ") without its whole result in place";
        return false;
    }
    ++*whole;
    // Runs after a whole result alone, because undo takes the handle or address to give back from
    // the landed bytes.
    if (row.undo) row.undo(result, landed);
    return true;
}

void GuestWritesBase::CheckBadBeforeTheCall(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        for (const bool unmapped : {true, false}) {
            SCOPED_TRACE(std::string(row.import) + (unmapped ? ", unmapped" : ", read-only"));
            if (unmapped) page_.Unmap();
            else page_.MapReadOnly();
            ResetBeforeEachCall();
            uint64_t whole = 0, faulted = 0;
            // Read-only memory is no obstacle to a call that reads its slot, so here the whole
            // result is expected instead of the error.
            if (!unmapped && row.reads_only) {
                EXPECT_TRUE(RunOnce(row, page_.Guest() + kSlot, &whole, &faulted));
                EXPECT_EQ(whole, 1u);
            } else if (row.silent) {
                Prepare(row, page_.Alias() + kSlot);
                row.call(page_.Guest() + kSlot);
                EXPECT_TRUE(all_bytes(page_.Alias() + kSlot, row.bytes, kSentinel)) << "the record changed";
            } else {
                Prepare(row, page_.Alias() + kSlot);
                EXPECT_EQ(row.call(page_.Guest() + kSlot), row.error);
            }
            page_.MapReadWrite();
        }
        // The same call into usable memory: its whole result.
        SCOPED_TRACE(std::string(row.import) + ", usable");
        uint64_t whole = 0, faulted = 0;
        ResetBeforeEachCall();
        EXPECT_TRUE(RunOnce(row, page_.Guest() + kSlot, &whole, &faulted));
        EXPECT_EQ(whole, 1u);
    }
}

void GuestWritesBase::CheckBadMidCall(const std::vector<Row>& rows) {
    constexpr int kRounds = 400;
    constexpr auto kRowBound = std::chrono::seconds(3);
    page_.StartToggling();
    uint64_t all_whole = 0, all_faulted = 0;
    for (const Row& row : rows) {
        uint64_t whole = 0, faulted = 0;
        const auto until = std::chrono::steady_clock::now() + kRowBound;
        for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < until; ++round) {
            ResetBeforeEachCall();
            // One wrong answer ends the row, so a broken call reports once and not up to 400
            // times.
            if (!RunOnce(row, page_.Guest() + kSlot, &whole, &faulted)) break;
        }
        std::printf("  %-48s %4llu whole, %4llu bad address\n", row.import, static_cast<unsigned long long>(whole),
                    static_cast<unsigned long long>(faulted));
        all_whole += whole;
        all_faulted += faulted;
    }
    page_.StopToggling();
    std::printf("  beside %llu unmaps and protection changes: %llu whole, %llu bad address\n",
                static_cast<unsigned long long>(page_.Toggles()), static_cast<unsigned long long>(all_whole),
                static_cast<unsigned long long>(all_faulted));
    // Checked over the whole table: by timing alone a single row may meet no bad page, or no good
    // one.
    EXPECT_GT(all_whole, 0u);
    EXPECT_GT(all_faulted, 0u);
}

} // namespace ks::test
