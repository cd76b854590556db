/*
 * Plays the toolkit's part towards the game: it remembers the event callback, answers a
 * register-set with a success event and turns unlock requests into lines of the trophy log. The
 * callback arrives through the parameters constructor or init and is used by the register-set. An
 * unlock's id is read from the request, checked and passed to do_trophy_unlock, which reads the
 * logs on first use, records the id, requests the pop-up and adds the platinum when it falls due.
 * One mutex guards the state these calls share.
 */
#include "runtime/trophy/toolkit_trophies.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/trophy/trophy_table.h"
#include "platform/memory.h"
#include "runtime/content/host_files.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/gpu_entries.h"
#include "runtime/trophy/trophy_log.h"

namespace dovo4::runtime::trophy {
namespace {

using ks::trophy::PLATINUM_ID;
using ks::trophy::TOTAL_TROPHIES;
using ToolkitCallback = void (*)(const void* event);

constexpr size_t kParametersSize = 256;
constexpr size_t kFlagOffsetA = 0x18, kFlagOffsetB = 0x1A;

struct ToolkitState {
    std::mutex lock;
    bool unlocked[TOTAL_TROPHIES] = {};
    bool loaded = false;
    void* callback = nullptr;
};

ToolkitState& state() {
    static ToolkitState* s = new ToolkitState;  // lives through process exit
    return *s;
}

void show_popup(int32_t id) {
    if (const auto unlock = gpu_entries().trophy_unlock) unlock(static_cast<uint32_t>(id));
}

// Reading only adds marks, so the two logs are merged. The paths are compared because
// trophy_log_path itself can fall back to the legacy log, which would then be read twice. A log
// that cannot be read is not tried again, as `loaded` is set either way.
void load_unlocked(ToolkitState& s, const std::string& path, const std::string& user_dir) {
    read_trophy_log(path, s.unlocked);
    const std::string legacy = legacy_trophy_log_path(user_dir);
    if (legacy != path) read_trophy_log(legacy, s.unlocked);
    s.loaded = true;
}

void record_unlock(ToolkitState& s, const std::string& path, int32_t id) {
    // Marked before the write: if the log cannot be written, the trophy still counts as unlocked
    // for this run and a repeated request does not try again.
    s.unlocked[id] = true;
    if (!append_trophy_line(path, id, trophy_time_now())) warn_unwritable_log(path);
}

// True when [address, address + size) is mapped readable and writable.
bool is_writable(uint64_t address, size_t size) {
    // Only the first and last byte are queried, which covers a range touching at most two pages,
    // like the 3 bytes from 0x18 to 0x1A asked for below.
    for (uint64_t at : {address, address + size - 1}) {
        ks::platform::MemInfo info;
        if (!ks::platform::query(reinterpret_cast<const void*>(at), &info).ok() || !info.mapped)
            return false;
        if ((info.access & ks::platform::kAccessReadWrite) != ks::platform::kAccessReadWrite)
            return false;
    }
    return true;
}

}  // namespace

void do_trophy_unlock(int32_t id) {
    ToolkitState& s = state();
    // Held to the end, so that two threads cannot both find the id missing and log it twice. The
    // mutex is not recursive: nothing called from here may unlock a trophy on the same thread.
    std::lock_guard guard(s.lock);
    const std::string user_dir = content_user_dir();
    const std::string path = trophy_log_path(user_dir);
    if (!s.loaded) load_unlocked(s, path, user_dir);
    if (s.unlocked[id]) return;
    record_unlock(s, path, id);
    std::printf("Runtime: trophy %d unlocked\n", id);
    show_popup(id);
    // Tested after the new id is marked, so that the last trophy missing brings the platinum in
    // the same call.
    if (ks::trophy::IsPlatinumDue(s.unlocked) && !s.unlocked[PLATINUM_ID]) {
        record_unlock(s, path, PLATINUM_ID);
        std::printf("Runtime: trophy 0 (Platinum) unlocked!\n");
        show_popup(PLATINUM_ID);
    }
}

int32_t toolkit_trophy_register_set(const void* request, int32_t async, uint64_t manager) {
    std::printf("Runtime: NpToolkit trophyRegisterSet called (req=%p, async=%d)\n", request,
                async);
    if (manager > kLowestManagerAddress) {
        // Checked first, so that a read-only second flag leaves the first
        // alone; stored through the checked copies, since the memory may go
        // meanwhile.
        auto* object = reinterpret_cast<uint8_t*>(manager);
        if (is_writable(manager + kFlagOffsetA, kFlagOffsetB - kFlagOffsetA + 1) &&
            guest_store(object + kFlagOffsetA, uint8_t{1}) && guest_store(object + kFlagOffsetB, uint8_t{1})) {
            std::printf("Runtime: TrophyManager flags poked via r14=%p\n", object);
        } else {
            std::printf("Runtime: TrophyManager flags not poked: r14=%p is not writable memory\n",
                        reinterpret_cast<void*>(manager));
        }
    }
    void* callback;
    {
        // Copied out and the lock released before the call, because the callback is game code and
        // may come back into the toolkit, which takes the same mutex.
        ToolkitState& s = state();
        std::lock_guard guard(s.lock);
        callback = s.callback;
    }
    if (callback) {
        uint8_t event[80] = {};
        // Fills the first 12 bytes of the event; the other 68 stay zero. The event lives in this
        // stack frame, so the callback's pointer is good only during the call.
        const uint32_t head[3] = {12, kRegisterSetEvent, 1};
        std::memcpy(event, head, sizeof head);
        std::fflush(stdout);
        reinterpret_cast<ToolkitCallback>(callback)(event);
        std::printf("Runtime: Dispatched trophyRegisterSet success event (172) to callback %p\n",
                    callback);
    }
    return 0;
}

void reset_toolkit_trophies() {
    ToolkitState& s = state();
    std::lock_guard guard(s.lock);
    std::memset(s.unlocked, 0, sizeof s.unlocked);
    s.loaded = false;
    s.callback = nullptr;
}

}  // namespace dovo4::runtime::trophy

