// User service and system parameters; the environment-dependent answers run
// in child processes with their variables set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process/child_process.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"

namespace dovo4::runtime::services {
namespace {

using ::testing::HasSubstr;

// The login event is handed out once, so the test resets the shared state first; otherwise an
// earlier taker in the same process could leave none to receive.
TEST(UserService, OneUserLoggedIn) {
    reset_services_state();
    int32_t user = 0;
    EXPECT_EQ(user_initial(&user), 0);
    EXPECT_EQ(user, 1);
    EXPECT_EQ(user_initial(nullptr), kUserInvalidArgument);

    int32_t list[4] = {};
    EXPECT_EQ(user_id_list(list), 0);
    // The list starts as zeros, so each -1 must have been written by the call: user 1 takes the
    // first slot and the three unused ones are marked.
    EXPECT_EQ(std::vector<int32_t>(list, list + 4), (std::vector<int32_t>{1, -1, -1, -1}));
    EXPECT_EQ(user_id_list(nullptr), kUserInvalidArgument);

    int32_t event[2] = {7, 7};
    // The refused call comes before the good one and must not use up the event, which the next
    // line still expects to receive.
    EXPECT_EQ(user_event(nullptr), kUserInvalidArgument);
    EXPECT_EQ(user_event(event), 0);
    EXPECT_EQ(event[0], 0) << "login";
    EXPECT_EQ(event[1], 1);
    EXPECT_EQ(user_event(event), kUserNoEvent) << "the login event comes once";
}

// Prints "<result> <name>" for buffers of 8 and 6 bytes and a wrong user.
TEST(UserNameChild, Print) {
    // Does its work when started by the parent test below through RunSelf; in an ordinary run it
    // skips.
    if (!ks::test::IsChild()) GTEST_SKIP();
    // The buffer always has 64 bytes; size is what the call is told. A six-letter name needs 7
    // bytes with its terminator, so it fits 8 and is refused at 6.
    for (uint64_t size : {8, 6, 64}) {
        char buffer[64] = "?";
        const int32_t result = user_name(1, buffer, size);
        // The size in brackets tells the lines apart for the parent. After an error a dash is
        // printed, so the buffer's content is not part of the expectation.
        std::printf("[%llu] %x %s\n", static_cast<unsigned long long>(size), result,
                    result == 0 ? buffer : "-");
    }
    char buffer[8];
    std::printf("[user 2] %x\n", user_name(2, buffer, sizeof buffer));
    std::printf("[null] %x\n", user_name(1, nullptr, 8));
}

TEST(UserService, UserNameFromTheEnvironment) {
    // Keeps a child process from starting children of its own.
    if (ks::test::IsChild()) GTEST_SKIP();
    struct Case {
        std::vector<ks::test::EnvChange> env;
        std::vector<std::string> lines;
    };
    // KS_USER_NAME comes first, then DH_USER_NAME, then a built-in name. The fallback cases list
    // the variables as nullopt so that settings on the host do not decide the result. A
    // three-letter name needs 4 bytes and so passes at size 6 too.
    const Case cases[] = {
        {{{"KS_USER_NAME", std::nullopt}, {"DH_USER_NAME", std::nullopt}},
         {"[8] 0 Zarvik", "[6] 8096000a -", "[64] 0 Zarvik"}},
        {{{"KS_USER_NAME", "Brimbo"}}, {"[8] 0 Brimbo", "[6] 8096000a -"}},
        {{{"KS_USER_NAME", std::nullopt}, {"DH_USER_NAME", "Dee"}}, {"[8] 0 Dee", "[6] 0 Dee"}},
        {{{"KS_USER_NAME", ""}}, {"[8] 0 ", "[6] 0 "}},
    };
    for (const Case& c : cases) {
        const auto child = ks::test::RunSelf("UserNameChild.Print", c.env);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        // The added newline ties the match to the end of a line, so a longer name with the same
        // beginning does not pass.
        for (const std::string& line : c.lines) EXPECT_THAT(child.out, HasSubstr(line + "\n"));
        EXPECT_THAT(child.out, HasSubstr("[user 2] 80960005\n"));
        EXPECT_THAT(child.out, HasSubstr("[null] 80960005\n"));
    }
}

// Prints "<id>=<value>" for the supported parameters.
TEST(SystemParamChild, Print) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    // Id 6 is left out because it ends the process; the next test covers it.
    for (int32_t id : {1, 2, 3, 4, 5, 7, 1000}) {
        // No case expects -99, so a parameter that was not written shows in the output.
        int32_t value = -99;
        const int32_t result = system_param_int(id, &value);
        std::printf("%d=%d (%x)\n", id, value, result);
    }
}

// Holds no expectations, since the call should end the process; the parent judges the exit code
// and stderr.
TEST(SystemParamChild, Unsupported) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    int32_t value;
    system_param_int(6, &value);
}

