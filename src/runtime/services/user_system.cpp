// User service (one user, id 1, logged in) and system service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/compat.h"
#include "common/env_setting.h"
#include "runtime/registry/runtime_stop.h"
#include "runtime/services/quit_protocol.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kUserId = 1;
constexpr const char* kDefaultUserName = "Zarvik";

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
    if (!user) return kUserInvalidArgument;
    *user = kUserId;
    return 0;
}

int32_t user_id_list(int32_t* list) {
    if (!list) return kUserInvalidArgument;
    const int32_t ids[4] = {kUserId, -1, -1, -1};
    std::memcpy(list, ids, sizeof ids);
    return 0;
}

int32_t user_name(int32_t user, char* buffer, uint64_t size) {
    if (user != kUserId || !buffer) return kUserInvalidArgument;
    const char* name = ks::env_setting("KS_USER_NAME");
    if (!name) name = kDefaultUserName;
    const size_t length = std::strlen(name);
    if (size < length + 1) return kUserBufferTooSmall;
    std::memcpy(buffer, name, length + 1);
    return 0;
}

int32_t user_event(int32_t* event) {
    if (!event) return kUserInvalidArgument;
    if (!take_login_event()) return kUserNoEvent;
    const UserEvent login{0, kUserId};
    std::memcpy(event, &login, sizeof login);
    return 0;
}

int32_t system_param_int(int32_t id, int32_t* value) {
    if (!value) return kSystemInvalidArgument;
    switch (id) {
        case 1: {  // language
            const char* language = ks::env_setting("KS_LANGUAGE");
            *value = language ? static_cast<int32_t>(std::strtol(language, nullptr, 10)) : 1;
            return 0;
        }
        case 2:
        case 3:
        case 1000:
            *value = 1;
            return 0;
        case 4:  // time zone, minutes east of UTC
            *value = compat_utc_offset(static_cast<int64_t>(std::time(nullptr))) / 60;
            return 0;
        case 5:
        case 7:
            *value = 0;
            return 0;
        default:
            runtime_stop_with(kLibraryStopCode, "STOP: unsupported system parameter %d\n", id);
    }
}

int32_t system_status(void* status) {
    if (!status) return kSystemInvalidArgument;
    std::memset(status, 0, 12);
    return 0;
}

int32_t system_receive_event(void*) { return kSystemNoEvent; }

int32_t hide_splash() {
    std::printf("Runtime: %s\n", "SystemService: splash screen hidden");
    return 0;
}

int32_t launch_web_browser(int32_t, const char* url, const void*) {
    if (!url || !quit_protocol_url(url))
        std::printf("Runtime: %s\n", "SystemService: web browser request ignored (offline)");
    return 0;
}

}  // namespace dovo4::runtime::services
