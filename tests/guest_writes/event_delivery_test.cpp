// Handing a wait's events to the game's array: more triggered events than
// one copy takes, an array whose mapped room is shorter than the count the
// game names, a copy out that fails after the events were taken (level,
// edge and one-shot events), and triggers that race copies into a page
// another thread takes away and gives back. The events and arrays are the
// game's direct memory; each row is read back by value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "gpu/shim/equeue/equeue_functions.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "guest_writes_kit.h"

namespace ks::test {
namespace {

namespace k = Libraries::Kernel;

using Clock = std::chrono::steady_clock;

// How a game waits: kevent(2), or the kernel's own wait.
enum class Waiter { Kevent, WaitEqueue };
const char* Name(Waiter waiter) { return waiter == Waiter::Kevent ? "kevent" : "sceKernelWaitEqueue"; }

// How the event was registered.
enum class Kind { Level, Edge, OneShot };
const char* Name(Kind kind) {
    return kind == Kind::Level ? "level" : kind == Kind::Edge ? "edge" : "one-shot";
}

// The answer of one wait as one number: the count of events delivered, or
// the bad-address code of that call (-14 for kevent, 0x8002000E for the
// kernel's wait), or another code as it came.
int64_t WaitOnce(Waiter waiter, k::SceKernelEqueue queue, k::OrbisKernelEvent* out, int num, bool poll) {
    if (waiter == Waiter::Kevent) {
        const k::OrbisKernelTimespec zero{};
        return posix(k::posix_kevent(static_cast<int>(queue), nullptr, 0, out, static_cast<u64>(num),
                                     poll ? &zero : nullptr));
    }
    int count = -1;
    const u32 zero = 0;
    const s32 result = k::sceKernelWaitEqueue(queue, out, num, &count, poll ? &zero : nullptr);
    if (result == 0) return count;
    if (result == static_cast<s32>(0x8002003Cu)) return 0;  // a poll that found nothing
    return result == static_cast<s32>(kKernelFault) ? kPosixFault : int64_t{result};
}

// Registers user event `ident` the way `kind` names.
bool AddUserEvent(k::SceKernelEqueue queue, u64 ident, Kind kind) {
    switch (kind) {
    case Kind::Level: return k::sceKernelAddUserEvent(queue, static_cast<int>(ident)) == 0;
    case Kind::Edge: return k::sceKernelAddUserEventEdge(queue, static_cast<int>(ident)) == 0;
    case Kind::OneShot: {
        k::OrbisKernelEvent change{};
        change.ident = ident;
        change.filter = k::OrbisKernelEvent::User;
        change.flags = k::kEvAdd | k::kEvOneshot;
        return k::posix_kevent(static_cast<int>(queue), &change, 1, nullptr, 0, nullptr) == 0;
    }
    }
    return false;
}

// The game's array of events in the direct memory it keeps mapped.
k::OrbisKernelEvent* Array() { return reinterpret_cast<k::OrbisKernelEvent*>(kStableAddress); }
constexpr int kArrayRoom = static_cast<int>(kStableBytes / sizeof(k::OrbisKernelEvent));

class EventDelivery : public GuestWritesBase {
protected:
    void SetUp() override {
        GuestWritesBase::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue_, "delivery"), 0);
    }
    void TearDown() override {
        k::sceKernelDeleteEqueue(queue_);
        GuestWritesBase::TearDown();
    }
    k::SceKernelEqueue queue_ = 0;
};

// More triggered events than one copy of the runtime's takes at once: one
// wait with room for all of them delivers all of them, as the queue's wait
// for num events does; level events stay triggered, so the next wait
// delivers every one again and none is starved behind the first ones.
struct ManyCase {
    Waiter waiter;
    Kind kind;
    int triggered;  // user events 1..n, each triggered with udata = its id
    int first;      // delivered by a wait with room for all
    int second;     // delivered by the next one
};

void CheckManyEvents(const std::vector<ManyCase>& cases) {
    for (const ManyCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ", " + std::to_string(c.triggered) + " " + Name(c.kind) +
                     " events");
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "many"), 0);
        for (int id = 1; id <= c.triggered; ++id) {
            ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), c.kind));
            ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(id))), 0);
        }
        const int room = c.triggered + 10;
        ASSERT_LE(room, kArrayRoom);
        std::memset(Array(), 0, kStableBytes);
        EXPECT_EQ(WaitOnce(c.waiter, queue, Array(), room, true), c.first);
        std::set<u64> seen;
        for (int i = 0; i < c.first; ++i) seen.insert(Array()[i].udata);
        EXPECT_EQ(seen.size(), static_cast<size_t>(c.first));
        // The ids left over after a short first wait: never delivered by the second either.
        std::memset(Array(), 0, kStableBytes);
        EXPECT_EQ(WaitOnce(c.waiter, queue, Array(), room, true), c.second);
        k::sceKernelDeleteEqueue(queue);
    }
}

TEST_F(EventDelivery, AWaitWithRoomForEveryTriggeredEventDeliversEveryOne) {
    CheckManyEvents({{Waiter::Kevent, Kind::Level, 64, 64, 64},
                     {Waiter::Kevent, Kind::Edge, 64, 64, 0},
                     {Waiter::WaitEqueue, Kind::Level, 64, 64, 64}});
}

