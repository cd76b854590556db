// The quit protocol: URL sequences, the 119-second window, the logo file
// open and the wait for save data, with a test clock and a recording quit.
#include "runtime/services/quit_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process/child_process.h"
#include "runtime/services/services.h"

#include <SDL3/SDL.h>

namespace dovo4::runtime::services {
namespace {

// The protocol takes plain function pointers for its clock, quit action and mount count, so the
// values behind them have to be globals.
int64_t clock_now = 1'000'000;
int quits = 0;
int32_t mounted = 0;

int64_t test_clock() { return clock_now; }
void record_quit() { ++quits; }
int32_t test_mounted() { return mounted; }

class QuitProtocol : public ::testing::Test {
protected:
    // The recording quit replaces the real one, which would end the test process. Resetting the
    // state as well keeps an arming or a waiting quit from carrying over.
    void SetUp() override {
        reset_quit_state();
        set_quit_clock(&test_clock);
        set_quit_action(&record_quit);
        set_savedata_mounted(&test_mounted);
        clock_now = 1'000'000;
        quits = 0;
        mounted = 0;
    }
    // Removes the hooks, so that other tests in this process do not run on the frozen clock.
    void TearDown() override {
        reset_quit_state();
        set_quit_clock(nullptr);
        set_quit_action(nullptr);
        set_savedata_mounted(nullptr);
    }
};

// One step: a URL, a file open, a save unmount, or time passing.
struct Step {
    // Mount only changes the number of slots in use and tells the protocol nothing. SaveDone is
    // the notification that makes it look at that number.
    enum Kind { Url, Open, SaveDone, Wait, Mount } kind;
    const char* text = "";
    int64_t amount = 0;
};
Step url(const char* u) { return {Step::Url, u}; }
Step open(const char* path) { return {Step::Open, path}; }
Step save_done() { return {Step::SaveDone}; }
Step wait(int64_t seconds) { return {Step::Wait, "", seconds}; }
Step mount(int32_t slots) { return {Step::Mount, "", slots}; }

void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Url: launch_web_browser(1, s.text, nullptr); break;
            case Step::Open: quit_on_open(s.text); break;
            case Step::SaveDone: quit_on_save_done(); break;
            // Time moves only here, so the 119 and 120 second cases are exact and need no real
            // waiting.
            case Step::Wait: clock_now += s.amount; break;
            case Step::Mount: mounted = static_cast<int32_t>(s.amount); break;
        }
    }
}

TEST_F(QuitProtocol, Sequences) {
    const char* logo = "/app0/data/menu/logo_1.png";
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int quits;
    };
    // "dh:p" marks a quit as pending, "dh:d" uses that mark up to arm it, and "dh:t" confirms. A
    // second "dh:d" finds no mark and disarms. The window includes second 119 and excludes 120.
    // Opening the logo file confirms as well, but while a save slot is mounted it waits until an
    // unmount leaves none in use.
    const Case cases[] = {
        {"quit at once", {url("dh:q")}, 1},
        {"pending, armed, confirmed", {url("dh:p"), url("dh:d"), url("dh:t")}, 1},
        {"armed without pending", {url("dh:d"), url("dh:t")}, 0},
        {"confirmed 119 s after arming", {url("dh:p"), url("dh:d"), wait(119), url("dh:t")}, 1},
        {"confirmed 120 s after arming", {url("dh:p"), url("dh:d"), wait(120), url("dh:t")}, 0},
        {"confirm disarms", {url("dh:p"), url("dh:d"), url("dh:t"), url("dh:t")}, 1},
        {"pending alone", {url("dh:p"), url("dh:t")}, 0},
        {"re-arming without pending disarms", {url("dh:p"), url("dh:d"), url("dh:d"), url("dh:t")}, 0},
        {"logo open after arming", {url("dh:p"), url("dh:d"), open(logo)}, 1},
        {"other files do not quit", {url("dh:p"), url("dh:d"), open("/app0/menu/title.png")}, 0},
        {"logo without arming", {open(logo)}, 0},
        {"logo after the window", {url("dh:p"), url("dh:d"), wait(200), open(logo)}, 0},
        {"an old arming stays for the next confirm",
         {url("dh:p"), url("dh:d"), wait(200), open(logo), url("dh:t")}, 0},
        {"logo while saving waits for the unmount",
         {mount(1), url("dh:p"), url("dh:d"), open(logo)}, 0},
        {"then the unmount quits",
         {mount(1), url("dh:p"), url("dh:d"), open(logo), mount(0), save_done()}, 1},
        {"an unmount with a slot still in use keeps waiting",
         {mount(2), url("dh:p"), url("dh:d"), open(logo), mount(1), save_done()}, 0},
        {"a confirm while waiting quits",
         {mount(1), url("dh:p"), url("dh:d"), open(logo), url("dh:t")}, 1},
        {"an unmount with nothing waiting", {save_done()}, 0},
    };
    for (const Case& c : cases) {
        // The fixture runs SetUp once per test, not per case, so it is called by hand to give each
        // sequence a fresh state.
        SetUp();
        ::testing::internal::CaptureStdout();
        run(c.steps);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(quits, c.quits) << c.what;
        const bool printed = out.find("Runtime: Quit to Desktop\n") != std::string::npos;
        // The message must appear exactly when the quit action ran, so a quit still waiting for
        // save data prints nothing.
        EXPECT_EQ(printed, c.quits > 0) << c.what;
    }
}

TEST_F(QuitProtocol, OtherUrlsAreIgnored) {
    // The whole URL has to match: "dh:qq" begins like the quit command but is ignored like any web
    // address.
    for (const char* u : {"https://example.com", "dh:x", "", "dh:qq"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(launch_web_browser(1, u, nullptr), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Runtime: SystemService: web browser request ignored (offline)\n")
            << u;
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(launch_web_browser(1, nullptr, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    // A null path must be tolerated and must not count as the logo.
    quit_on_open(nullptr);
    EXPECT_EQ(quits, 0);
}

// Quits through the default action; prints a line if the process goes on.
TEST(QuitChild, WithoutWindow) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    // Covers a process in which SDL's event system is running although no window exists.
    if (std::getenv("WITH_SDL_EVENTS")) {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    }
    // No quit action is installed in this process, so the default one runs and should end it
    // before the next line prints.
    launch_web_browser(1, "dh:q", nullptr);
    std::printf("still running\n");
}

TEST(QuitWithoutWindow, EndsTheProcessWithCode0) {
    if (ks::test::IsChild()) GTEST_SKIP();
    // Runs the child with and without SDL events. In both cases it must exit with code 0, after
    // the quit message and without reaching the line that follows the request.
    for (const char* events : {"1", static_cast<const char*>(nullptr)}) {
        const auto child = ks::test::RunSelf(
            "QuitChild.WithoutWindow",
            {{"WITH_SDL_EVENTS", events ? std::optional<std::string>(events) : std::nullopt}});
        EXPECT_EQ(child.exit_code, 0) << child.err;
        EXPECT_THAT(child.out, ::testing::HasSubstr("Runtime: Quit to Desktop\n"));
        EXPECT_THAT(child.out, ::testing::Not(::testing::HasSubstr("still running")));
    }
}

}  // namespace
}  // namespace dovo4::runtime::services
