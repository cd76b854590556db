// Every call of the CPU-side libraries that writes results into game memory
// (an out-pointer or a buffer), and the writes out of it, one row each, with
// that memory in a page of the game's direct memory that is unusable before
// the call (unmapped, read-only) and that another thread takes away and
// gives back through the memory calls while the calls run (guest_writes_kit.h).
// Rows that create something (a key, a semaphore, a mount) give it back
// after a success; a failed call must have made nothing that lasts. Further
// rows (MoreRows) take the memory calls, the kernel's small records,
// variables made in place and the clock library the same way; the GPU
// library's calls have their table in gpu_writes_test.cpp. Beside them:
// writes whose source lies outside the console range (a thread-local block,
// host memory, the low memory of stacks and the image), and a write whose
// source the game reprotects meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "runtime/ajm/ajm.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/clock/rtc.h"
#include "runtime/files/guest_calls.h"
#include "runtime/files/runtime_files.h"
#include "runtime/files/stat_record.h"
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/content/playgo_queries.h"
#include "runtime/savedata/savedata.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"
#include "runtime/sync/event_flag.h"
#include "runtime/sync/kernel_sema.h"
#include "runtime/sync/posix_sem.h"
#include "runtime/sync/rwlock.h"
#include "runtime/sync/sched_records.h"
#include "temp_dir/temp_dir.h"
#include "guest_writes_kit.h"

namespace ks::test {
namespace {

namespace rt = dovo4::runtime;
namespace fs = std::filesystem;

constexpr int64_t kSyncFault = 14;    // the bare number some sync calls give
constexpr int64_t kSaveInvalid = static_cast<int32_t>(0x809F0000u);
constexpr int64_t kAjmParameter = static_cast<int32_t>(0x80930005u);
constexpr int64_t kAjmMalformed = static_cast<int32_t>(0x80930011u);
// With "." and ".." the listing takes 400 * 24 + 2 * 16 = 9632 bytes, which fits the 0x3000 =
// 12288 bytes asked for. A change to the count or to the length of the names must keep that sum
// below kListingBytes, or one call no longer returns the whole folder.
constexpr int kListed = 400;  // files in the listed folder
constexpr size_t kListingBytes = 0x3000;

// Returns a value that depends on its argument, so the join row can tell a delivered result from
// leftovers: 41 goes in, 42 must come out.
uint64_t worker(uint64_t argument) { return argument + 1; }

// Holds the objects that rows use but do not make themselves: an open file, a semaphore, an event
// flag, a decoder context and a thread attribute. They live in the fixture, outside the toggled
// page, so the slot is the one piece of a call's memory that goes bad.
class GuestWrites : public GuestWritesBase {
protected:
    void SetUp() override {
        GuestWritesBase::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the set-up would go on here with no page and no stable block.
        if (HasFatalFailure()) return;
        fs::create_directories(dir_.path() / "game" / "listing");
        // Enough names that the records fill most of the page: the copy
        // out lasts long enough to meet the other thread.
        for (int i = 0; i < kListed; ++i) dir_.Write("game/listing/entry_" + std::to_string(1000 + i) + ".bin", "x");
        // The 64 bytes of 'f' are what the stat rows (size 64) and the read rows (64 times 'f')
        // compare with, so the length and the letter must change together with them.
        dir_.Write("game/file.bin", std::string(64, 'f'));
        // The first folder is what the rows reach as /app0, the second holds what they write:
        // /data/out.bin is read back from user/data/out.bin.
        runtime_file_configure((dir_.path() / "game").c_str(), (dir_.path() / "user").c_str());
        runtime_savedata_configure("CUSA55501");
        rt::savedata::save_initialize(nullptr, nullptr);
        rt::services::reset_services_state();
        // Stays open for the whole test and is shared by the fstat, pread and read rows, so a row
        // that moves its position has to set it again before relying on it.
        file_fd_ = rt::files::sce_open("/app0/file.bin", 0, 0);
        ASSERT_GE(file_fd_, 0);
        // Starts with a count of 1 and a high ceiling of 1000000: the wait row signals once before
        // each wait, and counts that failed waits may leave behind must not reach the limit.
        ASSERT_EQ(rt::sema_create(&sema_, "rows", 0, 1, 1000000, nullptr), 0);
        // Bit 0x1 is set from the start and the row that waits for it asks for no clearing, so
        // that wait is met at once in each round.
        ASSERT_EQ(rt::evf_create(&flag_, "rows", 0, 0x1, nullptr), 0);
        ASSERT_EQ(rt::ajm_initialize(0, &ajm_context_), 0);
        // The instance row creates its instance with codec number 1 in this context, so the module
        // has to be registered before the rows run.
        ASSERT_EQ(rt::ajm_module_register(ajm_context_, 1, 0), 0);
        ASSERT_EQ(rt::attr_init(&attr_), 0);
    }

    // GoogleTest also calls this after a fatal failure in SetUp, in which case some members still
    // hold their initial -1, 0 or null. The base part comes last, so the stable block outlives the
    // objects made on top of the base set-up.
    void TearDown() override {
        rt::files::sce_close(file_fd_);
        rt::sema_delete(sema_);
        rt::evf_delete(flag_);
        rt::ajm_finalize(ajm_context_);
        rt::savedata::save_terminate();
        rt::attr_destroy(&attr_);
        GuestWritesBase::TearDown();
    }
    // Puts the service state back before each call, so that one round's registrations, contexts
    // and consumed events do not decide the answer of the next. The user event row depends on it:
    // its event must be pending again each time.
    void ResetBeforeEachCall() override { rt::services::reset_services_state(); }