TEST_F(EventDelivery, AWaitWithRoomForMoreThan64TriggeredEventsDeliversEveryOne) {
    CheckManyEvents({{Waiter::Kevent, Kind::Level, 65, 65, 65},
                     {Waiter::Kevent, Kind::Level, 70, 70, 70},
                     {Waiter::Kevent, Kind::Edge, 70, 70, 0},
                     {Waiter::WaitEqueue, Kind::Level, 70, 70, 70},
                     {Waiter::WaitEqueue, Kind::Edge, 70, 70, 0}});
}

// The count the game names is longer than the memory it mapped for the
// array (two records at the end of a page, nothing mapped after): the wait
// writes only the events it delivers, so one pending event lands whole in
// the room there is; three pending events do not fit, and the call answers
// the bad address.
struct ShortCase {
    Waiter waiter;
    int num;      // the count the game names
    int pending;  // level user events triggered
    int64_t expected;
};

void CheckShortArray(ToggledPage& page, const std::vector<ShortCase>& cases) {
    // The next page of the console range is not mapped.
    ASSERT_EQ(runtime_memory_is_mapped(kPageAddress + ToggledPage::kBytes, ToggledPage::kBytes), 0);
    auto* const room = reinterpret_cast<k::OrbisKernelEvent*>(page.Guest() + ToggledPage::kBytes) - 2;
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ", count " + std::to_string(c.num) + ", " +
                     std::to_string(c.pending) + " pending");
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "short"), 0);
        for (int id = 1; id <= c.pending; ++id) {
            ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), Kind::Level));
            ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(0x100 + id))), 0);
        }
        std::memset(page.Alias() + ToggledPage::kBytes - 64, 0, 64);
        EXPECT_EQ(WaitOnce(c.waiter, queue, room, c.num, true), c.expected);
        if (c.expected > 0) {
            const auto* landed = reinterpret_cast<const k::OrbisKernelEvent*>(page.Alias() + ToggledPage::kBytes) - 2;
            for (int i = 0; i < c.expected; ++i) EXPECT_EQ(landed[i].udata, 0x101u + i) << "record " << i;
        }
        k::sceKernelDeleteEqueue(queue);
    }
}

TEST_F(EventDelivery, AnArrayShorterThanItsCountTakesTheEventsThatFitInIt) {
    CheckShortArray(page_, {{Waiter::Kevent, 2, 1, 1},
                            {Waiter::Kevent, 16, 3, kPosixFault},
                            {Waiter::WaitEqueue, 2, 1, 1},
                            {Waiter::WaitEqueue, 16, 3, kPosixFault}});
}

TEST_F(EventDelivery, AnArrayShorterThanItsCountTakesTheEventsThatFitInItWhenTheCountIsLarger) {
    CheckShortArray(page_, {{Waiter::Kevent, 16, 1, 1},
                            {Waiter::Kevent, 64, 2, 2},
                            {Waiter::WaitEqueue, 16, 1, 1}});
}

// Edge and one-shot events that do not fit in the room the array has (two
// records before the end of its memory, a count of 16, three triggered):
// the two that fit land and are taken, the third stays triggered and the
// call answers the bad address; the next wait into good memory delivers the
// third alone. Level events stay triggered all three.
TEST_F(EventDelivery, AnEventThatDoesNotFitInTheArrayStaysTriggered) {
    struct Case {
        Waiter waiter;
        Kind kind;
        int after;  // delivered by the next wait
    };
    const Case cases[] = {{Waiter::Kevent, Kind::Edge, 1},      {Waiter::Kevent, Kind::OneShot, 1},
                          {Waiter::Kevent, Kind::Level, 3},     {Waiter::WaitEqueue, Kind::Edge, 1},
                          {Waiter::WaitEqueue, Kind::OneShot, 1}, {Waiter::WaitEqueue, Kind::Level, 3}};
    ASSERT_EQ(runtime_memory_is_mapped(kPageAddress + ToggledPage::kBytes, ToggledPage::kBytes), 0);
    auto* const room = reinterpret_cast<k::OrbisKernelEvent*>(page_.Guest() + ToggledPage::kBytes) - 2;
    const auto* landed = reinterpret_cast<const k::OrbisKernelEvent*>(page_.Alias() + ToggledPage::kBytes) - 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ", " + Name(c.kind));
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "fit"), 0);
        for (int id = 1; id <= 3; ++id) {
            ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), c.kind));
            ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(0x100 + id))), 0);
        }
        std::memset(page_.Alias() + ToggledPage::kBytes - 64, 0, 64);
        EXPECT_EQ(WaitOnce(c.waiter, queue, room, 16, true), kPosixFault);
        EXPECT_EQ(landed[0].udata, 0x101u);
        EXPECT_EQ(landed[1].udata, 0x102u);
        k::OrbisKernelEvent again[4]{};
        ASSERT_EQ(WaitOnce(c.waiter, queue, again, 4, true), c.after);
        EXPECT_EQ(again[c.after - 1].udata, 0x103u);
        k::sceKernelDeleteEqueue(queue);
    }
}

