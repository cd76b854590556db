// The IME dialog: KS_IME_TEXT, the window's text input (accept, cancel,
// still editing), the no-window path, and the game's UTF-16 buffer bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process/child_process.h"
#include "fake_gpu_library.h"
#include "runtime/services/services.h"
#include "runtime/services/utf_text.h"

namespace dovo4::runtime::services {
namespace {

using ::testing::HasSubstr;
using Units = std::vector<uint16_t>;

// The game's parameter record with its text buffer and title.
struct ImeRequest {
    // The fields used here are the capacity at byte 36, the buffer address at 40 and the title
    // address at 72. The rest stays zero.
    uint8_t record[96] = {};
    Units buffer;
    Units title;

    // The buffer is four units longer than the capacity and filled with 0xEEEE, so a write beyond
    // the terminator shows up. The initial text and its 0 must fit in those capacity + 4 units.
    ImeRequest(uint32_t capacity, const Units& initial, const Units& title_text = {})
        : buffer(capacity + 4, 0xEEEE), title(title_text) {
        std::copy(initial.begin(), initial.end(), buffer.begin());
        buffer[initial.size()] = 0;
        // Appending may move the vector's storage, so this has to come before the title's address
        // is taken below.
        this->title.push_back(0);
        // The record holds raw addresses into this object's vectors. A copied request would still
        // point at the buffers of the original.
        const uint64_t text = reinterpret_cast<uint64_t>(buffer.data());
        // The test is on the parameter, as the member already holds its terminator and is not
        // empty. Without a title the address is 0.
        const uint64_t title_address = title_text.empty() ? 0 : reinterpret_cast<uint64_t>(this->title.data());
        std::memcpy(record + 36, &capacity, 4);
        std::memcpy(record + 40, &text, 8);
        std::memcpy(record + 72, &title_address, 8);
    }
    // The buffer up to (and including) the first 0 unit.
    Units text() const {
        Units out;
        for (uint16_t u : buffer) {
            out.push_back(u);
            if (u == 0) break;
        }
        return out;
    }
};

// Stops at the 0 unit and leaves it out; callers append their own terminator where they need one.
Units units(const char16_t* text) {
    Units out;
    for (; *text; ++text) out.push_back(*text);
    return out;
}

class ImeDialog : public ::testing::Test {
protected:
    // A dialog left open by an earlier test would make the next ime_init busy, and variables
    // inherited from the shell would change the text the tests expect.
    void SetUp() override {
        ime_term();
        fake_gpu::reset();
        unsetenv("KS_IME_TEXT");
        unsetenv("DH_IME_TEXT");
        unsetenv("KS_USER_NAME");
        unsetenv("DH_USER_NAME");
    }
    void TearDown() override { ime_term(); fake_gpu::reset(); }
};

TEST_F(ImeDialog, BadParameters) {
    ImeRequest zero_capacity(0, {});
    ImeRequest no_buffer(8, {});
    // Clears the address at byte 40, which turns a valid request into one with a null buffer.
    std::memset(no_buffer.record + 40, 0, 8);
    EXPECT_EQ(ime_init(nullptr, nullptr), kImeInvalidArgument);
    EXPECT_EQ(ime_init(zero_capacity.record, nullptr), kImeInvalidArgument);
    EXPECT_EQ(ime_init(no_buffer.record, nullptr), kImeInvalidArgument);
    EXPECT_EQ(ime_status(), 0) << "nothing started";
    uint32_t result;
    // A result cannot be fetched from a dialog that did not start.
    EXPECT_EQ(ime_result(&result), kImeNotFinished);
}

TEST_F(ImeDialog, WindowAcceptsCancelsOrKeepsEditing) {
    struct Case {
        const char* what;
        std::vector<int> polls;
        std::string window_text;
        // What successive ime_status calls return. In the first case poll 0 gives 1 (still
        // editing) and poll 1 gives 2 (finished). The third call stays at 2, although the script
        // is empty by then and the fake window would answer 0.
        std::vector<int32_t> statuses;
        uint32_t end_status;
        Units expected;
    };
    const Case cases[] = {
        {"accepted after one poll", {0, 1}, "Hi", {1, 2, 2}, 0, units(u"Hi")},
        {"cancelled keeps the buffer", {3}, "ignored", {2}, 1, units(u"ab")},
        {"window gone counts as cancelled", {2}, "", {2}, 1, units(u"ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ime_term();
        fake_gpu::window_open = true;
        // Poll answer 1 accepts, while 3 and 2 both end as cancelled, with end status 1 in place
        // of 0.
        fake_gpu::poll_script = c.polls;
        fake_gpu::window_text = c.window_text;
        ImeRequest request(16, units(u"ab"), units(u"Name?"));
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ime_init(request.record, nullptr), 0);
        // A second start is refused while the first dialog is still open, and must not disturb it.
        EXPECT_EQ(ime_init(request.record, nullptr), kImeBusy);
        // The game's UTF-16 text and title reach the window converted to UTF-8.
        EXPECT_EQ(fake_gpu::begun_text, "ab");
        EXPECT_EQ(fake_gpu::begun_title, "Name?");
        for (int32_t status : c.statuses) EXPECT_EQ(ime_status(), status);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("Runtime: ImeDialog opened: shown on screen;"));
        uint32_t end = 9;
        EXPECT_EQ(ime_result(&end), 0);
        EXPECT_EQ(end, c.end_status);
        Units expected = c.expected;
        expected.push_back(0);
        // After a cancel the buffer must still read "ab", even where the window had text of its
        // own, such as "ignored".
        EXPECT_EQ(request.text(), expected);
    }
}

// SetUp left window_open false, so the window declines and the dialog completes by itself. The
// text is the game's current one if there is any, then a non-empty KS_USER_NAME, then the built-in
// default.
TEST_F(ImeDialog, WithoutWindowThePrefillIsAccepted) {
    struct Case {
        const char* what;
        Units initial;
        const char* user_name;
        const char* expected_text;
        const char* expected_title;
    };
    const Case cases[] = {
        {"current text", units(u"Kim"), nullptr, "Kim", "Text"},
        {"user name", {}, "Brimbo", "Brimbo", "Text"},
        {"empty user name", {}, "", "Zarvik", "Text"},
        {"default", {}, nullptr, "Zarvik", "Text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ime_term();
        // The variable must be unset explicitly, or the name of an earlier case would leak into
        // the next one.
        if (c.user_name) setenv("KS_USER_NAME", c.user_name, 1); else unsetenv("KS_USER_NAME");
        ImeRequest request(32, c.initial);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ime_init(request.record, nullptr), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("Runtime: ImeDialog text: ") + c.expected_text + "\n");
        // The fake records the title even though it declines, which shows that the window is asked
        // first. These requests carry no title, so the dialog supplies "Text".
        EXPECT_EQ(fake_gpu::begun_title, c.expected_title);
        EXPECT_EQ(ime_status(), 2);
        std::string written;
        // Narrowing to char loses nothing here, since the expected texts are plain ASCII.
        for (uint16_t u : request.text()) if (u) written += static_cast<char>(u);
        EXPECT_EQ(written, c.expected_text);
    }
    unsetenv("KS_USER_NAME");
}

TEST_F(ImeDialog, PresetTextCompletesAtOnce) {
    // A preset text wins over both the window and the "old" text already in the buffer.
    setenv("KS_IME_TEXT", "Zed", 1);
    ImeRequest request(8, units(u"old"));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ime_init(request.record, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake_gpu::begin_calls, 0) << "the window is not asked";
    EXPECT_EQ(ime_status(), 2);
    uint32_t end = 9;
    EXPECT_EQ(ime_result(&end), 0);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(request.text(), (Units{'Z', 'e', 'd', 0}));
    EXPECT_EQ(ime_term(), 0);
    // Terminating a finished dialog brings the status back to 0, as before the start.
    EXPECT_EQ(ime_status(), 0);
    unsetenv("KS_IME_TEXT");
}

TEST_F(ImeDialog, TheBufferGetsAtMostCapacityPlusOneUnits) {
    struct Case {
        const char* what;
        // Counted in UTF-16 units without the terminator, so a buffer must have room for capacity
        // + 1 units.
        uint32_t capacity;
        std::string text;  // UTF-8, as from the window or KS_IME_TEXT
        Units expected;    // including the terminator
    };
    // 0x1D11E less 0x10000 is 0xD11E. Its upper ten bits, 0x34, give 0xD834, and its lower ten,
    // 0x11E, give 0xDD1E.
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, a surrogate pair in UTF-16
    // A surrogate pair is not split. With capacity 2, "a" leaves one free unit, which is too
    // little for the clef, so the text ends there and the "b" is not moved up into the gap.
    // Invalid bytes are different: they are skipped and the text after them is kept.
    const Case cases[] = {
        {"fits", 4, "abc", {'a', 'b', 'c', 0}},
        {"cut at capacity", 2, "abcdef", {'a', 'b', 0}},
        {"capacity 1", 1, "xyz", {'x', 0}},
        {"pair fits", 2, clef, {0xD834, 0xDD1E, 0}},
        {"pair does not fit: dropped with the rest", 2, "a" + clef + "b", {'a', 0}},
        {"pair at capacity 1", 1, clef, {0}},
        {"two-byte and three-byte characters", 3, "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC, 0}},
        {"invalid UTF-8 is dropped", 8, "a\xFF" "b\xC3" "c\xE2\x82" "d\xC0\xAF" "e",
         {'a', 'b', 'c', 'd', 'e', 0}},
        {"encoded surrogate is dropped", 8, "a\xED\xA0\x80" "b", {'a', 'b', 0}},
    };
    for (const Case& c : cases) {
        Units buffer(c.capacity + 4, 0xEEEE);
        utf8_to_utf16(c.text, buffer.data(), c.capacity);
        Units expected = c.expected;
        // The units after the terminator must keep their filler. For "abcdef" at capacity 2 the
        // whole buffer is 'a', 'b', 0 and three times 0xEEEE.
        expected.resize(buffer.size(), 0xEEEE);
        EXPECT_EQ(buffer, expected) << c.what;
    }
}

TEST_F(ImeDialog, GameTextToUtf8) {
    struct Case {
        const char* what;
        Units text;
        // The first limit is on units read, the second on bytes produced. Two euro signs need six
        // bytes, so with a limit of 5 only the first is converted, and no partial character is
        // left at the end.
        size_t max_units, max_bytes;
        std::string expected;
    };
    // An unpaired surrogate is dropped and the conversion goes on, so 'a', 0xD834, 'b' becomes
    // "ab". A pair whose second half lies beyond max_units counts as unpaired too.
    const Case cases[] = {
        {"plain", units(u"abc"), 8, 511, "abc"},
        {"up to the capacity", units(u"abcdef"), 3, 511, "abc"},
        {"pair", {0xD834, 0xDD1E}, 8, 511, "\xF0\x9D\x84\x9E"},
        {"unpaired high surrogate", {'a', 0xD834, 'b'}, 8, 511, "ab"},
        {"unpaired low surrogate", {'a', 0xDD1E, 'b'}, 8, 511, "ab"},
        {"pair cut by the capacity", {'a', 0xD834, 0xDD1E}, 2, 511, "a"},
        {"byte limit ends the text", {0x20AC, 0x20AC}, 8, 5, "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        Units text = c.text;
        text.push_back(0);
        EXPECT_EQ(utf16_to_utf8(text.data(), c.max_units, c.max_bytes), c.expected) << c.what;
    }
    EXPECT_EQ(utf16_to_utf8(nullptr, 8, 8), "");
}

TEST_F(ImeDialog, InvalidPresetTextIsCleanedBeforeTheGameSeesIt) {
    // The byte 0xFF cannot occur in UTF-8. Dropping it leaves "ok", which capacity 1 then cuts to
    // "o".
    setenv("KS_IME_TEXT", "o\xFFk", 1);
    ImeRequest request(1, {});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ime_init(request.record, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    // Comparing the whole buffer, not just text(), also proves that the three units after the
    // terminator were left alone.
    EXPECT_EQ(request.buffer, (Units{'o', 0, 0xEEEE, 0xEEEE, 0xEEEE}));
    unsetenv("KS_IME_TEXT");
}

}  // namespace
}  // namespace dovo4::runtime::services
