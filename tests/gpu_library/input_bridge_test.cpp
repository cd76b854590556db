// The input bridge with and without a window.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gpu/gpu_library.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/window_thread.h"
#include "gpu_front/null_window.h"

namespace {

using Frontend::TextInputStatus;

// Calls the exported text and mouse functions first with no window published, then with a
// NullWindow that the tests feed by hand. The window is reached through the global that
// PublishWindow sets, so each fixture sets it before its tests run. Text polls go through tables
// of capacities, and the prefilled buffer tells one that was left alone from one that was written.
struct PollCase {
    std::uint32_t capacity;
    const char* expected; // what the buffer holds afterwards
};

// The buffer starts filled with 'x'; capacity 0 must leave it untouched.
std::string PollInto(std::uint32_t capacity, int* status) {
    std::array<char, 16> buffer;
    buffer.fill('x');
    // Terminated by hand, so that a buffer the poll leaves alone reads as 15 'x' and the string
    // built from it stops inside the array.
    buffer.back() = '\0';
    *status = dhgpu_text_input_poll(buffer.data(), capacity);
    return std::string{buffer.data()};
}

class InputBridgeWithoutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Set explicitly, so that the result does not depend on a window published earlier in the
        // process.
        Gpu::PublishWindow(nullptr);
    }
};

TEST_F(InputBridgeWithoutWindow, AnswersForAMissingWindow) {
    EXPECT_EQ(dhgpu_text_input_begin("abc", "title"), 0);
    const PollCase cases[] = {{0, "xxxxxxxxxxxxxxx"}, {1, ""}, {8, ""}};
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(PollInto(c.capacity, &status), c.expected) << "capacity " << c.capacity;
        // The status is 2 at each capacity, even at 0, where nothing may be written.
        EXPECT_EQ(status, 2);
    }
    EXPECT_EQ(dhgpu_text_input_poll(nullptr, 8), 2);

    // The outputs start at 5, so the zeros below prove that the call wrote them.
    double dx = 5, dy = 5;
    std::int32_t up = 5, down = 5;
    dhgpu_mouse_take(&dx, &dy, &up, &down);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(down, 0);
    dhgpu_mouse_take(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dhgpu_mouse_captured(), 0);
    EXPECT_EQ(dhgpu_overlay_captures_input(), 0);
}

class InputBridgeWithWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Gpu::PublishWindow(&window);
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the global never points at
        // a dead window.
        Gpu::PublishWindow(nullptr);
    }
    ks::test::NullWindow window;
};

TEST_F(InputBridgeWithWindow, TextIsCutToTheCapacity) {
    ASSERT_EQ(dhgpu_text_input_begin("Zarvik", nullptr), 1);
    // A null title is replaced by "Text".
    EXPECT_EQ(window.TextTitle(), "Text");
    // The capacity includes the terminator: 6 leaves room for the five letters of "Zarvi", and 7
    // is the first that holds all of "Zarvik".
    const PollCase cases[] = {
        {0, "xxxxxxxxxxxxxxx"}, {1, ""}, {2, "Z"}, {6, "Zarvi"}, {7, "Zarvik"}, {16, "Zarvik"}};
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(PollInto(c.capacity, &status), c.expected) << "capacity " << c.capacity;
        // Polling does not use the text up: each round reads it again from the start and the state
        // stays Editing.
        EXPECT_EQ(status, static_cast<int>(TextInputStatus::Editing));
    }
    window.SetText("Brimbo", TextInputStatus::Accepted);
    int status = -1;
    EXPECT_EQ(PollInto(16, &status), "Brimbo");
    EXPECT_EQ(status, 1);
}

TEST_F(InputBridgeWithWindow, TheGamesTextsAreReadNoFurtherThanFourKiB) {
    // Neither text is terminated: the read stops at the bound (AddressSanitizer
    // reports any byte read past the buffers).
    const std::vector<char> initial(4096, 'a');
    // Exactly as long as the bound, so all 4096 characters are expected back and none is given up
    // for a terminator.
    const std::vector<char> title(4096, 't');
    ASSERT_EQ(dhgpu_text_input_begin(initial.data(), title.data()), 1);
    EXPECT_EQ(window.TextTitle(), std::string(4096, 't'));
    std::string text;
    window.PollTextInput(text);
    EXPECT_EQ(text, std::string(4096, 'a'));
}

TEST_F(InputBridgeWithWindow, MouseSumsAreClearedByATake) {
    window.AddMouse(1.5, -2.0, 1, 0);
    window.AddMouse(0.25, 0.5, 2, 3);
    double dx = 0, dy = 0;
    std::int32_t up = 0, down = 0;
    dhgpu_mouse_take(&dx, &dy, &up, &down);
    // The two moves add up: 1.5 + 0.25 = 1.75 and -2.0 + 0.5 = -1.5; the wheel counts give 1 + 2
    // and 0 + 3.
    EXPECT_DOUBLE_EQ(dx, 1.75);
    EXPECT_DOUBLE_EQ(dy, -1.5);
    EXPECT_EQ(up, 3);
    EXPECT_EQ(down, 3);

    // Null outputs are skipped, and the take still clears.
    window.AddMouse(4, 4, 4, 4);
    dhgpu_mouse_take(nullptr, &dy, nullptr, &down);
    EXPECT_DOUBLE_EQ(dy, 4);
    EXPECT_EQ(down, 4);
    // dx and up were not collected by the take above, and their 4s are gone rather than kept for
    // this one.
    dhgpu_mouse_take(&dx, &dy, &up, &down);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(up, 0);
}

TEST_F(InputBridgeWithWindow, CaptureAndMouseLook) {
    EXPECT_EQ(dhgpu_mouse_captured(), 0);
    window.SetMouseCaptured(true);
    EXPECT_EQ(dhgpu_mouse_captured(), 1);
    // A nonzero argument switches mouse look on, and the answer is the new state as 0 or 1, so 7
    // gives 1.
    EXPECT_EQ(ksgpu_mouse_look_enable(7), 1);
    EXPECT_TRUE(Frontend::WindowSDL::mouse_look.load());
    // Switched off again at the end, since the flag is static and would outlast this test.
    EXPECT_EQ(ksgpu_mouse_look_enable(0), 0);
    EXPECT_FALSE(Frontend::WindowSDL::mouse_look.load());
}

} // namespace
