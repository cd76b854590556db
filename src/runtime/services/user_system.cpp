// User service (one user, id 1, logged in) and system service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/compat.h"
#include "common/env_setting.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"
#include "runtime/services/quit_protocol.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kUserId = 1;
constexpr const char* kDefaultUserName = "Zarvik";

// Copied to the game as it stands, so the order and size of the fields are part of the interface.
struct UserEvent {
    int32_t type;  // 0: login
    int32_t user;
};

}  // namespace

int32_t user_service_init() {
    std::printf("Runtime: %s\n", "UserService initialized (user 1 logged in)");
    return 0;
}

int32_t user_initial(int32_t* user) {
    if (!user || !guest_store(user, kUserId)) return kUserInvalidArgument;
    return 0;
}

int32_t user_id_list(int32_t* list) {
    if (!list) return kUserInvalidArgument;
    // One user fills the first slot; -1 marks the other three as empty.
    const int32_t ids[4] = {kUserId, -1, -1, -1};
    return runtime_guest_copy_out(list, ids, sizeof ids) == 0 ? 0 : kUserInvalidArgument;
}

int32_t user_name(int32_t user, char* buffer, uint64_t size) {
    if (user != kUserId || !buffer) return kUserInvalidArgument;
    const char* name = ks::env_setting("KS_USER_NAME");
    if (!name) name = kDefaultUserName;
    const size_t length = std::strlen(name);
    // The closing zero counts too: the six-letter default name needs a size of 7, and 6 is refused
    // with nothing written.
    if (size < length + 1) return kUserBufferTooSmall;
    return runtime_guest_copy_out(buffer, name, length + 1) == 0 ? 0 : kUserInvalidArgument;
}

int32_t user_event(int32_t* event) {
    // Checked before the login event is taken, so a bad pointer loses nothing.
    if (!event || runtime_guest_prepare_destination(event, sizeof(UserEvent)) != 0) return kUserInvalidArgument;
    if (!take_login_event()) return kUserNoEvent;
    if (!guest_store(event, UserEvent{0, kUserId})) {
        // Gone meanwhile: the event stays for the next call.
        give_back_login_event();
        return kUserInvalidArgument;
    }
    return 0;
}

namespace {

int32_t system_param_value(int32_t id) {
    switch (id) {
        case 1: {  // language
            const char* language = ks::env_setting("KS_LANGUAGE");
            // Unset gives 1, but text that does not start with a number gives 0, since strtol
            // finds no digits: "7" gives 7, "fr" gives 0.
            return language ? static_cast<int32_t>(std::strtol(language, nullptr, 10)) : 1;
        }
        case 2:
        case 3:
        case 1000:
            return 1;
        case 4:  // time zone, minutes east of UTC
            // Asked for the present moment and turned from seconds into minutes: 7200 becomes 120,
            // and an offset west of UTC stays negative.
            return compat_utc_offset(static_cast<int64_t>(std::time(nullptr))) / 60;
        case 5:
        case 7:
            return 0;
        default:
            // Control must not come back from this call, as no value is returned after it.
            runtime_stop_with(kLibraryStopCode, "STOP: unsupported system parameter %d\n", id);
    }
}

}  // namespace

int32_t system_param_int(int32_t id, int32_t* value) {
    if (!value) return kSystemInvalidArgument;
    // The value is worked out before the store, so an unsupported id stops the run even when the
    // pointer is bad; only a null pointer is refused earlier.
    return guest_store(value, system_param_value(id)) ? 0 : kSystemInvalidArgument;
}

int32_t system_status(void* status) {
    if (!status) return kSystemInvalidArgument;
    const uint8_t zeros[12] = {};
    return runtime_guest_copy_out(status, zeros, sizeof zeros) == 0 ? 0 : kSystemInvalidArgument;
}

// No system event is ever reported, and the game's record is left untouched.
int32_t system_receive_event(void*) { return kSystemNoEvent; }

int32_t hide_splash() {
    std::printf("Runtime: %s\n", "SystemService: splash screen hidden");
    return 0;
}

int32_t launch_web_browser(int32_t, const char* url, const void*) {
    // The URL is copied out of guest memory first, so the protocol parser works on host memory
    // only. A null or unreadable URL counts as an ordinary browser request.
    char text[2048];
    const bool readable = url && runtime_guest_read_string(url, text, sizeof text) >= 0;
    if (!readable || !quit_protocol_url(text))
        std::printf("Runtime: %s\n", "SystemService: web browser request ignored (offline)");
    // The game gets success whether the URL was a quit request, an ignored page or unreadable.
    return 0;
}

}  // namespace dovo4::runtime::services
