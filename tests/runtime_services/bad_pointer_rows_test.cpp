// Pointers that name no usable memory, handed to the service rows the game's
// own imports do not reach (the hostile-pointer title covers the rest): each
// row answers with its library's code for a bad argument instead of faulting,
// and loses nothing (the login event stays for the next good call).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "runtime/content/playgo_queries.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"
#include "unusable_pointers/unusable_pointers.h"

namespace dovo4::runtime::services {
namespace {

struct Case {
    const char* what;
    std::function<int64_t(void*)> call;
    int64_t want;
    // The row writes with one checked copy, which finds a read-only host page
    // too (a check before the write finds one only in guest memory).
    bool read_only_too = false;
};

TEST(BadPointerRows, EachRowAnswersWithItsCode) {
    reset_services_state();
    const ks::test::UnusablePointers unusable;
    uint32_t count = 0;
    uint16_t ids[4] = {};
    const uint8_t np_id[16] = {};

    auto i32 = [](void* p) { return static_cast<int32_t*>(p); };
    const Case cases[] = {
        {"sceUserServiceGetLoginUserIdList", [&](void* p) { return int64_t{user_id_list(i32(p))}; },
         kUserInvalidArgument, true},
        {"sceUserServiceGetEvent", [&](void* p) { return int64_t{user_event(i32(p))}; }, kUserInvalidArgument},
        {"sceNpTrophyCreateContext", [&](void* p) { return int64_t{trophy_context(i32(p), 1, 0, 0)}; },
         kTrophyInvalidArgument},
        {"sceNpTrophyCreateHandle", [&](void* p) { return int64_t{trophy_handle(i32(p))}; }, kTrophyInvalidArgument},
        {"sceNpTrophyUnlockTrophy platinum", [&](void* p) { return int64_t{trophy_unlock(1, 1, 200, i32(p))}; },
         kTrophyInvalidArgument},
        {"scePlayGoGetChunkId count",
         [&](void* p) { return int64_t{playgo_chunk_ids(1, ids, 4, static_cast<uint32_t*>(p))}; },
         playgo::kBadPointer},
        {"scePlayGoGetChunkId ids",
         [&](void* p) { return int64_t{playgo_chunk_ids(1, static_cast<uint16_t*>(p), 4, &count)}; },
         playgo::kBadPointer},
        {"sceNetCtlGetState", [&](void* p) { return int64_t{netctl_state(i32(p))}; }, kNetCtlInvalidArgument, true},
        {"sceNetCtlRegisterCallback", [&](void* p) { return int64_t{netctl_register(nullptr, nullptr, i32(p))}; },
         kNetCtlInvalidArgument},
        {"sceHttpCreateEpoll", [&](void* p) { return int64_t{http_create_epoll(1, static_cast<uint64_t*>(p))}; },
         kHttpInvalidArgument},
        {"sceNpCmpNpId", [&](void* p) { return int64_t{np_compare(p, np_id)}; }, kNpInvalidArgument},
        {"sceMouseRead", [&](void* p) { return int64_t{mouse_read(1, p, 1)}; }, kMouseInvalidArgument, true},
        {"sceVoiceCreatePort", [&](void* p) { return int64_t{voice_port(0, nullptr, static_cast<uint32_t*>(p))}; },
         kVoiceInvalidArgument},
        {"sceNetInetNtop text",
         [&](void* p) { return int64_t{net_inet_ntop(2, np_id, static_cast<char*>(p), 16) == nullptr}; }, 1, true},
    };
    for (const Case& c : cases)
        for (void* p : unusable.for_call(c.read_only_too)) EXPECT_EQ(c.call(p), c.want) << c.what << " with " << p;
    int32_t event[2] = {};
    EXPECT_EQ(user_event(event), 0) << "the login event was kept";
    reset_services_state();
}

} // namespace
} // namespace dovo4::runtime::services