// A wait that sleeps with its array in good memory, the array taken away
// meanwhile, then the trigger: the room the array has when the events are
// taken is none, so no event is taken and the call answers the bad
// address. Whatever its kind, the event is still triggered and the next
// wait delivers it (a one-shot event is erased by that wait).
TEST_F(EventDelivery, AnArrayThatWentDuringTheSleepTakesNoEvent) {
    struct Case {
        Waiter waiter;
        Kind kind;
        int64_t after;  // delivered by a poll into good memory afterwards
        bool entry_left;
    };
    const Case cases[] = {
        {Waiter::Kevent, Kind::Level, 1, true},        {Waiter::Kevent, Kind::Edge, 1, true},
        {Waiter::Kevent, Kind::OneShot, 1, false},     {Waiter::WaitEqueue, Kind::Level, 1, true},
        {Waiter::WaitEqueue, Kind::Edge, 1, true},     {Waiter::WaitEqueue, Kind::OneShot, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ", " + Name(c.kind));
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "went"), 0);
        ASSERT_TRUE(AddUserEvent(queue, 5, c.kind));
        page_.MapReadWrite();
        auto* const out = reinterpret_cast<k::OrbisKernelEvent*>(page_.Guest() + kSlot);
        std::atomic<pid_t> tid{0};
        std::atomic<int64_t> answer{1234};
        std::thread waiter([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            answer.store(WaitOnce(c.waiter, queue, out, 1, false));
        });
        // Until the waiter sleeps in the queue's wait (it checked its array);
        // on two busy cores the whole test took at most 0.62 s in five runs.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while ((tid.load() == 0 || !SleepsInAFutex(tid.load())) && Clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(SleepsInAFutex(tid.load())) << "the waiter never slept in its wait";
        page_.Unmap();
        ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, 5, reinterpret_cast<void*>(uintptr_t{0x77})), 0);
        waiter.join();
        page_.MapReadWrite();
        EXPECT_EQ(answer.load(), kPosixFault);
        k::OrbisKernelEvent again[2]{};
        EXPECT_EQ(WaitOnce(c.waiter, queue, again, 2, true), c.after);
        if (c.after == 1) EXPECT_EQ(again[0].udata, 0x77u);
        EXPECT_EQ(k::sceKernelTriggerUserEvent(queue, 5, nullptr) == 0, c.entry_left);
        k::sceKernelDeleteEqueue(queue);
    }
}

// Triggers of an edge event (udata the trigger's number, rising) race waits
// whose array another thread keeps taking away and giving back: every wait
// answers the count or the bad address; no trigger is delivered twice, so
// the numbers delivered keep rising; once the page stays, the last trigger
// is delivered.
TEST_F(EventDelivery, TriggersRacingCopiesIntoAPageThatComesAndGoesAreNeverDeliveredTwice) {
    for (const Waiter waiter_kind : {Waiter::Kevent, Waiter::WaitEqueue}) {
        SCOPED_TRACE(Name(waiter_kind));
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "race"), 0);
        ASSERT_TRUE(AddUserEvent(queue, 9, Kind::Edge));
        auto* const out = reinterpret_cast<k::OrbisKernelEvent*>(page_.Guest() + kSlot);
        const auto* const landed = reinterpret_cast<const k::OrbisKernelEvent*>(page_.Alias() + kSlot);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> triggers{0};
        uint64_t delivered = 0, faulted = 0, otherwise = 0, repeated = 0, last = 0;
        page_.StartToggling();
        std::thread trigger([&] {
            for (uint64_t n = 1; !stop.load(); ++n) {
                k::sceKernelTriggerUserEvent(queue, 9, reinterpret_cast<void*>(uintptr_t(n)));
                triggers.store(n);
                std::this_thread::yield();
            }
        });
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until && (delivered + faulted < 2000 || page_.Toggles() < 200)) {
            const int64_t got = WaitOnce(waiter_kind, queue, out, 1, true);
            if (got == 1) {
                ++delivered;
                if (landed->udata <= last) ++repeated;
                last = landed->udata;
            } else if (got == kPosixFault) {
                ++faulted;
            } else if (got != 0) {
                ++otherwise;
            }
        }
        stop.store(true);
        trigger.join();
        page_.StopToggling();
        const uint64_t final_trigger = triggers.load() + 1;
        ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, 9, reinterpret_cast<void*>(uintptr_t(final_trigger))), 0);
        EXPECT_EQ(WaitOnce(waiter_kind, queue, out, 1, true), 1);
        EXPECT_EQ(landed->udata, final_trigger);
        std::printf("  %s: %llu delivered, %llu bad address, beside %llu unmaps and protection changes\n",
                    Name(waiter_kind), static_cast<unsigned long long>(delivered),
                    static_cast<unsigned long long>(faulted), static_cast<unsigned long long>(page_.Toggles()));
        EXPECT_EQ(repeated, 0u) << "a trigger was delivered twice (or out of order)";
        EXPECT_EQ(otherwise, 0u);
        EXPECT_GT(delivered, 0u);
        k::sceKernelDeleteEqueue(queue);
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// kevent with a change list or a timeout the kernel cannot read: FreeBSD
// reads the timeout before any change and reads the changes eight at a
// time, applying a batch only once all of it was read; so a bad timeout
// applies no change, and a second change past the end of the mapped memory
// keeps the first (of the same batch) from being applied. The change adds
// user event 5; whether it was added shows in a trigger of it afterwards.
struct ChangeCase {
    const char* what;
    int changes;           // records in the list, the last ones past the page's end
    int past_the_end;      // how many of them
    bool bad_timeout;      // the timeout past the page's end too
    int64_t answer;
    bool added;            // event 5 is registered afterwards
};

