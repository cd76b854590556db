// The trophy library's rows: contexts and handles from the shared counter,
// unlocks appended to the log as they come (no de-duplication, platinum or
// pop-up), and cleared game and trophy records.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/content/host_files.h"
#include "runtime/memory/guest_access.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"
#include "runtime/trophy/trophy_log.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kMaxLoggedId = 127;
constexpr uint64_t kMinRecordSize = 9, kMaxRecordSize = 4095;

void clear_record(void* record) {
    uint64_t size = 0;
    if (!record || !guest_load(record, size)) return;
    if (size < kMinRecordSize || size > kMaxRecordSize) return;
    static const uint8_t zeros[kMaxRecordSize] = {};
    runtime_guest_copy_out(static_cast<uint8_t*>(record) + 8, zeros, size - 8);
}

int32_t next_id_to(int32_t* output) {
    if (!output || runtime_guest_prepare_destination(output, sizeof *output) != 0) return kTrophyInvalidArgument;
    return guest_store(output, take_next_id()) ? 0 : kTrophyInvalidArgument;
}

}  // namespace

int32_t trophy_context(int32_t* context, int32_t, uint32_t, uint64_t) {
    return next_id_to(context);
}

int32_t trophy_handle(int32_t* handle) { return next_id_to(handle); }

int32_t trophy_unlock(int32_t, int32_t, int32_t trophy_id, int32_t* platinum_id) {
    // No platinum comes of this unlock: the answer is known before the
    // unlock, and stored first, so a slot that cannot take it unlocks nothing.
    if (platinum_id && !guest_store(platinum_id, int32_t{-1})) return kTrophyInvalidArgument;
    if (trophy_id >= 0 && trophy_id <= kMaxLoggedId) {
        std::error_code error;
        std::filesystem::create_directories("trophies", error);
        const int64_t now = trophy::trophy_time_now();
        std::lock_guard guard(services_lock());
        const std::string fallback = trophy::legacy_trophy_log_path(content_user_dir());
        if (!trophy::append_trophy_line("trophies/trophies.log", trophy_id, now) &&
            !trophy::append_trophy_line(fallback, trophy_id, now))
            trophy::warn_unwritable_log(fallback);
    }
    std::printf("Runtime: trophy %d unlocked\n", trophy_id);
    return 0;
}

int32_t trophy_game_info(int32_t, int32_t, void* details, void* data) {
    clear_record(details);
    clear_record(data);
    return 0;
}

int32_t trophy_info(int32_t, int32_t, int32_t, void* details, void* data) {
    clear_record(details);
    clear_record(data);
    return 0;
}

}  // namespace dovo4::runtime::services
