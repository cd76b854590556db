// The window's rules apart from SDL: size and display settings, fullscreen,
// Backspace over UTF-8, the text-entry title and the saturating wheel sums.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "gpu/shim/window/window_rules.h"

namespace {

using namespace Frontend;

TEST(WindowRules, SizeSettingsCountOnlyAsTwoWholeNumbersFromOne) {
    struct Case {
        const char* width;
        const char* height;
        WindowSize expected;
    };
    const WindowSize asked{1280, 720};
    const Case cases[] = {
        {"2560", "1440", {2560, 1440}},
        {"2147483647", "1", {INT_MAX, 1}},
        {"2560", nullptr, asked},      // height unset
        {nullptr, "1440", asked},
        {"0", "1440", asked},          // zero counts as absent
        {"2560", "0", asked},
        {"-5", "1440", asked},         // no signs
        {"+5", "1440", asked},
        {"2147483648", "1440", asked}, // past INT_MAX
        {"99999999999999999999", "1440", asked},
        {"2560px", "1440", asked},     // trailing text
        {" 2560", "1440", asked},
        {"", "1440", asked},
    };
    for (const Case& c : cases) {
        const WindowSize size = ChooseWindowSize(asked, c.width, c.height);
        EXPECT_EQ(size.width, c.expected.width) << (c.width ? c.width : "unset");
        EXPECT_EQ(size.height, c.expected.height) << (c.height ? c.height : "unset");
    }
}

TEST(WindowRules, DisplayChoiceOverTheDisplayList) {
    const std::vector<DisplayEntry> two = {{5, "DELL U2720Q"}, {9, "LG UltraGear"}};
    const std::vector<DisplayEntry> zero_id = {{0, "Broken"}, {9, "LG"}};
    constexpr u32 kPrimary = 5;
    struct Case {
        const char* setting;
        const std::vector<DisplayEntry>* displays;
        u32 expected;
    };
    const Case cases[] = {
        {nullptr, &two, kPrimary},
        {"", &two, kPrimary},
        {"1", &two, 5},
        {"2", &two, 9},
        {"3", &two, kPrimary},        // past the list
        {"0", &two, kPrimary},
        {"99999999999", &two, kPrimary},
        {"ultragear", &two, 9},       // part of a name, any letter case
        {"u", &two, 5},               // the first that contains it
        {"Samsung", &two, kPrimary},  // no match
        {"2x", &two, kPrimary},       // not a whole number, not in a name
        {"1", &zero_id, kPrimary},    // zero identifier keeps the primary
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDisplay(c.setting, *c.displays, kPrimary), c.expected)
            << (c.setting ? c.setting : "unset");
    }
    EXPECT_EQ(ChooseDisplay("2", {{7, "Only"}}, 7), 7u); // one display, asked for the second
}

TEST(WindowRules, FullscreenOnlyWithALeadingOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"1yes", true}, {"true", false}, {"yes", false},
        {"0", false}, {"", false},   {" 1", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(IsFullscreenSetting(value), expected) << value;
    EXPECT_FALSE(IsFullscreenSetting(nullptr));
}

TEST(WindowRules, BackspaceRemovesOneWholeCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"ab", "a"},
        {"a\xC3\xA9", "a"},             // two bytes
        {"a\xE2\x82\xAC", "a"},         // three bytes
        {"a\xF0\x9F\x98\x80", "a"},     // four bytes
        {"", ""},
        {"\x80\x80\x80", ""},           // only continuation bytes
        {"a\xBF", ""},                  // a stray continuation byte goes with its lead
        {"\xF0\x9F", ""},               // a cut character
    };
    for (const auto& [before, after] : cases) {
        std::string text = before;
        PopUtf8Character(text);
        EXPECT_EQ(text, after);
    }
}

TEST(WindowRules, TitleDuringTextEntry) {
    EXPECT_EQ(TextEntryTitle("Zarvik & Brimbo", "Name", "Zar", true),
              "Zarvik & Brimbo \xE2\x80\x94 Name: Zar_  (Enter = OK, Esc = cancel)");
    EXPECT_EQ(TextEntryTitle("Zarvik & Brimbo", "Name", "Zar", false), "Zarvik & Brimbo");
}

TEST(WindowRules, WheelStepsAndSumsSaturate) {
    const std::pair<float, s32> steps[] = {
        {2.7f, 2}, {-0.5f, 0}, {-3.9f, 3}, {0.0f, 0}, {1e12f, INT_MAX}, {-1e12f, INT_MAX},
        {std::numeric_limits<float>::infinity(), INT_MAX}, {std::nanf(""), 0},
    };
    for (const auto& [amount, expected] : steps) EXPECT_EQ(WheelSteps(amount), expected) << amount;
    EXPECT_EQ(SaturatingAdd(INT_MAX - 1, 5), INT_MAX);
    EXPECT_EQ(SaturatingAdd(INT_MAX, INT_MAX), INT_MAX);
    EXPECT_EQ(SaturatingAdd(3, 4), 7);
}

} // namespace