void CheckChangeList(ToggledPage& page, const std::vector<ChangeCase>& cases) {
    ASSERT_EQ(runtime_memory_is_mapped(kPageAddress + ToggledPage::kBytes, ToggledPage::kBytes), 0);
    char* const end = page.Guest() + ToggledPage::kBytes;
    unsigned char* const alias_end = page.Alias() + ToggledPage::kBytes;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "changes"), 0);
        const int inside = c.changes - c.past_the_end;
        auto* const list = reinterpret_cast<k::OrbisKernelEvent*>(end) - inside;
        auto* const list_alias = reinterpret_cast<k::OrbisKernelEvent*>(alias_end) - inside;
        for (int i = 0; i < inside; ++i) {
            k::OrbisKernelEvent change{};
            change.ident = 5 + static_cast<u64>(i);
            change.filter = k::OrbisKernelEvent::User;
            change.flags = k::kEvAdd;
            std::memcpy(list_alias + i, &change, sizeof change);
        }
        const k::OrbisKernelTimespec good{};
        const auto* timeout = c.bad_timeout ? reinterpret_cast<const k::OrbisKernelTimespec*>(end + 64) : &good;
        k::OrbisKernelEvent out[1]{};
        EXPECT_EQ(posix(k::posix_kevent(static_cast<int>(queue), list, static_cast<u64>(c.changes), out, 1, timeout)),
                  c.answer);
        EXPECT_EQ(k::sceKernelTriggerUserEvent(queue, 5, nullptr) == 0, c.added) << "event 5 registered";
        k::sceKernelDeleteEqueue(queue);
    }
}

TEST_F(EventDelivery, AChangeListReadWholeIsAppliedAndABadTimeoutAppliesNone) {
    CheckChangeList(page_, {{"one change, good timeout", 1, 0, false, 0, true},
                            {"two changes, good timeout", 2, 0, false, 0, true},
                            {"one change, timeout past the end", 1, 0, true, kPosixFault, false},
                            {"the only change past the end", 1, 1, false, kPosixFault, false}});
}

TEST_F(EventDelivery, AChangeListCutByTheEndOfItsMemoryAppliesNoneOfItsBatch) {
    CheckChangeList(page_, {{"two changes, the second past the end", 2, 1, false, kPosixFault, false},
                            {"eight changes, the last past the end", 8, 1, false, kPosixFault, false},
                            {"nine changes, the ninth past the end: the first eight stand", 9, 1, false,
                             kPosixFault, true}});
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// sceKernelWaitEqueue's count out-pointer names memory that cannot be
// written from before the call (unmapped, read-only): the call answers the
// bad address, and, as for an event array bad from the start, no event is
// taken for it: the edge or one-shot event is delivered by the next wait
// into good memory. With a good count pointer, the same wait delivers.
struct CountCase {
    const char* what;
    Kind kind;
    bool unmapped;  // else read-only
};

void CheckBadCount(ToggledPage& page, const std::vector<CountCase>& cases) {
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "count"), 0);
        ASSERT_TRUE(AddUserEvent(queue, 5, c.kind));
        ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, 5, reinterpret_cast<void*>(uintptr_t{0x55})), 0);
        if (c.unmapped) page.Unmap();
        else page.MapReadOnly();
        k::OrbisKernelEvent events[2]{};
        const u32 zero = 0;
        EXPECT_EQ(k::sceKernelWaitEqueue(queue, events, 2, reinterpret_cast<int*>(page.Guest() + kSlot), &zero),
                  static_cast<s32>(kKernelFault));
        page.MapReadWrite();
        int count = -1;
        std::memset(events, 0, sizeof events);
        EXPECT_EQ(k::sceKernelWaitEqueue(queue, events, 2, &count, &zero), 0) << "the event was lost";
        EXPECT_EQ(count, 1);
        EXPECT_EQ(events[0].udata, 0x55u);
        k::sceKernelDeleteEqueue(queue);
    }
}

TEST_F(EventDelivery, ALevelEventOutlivesAWaitWhoseCountCannotBeStored) {
    CheckBadCount(page_, {{"level, count unmapped", Kind::Level, true}, {"level, count read-only", Kind::Level, false}});
}

TEST_F(EventDelivery, AnEventIsNotTakenForAWaitWhoseCountCannotBeStored) {
    CheckBadCount(page_, {{"edge, count unmapped", Kind::Edge, true},
                          {"edge, count read-only", Kind::Edge, false},
                          {"one-shot, count read-only", Kind::OneShot, false}});
}

} // namespace
} // namespace ks::test

#include <climits>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