using namespace dovo4::runtime::trophy;
using dovo4::runtime::guest_load;

extern "C" int32_t toolkit_trophy_register_set_entry(const void* request, int32_t async,
                                                     uint64_t manager) {
    return toolkit_trophy_register_set(request, async, manager);
}

extern "C" void* dovo4_toolkit_parameters_ctor(void* self, void* callback) {
    if (self) {
        uint8_t object[kParametersSize] = {};
        std::memcpy(object, &callback, sizeof callback);
        if (runtime_guest_copy_out(self, object, sizeof object) != 0)
            std::printf("Runtime: NpToolkit Parameters at %p is not writable memory; left alone\n", self);
    }
    {
        ToolkitState& s = state();
        std::lock_guard guard(s.lock);
        s.callback = callback;
    }
    std::printf("Runtime: NpToolkit Parameters ctor (callback=%p)\n", callback);
    return self;
}

extern "C" int32_t dovo4_toolkit_init(void* parameters, int32_t) {
    ToolkitState& s = state();
    void* recorded;
    {
        std::lock_guard guard(s.lock);
        void* callback = nullptr;
        // The callback is the first pointer-sized field, where the constructor above puts it. A
        // null or unreadable one keeps the callback already recorded.
        if (parameters && guest_load(parameters, callback) && callback) s.callback = callback;
        recorded = s.callback;
    }
    std::printf("Runtime: NpToolkit Interface::init (callback=%p)\n", recorded);
    return 0;
}

extern "C" int32_t dovo4_toolkit_trophy_unlock(const void* request, int32_t async) {
    std::printf("Runtime: dovo4_toolkit_trophy_unlock called (req=%p, async=%d)\n", request, async);
    if (!request) return 0;
    // A request that cannot be read is answered as a null one.
    int32_t id;
    if (!guest_load(static_cast<const uint8_t*>(request) + kUnlockIdOffset, id)) {
        std::printf("Runtime: WARNING - unlock request %p cannot be read; nothing unlocked\n", request);
        return 0;
    }
    std::printf("Runtime: trophy_id from req (+0x30) = %d\n", id);
    // Id 0, the platinum, is refused here because do_trophy_unlock awards it itself.
    if (id < 1 || id >= ks::trophy::TOTAL_TROPHIES) {
        std::printf("Runtime: WARNING - unexpected trophy_id %d\n", id);
        return 0;
    }
    do_trophy_unlock(id);
    return 0;
}
