/*
 * Checks two parts of the launcher configuration with tables: applying and detecting presets on a
 * LauncherConfig, and deciding from CPUID leaf 0 whether the processor is an Intel one. A preset
 * row starts from a default record and runs its steps in order; a second default record is turned
 * into the expected one by hand, and the two are compared whole before detection is asked. The
 * Intel rows build register values from vendor text, so they give the same answer on any machine,
 * while the last test asks the real processor and compares with the kernel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/config/cpu_vendor.h"
#include "launcher/config/launcher_config.h"

namespace {

using ks::LauncherConfig;
using Step = std::function<void(LauncherConfig&)>;

// The name is captured by value because the step runs later, from the table, when the string
// passed in here no longer exists.
Step Apply(const std::string& name) {
    return [name](LauncherConfig& c) { c.ApplyPreset(name); };
}

// The Deck preset's fields, written out.
void DeckFields(LauncherConfig& c) {
    c.preset = "deck_720";
    c.graphics.resolution_mode = "720p";
    c.graphics.motion_blur = false;
    c.graphics.disable_bloom = true;
    c.graphics.window_width = c.graphics.internal_width = 1280;
    c.graphics.window_height = c.graphics.internal_height = 720;
}

// The Neo preset's fields, written out.
void NeoFields(LauncherConfig& c) {
    c.preset = "neo_60";
    c.graphics.resolution_mode = "1440p_neo";
    c.graphics.force_60fps = true;
    c.graphics.direct_memory_gb = 6;
}

// Settings outside the preset rows, set before a preset and expected after it.
void OtherSettings(LauncherConfig& c) {
    // DeckFields sets none of these fields, so the two helpers can run in either order when the
    // expected record is built.
    c.game_path = "/games/z";
    c.language = 4;
    c.audio.volume = 250;
    c.experimental.red_zone = true;
    c.controls.mouse_look = false;
    c.graphics.fullscreen = true;
    c.graphics.disable_vblank = true;
    c.graphics.fps_limit = 60;
}

// Settings detection passes over.
void SizesAndStoredId(LauncherConfig& c) {
    // Serves as both the step and the expectation of its row. No preset is applied there, so the
    // row shows that detection looks past these fields and still finds 1080p_30 in the rest.
    c.preset = "custom";
    c.graphics.fullscreen = true;
    c.graphics.disable_vblank = true;
    c.graphics.fps_limit = 45;
    c.graphics.window_width = 3840;
    c.graphics.internal_height = 2160;
}

struct PresetCase {
    const char* name;
    std::vector<Step> steps;        // run on a default record
    Step expected;                  // turns a default record into the expected one
    // Compared with the detected name, which can differ from the stored one: the "Deck_720" row
    // stores that text but is detected as neo_60.
    const char* detected;
};

TEST(LauncherPresets, ApplyAndDetect) {
    const PresetCase cases[] = {
        {"default record", {}, [](LauncherConfig&) {}, "1080p_30"},
        {"neo_60", {Apply("neo_60")}, NeoFields, "neo_60"},
        {"alias p1080_60 stores 1080p_60",
         {Apply("p1080_60")},
         [](LauncherConfig& c) {
             // The stored id is the preset's own name, not the alias passed to ApplyPreset.
             c.preset = "1080p_60";
             c.graphics.force_60fps = true;
         },
         "1080p_60"},
        {"alias vanilla stores 1080p_30 and undoes 60 FPS",
         {Apply("neo_60"), Apply("vanilla")},
         [](LauncherConfig&) {},
         "1080p_30"},
        {"alias deck_30 stores deck_720 with handheld sizes",
         {Apply("deck_30")},
         DeckFields,
         "deck_720"},
        {"Deck sizes stay under a later 1080p preset",
         {Apply("deck_720"), Apply("1080p_60")},
         [](LauncherConfig& c) {
             c.preset = "1080p_60";
             c.graphics.force_60fps = true;
             // The 1080p presets carry no sizes, so the 1280x720 left by deck_720 remains.
             // Detection ignores sizes and still answers 1080p_60.
             c.graphics.window_width = c.graphics.internal_width = 1280;
             c.graphics.window_height = c.graphics.internal_height = 720;
         },
         "1080p_60"},
        {"another letter case is no preset but still clears unlock and override",
         {Apply("neo_60"),
          [](LauncherConfig& c) {
              c.graphics.unlock_alloc_limits = true;
              c.manual_override = {true, "run.sh"};
          },
          Apply("Deck_720")},
         [](LauncherConfig& c) {
             // The unknown name is stored as given and the Neo fields stay. The unlock and the
             // override set one step earlier are expected back at their defaults, which is why
             // neither is mentioned here.
             NeoFields(c);
             c.preset = "Deck_720";
         },
         "neo_60"},
        {"streaming cap breaks the match",
         {Apply("neo_60"), [](LauncherConfig& c) { c.graphics.cap_texture_streaming = true; }},
         [](LauncherConfig& c) {
             NeoFields(c);
             c.graphics.cap_texture_streaming = true;
         },
         ""},
        {"applying again clears the streaming cap and patches",
         {Apply("deck_720"),
          [](LauncherConfig& c) {
              c.graphics.cap_texture_streaming = true;
              c.graphics.use_binary_patches = true;
          },
          Apply("deck_720")},
         DeckFields,
         "deck_720"},
        {"patches break the match",
         {[](LauncherConfig& c) { c.graphics.use_binary_patches = true; }},
         [](LauncherConfig& c) { c.graphics.use_binary_patches = true; },
         ""},
        {"memory unlock breaks the match",
         {[](LauncherConfig& c) { c.graphics.unlock_alloc_limits = true; }},
         [](LauncherConfig& c) { c.graphics.unlock_alloc_limits = true; },
         ""},
        {"an enabled override breaks the match even when empty",
         {[](LauncherConfig& c) { c.manual_override.enabled = true; }},
         [](LauncherConfig& c) { c.manual_override.enabled = true; },
         ""},
        {"6 GiB in 1080p matches nothing",
         {[](LauncherConfig& c) { c.graphics.direct_memory_gb = 6; }},
         [](LauncherConfig& c) { c.graphics.direct_memory_gb = 6; },
         ""},
        {"sizes, vblank, frame cap and the stored id play no part",
         {SizesAndStoredId},
         SizesAndStoredId,
         "1080p_30"},
        {"a preset leaves everything outside its row alone",
         {OtherSettings, Apply("deck_720")},
         [](LauncherConfig& c) {
             OtherSettings(c);
             DeckFields(c);
         },
         "deck_720"},
    };
    for (const PresetCase& test : cases) {
        SCOPED_TRACE(test.name);
        LauncherConfig config;
        for (const Step& step : test.steps) step(config);
        LauncherConfig expected;
        test.expected(expected);
        // Comparing whole records also catches a preset that changes a field its row does not
        // mention.
        EXPECT_EQ(config, expected);
        EXPECT_EQ(config.DetectMatchingPreset(), test.detected);
    }
}

// The array reference accepts exactly twelve letters and the closing NUL, so a vendor text of
// another length does not compile. The text is spread over ebx, edx, ecx in that order:
// "GenuineIntel" becomes "Genu", "ineI" and "ntel".
ks::CpuidLeaf0 Leaf0(uint32_t max_leaf, const char (&vendor)[13]) {
    ks::CpuidLeaf0 leaf{.eax = max_leaf};
    std::memcpy(&leaf.ebx, vendor, 4);
    std::memcpy(&leaf.edx, vendor + 4, 4);
    std::memcpy(&leaf.ecx, vendor + 8, 4);
    return leaf;
}

TEST(LauncherIntelHint, VendorDecisionOnRegisters) {
    struct Case {
        const char* name;
        ks::CpuidLeaf0 leaf0;
        bool intel;
    };
    ks::CpuidLeaf0 swapped = Leaf0(0x16, "GenuineIntel");
    // Read in the proper order the registers now spell "GenuntelineI". Code that read ebx, ecx,
    // edx would see "GenuineIntel" and fail this row.
    std::swap(swapped.ecx, swapped.edx);  // ebx, ecx, edx is not the vendor order
    // The vendor text alone is not enough: the highest leaf must be at least 1, so the same Intel
    // text passes with 1 and fails with 0.
    const Case cases[] = {
        {"Intel", Leaf0(0x16, "GenuineIntel"), true},
        {"Intel with only leaf 1", Leaf0(1, "GenuineIntel"), true},
        {"Intel reporting no leaf above 0", Leaf0(0, "GenuineIntel"), false},
        {"AMD", Leaf0(0x10, "AuthenticAMD"), false},
        {"Hygon", Leaf0(0xd, "HygonGenuine"), false},
        {"one letter off", Leaf0(0x16, "GenuineIntal"), false},
        {"registers in the wrong order", swapped, false},
        {"all zero", ks::CpuidLeaf0{}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ks::IsIntelVendor(test.leaf0), test.intel);
    }
}

// On this machine the answer agrees with the kernel's own view of the vendor.
TEST(LauncherIntelHint, ThisProcessorAgreesWithTheKernel) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string vendor;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("vendor_id", 0) == 0) {
            // Skips the colon and the blank after it, so "vendor_id : GenuineIntel" yields
            // "GenuineIntel". The first processor listed is enough.
            vendor = line.substr(line.find(':') + 2);
            break;
        }
    }
    // Also reached when the file cannot be opened, since the loop then never runs. Without a
    // vendor from the kernel there is nothing to compare with.
    if (vendor.empty()) GTEST_SKIP() << "/proc/cpuinfo names no vendor";
    EXPECT_EQ(ks::IsIntelCpu(), vendor == "GenuineIntel");
    EXPECT_EQ(ks::ShouldShowIntelWarning(), ks::IsIntelCpu());
}

}  // namespace