namespace ks::test {
namespace {

// A thread held inside a signal handler until let go (the handler's
// semaphores are safe to use there).
sem_t g_held, g_let_go;
void HoldHere(int) {
    sem_post(&g_held);
    while (sem_wait(&g_let_go) != 0) {}
}

// Runs `wait` on a thread that runs only when this one does not: both on
// this thread's processor, the waiter at the idle policy. Everything this
// thread does between the waiter falling asleep and its own next block
// (changing memory, several triggers) lands before the waiter looks again;
// on a busy machine the idle policy alone does not make sure of that, so
// Hold keeps the waiter in a signal handler, interrupting its sleep, until
// LetGo.
class IdleWaiter {
public:
    void Hold() {
        sem_init(&g_held, 0, 0);
        sem_init(&g_let_go, 0, 0);
        struct sigaction action{};
        action.sa_handler = HoldHere;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, &old_action_);
        held_ = true;
        pthread_kill(thread_.native_handle(), SIGUSR2);
        while (sem_wait(&g_held) != 0) {}
    }
    void LetGo() { sem_post(&g_let_go); }

    explicit IdleWaiter(std::function<int64_t()> wait) {
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        CPU_ZERO(&one_);
        CPU_SET(sched_getcpu(), &one_);
        pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
        thread_ = std::thread([this, wait = std::move(wait)] {
            pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
            const sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
            tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
            answer_.store(wait());
        });
    }
    ~IdleWaiter() { Join(); }

    // Until the waiter sleeps in its wait (bounded).
    bool Asleep() {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            if (tid_.load() != 0 && SleepsInAFutex(tid_.load())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int64_t Join() {
        if (thread_.joinable()) {
            thread_.join();
            pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
            if (held_) sigaction(SIGUSR2, &old_action_, nullptr);
        }
        return answer_.load();
    }

private:
    cpu_set_t saved_{}, one_{};
    struct sigaction old_action_{};
    bool held_ = false;
    std::atomic<pid_t> tid_{0};
    std::atomic<int64_t> answer_{1234};
    std::thread thread_;
};

// The room an array has changes while the wait sleeps, before three edge
// events are triggered at once: the array starts `room` records before the
// end of the page; the page after it is mapped or not before the wait and
// during it. Where the array has room for all three when they are taken,
// all three land; where it has room for two, the answer is the one for an
// array with room for two from the start (the two land, the third stays
// triggered for the next wait, the call answers the bad address), whether
// the room shrank during the sleep or not.
struct SleepCase {
    const char* what;
    Waiter waiter;
    int room;           // records before the page's end
    bool next_before;   // the page after is mapped when the wait begins
    bool next_during;   // ... and after the wait fell asleep
    int64_t answer;
    int landed;         // records holding events 1, 2, ... in order
    int after;          // delivered by the next wait into good memory
};

void CheckRoomChangingDuringTheSleep(ToggledPage& page, const std::vector<SleepCase>& cases) {
    ASSERT_EQ(runtime_memory_is_mapped(kPageAddress + ToggledPage::kBytes, ToggledPage::kBytes), 0);
    ToggledPage next{kPageAddress + ToggledPage::kBytes};
    ASSERT_TRUE(next.Usable());
    constexpr size_t kRecord = sizeof(k::OrbisKernelEvent);
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ": " + c.what);
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "room"), 0);
        for (int id = 1; id <= 3; ++id) ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), Kind::Edge));
        page.MapReadWrite();
        std::memset(page.Alias() + ToggledPage::kBytes - 4 * kRecord, 0, 4 * kRecord);
        next.MapReadWrite();
        std::memset(next.Alias(), 0, 4 * kRecord);
        if (!c.next_before) next.Unmap();
        auto* const array = reinterpret_cast<k::OrbisKernelEvent*>(page.Guest() + ToggledPage::kBytes) - c.room;
        IdleWaiter waiter([&] { return WaitOnce(c.waiter, queue, array, 16, false); });
        ASSERT_TRUE(waiter.Asleep()) << "the waiter never slept in its wait";
        waiter.Hold();
        if (c.next_during) next.MapReadWrite();
        else next.Unmap();
        for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(0x100 + id))), 0);
        waiter.LetGo();
        EXPECT_EQ(waiter.Join(), c.answer);
        next.MapReadWrite();
        for (int i = 0; i < 3; ++i) {
            const unsigned char* record = i < c.room ? page.Alias() + ToggledPage::kBytes - (c.room - i) * kRecord
                                                     : next.Alias() + (i - c.room) * kRecord;
            const u64 udata = read_at<k::OrbisKernelEvent>(record).udata;
            EXPECT_EQ(udata, i < c.landed ? 0x101u + i : 0u) << "record " << i;
        }
        k::OrbisKernelEvent again[4]{};
        EXPECT_EQ(WaitOnce(c.waiter, queue, again, 4, true), c.after);
        if (c.after > 0) EXPECT_EQ(again[c.after - 1].udata, 0x103u);
        k::sceKernelDeleteEqueue(queue);
    }
    next.Unmap();
}