    std::vector<Row> Rows();
    // Further calls that store into game memory: the memory calls, the
    // kernel's small records, variables made in place, the clock library.
    std::vector<Row> MoreRows();
    // A file that cannot be opened gives an empty string, the same as an empty file. Callers read
    // it after closing the descriptor that wrote it.
    std::string read_host_file(const std::string& name) const {
        std::ifstream in(dir_.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TempDir dir_{"ks_guest_writes"};
    rt::AttrVariable attr_ = nullptr;
    int file_fd_ = -1;
    uint32_t sema_ = 0;
    rt::EventFlagHandle flag_ = 0;
    uint32_t ajm_context_ = 0;
};

// Builds the first table. The initialisers follow the field order of Row: name, bytes, error,
// call, whole, then undo, prepare, reads_only and silent where a row needs them; a row that skips
// undo but has a prepare must put nullptr in between. Small helpers are captured by value because
// the rows outlive this function, while rows that capture this must not outlive the fixture.
std::vector<Row> GuestWrites::Rows() {
    const auto success = [](int64_t result) { return result == 0; };
    const auto stat_whole = [=](int64_t result, const unsigned char* landed) {
        // 0x81A4 is a regular file (0x8000) with mode 0644 (0x1A4), and the size is that of the
        // file written in SetUp. The two fields sit at different offsets of the record, so both
        // being right shows more than a changed first byte would.
        return success(result) && read_at<uint16_t>(landed, offsetof(rt::files::ConsoleStat, mode)) == 0x81A4 &&
               read_at<int64_t>(landed, offsetof(rt::files::ConsoleStat, size)) == 64;
    };
    // For results whose value the test cannot know beforehand. It asks that at least one of the
    // bytes differs from 0xA5, so a row with a predictable value should compare that value
    // instead.
    const auto not_sentinel = [=](size_t bytes) {
        return [=](int64_t result, const unsigned char* landed) {
            return success(result) && !all_bytes(landed, bytes, kSentinel);
        };
    };
    // Opens the folder anew for each call, because a directory descriptor remembers how far it was
    // read and the checks expect the records to start at number 1.
    const auto listing = [] { return rt::files::sce_open("/app0/listing", 0, 0); };
    return {
        // --- files ---
        {"sceKernelGetdirentries (records)", kListingBytes, kKernelFault,
         [=](char* slot) {
             const int fd = listing();
             const int64_t result = rt::files::sce_getdirentries(fd, slot, kListingBytes, nullptr);
             // A failed call moved nothing: the same records come whole next.
             int64_t again = 0;
             // Asks again on the same descriptor, this time into host memory. If the failed call
             // had moved the position, the first record would no longer carry number 1. The -1 set
             // then is neither the row's error nor a whole result, so RunOnce reports it as a
             // failure.
             if (result == kKernelFault) {
                 std::vector<char> records(kListingBytes);
                 again = rt::files::sce_getdirentries(fd, records.data(), records.size(), nullptr);
                 if (again <= 0 || read_at<uint32_t>(reinterpret_cast<unsigned char*>(records.data())) != 1)
                     again = -1;
             }
             rt::files::sce_close(fd);
             // When the second read went well the first answer is passed on, so a fault is still
             // counted as a fault.
             return again < 0 ? again : result;
         },
         [](int64_t result, const unsigned char* landed) {
             // Every record numbered from 1 with its length (24 bytes for
             // names of 14 characters, 16 for "." and ".."), all of them.
             uint32_t number = 0;
             size_t at = 0;
             // Steps from record to record by the length stored at offset 4. Allowing just 16 and
             // 24 also keeps a zero length from holding the loop in place for ever.
             while (at < static_cast<size_t>(result)) {
                 const auto length = read_at<uint16_t>(landed, at + 4);
                 if (read_at<uint32_t>(landed, at) != ++number || (length != 16 && length != 24)) return false;
                 at += length;
             }
             // The walk must end exactly on the returned byte count, 9632, with the last record
             // numbered 402. A listing cut between two records fails on the number, one cut inside
             // a record on the position.
             return result > 0 && at == static_cast<size_t>(result) && number == kListed + 2;
         }},
        {"sceKernelGetdirentries (base)", 8, kKernelFault,
         [=](char* slot) {
             // The records go to the stack here, so the slot holds nothing but the base. The
             // expected 0 is the position before the first read of a freshly opened folder.
             char records[kListingBytes];
             const int fd = listing();
             const int64_t result =
                 rt::files::sce_getdirentries(fd, records, sizeof records, reinterpret_cast<int64_t*>(slot));
             rt::files::sce_close(fd);
             return result;
         },
         [](int64_t result, const unsigned char* landed) { return result > 0 && read_at<int64_t>(landed) == 0; }},
        {"getdirentries", kListingBytes, kPosixFault,
         [=](char* slot) {
             // Tests the POSIX form's way of answering: posix() turns -1 into minus the errno, so
             // a bad address arrives as -14. The first record's number is enough here, since the
             // row above walks the full listing.
             const int fd = listing();
             const int64_t result = posix(rt::files::posix_getdirentries(fd, slot, kListingBytes, nullptr));
             rt::files::sce_close(fd);
             return result;
         },
         [](int64_t result, const unsigned char* landed) { return result > 0 && read_at<uint32_t>(landed) == 1; }},
        {"sceKernelFstat", sizeof(rt::files::ConsoleStat), kKernelFault,
         [this](char* slot) { return int64_t{rt::files::sce_fstat(file_fd_, slot)}; }, stat_whole},
        {"sceKernelStat", sizeof(rt::files::ConsoleStat), kKernelFault,
         [](char* slot) { return int64_t{rt::files::sce_stat("/app0/file.bin", slot)}; }, stat_whole},
        {"stat", sizeof(rt::files::ConsoleStat), kPosixFault,
         [](char* slot) { return posix(rt::files::posix_stat("/app0/file.bin", slot)); }, stat_whole},
        {"sceKernelPread", 64, kKernelFault,
         [this](char* slot) { return rt::files::sce_pread(file_fd_, slot, 64, 0); },
         [](int64_t result, const unsigned char* landed) { return result == 64 && all_bytes(landed, 64, 'f'); }},
        {"sceKernelRead", 64, kKernelFault,
         [this](char* slot) {
             // The descriptor is shared and a read moves its position. Without going back to 0 the
             // second round would stand at the end of the 64-byte file and read nothing.
             rt::files::sce_lseek(file_fd_, 0, SEEK_SET);
             return rt::files::sce_read(file_fd_, slot, 64);
         },
         [](int64_t result, const unsigned char* landed) { return result == 64 && all_bytes(landed, 64, 'f'); }},
        // Writes out of game memory: the source is checked by the game's
        // own mapping records, the bytes read once by the kernel's copy.
        {"sceKernelWrite (source)", 64, kKernelFault,
         [](char* slot) {
             // Opens the file for each call and closes it before the check reads it through the
             // host path. The comparison is with exactly 64 bytes, so nothing of an earlier round
             // may remain in the file.
             const int fd = rt::files::sce_open("/data/out.bin", 0x601, 0666);
             const int64_t result = rt::files::sce_write(fd, slot, 64);
             rt::files::sce_close(fd);
             return result;
         },
         [this](int64_t result, const unsigned char*) {
             // The slot is the source here, so the landed bytes say nothing about success and the
             // file is compared instead. The slot is filled with 'w' rather than the sentinel, and
             // the final true marks the row as one that read-only memory must satisfy.
             return result == 64 && read_host_file("user/data/out.bin") == std::string(64, 'w');
         },
         nullptr, [](unsigned char* slot) { std::memset(slot, 'w', 64); }, true},
        {"sceKernelPwrite (source)", 64, kKernelFault,
         [](char* slot) {
             const int fd = rt::files::sce_open("/data/out.bin", 0x601, 0666);
             // Writes at position 0, which leaves the same 64-byte file as the plain write and
             // lets the same comparison serve.
             const int64_t result = rt::files::sce_pwrite(fd, slot, 64, 0);
             rt::files::sce_close(fd);
             return result;
         },
         [this](int64_t result, const unsigned char*) {
             return result == 64 && read_host_file("user/data/out.bin") == std::string(64, 'w');
         },
         nullptr, [](unsigned char* slot) { std::memset(slot, 'w', 64); }, true},
        // --- clocks, sleeps, signals ---
        {"sceKernelClockGettime", 16, kKernelFault,
         [](char* slot) { return int64_t{rt::kernel::kernel_clock_gettime(0, reinterpret_cast<rt::GuestTimespec*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int64_t>(landed) > 0; }},
        {"clock_gettime", 16, kPosixFault,
         [](char* slot) { return posix(rt::kernel::posix_clock_gettime(0, reinterpret_cast<rt::GuestTimespec*>(slot))); },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int64_t>(landed) > 0; }},
        {"sceKernelGettimeofday", 16, kKernelFault,
         [](char* slot) { return int64_t{rt::kernel::kernel_gettimeofday(reinterpret_cast<rt::GuestTimeval*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int64_t>(landed) > 0; }},
        {"time", 8, kPosixFault, [](char* slot) { return posix(rt::kernel::posix_time(reinterpret_cast<int64_t*>(slot))); },
         [](int64_t result, const unsigned char* landed) { return result > 0 && read_at<int64_t>(landed) == result; }},
        {"sceKernelNanosleep (time left)", 16, kKernelFault,
         [](char* slot) {
             // A sleep of no length returns at once with nothing left over, so the expected record
             // is known in full: 16 zero bytes in place of the sentinel.
             const rt::GuestTimespec none{0, 0};
             return int64_t{rt::kernel::kernel_nanosleep(&none, reinterpret_cast<rt::GuestTimespec*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && all_bytes(landed, 16, 0); }},
        {"getrusage", 144, kPosixFault, [](char* slot) { return posix(rt::kernel::guest_getrusage(0, slot)); },
         not_sentinel(144)},
        {"sigprocmask (old set)", 16, kPosixFault,
         [](char* slot) {
             // With no new set given the call just reports the current one, so the signal mask of
             // the test's thread stays as it was however many rounds run.
             return posix(rt::kernel::guest_sigprocmask(1, nullptr, reinterpret_cast<rt::GuestSigset*>(slot)));
         },
         not_sentinel(16)},
        {"sigfillset", 16, kPosixFault,
         [](char* slot) { return posix(rt::kernel::guest_sigfillset(reinterpret_cast<rt::GuestSigset*>(slot))); },
         [=](int64_t result, const unsigned char* landed) { return success(result) && all_bytes(landed, 16, 0xFF); }},
        // --- threads, keys, attributes ---
        {"scePthreadKeyCreate", 4, kKernelFault,
         [](char* slot) { return int64_t{rt::key_create(reinterpret_cast<uint32_t*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) {
             // The untouched slot would read 0xA5A5A5A5, far above 255, so the range check also
             // proves that a key landed. The undo matters for the count too: up to 400 rounds run,
             // more than the 255 numbers this range allows.
             const auto key = read_at<uint32_t>(landed);
             return success(result) && key >= 1 && key < 256;
         },
         [](int64_t, const unsigned char* landed) { rt::key_delete(read_at<uint32_t>(landed)); }},
        {"scePthreadAttrInit", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::attr_init(reinterpret_cast<rt::AttrVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // The destroy call wants the address of a variable. It gets a local copy of the
             // handle read through the alias, because the other thread may have taken the guest
             // view away again by now. The other undo functions that destroy through a variable do
             // the same.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::attr_destroy(reinterpret_cast<rt::AttrVariable*>(&variable));
         }},
        {"scePthreadMutexattrInit", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::mutexattr_init(reinterpret_cast<rt::MutexAttrVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // The handle is copied out first, so clearing or marking the variable on destroy
             // touches the local copy and not the page.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::mutexattr_destroy(&variable);
         }},
        {"scePthreadCreate", 8, kKernelFault,
         [](char* slot) {
             // The slot receives the handle of the new thread. The whole check asks for a handle
             // that is not null, and undo then relies on that handle to join.
             return int64_t{rt::thread_create(reinterpret_cast<rt::ThreadHandle*>(slot), nullptr, worker, 41, "row")};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // Joining ends each round's thread before the next starts. Its value goes to a local,
             // so this join does not depend on the page.
             uint64_t value = 0;
             rt::thread_join(reinterpret_cast<rt::ThreadHandle>(read_at<uint64_t>(landed)), &value);
         }},
        {"scePthreadJoin (value)", 8, kKernelFault,
         [](char* slot) {
             // The thread's handle is kept on the stack and the slot takes the value alone. A
             // thread that could not be created answers -1, which is neither the error nor a
             // success, so it shows up as a failure and not as a bad address.
             rt::ThreadHandle thread = nullptr;
             if (rt::thread_create(&thread, nullptr, worker, 41, "joined") != 0) return int64_t{-1};
             return int64_t{rt::thread_join(thread, reinterpret_cast<uint64_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 42; }},
        {"scePthreadGetschedparam (priority)", 4, kSyncFault,
         [](char* slot) {
             // The policy goes to a local so that the priority is the one result at risk. The row
             // expects exactly 700, which the sentinel, negative when read as a signed number,
             // cannot pass for.
             int32_t policy = 0;
             return int64_t{rt::thread_getschedparam(1, &policy, reinterpret_cast<int32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 700; }},
        // --- semaphores, event flags, locks ---
        {"sceKernelCreateSema", 4, kKernelFault,
         [](char* slot) { return int64_t{rt::sema_create(reinterpret_cast<uint32_t*>(slot), "row", 0, 0, 1, nullptr)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) { rt::sema_delete(read_at<uint32_t>(landed)); }},
        {"sceKernelWaitSema (time left)", 4, kKernelFault,
         [this](char* slot) {
             // Adds the count that the wait then takes, so the wait is met at once and most of the
             // timeout should be left over.
             rt::sema_signal(sema_, 1);
             return int64_t{rt::sema_wait(sema_, 1, reinterpret_cast<uint32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) {
             // The slot is both input and output: it goes in as 1000000 and must come back as more
             // than 0 and no more than that. The sentinel, 2779096485 when read as an unsigned
             // number, would fail the upper bound.
             const auto left = read_at<uint32_t>(landed);
             return success(result) && left > 0 && left <= 1000000;
         },
         nullptr, [](unsigned char* slot) {
             // The call reads its timeout from the slot before it writes the rest back, so the
             // slot needs a real value; sentinel bytes would be taken for a very long timeout.
             const uint32_t timeout = 1000000;
             std::memcpy(slot, &timeout, 4);
         }},
        {"sceKernelCancelSema (released)", 4, kKernelFault,
         [this](char* slot) { return int64_t{rt::sema_cancel(sema_, -1, reinterpret_cast<int32_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 0; }},
        {"sceKernelCreateEventFlag", 8, kSyncFault,
         [](char* slot) {
             // The handle is 8 bytes wide, unlike the 4-byte semaphore id above, and undo passes
             // it by value to the delete call.
             return int64_t{rt::evf_create(reinterpret_cast<rt::EventFlagHandle*>(slot), "row", 0, 0, nullptr)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) { rt::evf_delete(read_at<uint64_t>(landed)); }},
        {"sceKernelWaitEventFlag (result)", 8, kSyncFault,
         [this](char* slot) {
             // No timeout is given, so this wait relies on bit 0x1 having been set when the flag
             // was created. The pattern that comes back is that same 0x1.
             return int64_t{rt::evf_wait(flag_, 0x1, rt::kEvfWaitAll, reinterpret_cast<uint64_t*>(slot), nullptr)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 0x1; }},
        {"sem_init", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::sem_create(reinterpret_cast<uint64_t*>(slot), 0, 1)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // A local copy stands in for the semaphore variable, since the destroy call takes its
             // address.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::sem_destroy(&variable);
         }},
        {"scePthreadCondattrInit", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::condattr_create(reinterpret_cast<void**>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // Read as a plain 64-bit number and passed on as the void pointer variable that this
             // call expects.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::condattr_destroy(reinterpret_cast<void**>(&variable));
         }},
        {"scePthreadRwlockInit", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::rwlock_init(reinterpret_cast<rt::RwlockVariable*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // The check above asks for more than 1, so that a small marker value is not accepted
             // as a lock object; what reaches this point is taken as a real handle.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::rwlock_destroy(&variable);
         }},
        // --- services ---
        {"sceUserServiceGetEvent", 8, rt::services::kUserInvalidArgument,
         [](char* slot) { return int64_t{rt::services::user_event(reinterpret_cast<int32_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) {
             // Two 4-byte fields: the event at offset 0 must be 0 and the user id at offset 4 must
             // not be. Left-over sentinel bytes fail on the first field.
             return success(result) && read_at<int32_t>(landed) == 0 && read_at<int32_t>(landed, 4) != 0;
         },
         nullptr, [](unsigned char* slot) {
             // Each call finds the login event pending (one lost by a
             // failed call would make the next answer "no event").
             std::memset(slot, kSentinel, 8);
         }},
        {"sceUserServiceGetLoginUserIdList", 16, rt::services::kUserInvalidArgument,
         [](char* slot) { return int64_t{rt::services::user_id_list(reinterpret_cast<int32_t*>(slot))}; },
         not_sentinel(16)},
        {"sceNetCtlRegisterCallback", 4, rt::services::kNetCtlInvalidArgument,
         [](char* slot) { return int64_t{rt::services::netctl_register(nullptr, nullptr, reinterpret_cast<int32_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) > 0; }},
        {"sceHttpCreateEpoll", 8, rt::services::kHttpInvalidArgument,
         [](char* slot) { return int64_t{rt::services::http_create_epoll(1, reinterpret_cast<uint64_t*>(slot))}; },
         not_sentinel(8)},
        {"sceVoiceCreatePort", 4, rt::services::kVoiceInvalidArgument,
         [](char* slot) { return int64_t{rt::services::voice_port(0, nullptr, reinterpret_cast<uint32_t*>(slot))}; },
         not_sentinel(4)},
        {"sceNpTrophyCreateContext", 4, rt::services::kTrophyInvalidArgument,
         [](char* slot) { return int64_t{rt::services::trophy_context(reinterpret_cast<int32_t*>(slot), 1, 0, 0)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) > 0; }},
        {"sceNpTrophyUnlockTrophy (platinum)", 4, rt::services::kTrophyInvalidArgument,
         [](char* slot) { return int64_t{rt::services::trophy_unlock(1, 1, 200, reinterpret_cast<int32_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == -1; }},
        {"scePlayGoGetChunkId (ids)", 8, rt::playgo::kBadPointer,
         [](char* slot) {
             // The count goes to a local so that the list of ids alone can fault; the next row
             // turns this around.
             uint32_t count = 0;
             return int64_t{rt::services::playgo_chunk_ids(1, reinterpret_cast<uint16_t*>(slot), 4, &count)};
         },
         [=](int64_t result, const unsigned char* landed) {
             // The one id looked at is the first, chunk 0, the same chunk that the locus row asks
             // about.
             return success(result) && read_at<uint16_t>(landed) == 0;
         }},
        {"scePlayGoGetChunkId (count)", 4, rt::playgo::kBadPointer,
         [](char* slot) {
             // Now the ids land on the stack and the count in the slot. There must be at least one
             // chunk, in agreement with the row before.
             uint16_t ids[4] = {};
             return int64_t{rt::services::playgo_chunk_ids(1, ids, 4, reinterpret_cast<uint32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) >= 1; }},
        {"scePlayGoGetLocus", 1, rt::playgo::kBadPointer,
         [](char* slot) {
             // One chunk asked for, one byte answered. The row expects the value 3 for chunk 0,
             // which the sentinel 0xA5 is not.
             const uint16_t ids[1] = {0};
             return int64_t{rt::services::playgo_locus(1, ids, 1, reinterpret_cast<int8_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && landed[0] == 3; }},
        {"sceMouseRead", 40, rt::services::kMouseInvalidArgument,
         [](char* slot) { return int64_t{rt::services::mouse_read(1, slot, 1)}; },
         [](int64_t result, const unsigned char* landed) { return result == 1 && all_bytes(landed, 40, 0); }},
        // --- save data ---
        {"sceSaveDataMount2 (result)", 64, kSaveInvalid,
         [](char* slot) {
             // The request is laid out by hand to 4 + 4 + 8 + 8 + 24 = 48 bytes, with pad keeping
             // the pointer on an 8-byte boundary. It lives on the stack, so the mount result in
             // the slot is what can fault.
             struct {
                 int32_t user_id, pad;
                 const char* dir_name;
                 uint64_t blocks;
                 uint32_t mode, tail[5];
             } request{1, 0, "ROW", 0, 0x20, {}};
             return int64_t{rt::savedata::save_mount2(&request, slot)};
         },
         [=](int64_t result, const unsigned char* landed) {
             // Compares the first 9 characters of the mount point and leaves open what follows, so
             // a number after the name does not matter.
             return success(result) && std::memcmp(landed, "/savedata", 9) == 0;
         },
         [](int64_t, const unsigned char* landed) {
             // Unmounts by the name just read back through the alias. This keeps the same
             // directory from still being mounted when the next round asks for it.
             rt::savedata::save_umount(reinterpret_cast<const char*>(landed));
         }},
        // --- audio decoding ---
        {"sceAjmInitialize", 4, kAjmParameter,
         [](char* slot) { return int64_t{rt::ajm_initialize(0, reinterpret_cast<uint32_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) {
             // A context number lies between 1 and 8, and the sentinel is far outside. With so few
             // numbers, one of them already held by the fixture, undo has to finalise the context
             // after each success.
             const auto context = read_at<uint32_t>(landed);
             return success(result) && context >= 1 && context <= 8;
         },
         [](int64_t, const unsigned char* landed) { rt::ajm_finalize(read_at<uint32_t>(landed)); }},
        {"sceAjmInstanceCreate", 4, kAjmParameter,
         [this](char* slot) {
             // Creates the instance in the fixture's context for the module registered in SetUp;
             // undo needs the same context to destroy it.
             return int64_t{rt::ajm_instance_create(ajm_context_, 1, 1, reinterpret_cast<uint32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) != 0; },
         [this](int64_t, const unsigned char* landed) {
             rt::ajm_instance_destroy(ajm_context_, read_at<uint32_t>(landed));
         }},
        {"sceAjmBatchStartBuffer (sideband)", 16, kAjmMalformed,
         [this](char* slot) {
             // Builds a batch with a single control job whose 16-byte sideband output is the slot.
             // The batch itself is on the stack, so the fault can come from the output alone.
             uint64_t batch[16] = {};
             void* end = rt::job_control(batch, 0x80000, 0, nullptr, 0, slot, 16, nullptr);
             // No end pointer means the job was not built. The -1 makes that a failure of the row
             // and keeps it apart from the bad-address code.
             if (!end) return int64_t{-1};
             rt::AjmBatchError error{};
             uint32_t id = 0;
             // job_control returns the place just after the job, so the distance from the start of
             // the array is the size to submit.
             const size_t size = static_cast<size_t>(static_cast<char*>(end) - reinterpret_cast<char*>(batch));
             const int32_t result = rt::ajm_batch_start(ajm_context_, batch, size, 0, &error, &id);
             // Waits before returning, for two reasons: the batch array is a local that ends with
             // this function, and the output must have been written before the check looks at it.
             // A batch that did not start has no id to wait for.
             if (result == 0) rt::ajm_batch_wait(ajm_context_, id, 0, nullptr);
             return int64_t{result};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && all_bytes(landed, 16, 0); }},
        {"sceAjmBatchStartBuffer (batch id)", 4, kAjmParameter,
         [this](char* slot) {
             // An empty batch, null with size 0, has no job output that could fault, which leaves
             // the batch id as the one result in game memory.
             rt::AjmBatchError error{};
             return int64_t{rt::ajm_batch_start(ajm_context_, nullptr, 0, 0, &error, reinterpret_cast<uint32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) != 0; },
         [this](int64_t, const unsigned char* landed) {
             // Waiting on the id finishes the batch, so started batches do not pile up over the
             // rounds.
             rt::ajm_batch_wait(ajm_context_, read_at<uint32_t>(landed), 0, nullptr);
         }},
        {"sceAjmBatchJobInlineBuffer (copy)", 8, 0,
         [](char* slot) {
             // The job is built on the stack and the slot receives the address of the copied data
             // inside it. This call answers with a pointer, so the row's error is 0: a null end of
             // job.
             uint64_t batch[8] = {};
             const uint32_t data = 7;
             return reinterpret_cast<int64_t>(rt::job_inline(batch, &data, sizeof data, reinterpret_cast<void**>(slot)));
         },
         [](int64_t result, const unsigned char* landed) {
             // The four bytes of data take up 8 at the end of the job, so the stored address plus
             // 8 must equal the returned end. Both are compared as numbers and never followed,
             // because the array they point into is gone by now.
             return result != 0 && read_at<uint64_t>(landed) + 8 == static_cast<uint64_t>(result);
         }},
    };
}

// Builds the second table in the same form. Many of its calls read the slot before they write it,
// so more rows need a prepare function here: addresses that are asked for, variables in their
// initial state, a length that says how much room there is.
std::vector<Row> GuestWrites::MoreRows() {
    namespace mem = dovo4::runtime::memory;
    const auto success = [](int64_t result) { return result == 0; };
    const auto not_sentinel = [=](size_t bytes) {
        return [=](int64_t result, const unsigned char* landed) {
            return success(result) && !all_bytes(landed, bytes, kSentinel);
        };
    };
    // Makes a prepare function for the given size. Zero stands for an address left to the call and
    // for a variable not yet made; the sentinel would be read as a wanted address or as a handle.
    const auto zero_slot = [](size_t bytes) {
        return [=](unsigned char* slot) { std::memset(slot, 0, bytes); };
    };
    constexpr int32_t kRtcPointer = static_cast<int32_t>(0x80B50002u);
    constexpr int32_t kRW = mem::kProtCpuRead | mem::kProtCpuWrite;
    return {
        // --- the memory calls: results and in/out addresses ---
        {"sceKernelAllocateDirectMemory (offset)", 8, kKernelFault,
         [](char* slot) {
             // Searches the whole of direct memory for a block of 0x4000 bytes. An offset of 0 is
             // a proper result, so the check takes 0 and up; the sentinel reads as a negative
             // number and fails. Undo must release the same size that was asked for here.
             return int64_t{mem::direct_allocate(0, static_cast<int64_t>(mem::direct_size()), 0x4000, 0, 0,
                                                 reinterpret_cast<int64_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int64_t>(landed) >= 0; },
         [](int64_t, const unsigned char* landed) { mem::direct_release(read_at<int64_t>(landed), 0x4000); }},
        {"sceKernelMapFlexibleMemory (address)", 8, kKernelFault,
         [=](char* slot) { return int64_t{mem::map_flexible(reinterpret_cast<uint64_t*>(slot), 0x4000, kRW, 0)}; },
         [=](int64_t result, const unsigned char* landed) {
             // The slot went in as 0 and must come back as an address in the console range. This
             // comparison shows that the chosen address was stored, and undo then releases what is
             // mapped there.
             return success(result) && read_at<uint64_t>(landed) >= mem::kGuestBase;
         },
         [](int64_t, const unsigned char* landed) { mem::release_flexible(read_at<uint64_t>(landed), 0x4000); },
         zero_slot(8)},
        {"sceKernelReserveVirtualRange (address)", 8, kKernelFault,
         [](char* slot) { return int64_t{mem::reserve_range(reinterpret_cast<uint64_t*>(slot), 0x4000, 0, 0)}; },
         [=](int64_t result, const unsigned char* landed) {
             // A reserved range is checked like a mapping, but it is given back through
             // direct_unmap because no flexible memory lies behind it.
             return success(result) && read_at<uint64_t>(landed) >= mem::kGuestBase;
         },
         [](int64_t, const unsigned char* landed) { mem::direct_unmap(read_at<uint64_t>(landed), 0x4000); },
         zero_slot(8)},
        {"sceKernelQueryMemoryProtection (end)", 8, kKernelFault,
         [](char* slot) {
             // Asks about the stable block and not about the toggled page, so the other thread's
             // changes cannot alter the answer. The two results not tested are passed as null.
             return int64_t{mem::query_protection(kStableAddress, nullptr, reinterpret_cast<uint64_t*>(slot), nullptr)};
         },
         [=](int64_t result, const unsigned char* landed) {
             // The block is one mapping of 0x4000 bytes with the same protection, so its end is
             // 0x4000 above the start.
             return success(result) && read_at<uint64_t>(landed) == kStableAddress + kStableBytes;
         }},
        {"sceKernelVirtualQuery (info)", sizeof(mem::VirtualQueryInfo), kKernelFault,
         [](char* slot) {
             return int64_t{mem::virtual_query(kStableAddress, 0, reinterpret_cast<mem::VirtualQueryInfo*>(slot),
                                               sizeof(mem::VirtualQueryInfo))};
         },
         [=](int64_t result, const unsigned char* landed) {
             // The first two fields are the start and the end of the mapping, at offsets 0 and 8.
             // The stable block fixes both values beforehand.
             return success(result) && read_at<uint64_t>(landed) == kStableAddress &&
                    read_at<uint64_t>(landed, 8) == kStableAddress + kStableBytes;
         }},
        {"sceKernelGetDirectMemoryType (type)", 4, kKernelFault,
         [this](char* slot) {
             // Start and end go to locals. The expected type 0 is the one the base SetUp passed
             // when it allocated this block, so the two must change together.
             int64_t start = 0, end = 0;
             return int64_t{mem::direct_memory_type(stable_offset_, reinterpret_cast<int32_t*>(slot), &start, &end)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 0; }},
        {"sceKernelBatchMap (processed)", 4, kKernelFault,
         [=](char* slot) {
             // Sets the protection the stable block already has, read and write, so repeating the
             // call hundreds of times changes nothing that other rows rely on. One entry goes in,
             // so the count of processed entries must be 1.
             mem::BatchMapEntry entry{kStableAddress, 0, kStableBytes, static_cast<uint8_t>(kRW), 0, 0, mem::kBatchProtect};
             return int64_t{mem::batch_map(&entry, 1, reinterpret_cast<int32_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 1; }},
        // --- the kernel's small records ---
        {"clock_getres", 16, kPosixFault,
         [](char* slot) { return posix(rt::kernel::posix_clock_getres(0, reinterpret_cast<rt::GuestTimespec*>(slot))); },
         [=](int64_t result, const unsigned char* landed) {
             // A resolution finer than a second: the seconds are 0 and the nanoseconds at offset 8
             // are above 0. The sentinel fails both halves.
             return success(result) && read_at<int64_t>(landed) == 0 && read_at<int64_t>(landed, 8) > 0;
         }},
        {"sceKernelGettimezone", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::kernel::kernel_gettimezone(reinterpret_cast<rt::GuestTimezone*>(slot))}; },
         not_sentinel(8)},
        {"sysctl (value)", 4, kPosixFault,
         [](char* slot) {
             // The length is a local that offers exactly the 4 bytes of the slot, and the value
             // expected in them is 16384.
             const int32_t name[2] = {6, 7};
             size_t length = 4;
             return posix(rt::kernel::guest_sysctl(name, 2, slot, &length, nullptr, 0));
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) == 16384; }},
        {"sysctl (length)", 8, kPosixFault,
         [](char* slot) {
             // The same query with the roles turned round: the value goes to the stack and the
             // length is in the slot.
             const int32_t name[2] = {6, 7};
             uint32_t value = 0;
             return posix(rt::kernel::guest_sysctl(name, 2, &value, reinterpret_cast<size_t*>(slot), nullptr, 0));
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 4; },
         nullptr, [](unsigned char* slot) {
             // The call reads this as the room it has for the value, then stores the length it
             // used. Sentinel bytes would claim a huge buffer, so the slot must say 4 before the
             // call.
             const uint64_t room = 4;
             std::memcpy(slot, &room, sizeof room);
         }},
        // --- variables and objects made through a game pointer ---
        {"pthread_key_create", 4, kSyncFault,
         [](char* slot) { return int64_t{rt::posix_key_create(reinterpret_cast<uint32_t*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) {
             // Same range as for the other key call; the two forms differ in the error they give
             // for a bad address, here the bare 14. Undo uses the shared key_delete.
             const auto key = read_at<uint32_t>(landed);
             return success(result) && key >= 1 && key < 256;
         },
         [](int64_t, const unsigned char* landed) { rt::key_delete(read_at<uint32_t>(landed)); }},
        {"pthread_mutexattr_init", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::posix_mutexattr_init(reinterpret_cast<rt::MutexAttrVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // Destroyed through the same function as the objects of the scePthread form.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::mutexattr_destroy(&variable);
         }},
        {"pthread_attr_init", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::posix_attr_init(reinterpret_cast<rt::AttrVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) != 0; },
         [](int64_t, const unsigned char* landed) {
             // The handle is moved into a local and viewed as the attribute variable that
             // attr_destroy expects.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::attr_destroy(reinterpret_cast<rt::AttrVariable*>(&variable));
         }},
        {"scePthreadMutexInit", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::mutex_init(reinterpret_cast<rt::MutexVariable*>(slot), nullptr, "row")}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // A handle above 1 has landed by the time this runs, so the copy names a real mutex.
             // Without the destroy each round would leave one more behind.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::mutex_destroy(&variable);
         },
         zero_slot(8)},
        {"pthread_mutex_init", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::posix_mutex_init(reinterpret_cast<rt::MutexVariable*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // Goes through the common mutex_destroy, since the POSIX form differs in how it
             // answers and not in what undo needs.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::mutex_destroy(&variable);
         },
         zero_slot(8)},
        {"scePthreadCondInit", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::cond_init(reinterpret_cast<rt::CondVariable*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // Destroy changes the copy alone; the slot is zeroed again by prepare before the next
             // call.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::cond_destroy(&variable);
         },
         zero_slot(8)},
        {"pthread_cond_init", 8, kSyncFault,
         [](char* slot) { return int64_t{rt::posix_cond_init(reinterpret_cast<rt::CondVariable*>(slot), nullptr)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // As with the other condition variable row, a handle above 1 is what whole has let
             // through.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::cond_destroy(&variable);
         },
         zero_slot(8)},
        // Objects made in place on a variable still statically initialised,
        // and variables marked destroyed, by one atomic store each.
        {"scePthreadMutexLock (made in place)", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::mutex_lock(reinterpret_cast<rt::MutexVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 2; },
         [](int64_t, const unsigned char* landed) {
             // The lock call made the mutex and left it held by this thread, so it is unlocked
             // before it is destroyed. The check above wants more than 2 because 0 is the initial
             // state and 2 is what a destroyed mutex leaves in its variable.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::mutex_unlock(&variable);
             rt::mutex_destroy(&variable);
         },
         zero_slot(8)},
        {"scePthreadCondSignal (made in place)", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::cond_signal(reinterpret_cast<rt::CondVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 1; },
         [](int64_t, const unsigned char* landed) {
             // Signalling a variable that was still zero made the object, so the row has to
             // destroy it although it never called init.
             uint64_t variable = read_at<uint64_t>(landed);
             rt::cond_destroy(&variable);
         },
         zero_slot(8)},
        // A failed destroy leaves its object alive (the variable still names
        // it); this table lets it be.
        {"scePthreadMutexDestroy", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::mutex_destroy(reinterpret_cast<rt::MutexVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 2; },
         nullptr,
         [](unsigned char* slot) {
             // Makes a real mutex through a local variable, then copies its handle into the slot.
             // The mutex is thus ready before the page can interfere, and the store made by the
             // destroy call is the part under test. A success leaves 2 in the slot and nothing for
             // undo to do.
             uint64_t variable = 0;
             rt::mutex_init(&variable, nullptr, "row");
             std::memcpy(slot, &variable, sizeof variable);
         }},
        {"scePthreadCondDestroy", 8, kKernelFault,
         [](char* slot) { return int64_t{rt::cond_destroy(reinterpret_cast<rt::CondVariable*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 0; },
         nullptr,
         [](unsigned char* slot) {
             // Same arrangement for a condition variable, except that a destroyed one leaves 0 and
             // not 2.
             uint64_t variable = 0;
             rt::cond_init(&variable, nullptr);
             std::memcpy(slot, &variable, sizeof variable);
         }},
        {"scePthreadOnce (control)", 4, kKernelFault,
         [](char* slot) {
             // The function to run is empty because the control word is what counts. It is zeroed
             // before each call and must be 1 afterwards; left at 1, later rounds would find the
             // work already done.
             return int64_t{rt::kernel::thread_once(reinterpret_cast<int32_t*>(slot), [] {})};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 1; },
         nullptr, zero_slot(4)},
        {"scePthreadAttrGetstacksize", 8, kKernelFault,
         [this](char* slot) { return int64_t{rt::attr_get_stacksize(&attr_, reinterpret_cast<uint64_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 0; }},
        {"scePthreadAttrGetaffinity", 8, kKernelFault,
         [this](char* slot) { return int64_t{rt::attr_get_affinity(&attr_, reinterpret_cast<uint64_t*>(slot))}; },
         not_sentinel(8)},
        {"scePthreadAttrGetdetachstate", 4, kKernelFault,
         [this](char* slot) { return int64_t{rt::attr_get_detachstate(&attr_, reinterpret_cast<int32_t*>(slot))}; },
         not_sentinel(4)},
        {"scePthreadAttrGetschedparam", 4, kKernelFault,
         [this](char* slot) { return int64_t{rt::attr_get_schedparam(&attr_, reinterpret_cast<int32_t*>(slot))}; },
         not_sentinel(4)},
        // --- the clock library ---
        {"sceRtcGetCurrentTick", 8, kRtcPointer,
         [](char* slot) { return int64_t{rt::rtc_current_tick(reinterpret_cast<uint64_t*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 0; }},
        {"sceRtcGetCurrentClock", sizeof(rt::RtcDateTime), kRtcPointer,
         [](char* slot) { return int64_t{rt::rtc_current_clock(reinterpret_cast<rt::RtcDateTime*>(slot), 0)}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint16_t>(landed) >= 2024; }},
        {"sceRtcConvertUtcToLocalTime (local)", 8, kRtcPointer,
         [](char* slot) {
             // A fixed time makes the input the same in each run. The result depends on the local
             // time zone of the machine, so the check asks for no more than a value above 0.
             const uint64_t utc = 63'850'000'000'000'000ull;
             return int64_t{rt::rtc_utc_to_local(&utc, reinterpret_cast<uint64_t*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) > 0; }},
        {"sceRtcFormatRFC3339 (text)", 24, kRtcPointer,
         [](char* slot) {
             // The source time is a local and the text goes to the slot, so the write of the 24
             // bytes is what can fault.
             const uint64_t utc = 63'850'000'000'000'000ull;
             return int64_t{rt::rtc_rfc3339(slot, &utc, 0)};
         },
         [=](int64_t result, const unsigned char* landed) {
             // Looks at fixed places in a text of the form YYYY-MM-DDTHH:MM:SS.ccZ: the first dash
             // at 4, the T at 10, the Z at 22 and the closing zero at 23. The last two lie at the
             // end, so a text cut short does not pass.
             return success(result) && landed[4] == '-' && landed[10] == 'T' && landed[22] == 'Z' && landed[23] == 0;
         }},
    };
}

// The table is built inside the test body, after SetUp, and its rows read the fixture's members
// when they are called, so they see the finished handles.
TEST_F(GuestWrites, EveryCallAnswersABadPointerWithItsCode) { CheckBadBeforeTheCall(Rows()); }

// The same rows without any change: what differs is when the page goes bad. A row's bytes, error
// and whole must therefore hold for both checks.
TEST_F(GuestWrites, EveryCallMadeBadMidCallAnswersWholeOrWithItsCode) { CheckBadMidCall(Rows()); }

// A test of its own, so a fresh fixture is set up and the attribute read by the scePthreadAttrGet
// rows is newly made.
TEST_F(GuestWrites, MoreCallsAnswerABadPointerWithTheirCode) { CheckBadBeforeTheCall(MoreRows()); }

// Rows that zero or refill their slot do so through the alias before each round, even when the
// guest view is gone at that moment.
TEST_F(GuestWrites, MoreCallsMadeBadMidCallAnswerWholeOrWithTheirCode) { CheckBadMidCall(MoreRows()); }

// Writes whose source is memory the game has outside its direct and
// flexible mappings: a thread-local block and other host memory a game
// pointer may name, and the low memory its stacks and image live in, each
// readable whole, cut by a page that cannot be read, given back, made
// unreadable (also in part) and readable again. Each write moves every byte
// or answers with the bad-address code and writes nothing.
thread_local char tls_source[2 * ToggledPage::kBytes];

// Walks a list of sources whose access rights are changed step by step, and writes each one with
// both write calls. A readable source must reach the file byte for byte; one with a part that
// cannot be read must give the fault code and an empty file.
TEST_F(GuestWrites, WritesFromMemoryOutsideTheConsoleRange) {
    namespace mem = dovo4::runtime::memory;
    constexpr size_t kPage = ToggledPage::kBytes;
    constexpr int32_t kRW = mem::kProtCpuRead | mem::kProtCpuWrite;
    std::memset(tls_source, 't', sizeof tls_source);
    // Three pages are mapped together so that what lies behind each page is known: the first stays
    // readable, the second loses its access and the third is unmapped again, leaving a hole at a
    // known address.
    auto* const host = static_cast<char*>(mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(host, MAP_FAILED);
    std::memset(host, 'h', 3 * kPage);
    ASSERT_EQ(mprotect(host + kPage, kPage, PROT_NONE), 0);
    // Gives back the last page alone, so from here on the mapping to clean up is two pages long.
    ASSERT_EQ(munmap(host + 2 * kPage, kPage), 0);
    auto* const low = static_cast<char*>(runtime_low_map(2 * kPage, kRW));
    ASSERT_NE(low, nullptr);
    std::memset(low, 'l', 2 * kPage);
    // Mapped and given back at once: the address is kept as an example of low memory that was
    // valid before and is no longer. The pointer is never read by the test itself.
    auto* const gone = static_cast<char*>(runtime_low_map(kPage, kRW));
    ASSERT_NE(gone, nullptr);
    runtime_low_unmap(gone, kPage);

    // One step of the list. change runs once, before both writes, and its effect stays for the
    // steps that follow; readable says which of the two outcomes is expected for the full length
    // in bytes.
    struct Source {
        const char* what;
        std::function<void()> change;
        const char* source;
        size_t bytes;
        bool readable;
    };
    // The order matters, since steps build on each other. The third makes the second host page
    // readable so that its write fails at the hole behind it, and the fourth relies on that to
    // read both pages. The source that starts 8 bytes before the end of the low block and asks for
    // 16 has half its bytes inside and half beyond.
    const Source sources[] = {
        {"a thread-local block", [] {}, tls_source, sizeof tls_source, true},
        {"host memory, then a page without access", [] {}, host, 2 * kPage, false},
        {"host memory, then an unmapped page", [&] { ASSERT_EQ(mprotect(host + kPage, kPage, PROT_READ), 0); },
         host + kPage, 2 * kPage, false},
        {"host memory readable whole", [] {}, host, 2 * kPage, true},
        {"low memory the game was given", [] {}, low, 2 * kPage, true},
        {"low memory, its last bytes in the gap after it", [] {}, low + 2 * kPage - 8, 16, false},
        {"low memory given back", [] {}, gone, kPage, false},
        {"low memory made unreadable", [&] { ASSERT_EQ(runtime_low_protect(low, 2 * kPage, 0), 1); }, low,
         2 * kPage, false},
        {"low memory readable again", [&] { ASSERT_EQ(runtime_low_protect(low, 2 * kPage, kRW), 1); }, low,
         2 * kPage, true},
        {"low memory, its second page made unreadable",
         [&] { ASSERT_EQ(runtime_low_protect(low + kPage, kPage, 0), 1); }, low, 2 * kPage, false},
        {"low memory, its first page alone", [] {}, low, kPage, true},
        {"low memory, the second page readable again",
         [&] { ASSERT_EQ(runtime_low_protect(low + kPage, kPage, mem::kProtCpuRead), 1); }, low, 2 * kPage, true},
    };
    for (const Source& source : sources) {
        source.change();
        // Both write calls get the same source in the same state, so they are held to the same
        // answer.
        for (const bool positioned : {false, true}) {
            SCOPED_TRACE(std::string(source.what) + (positioned ? ", positioned" : ""));
            // The file is opened again for each write, and the check for 0 bytes after a failure
            // needs it to start out empty.
            const int fd = rt::files::sce_open("/data/out.bin", 0x601, 0666);
            ASSERT_GE(fd, 0);
            const int64_t result = positioned ? rt::files::sce_pwrite(fd, source.source, source.bytes, 0)
                                              : rt::files::sce_write(fd, source.source, source.bytes);
            rt::files::sce_close(fd);
            const std::string written = read_host_file("user/data/out.bin");
            if (source.readable) {
                EXPECT_EQ(result, static_cast<int64_t>(source.bytes));
                // Reading the source directly is possible in this branch alone, where the step
                // says it is readable. The strings are compared inside EXPECT_TRUE so that a
                // mismatch prints the short message and not pages of bytes.
                EXPECT_TRUE(written == std::string(source.source, source.bytes)) << "the file holds other bytes";
            } else {
                EXPECT_EQ(result, kKernelFault);
                // Holds also where the first page could be read and the second could not: no part
                // of the readable half may reach the file.
                EXPECT_EQ(written.size(), 0u) << "a failed write wrote bytes";
            }
        }
    }
    runtime_low_unmap(low, 2 * kPage);
    // Two pages and not three, because the last one was given back at the start.
    munmap(host, 2 * kPage);
}

// A write of a large buffer of the game's while another thread makes its
// last page inaccessible and accessible again through the memory calls: every
// write moves every byte (the file then holds exactly the buffer) or answers
// with the bad-address code.
TEST_F(GuestWrites, AWriteWhoseSourceTheGameReprotectsMeanwhile) {
    namespace mem = dovo4::runtime::memory;
    // A large buffer makes each write last longer, which gives the other thread a chance to change
    // the last page while the copy is under way.
    constexpr uint64_t kBytes = 64 * ToggledPage::kBytes;
    // Lies 16 MiB above the stable block, which is 0x4000 bytes long, so the fixed mapping does
    // not overlap it.
    constexpr uint64_t kAddress = kStableAddress + 0x1000000;
    int64_t offset = -1;
    ASSERT_EQ(mem::direct_allocate(0, static_cast<int64_t>(mem::direct_size()), kBytes, 0, 0, &offset), 0);
    uint64_t at = kAddress;
    ASSERT_EQ(mem::direct_map(&at, kBytes, mem::kProtCpuRead | mem::kProtCpuWrite, mem::kMapFixed, offset, 0), 0);
    auto* const buffer = reinterpret_cast<char*>(kAddress);
    // The letters repeat after 23 bytes, a length that does not divide a page, so neighbouring
    // pages begin with different letters and a page written in its neighbour's place shows up.
    for (uint64_t i = 0; i < kBytes; ++i) buffer[i] = static_cast<char>('a' + i % 23);
    // Copied before the other thread starts. Later the test must not read the buffer itself, as
    // its last page may have no access at that moment.
    const std::string expected(buffer, kBytes);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> flips{0};
    std::thread flipper([&] {
        // Just the last page changes; the 63 before it stay readable, so a write can get far
        // before it meets the bad one.
        const uint64_t last = kAddress + kBytes - ToggledPage::kBytes;
        while (!stop.load()) {
            mem::kernel_mprotect(last, ToggledPage::kBytes, 0);
            // Each turn ends with the rights restored, and stop is looked at between turns, so the
            // page is accessible again once the thread has ended. One flip in the count is such a
            // pair of changes.
            mem::kernel_mprotect(last, ToggledPage::kBytes, mem::kProtCpuRead | mem::kProtCpuWrite);
            flips.fetch_add(1);
            std::this_thread::yield();
        }
    });
    uint64_t whole = 0, faulted = 0, other = 0, wrong_file = 0, left_bytes = 0;
    // Ends after 200 writes or 8 seconds, whichever comes first, so a slow disk or a busy machine
    // shortens the test instead of stalling it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < until; ++round) {
        const int fd = rt::files::sce_open("/data/out.bin", 0x601, 0666);
        ASSERT_GE(fd, 0);
        const int64_t result = rt::files::sce_write(fd, buffer, kBytes);
        rt::files::sce_close(fd);
        const std::string written = read_host_file("user/data/out.bin");
        // The answer decides which rule applies: a full count requires the exact file, the fault
        // code is counted together with any bytes it left, and everything else, a short count
        // included, goes to other and fails the test.
        if (result == static_cast<int64_t>(kBytes)) {
            ++whole;
            if (written != expected) ++wrong_file;
        } else if (result == kKernelFault) {
            ++faulted;
            if (!written.empty()) ++left_bytes;
        } else {
            ++other;
        }
    }
    stop = true;
    // The thread uses locals by reference and changes rights inside the mapping, so it has to end
    // before the memory is unmapped and before this function returns.
    flipper.join();
    std::printf("  beside %llu protection flips: %llu whole (%llu of them with other bytes in the file), %llu bad "
                "address (%llu of them with bytes in the file), %llu otherwise\n",
                static_cast<unsigned long long>(flips.load()), static_cast<unsigned long long>(whole),
                static_cast<unsigned long long>(wrong_file), static_cast<unsigned long long>(faulted),
                static_cast<unsigned long long>(left_bytes), static_cast<unsigned long long>(other));
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(wrong_file, 0u) << "a whole answer with other bytes in the file";
    // A failed write may leave the bytes before the page that went, as the
    // console's kernel does (its count is never short): not checked.
    EXPECT_GT(whole + faulted, 0u);
    // The mapping goes first and the direct memory behind it second, the same order as in the base
    // TearDown.
    mem::direct_unmap(kAddress, kBytes);
    mem::direct_release(offset, kBytes);
}

} // namespace
} // namespace ks::test
