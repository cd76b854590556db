/*
 * Pins the launcher's table of bindable actions and the default key map that goes with it. The
 * table is compared row by row in display order and must be one shared object, while the map is
 * walked in id order and must be a fresh copy on every call. The last test changes one copy and
 * then looks for the change in another copy, the table, a new map and a new ControlsConfig.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/config/launcher_config.h"

namespace {

using ks::ControlsConfig;

TEST(LauncherActions, TableRowsInDisplayOrder) {
    struct Row {
        const char* id;
        const char* label;
        const char* pad;
        const char* pri;
        const char* sec;
    };
    const Row expected[] = {
        {"circle", "Fire Weapon", "Circle", "Left Ctrl", "Mouse Left"},
        {"r1", "Skyvane / Long Jump", "R1", "Left Shift", ""},
        {"square", "Wrench Melee / Interact", "Square", "F", ""},
        {"r2", "Fire Weapon (Alt / Trigger)", "R2", "E", "Mouse X1"},
        {"l2", "Aim / Lock-Strafe", "L2", "R", "Mouse Right"},
        {"l1", "Strafe", "L1", "X", "Mouse X2"},
        {"cross", "Jump / Glide", "Cross", "Space", ""},
        {"triangle", "Weapon Wheel", "Triangle", "Q", ""},
        {"move_up", "Move Forward", "LS Up", "W", ""},
        {"move_down", "Move Backward", "LS Down", "S", ""},
        {"move_left", "Move Left", "LS Left", "A", ""},
        {"move_right", "Move Right", "LS Right", "D", ""},
        {"up", "Quick Select Up", "D-Pad Up", "1", "Wheel Up"},
        {"right", "Quick Select Right", "D-Pad Right", "2", ""},
        {"down", "Quick Select Down", "D-Pad Down", "3", "Wheel Down"},
        {"left", "Quick Select Left", "D-Pad Left", "4", ""},
        {"options", "Pause / Game Menu", "Options", "Return", "Escape"},
        {"touchpad", "Map / Cogwrack Menu", "Touchpad", "Tab", ""},
        {"l3", "Crouch / First-Person View", "L3", "Z", ""},
        {"r3", "Center Camera", "R3", "C", "Mouse Middle"},
    };
    const auto& defs = ControlsConfig::GetActionDefinitions();
    // Has to hold before the loop, which uses the index of defs on expected as well.
    ASSERT_EQ(defs.size(), std::size(expected));
    for (size_t i = 0; i < defs.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(defs[i].id, expected[i].id);
        EXPECT_EQ(defs[i].label, expected[i].label);
        EXPECT_EQ(defs[i].ps4_button, expected[i].pad);
        EXPECT_EQ(defs[i].default_pri, expected[i].pri);
        EXPECT_EQ(defs[i].default_sec, expected[i].sec);
    }
    // Equal addresses mean that both calls return a reference to the same table, not to equal
    // copies.
    EXPECT_EQ(&defs, &ControlsConfig::GetActionDefinitions());
}

TEST(LauncherActions, DefaultMapWalksInIdOrder) {
    std::vector<std::string> ids;
    std::set<std::string> with_secondary;
    for (const auto& [id, binding] : ControlsConfig::GetDefaultKeyBindings()) {
        ids.push_back(id);
        // An action without a second key carries an empty string, which is what separates the
        // eight ids expected below from the rest.
        if (!binding.second.empty()) with_secondary.insert(id);
    }
    // Plain string order, not display order: digits sort before letters, so "l3" comes before
    // "left" and "r3" before "right".
    const std::vector<std::string> expected = {
        "circle", "cross",    "down",  "l1",     "l2",     "l3",       "left",
        "move_down", "move_left", "move_right", "move_up", "options", "r1", "r2",
        "r3",     "right",    "square", "touchpad", "triangle", "up"};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(with_secondary, (std::set<std::string>{"circle", "r2", "l2", "l1", "up", "down",
                                                     "options", "r3"}));
}

TEST(LauncherActions, DefaultMapsAreIndependentCopies) {
    ks::KeyBindingMap first = ControlsConfig::GetDefaultKeyBindings();
    const ks::KeyBindingMap second = ControlsConfig::GetDefaultKeyBindings();
    ASSERT_EQ(first, second);
    // One entry is changed and one erased, so both a shared value and a shared container would
    // show in the checks that follow.
    first["circle"] = {"K", ""};
    first.erase("cross");
    EXPECT_EQ(second.at("circle"), (ks::KeyBinding{"Left Ctrl", "Mouse Left"}));
    EXPECT_EQ(second.count("cross"), 1u);
    // The first row of the table is "circle", the action changed above.
    EXPECT_EQ(ControlsConfig::GetActionDefinitions().front().default_pri, "Left Ctrl");
    EXPECT_EQ(ControlsConfig::GetDefaultKeyBindings(), second);
    EXPECT_EQ(ControlsConfig().key_bindings, second);
}

}  // namespace