TEST_F(EventDelivery, AnArrayWhoseRoomStaysTheSameDuringTheSleep) {
    std::vector<SleepCase> cases;
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        cases.push_back({"room for three all along", w, 2, true, true, 3, 3, 0});
        cases.push_back({"room for two all along", w, 2, false, false, kPosixFault, 2, 1});
    }
    CheckRoomChangingDuringTheSleep(page_, cases);
}

TEST_F(EventDelivery, TheRoomTheArrayHasWhenTheEventsAreTakenDecides) {
    std::vector<SleepCase> cases;
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        cases.push_back({"room for one, the next page mapped during the sleep", w, 1, false, true, 3, 3, 0});
        cases.push_back({"room for three, the next page unmapped during the sleep", w, 2, true, false, kPosixFault, 2, 1});
        cases.push_back({"room for three, all of it unmapped during the sleep", w, 0, true, false, kPosixFault, 0, 3});
    }
    CheckRoomChangingDuringTheSleep(page_, cases);
}

// Counts the game may name: zero and negative ones answer EINVAL from the
// kernel's wait (count told 0) and nothing from kevent, taking no event;
// the largest ones take the triggered events into an array with room for
// them, or for as many as are triggered at the end of a page.
struct CountCaseRow {
    const char* what;
    Waiter waiter;
    int64_t count;     // num, or kevent's nevents as the register holds it
    bool at_page_end;  // the array has room for two records only
    int64_t answer;
};

TEST_F(EventDelivery, ZeroNegativeAndHugeCounts) {
    const CountCaseRow rows[] = {
        {"count 0", Waiter::WaitEqueue, 0, false, static_cast<s32>(0x80020016u)},
        {"count -1", Waiter::WaitEqueue, -1, false, static_cast<s32>(0x80020016u)},
        {"count INT_MIN", Waiter::WaitEqueue, INT_MIN, false, static_cast<s32>(0x80020016u)},
        {"count INT_MAX", Waiter::WaitEqueue, INT_MAX, false, 2},
        {"count INT_MAX, two records of room", Waiter::WaitEqueue, INT_MAX, true, 2},
        {"nevents 0", Waiter::Kevent, 0, false, 0},
        {"nevents 2^32-1", Waiter::Kevent, 0xFFFFFFFFll, false, 2},
        {"nevents 2^63", Waiter::Kevent, INT64_MIN, false, 2},
        {"nevents 2^64-1, two records of room", Waiter::Kevent, -1, true, 2},
    };
    for (const CountCaseRow& row : rows) {
        SCOPED_TRACE(std::string(Name(row.waiter)) + ", " + row.what);
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "counts"), 0);
        for (int id = 1; id <= 2; ++id) {
            ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), Kind::Edge));
            ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(0x100 + id))), 0);
        }
        page_.MapReadWrite();
        auto* const out = row.at_page_end ? reinterpret_cast<k::OrbisKernelEvent*>(page_.Guest() + ToggledPage::kBytes) - 2
                                          : Array();
        int64_t answer = 0;
        if (row.waiter == Waiter::Kevent) {
            const k::OrbisKernelTimespec zero{};
            answer = posix(k::posix_kevent(static_cast<int>(queue), nullptr, 0, out, static_cast<u64>(row.count), &zero));
        } else {
            int count = -1;
            const u32 zero = 0;
            const s32 result = k::sceKernelWaitEqueue(queue, out, static_cast<int>(row.count), &count, &zero);
            answer = result == 0 ? count : result;
            if (result != 0) EXPECT_EQ(count, 0) << "the count told with the error";
        }
        EXPECT_EQ(answer, row.answer);
        // What was not taken is still there.
        k::OrbisKernelEvent again[4]{};
        EXPECT_EQ(WaitOnce(row.waiter, queue, again, 4, true), row.answer == 2 ? 0 : 2);
        k::sceKernelDeleteEqueue(queue);
    }
}