TEST(SystemService, Parameters) {
    if (ks::test::IsChild()) GTEST_SKIP();
    struct Case {
        std::vector<ks::test::EnvChange> env;
        std::vector<std::string> lines;
    };
    // Parameter 1 follows KS_LANGUAGE, then DH_LANGUAGE, then defaults to 1. Parameter 4 is the
    // zone's offset in minutes: Kolkata is 5 h 30 min ahead of UTC, so 5 * 60 + 30 = 330.
    const Case cases[] = {
        {{{"KS_LANGUAGE", std::nullopt}, {"DH_LANGUAGE", std::nullopt}, {"TZ", "UTC"}},
         {"1=1 (0)", "2=1 (0)", "3=1 (0)", "4=0 (0)", "5=0 (0)", "7=0 (0)", "1000=1 (0)"}},
        {{{"KS_LANGUAGE", "5"}, {"TZ", "Asia/Kolkata"}}, {"1=5 (0)", "4=330 (0)"}},
        {{{"KS_LANGUAGE", std::nullopt}, {"DH_LANGUAGE", "12"}, {"TZ", "America/Los_Angeles"}},
         {"1=12 (0)"}},
        {{{"KS_LANGUAGE", ""}, {"TZ", "UTC"}}, {"1=0 (0)"}},
    };
    for (const Case& c : cases) {
        const auto child = ks::test::RunSelf("SystemParamChild.Print", c.env);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        for (const std::string& line : c.lines) EXPECT_THAT(child.out, HasSubstr(line + "\n"));
    }
    // Los Angeles is 7 or 8 hours behind UTC, by the season.
    const auto west = ks::test::RunSelf("SystemParamChild.Print", {{"TZ", "America/Los_Angeles"}});
    // In minutes that is -7 * 60 = -420 or -8 * 60 = -480, so either is accepted.
    EXPECT_THAT(west.out, ::testing::AnyOf(HasSubstr("4=-420 (0)\n"), HasSubstr("4=-480 (0)\n")));

    const auto stop = ks::test::RunSelf("SystemParamChild.Unsupported");
    EXPECT_EQ(stop.exit_code, 21);
    EXPECT_THAT(stop.err, HasSubstr("STOP: unsupported system parameter 6\n"));
}

TEST(SystemService, StatusEventsAndSplash) {
    int32_t value;
    EXPECT_EQ(system_param_int(1, nullptr), kSystemInvalidArgument);
    (void)value;
    uint8_t status[12];
    // Filled with ones so that the twelve zeros expected below must come from the call.
    std::memset(status, 0xFF, sizeof status);
    EXPECT_EQ(system_status(status), 0);
    EXPECT_EQ(std::vector<uint8_t>(status, status + 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(system_status(nullptr), kSystemInvalidArgument);
    EXPECT_EQ(system_receive_event(status), kSystemNoEvent);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hide_splash(), 0);
    EXPECT_EQ(user_service_init(), 0);
    // Pushes buffered text out before the capture is read.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Compares the whole output, so the order of the two lines counts and any further output
    // fails.
    EXPECT_EQ(out, "Runtime: SystemService: splash screen hidden\n"
                   "Runtime: UserService initialized (user 1 logged in)\n");
}

}  // namespace
}  // namespace dovo4::runtime::services
