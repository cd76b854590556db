// The network, HTTP, NP and device rows: an offline console with a
// signed-out user; and the online switch's routing to the GPU library.
#include <arpa/inet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "child_process/child_process.h"
#include "fake_gpu_library.h"
#include "runtime/content/host_files.h"
#include "runtime/services/services.h"
#include "common/nid.h"

namespace dovo4::runtime::services {
namespace {

using ::testing::HasSubstr;

TEST(NetworkRows, OfflineSocketsAndErrno) {
    // The pointer is fetched once and read after later calls, so the calls below must report
    // through this same location.
    int32_t* net_errno = net_errno_loc();
    ASSERT_NE(net_errno, nullptr);
    *net_errno = 0;
    EXPECT_EQ(net_unreachable(), kNetUnreachable);
    EXPECT_EQ(*net_errno, 51);

    uint32_t address = 0;
    // Family 28 is refused with an error code and errno 47, whereas a malformed address of family
    // 2 returns 0 and leaves errno alone.
    EXPECT_EQ(net_inet_pton(28, "::1", &address), kNetFamilyUnsupported);
    EXPECT_EQ(*net_errno, 47);
    *net_errno = 0;
    EXPECT_EQ(net_inet_pton(2, "10.1.2.3", &address), 1);
    // The address is stored in network order, so the bytes in memory are 0A 01 02 03 whatever the
    // host's byte order.
    EXPECT_EQ(address, htonl(0x0A010203));
    EXPECT_EQ(net_inet_pton(2, "10.1.2", &address), 0);
    EXPECT_EQ(*net_errno, 0);

    char text[16];
    EXPECT_STREQ(net_inet_ntop(2, &address, text, sizeof text), "10.1.2.3");
    EXPECT_EQ(net_inet_ntop(2, &address, text, 4), nullptr) << "too small";
    EXPECT_EQ(net_inet_ntop(10, &address, text, sizeof text), nullptr);
    EXPECT_EQ(*net_errno, 47);

    // Both calls reverse the bytes, so 0x1234 becomes 0x3412.
    EXPECT_EQ(net_byte_order16(0x1234), 0x3412);
    EXPECT_EQ(net_byte_order32(0x12345678), 0x78563412u);
}

TEST(NetworkRows, NetControlHttpAndNp) {
    int32_t value = 9;
    EXPECT_EQ(netctl_state(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(netctl_state(nullptr), kNetCtlInvalidArgument);
    EXPECT_EQ(netctl_info(), kNetCtlNoInfo);
    int32_t first = 0, second = 0;
    EXPECT_EQ(netctl_register(nullptr, nullptr, &first), 0);
    EXPECT_EQ(netctl_register(nullptr, nullptr, nullptr), kNetCtlInvalidArgument);
    second = next_id();
    // Ids come from one counter. The failed registration in between must not take one, or the
    // difference would be 2.
    EXPECT_EQ(second, first + 1) << "one shared counter";
    uint32_t nat[4] = {7, 7, 7, 7};
    EXPECT_EQ(netctl_nat_info(nat), 0);
    // The first word keeps its 7: the call fills in just the three words after it.
    EXPECT_EQ(std::vector<uint32_t>(nat, nat + 4), (std::vector<uint32_t>{7, 0, 3, 0}));
    EXPECT_EQ(netctl_nat_info(nullptr), kNetCtlInvalidArgument);

    uint64_t epoll = 0;
    EXPECT_EQ(http_create_epoll(1, &epoll), 0);
    // The epoll handle is the next id plus 256. If second is 8, the id is 9 and the handle 265.
    // Taking another id between the two calls would break this check.
    EXPECT_EQ(epoll, static_cast<uint64_t>(second + 1 + 256));
    EXPECT_EQ(http_create_epoll(1, nullptr), kHttpInvalidArgument);
    EXPECT_EQ(http_unavailable(), kHttpUnavailable);
    const auto start = std::chrono::steady_clock::now();
    // The timeout is in microseconds: 20000 must block for at least 20 ms. There is no request to
    // report, so the result is 0, as it is for a negative timeout.
    EXPECT_EQ(http_wait_request(epoll, nullptr, 0, 20000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(http_wait_request(epoll, nullptr, 0, -5), 0);

    EXPECT_EQ(np_state(1, &value), 0);
    EXPECT_EQ(value, 1) << "signed out";
    EXPECT_EQ(np_state(1, nullptr), kNpInvalidArgument);
    // The arrays a and b differ only at index 16, just past the compared bytes; c already differs
    // at index 2.
    const uint8_t a[20] = {1, 2, 3}, b[20] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    const uint8_t c[20] = {1, 2, 4};
    EXPECT_EQ(np_compare(a, b), 0) << "only 16 bytes count";
    EXPECT_EQ(np_compare(a, c), kNpIdsDiffer);
    EXPECT_EQ(np_compare(a, nullptr), kNpInvalidArgument);
    int32_t result = 0;
    // The poll itself succeeds, and the failure of the request is delivered through the result. A
    // null result pointer is accepted.
    EXPECT_EQ(np_poll_async(1, &result), 0);
    EXPECT_EQ(result, kNpSignedOut);
    EXPECT_EQ(np_poll_async(1, nullptr), 0);
    EXPECT_EQ(np_signed_out(), kNpSignedOut);
}

TEST(DeviceRows, MouseVoiceAudioInDiscMap) {
    uint8_t record[48];
    // The 0xFF fill shows how much is written. Four records are requested, but one comes back: 40
    // zero bytes, with byte 40 untouched.
    std::memset(record, 0xFF, sizeof record);
    EXPECT_EQ(mouse_read(1, record, 4), 1);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 40), std::vector<uint8_t>(40, 0));
    EXPECT_EQ(record[40], 0xFF);
    EXPECT_EQ(mouse_read(1, nullptr, 1), kMouseInvalidArgument);
    EXPECT_EQ(mouse_read(1, record, 0), kMouseInvalidArgument);

    uint32_t port = 0, size = 5;
    EXPECT_EQ(voice_port(0, nullptr, &port), 0);
    EXPECT_GT(port, 0u);
    EXPECT_EQ(voice_port(0, nullptr, nullptr), kVoiceInvalidArgument);
    EXPECT_EQ(voice_port_info(port, nullptr), kVoiceInvalidArgument);
    EXPECT_EQ(voice_read(port, record, &size), 0);
    // The size goes from 5 to 0, which tells the caller that no voice data was read.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(audio_in_unavailable(), kAudioInUnavailable);
    EXPECT_EQ(disc_map_unavailable(), kDiscMapUnavailable);
}

// A global, because the reader is installed as a plain function pointer and cannot capture the
// test's data.
std::string chunk_header;
size_t chunk_reader(const char*, void* buffer, size_t size) {
    // Copies no more than the caller's buffer holds. An empty header yields 0 bytes.
    const size_t n = std::min(size, chunk_header.size());
    std::memcpy(buffer, chunk_header.data(), n);
    return n;
}

TEST(DeviceRows, PlayGoChunks) {
    content_set_game_file_reader(&chunk_reader);
    struct Case {
        std::string header;
        uint32_t count;
    };
    // Builds a 12-byte header whose last two bytes, at offset 10, hold the chunk count in the
    // host's byte order.
    auto header = [](uint16_t count) {
        std::string h(12, '\0');
        std::memcpy(h.data() + 10, &count, 2);
        return h;
    };
    // An empty or 11-byte header is too short to contain the whole count, and one chunk is
    // assumed. A complete header with count 0 is taken at its word and gives 0.
    const Case cases[] = {{"", 1}, {header(4), 4}, {header(0), 0}, {header(10000), 10000},
                          {header(4).substr(0, 11), 1}};
    for (const Case& c : cases) {
        chunk_header = c.header;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(playgo_initialize(nullptr), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Runtime: PlayGo initialized; " + std::to_string(c.count) +
                      " chunks, all installed locally\n");
        EXPECT_EQ(playgo_chunk_count(), c.count);
    }
    // Initialising again fixes the count at 4 for the checks below. They still work after the
    // reader is removed, since the count was taken during playgo_initialize.
    chunk_header = header(4);
    ::testing::internal::CaptureStdout();
    playgo_initialize(nullptr);
    ::testing::internal::GetCapturedStdout();
    content_set_game_file_reader(nullptr);

    int32_t handle = 0;
    EXPECT_EQ(playgo_open(nullptr, nullptr), static_cast<int32_t>(0x80B2000A));
    EXPECT_EQ(playgo_open(&handle, nullptr), 0);
    EXPECT_EQ(handle, 1);

    uint16_t ids[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(playgo_chunk_ids(2, ids, 8, &count), kPlayGoBadHandle);
    EXPECT_EQ(playgo_chunk_ids(1, ids, 8, nullptr), static_cast<int32_t>(0x80B2000A));
    // A list with room for no entries is an error, but a null list is a query: it returns the
    // total, 4, through count.
    EXPECT_EQ(playgo_chunk_ids(1, ids, 0, &count), static_cast<int32_t>(0x80B2000B));
    EXPECT_EQ(playgo_chunk_ids(1, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(playgo_chunk_ids(1, ids, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<uint16_t>(ids, ids + 4), (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(playgo_chunk_ids(1, ids, 2, &count), 0);
    // With room for two ids, count reports the two written, not the total of 4.
    EXPECT_EQ(count, 2u);

    int8_t loci[3] = {};
    // With four chunks the valid ids are 0 to 3, so 4 is the first one out of range, and a single
    // bad id fails the whole call.
    const uint16_t good[] = {0, 3, 1}, bad[] = {0, 4};
    EXPECT_EQ(playgo_locus(0, good, 3, loci), kPlayGoBadHandle);
    EXPECT_EQ(playgo_locus(1, good, 3, nullptr), static_cast<int32_t>(0x80B2000A));
    EXPECT_EQ(playgo_locus(1, good, 0, loci), static_cast<int32_t>(0x80B2000B));
    EXPECT_EQ(playgo_locus(1, bad, 2, loci), static_cast<int32_t>(0x80B2000C));
    EXPECT_EQ(playgo_locus(1, good, 3, loci), 0);
    // Each requested chunk gets locus 3, in line with the message that all chunks are installed
    // locally.
    EXPECT_EQ(std::vector<int8_t>(loci, loci + 3), (std::vector<int8_t>{3, 3, 3}));
    EXPECT_EQ(playgo_install_speed(1, 2), 0);
    EXPECT_EQ(playgo_install_speed(0, 2), kPlayGoBadHandle);
}

// --- online routing ------------------------------------------------------------------------

TEST(OnlineRoutingChild, Resolve) {
    // The online switch comes from the environment, so this body runs only in a child process
    // started by CoopSwitch and is skipped in a direct run.
    if (!ks::test::IsChild()) GTEST_SKIP();
    runtime_start(1);
    // Static, because the fake keeps just the pointer from c_str() and the string must outlive its
    // use.
    static const std::string online_nid = ks::compute_nid("sceNetInit");
    fake_gpu::online_function_key = online_nid.c_str();
    const auto table = services_table();
    for (const char* name : {"sceNetInit", "sceNpGetState", "sceNpTrophyCreateContext",
                             "sceUserServiceInitialize"}) {
        // The lookup key carries a suffix after the hashed name. The fake GPU library ignores
        // everything from the first '#' on.
        const std::string key = ks::compute_nid(name) + "#R#S";
        void* found = runtime_services_resolve(key.c_str());
        // The fake answers with one known address, so comparing against it tells a GPU answer from
        // one of the offline table.
        const char* answer = found == reinterpret_cast<void*>(&fake_gpu::online_function) ? "gpu"
                             : found                                                    ? "table"
                                                                                        : "none";
        std::printf("%s -> %s\n", name, answer);
    }
    (void)table;
}

TEST(OnlineRouting, CoopSwitch) {
    if (ks::test::IsChild()) GTEST_SKIP();
    const auto online = ks::test::RunSelf("OnlineRoutingChild.Resolve", {{"KS_ONLINE", "1"}});
    ASSERT_EQ(online.exit_code, 0) << online.err;
    EXPECT_THAT(online.out, HasSubstr("sceNetInit -> gpu\n"));
    EXPECT_THAT(online.out, HasSubstr(
        "Co-op: sceNpGetState has no online version; using the offline one\nsceNpGetState -> table\n"));
    // Trophies and the user service also fall back to the table, but without the message that
    // sceNpGetState prints.
    EXPECT_THAT(online.out, HasSubstr("sceNpTrophyCreateContext -> table\n"));
    EXPECT_THAT(online.out, ::testing::Not(HasSubstr("Co-op: sceNpTrophy")));
    EXPECT_THAT(online.out, ::testing::Not(HasSubstr("Co-op: sceUserService")));

    // A KS_ONLINE that is set decides, even if it is "0" or empty. DH_ONLINE=1 counts only when
    // KS_ONLINE is absent, as in the last run below.
    for (const char* value : {"0", ""}) {
        const auto offline = ks::test::RunSelf("OnlineRoutingChild.Resolve",
                                               {{"KS_ONLINE", value}, {"DH_ONLINE", "1"}});
        EXPECT_THAT(offline.out, HasSubstr("sceNetInit -> table\n")) << value;
        EXPECT_THAT(offline.out, ::testing::Not(HasSubstr("Co-op:")));
    }
    const auto fallback = ks::test::RunSelf("OnlineRoutingChild.Resolve",
                                            {{"KS_ONLINE", std::nullopt}, {"DH_ONLINE", "1"}});
    EXPECT_THAT(fallback.out, HasSubstr("sceNetInit -> gpu\n"));
}

}  // namespace
}  // namespace dovo4::runtime::services