// A queue deleted while a wait sleeps on it, and an event of it deleted:
// the deletion of the event wakes nothing; the queue's deletion ends the
// wait with EBADF (the kernel's wait tells a count of 0). Two waiters on
// one queue with one edge event: one trigger wakes one, which takes it; the
// second trigger the other.
TEST_F(EventDelivery, DeletionsAndTwoWaitersWhileAWaitSleeps) {
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        SCOPED_TRACE(Name(w));
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "deleted"), 0);
        ASSERT_TRUE(AddUserEvent(queue, 1, Kind::Edge));
        ASSERT_TRUE(AddUserEvent(queue, 2, Kind::Edge));
        std::atomic<pid_t> tid{0};
        std::atomic<int64_t> answer{1234};
        std::thread waiter([&] {
            tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            answer.store(WaitOnce(w, queue, Array(), 4, false));
        });
        // Until the waiter sleeps; on two busy cores the whole test took at
        // most 0.19 s in five runs.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while ((tid.load() == 0 || !SleepsInAFutex(tid.load())) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(k::sceKernelDeleteUserEvent(queue, 2), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(answer.load(), 1234) << "a deleted event ended the wait";
        EXPECT_EQ(k::sceKernelDeleteEqueue(queue), 0);
        waiter.join();
        EXPECT_EQ(answer.load(), w == Waiter::Kevent ? -9 : static_cast<s32>(0x80020009u));
    }
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        SCOPED_TRACE(std::string(Name(w)) + ", two waiters");
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "two"), 0);
        ASSERT_TRUE(AddUserEvent(queue, 1, Kind::Edge));
        std::atomic<pid_t> tids[2]{};
        std::atomic<int64_t> answers[2]{1234, 1234};
        k::OrbisKernelEvent* const arrays[2] = {Array(), Array() + 8};
        std::memset(Array(), 0, 16 * sizeof(k::OrbisKernelEvent));
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i)
            waiters[i] = std::thread([&, i] {
                tids[i].store(static_cast<pid_t>(syscall(SYS_gettid)));
                answers[i].store(WaitOnce(w, queue, arrays[i], 8, false));
            });
        const auto until = Clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 2; ++i)
            while ((tids[i].load() == 0 || !SleepsInAFutex(tids[i].load())) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, 1, reinterpret_cast<void*>(uintptr_t{0x201})), 0);
        while (answers[0].load() == 1234 && answers[1].load() == 1234 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(k::sceKernelTriggerUserEvent(queue, 1, reinterpret_cast<void*>(uintptr_t{0x202})), 0);
        for (auto& t : waiters) t.join();
        EXPECT_EQ(answers[0].load(), 1);
        EXPECT_EQ(answers[1].load(), 1);
        std::set<u64> got{arrays[0][0].udata, arrays[1][0].udata};
        EXPECT_EQ(got, (std::set<u64>{0x201, 0x202}));
        k::sceKernelDeleteEqueue(queue);
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// Small high-resolution timers (below 1.2 ms, which the waiters poll) follow
// the same rule as the other events: two expired, an array with room for one
// record at the end of its memory and a count of 16: the first lands, the
// second stays for the next wait and the call answers the bad address; with
// room for both, both land. A poll looks at the registered events only, so
// it delivers no small timer.
TEST_F(EventDelivery, SmallTimersIntoAnArrayWithRoomForOneOrTwo) {
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        for (const int room : {1, 2}) {
            SCOPED_TRACE(std::string(Name(w)) + ", room for " + std::to_string(room));
            k::SceKernelEqueue queue = 0;
            ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "small"), 0);
            const k::OrbisKernelTimespec duration{0, 100'000};
            for (int id = 1; id <= 2; ++id)
                ASSERT_EQ(k::sceKernelAddHRTimerEvent(queue, id, &duration, reinterpret_cast<void*>(uintptr_t(0x300 + id))), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            k::OrbisKernelEvent polled[2]{};
            EXPECT_EQ(WaitOnce(w, queue, polled, 2, true), 0) << "a poll delivered a small timer";
            page_.MapReadWrite();
            std::memset(page_.Alias() + ToggledPage::kBytes - 64, 0, 64);
            auto* const array = reinterpret_cast<k::OrbisKernelEvent*>(page_.Guest() + ToggledPage::kBytes) - room;
            EXPECT_EQ(WaitOnce(w, queue, array, 16, false), room == 2 ? 2 : kPosixFault);
            const auto* landed = reinterpret_cast<const k::OrbisKernelEvent*>(page_.Alias() + ToggledPage::kBytes) - room;
            std::set<u64> got;
            for (int i = 0; i < room; ++i) got.insert(landed[i].udata);
            EXPECT_EQ(got.size(), static_cast<size_t>(room));
            if (room == 1) {
                // The one left, by a wait with a time-out (a poll would not see it).
                k::OrbisKernelEvent again[2]{};
                if (w == Waiter::Kevent) {
                    const k::OrbisKernelTimespec limit{0, 50'000'000};
                    EXPECT_EQ(posix(k::posix_kevent(static_cast<int>(queue), nullptr, 0, again, 2, &limit)), 1);
                } else {
                    int count = -1;
                    const u32 limit = 50'000;
                    EXPECT_EQ(k::sceKernelWaitEqueue(queue, again, 2, &count, &limit), 0);
                    EXPECT_EQ(count, 1);
                }
                got.insert(again[0].udata);
            }
            EXPECT_EQ(got, (std::set<u64>{0x301, 0x302}));
            k::sceKernelDeleteEqueue(queue);
        }
    }
}

// kevent with its change list and its event array the same memory (FreeBSD
// allows it): the changes are read before any event is written over them.
TEST_F(EventDelivery, AChangeListThatIsAlsoTheEventArray) {
    k::SceKernelEqueue queue = 0;
    ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "same"), 0);
    auto* const list = Array();
    std::memset(list, 0, 4 * sizeof(k::OrbisKernelEvent));
    for (int i = 0; i < 2; ++i) {
        list[2 * i].ident = 5 + i;
        list[2 * i].filter = k::OrbisKernelEvent::User;
        list[2 * i].flags = k::kEvAdd | k::kEvClear;
        list[2 * i + 1].ident = 5 + i;
        list[2 * i + 1].filter = k::OrbisKernelEvent::User;
        list[2 * i + 1].fflags = k::kNoteTrigger;
        list[2 * i + 1].udata = 0x70 + i;
    }
    const k::OrbisKernelTimespec zero{};
    EXPECT_EQ(posix(k::posix_kevent(static_cast<int>(queue), list, 4, list, 4, &zero)), 2);
    EXPECT_EQ(list[0].ident, 5u);
    EXPECT_EQ(list[0].udata, 0x70u);
    EXPECT_EQ(list[1].ident, 6u);
    EXPECT_EQ(list[1].udata, 0x71u);
    k::sceKernelDeleteEqueue(queue);
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// The room an array has changes by protection rather than by mapping while
// the wait sleeps: the page after the array, or the array's own page, made
// read-only or read-write again before three edge events are triggered at
// once. Read-only memory is no room, as unmapped memory is: where the array
// can store all three when they are taken, all three land; where two, the
// two land, the third stays triggered for the next wait and the call
// answers the bad address; where none, nothing is taken.
enum class Protection { ReadWrite, ReadOnly, Unmapped };
void Apply(ToggledPage& page, Protection protection) {
    switch (protection) {
    case Protection::ReadWrite: page.MapReadWrite(); break;
    case Protection::ReadOnly: page.MapReadOnly(); break;
    case Protection::Unmapped: page.Unmap(); break;
    }
}

struct ProtectionCase {
    const char* what;
    Waiter waiter;
    int room;                // records before the page's end
    Protection next_before;  // the page after, when the wait begins
    Protection next_during;  // ... and after it fell asleep
    Protection own_during;   // the array's own page after it fell asleep
    int64_t answer;
    int landed;
    int after;
};

void CheckRoomChangingByProtection(ToggledPage& page, const std::vector<ProtectionCase>& cases) {
    ASSERT_EQ(runtime_memory_is_mapped(kPageAddress + ToggledPage::kBytes, ToggledPage::kBytes), 0);
    ToggledPage next{kPageAddress + ToggledPage::kBytes};
    ASSERT_TRUE(next.Usable());
    constexpr size_t kRecord = sizeof(k::OrbisKernelEvent);
    for (const ProtectionCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.waiter)) + ": " + c.what);
        k::SceKernelEqueue queue = 0;
        ASSERT_EQ(k::sceKernelCreateEqueue(&queue, "protection"), 0);
        for (int id = 1; id <= 3; ++id) ASSERT_TRUE(AddUserEvent(queue, static_cast<u64>(id), Kind::Edge));
        page.MapReadWrite();
        std::memset(page.Alias() + ToggledPage::kBytes - 4 * kRecord, 0, 4 * kRecord);
        next.MapReadWrite();
        std::memset(next.Alias(), 0, 4 * kRecord);
        Apply(next, c.next_before);
        auto* const array = reinterpret_cast<k::OrbisKernelEvent*>(page.Guest() + ToggledPage::kBytes) - c.room;
        IdleWaiter waiter([&] { return WaitOnce(c.waiter, queue, array, 16, false); });
        ASSERT_TRUE(waiter.Asleep()) << "the waiter never slept in its wait";
        waiter.Hold();
        Apply(next, c.next_during);
        Apply(page, c.own_during);
        for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(k::sceKernelTriggerUserEvent(queue, id, reinterpret_cast<void*>(uintptr_t(0x100 + id))), 0);
        waiter.LetGo();
        EXPECT_EQ(waiter.Join(), c.answer);
        page.MapReadWrite();
        next.MapReadWrite();
        for (int i = 0; i < 3; ++i) {
            const unsigned char* record = i < c.room ? page.Alias() + ToggledPage::kBytes - (c.room - i) * kRecord
                                                     : next.Alias() + (i - c.room) * kRecord;
            EXPECT_EQ(read_at<k::OrbisKernelEvent>(record).udata, i < c.landed ? 0x101u + i : 0u) << "record " << i;
        }
        k::OrbisKernelEvent again[4]{};
        EXPECT_EQ(WaitOnce(c.waiter, queue, again, 4, true), c.after);
        if (c.after > 0) EXPECT_EQ(again[c.after - 1].udata, 0x103u);
        k::sceKernelDeleteEqueue(queue);
    }
    next.Unmap();
}

TEST_F(EventDelivery, TheRoomTheArrayHasByProtectionWhenTheEventsAreTakenDecides) {
    using P = Protection;
    std::vector<ProtectionCase> cases;
    for (const Waiter w : {Waiter::Kevent, Waiter::WaitEqueue}) {
        cases.push_back({"the page after read-only all along", w, 2, P::ReadOnly, P::ReadOnly, P::ReadWrite,
                         kPosixFault, 2, 1});
        cases.push_back({"the page after made writable during the sleep", w, 1, P::ReadOnly, P::ReadWrite,
                         P::ReadWrite, 3, 3, 0});
        cases.push_back({"the page after made read-only during the sleep", w, 2, P::ReadWrite, P::ReadOnly,
                         P::ReadWrite, kPosixFault, 2, 1});
        cases.push_back({"the array's own page made read-only during the sleep", w, 2, P::ReadWrite, P::ReadWrite,
                         P::ReadOnly, kPosixFault, 0, 3});
        cases.push_back({"the page after unmapped, the own page read-only during the sleep", w, 2, P::ReadWrite,
                         P::Unmapped, P::ReadOnly, kPosixFault, 0, 3});
    }
    CheckRoomChangingByProtection(page_, cases);
}

} // namespace
} // namespace ks::test
