/*
 * Checks how launcher settings travel between a JSON file and a LauncherConfig. Load wraps
 * LoadFromFile and captures what it prints, so that tests can compare the record, the messages and
 * the files left on disk. The first tests feed in accepted, unusable and absent files; the later
 * ones save records and compare the bytes with a golden file or with a second save. A file that
 * has content but cannot be used must be copied to a .bak beside it during the load, since the
 * next save overwrites the original.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "launcher/config/launcher_config.h"
#include "file_bytes.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::testing::ReadBytes;
using ks::LauncherConfig;
using Edit = std::function<void(LauncherConfig&)>;

// Only the fixed start of the message; the text after it depends on what went wrong, so tests
// compare it as a prefix.
constexpr const char* kParseMessage = "[LauncherConfig] Failed to parse config JSON: ";

struct Loaded {
    LauncherConfig config;
    std::string errors;
};

// The capture spans just the load. It has to be ended before another begins, because googletest
// allows one stderr capture at a time; fetching the text does that.
Loaded Load(const fs::path& path) {
    testing::internal::CaptureStderr();
    LauncherConfig config = LauncherConfig::LoadFromFile(path);
    return {std::move(config), testing::internal::GetCapturedStderr()};
}

// One settings file and the record it must give. Because expected edits a default record, members
// it does not touch are checked to have kept their defaults.
struct AcceptedCase {
    const char* name;
    std::string text;
    Edit expected;  // turns a default record into the expected one
};

// Files that load without a message: tolerated shapes, legacy members and
// the values normalised on the way in.
TEST(LauncherConfigFile, ReadsAndNormalises) {
    const AcceptedCase cases[] = {
        {"memory below 5", R"({"graphics":{"direct_memory_gb":3}})", [](LauncherConfig&) {}},
        {"memory above 16", R"({"graphics":{"direct_memory_gb":40}})",
         [](LauncherConfig& c) { c.graphics.direct_memory_gb = 16; }},
        {"Neo mode needs 6", R"({"graphics":{"resolution_mode":"1440p_neo","direct_memory_gb":5}})",
         [](LauncherConfig& c) {
             // Neo mode has a floor of 6, so 5 is raised to it; the next row shows that a value
             // already above the floor is left alone.
             c.graphics.resolution_mode = "1440p_neo";
             c.graphics.direct_memory_gb = 6;
         }},
        {"Neo mode keeps 7", R"({"graphics":{"resolution_mode":"1440p_neo","direct_memory_gb":7}})",
         [](LauncherConfig& c) {
             c.graphics.resolution_mode = "1440p_neo";
             c.graphics.direct_memory_gb = 7;
         }},
        {"unlocked limits need 8", R"({"graphics":{"unlock_alloc_limits":true,"direct_memory_gb":6}})",
         [](LauncherConfig& c) {
             // Unlocked limits have a higher floor: 6 would be enough for Neo mode but is raised
             // to 8 here.
             c.graphics.unlock_alloc_limits = true;
             c.graphics.direct_memory_gb = 8;
         }},
        {"Neo and unlocked", R"({"graphics":{"resolution_mode":"1440p_neo","unlock_alloc_limits":true,"direct_memory_gb":5}})",
         [](LauncherConfig& c) {
             // The two floors do not add up; the higher one decides, so 5 becomes 8.
             c.graphics.resolution_mode = "1440p_neo";
             c.graphics.unlock_alloc_limits = true;
             c.graphics.direct_memory_gb = 8;
         }},
        {"a graphics group that is no object", R"({"graphics":[1,2],"version":3})",
         [](LauncherConfig& c) { c.version = 3; }},
        {"volume below 100", R"({"audio":{"volume":50}})", [](LauncherConfig&) {}},
        {"volume above 500", R"({"audio":{"volume":900}})", [](LauncherConfig& c) { c.audio.volume = 500; }},
        {"volume inside", R"({"audio":{"volume":321}})", [](LauncherConfig& c) { c.audio.volume = 321; }},
        {"legacy disable_motion_blur", R"({"graphics":{"disable_motion_blur":true}})",
         [](LauncherConfig& c) { c.graphics.motion_blur = false; }},
        {"motion_blur wins over the legacy member", R"({"graphics":{"disable_motion_blur":true,"motion_blur":true}})",
         [](LauncherConfig&) {}},
        {"legacy language in audio", R"({"audio":{"language":3}})", [](LauncherConfig& c) { c.language = 3; }},
        {"top-level language wins", R"({"audio":{"language":3},"language":5})",
         [](LauncherConfig& c) { c.language = 5; }},
        {"retired language 9", R"({"language":9})", [](LauncherConfig& c) { c.language = 16; }},
        {"retired language 10 through audio", R"({"audio":{"language":10}})",
         [](LauncherConfig& c) { c.language = 7; }},
        {"retired language 11", R"({"language":11})", [](LauncherConfig& c) { c.language = 19; }},
        {"language 12 stays", R"({"language":12})", [](LauncherConfig& c) { c.language = 12; }},
        {"bindings: one element skipped, a string, an added id, extra elements, other values",
         R"({"controls":{"key_bindings":{"circle":["K"],"cross":"J","jump_twice":["P","Q"],)"
         R"("square":["G","H","I"],"l3":5,"r1":null}}})",
         [](LauncherConfig& c) {
             // A lone string becomes the first key with an empty second one, an unknown id is
             // added, and a third element is dropped. "circle", "l3" and "r1" are not listed
             // because a one-element array, a number and null each leave the default binding in
             // place.
             c.controls.key_bindings["cross"] = {"J", ""};
             c.controls.key_bindings["jump_twice"] = {"P", "Q"};
             c.controls.key_bindings["square"] = {"G", "H"};
         }},
        {"bindings that are no object", R"({"controls":{"key_bindings":[["A","B"]],"mouse_look":false}})",
         [](LauncherConfig& c) { c.controls.mouse_look = false; }},
        {"version 2", R"({"version":2})", [](LauncherConfig& c) { c.version = 2; }},
        {"fractions cut toward zero", R"({"graphics":{"fps_limit":30.7,"window_width":-30.7}})",
         [](LauncherConfig& c) {
             // The cut goes toward zero on both sides: -30.7 becomes -30, not -31.
             c.graphics.fps_limit = 30;
             c.graphics.window_width = -30;
         }},
        {"booleans where numbers go", R"({"graphics":{"window_height":true},"controls":{"mouse_sensitivity":false}})",
         [](LauncherConfig& c) {
             // JSON booleans are taken as 1 and 0 in number fields. The reverse, a number in a
             // boolean field, is refused in the next test.
             c.graphics.window_height = 1;
             c.controls.mouse_sensitivity = 0.0f;
         }},
        {"int edges", R"({"graphics":{"window_width":2147483647,"window_height":-2147483648,"fps_limit":2147483647.9}})",
         [](LauncherConfig& c) {
             // 2147483647.9 is accepted because its whole part still fits an int, so the range has
             // to be judged with the fraction cut off. 2147483648 is refused in the next test.
             c.graphics.window_width = INT_MAX;
             c.graphics.window_height = INT_MIN;
             c.graphics.fps_limit = INT_MAX;
         }},
        {"sensitivity forms", R"({"controls":{"mouse_sensitivity":0.800000011920929,"mouse_invert_y":true}})",
         [](LauncherConfig& c) {
             // The longer decimal is 0.8f written out as a double, and narrowing it must give back
             // exactly the same float.
             c.controls.mouse_sensitivity = 0.8f;
             c.controls.mouse_invert_y = true;
         }},
        {"largest float sensitivity", R"({"controls":{"mouse_sensitivity":3.4028234663852886e38}})",
         [](LauncherConfig& c) { c.controls.mouse_sensitivity = FLT_MAX; }},
        {"strings, override and user folder",
         "{\"game_path\":\"D:/Spiele/\xc3\xa9t\xc3\xa9\",\"user_dir\":\"u\",\"preset\":\"x\","
         "\"manual_override\":{\"enabled\":true,\"custom_command\":\"run \\\"it\\\"\"}}",
         [](LauncherConfig& c) {
             // The escapes are the UTF-8 bytes of an accented letter, which have to arrive
             // unchanged.
             c.game_path = "D:/Spiele/\xc3\xa9t\xc3\xa9";
             c.user_dir = "u";
             c.preset = "x";
             c.manual_override = {true, "run \"it\""};
         }},
        {"unknown members", R"({"foo":{"bar":1},"graphics":{"hdr":true},"audio":{"mute":7}})",
         [](LauncherConfig&) {}},
        {"experimental", R"({"experimental":{"red_zone":true,"sync_readbacks":true}})",
         [](LauncherConfig& c) {
             c.experimental.red_zone = true;
             c.experimental.sync_readbacks = true;
         }},
    };
    // One folder serves all cases. Each overwrites the same file, and no .bak may exist after any
    // of them.
    ks::testing::TempDir dir("ks_launcher_config");
    for (const AcceptedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path path = dir.Write("kestrane_config.json", test.text);
        const Loaded loaded = Load(path);
        LauncherConfig expected;
        test.expected(expected);
        EXPECT_EQ(loaded.config, expected);
        // Clamped, legacy and skipped values are put right without a word on stderr.
        EXPECT_EQ(loaded.errors, "");
        EXPECT_FALSE(fs::exists(dir.path() / "kestrane_config.json.bak"));
    }
}

// Wraps inner in depth pairs of brackets: Nested(2, "1") gives "[[1]]".
std::string Nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Makes the same bytes on every run because the seed is fixed. The opening brace lets the text
// start like an object instead of failing at its first byte. The size must be at least 1 for that
// byte to exist.
std::string Junk(size_t size) {
    std::mt19937 random(57);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    bytes[0] = '{';
    return bytes;
}

// Files that cannot be used: the message, the defaults, and the file kept
// beside itself with the same bytes.
TEST(LauncherConfigFile, UnusableFilesGiveDefaultsAndAreKept) {
    struct FailureCase {
        const char* name;
        std::string text;
        bool parse_message;  // false: the top level is no object, which the reader passes over silently
    };
    // The deep rows hold 200000 or a million open brackets, which could exhaust the stack of a
    // reader that calls itself once per level. The int rows sit one step outside the range the
    // previous test accepts.
    const FailureCase cases[] = {
        {"number where a boolean goes, after a good member", R"({"version":7,"graphics":{"fullscreen":1}})", true},
        {"comment", "// settings\n{\"version\":1}", true},
        {"trailing comma", R"({"version":1,})", true},
        {"unterminated", R"({"version":1)", true},
        {"string where a number goes", R"({"audio":{"volume":"loud"}})", true},
        {"number where a string goes", R"({"game_path":5})", true},
        {"null where a boolean goes", R"({"graphics":{"motion_blur":null}})", true},
        {"wrong legacy member", R"({"graphics":{"disable_motion_blur":1}})", true},
        {"wrong legacy language", R"({"audio":{"language":"en"}})", true},
        {"wrong user_dir", R"({"user_dir":1})", true},
        {"wrong override", R"({"manual_override":{"enabled":"yes"}})", true},
        {"binding with a number", R"({"controls":{"key_bindings":{"circle":["A",3]}}})", true},
        {"1e300 into an int", R"({"graphics":{"fps_limit":1e300}})", true},
        {"just above int", R"({"graphics":{"window_width":2147483648}})", true},
        {"just below int", R"({"graphics":{"window_width":-2147483649}})", true},
        {"beyond 64 bits", R"({"version":99999999999999999999999})", true},
        {"infinite", R"({"language":1e400})", true},
        {"sensitivity beyond float", R"({"controls":{"mouse_sensitivity":1e39}})", true},
        {"invalid UTF-8", "{\"game_path\":\"game/\xff\xfe\"}", true},
        {"deep nesting in a member", "{\"version\":" + Nested(200000) + "}", true},
        {"unterminated deep nesting", std::string(1000000, '['), true},
        {"megabytes of junk", Junk(4 << 20), true},
        {"top-level array", R"([{"version":2}])", false},
        {"top-level deep array", Nested(200000, "1"), false},
        {"top-level number", "42", false},
        {"top-level null", "null", false},
    };
    for (const FailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh folder for each case, so a .bak from the case before cannot pass for this one's.
        ks::testing::TempDir dir("ks_launcher_config");
        const fs::path path = dir.Write("kestrane_config.json", test.text);
        const fs::path backup = dir.path() / "kestrane_config.json.bak";
        const Loaded loaded = Load(path);
        // Nothing is taken over in part: the first row has a good version 7 ahead of the bad
        // member, and it still has to come back as the default.
        EXPECT_EQ(loaded.config, LauncherConfig{});
        const std::string kept_line =
            "[LauncherConfig] Kept the unreadable settings file as " + backup.string() + "\n";
        if (test.parse_message) {
            // rfind with position 0 is a test for "starts with". The parser's own words in the
            // middle are left open, but the ending and the line about the kept file must follow
            // each other directly.
            EXPECT_EQ(loaded.errors.rfind(kParseMessage, 0), 0u) << loaded.errors;
            EXPECT_NE(loaded.errors.find(", using defaults\n" + kept_line), std::string::npos) << loaded.errors;
        } else {
            EXPECT_EQ(loaded.errors, kept_line);
        }
        // The file is copied, not moved, so the original must still be there with the same bytes.
        EXPECT_EQ(ReadBytes(backup), test.text);
        EXPECT_EQ(ReadBytes(path), test.text);
    }
}

TEST(LauncherConfigFile, NothingToReadGivesDefaultsQuietly) {
    ks::testing::TempDir dir("ks_launcher_config");
    fs::create_directory(dir.path() / "a_folder");
    const fs::path empty = dir.Write("empty.json", "");
    const fs::path pipe = dir.path() / "pipe.json";
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a loader
    // that simply opened this path would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        const char* errors;
    };
    const Case cases[] = {
        {"missing file", dir.path() / "missing.json", ""},
        {"a folder", dir.path() / "a_folder", ""},
        {"a pipe nobody writes to", pipe, ""},
        {"empty file: the parse message, nothing to keep", empty, kParseMessage},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Loaded loaded = Load(test.path);
        EXPECT_EQ(loaded.config, LauncherConfig{});
        EXPECT_EQ(loaded.errors.rfind(test.errors, 0), 0u) << loaded.errors;
        // Even the empty file, which does give the parse message, must not be reported as kept.
        EXPECT_EQ(loaded.errors.find("Kept"), std::string::npos);
    }
    // Just the folder, the empty file and the pipe made above: no load added a backup.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// The expected text of a saved default record, read from the path the KS_LAUNCHER_CONFIG_GOLDEN
// macro supplies.
std::string Golden() { return ReadBytes(KS_LAUNCHER_CONFIG_GOLDEN); }

TEST(LauncherConfigFile, DefaultRecordIsWrittenInTheSortedPrettyForm) {
    // Stops here if the golden text is empty, before it is used to judge the saved file.
    ASSERT_FALSE(Golden().empty());
    ks::testing::TempDir dir("ks_launcher_config");
    const fs::path path = dir.path() / "kestrane_config.json";
    ASSERT_TRUE(LauncherConfig{}.SaveToFile(path));
    EXPECT_EQ(ReadBytes(path), Golden());
    EXPECT_EQ(Load(path).config, LauncherConfig{});
}

TEST(LauncherConfigFile, SensitivityAndStringsInTheirWrittenForm) {
    ks::testing::TempDir dir("ks_launcher_config");
    const fs::path path = dir.path() / "kestrane_config.json";
    LauncherConfig config;
    config.controls.mouse_sensitivity = 0.8f;
    config.user_dir = "caf\xc3\xa9\t\"q\"\\";
    ASSERT_TRUE(config.SaveToFile(path));
    const std::string text = ReadBytes(path);
    // The float is written with the digits of its double value. The line ends without a comma
    // because mouse_sensitivity sorts last in its group.
    EXPECT_NE(text.find("\n    \"mouse_sensitivity\": 0.800000011920929\n"), std::string::npos);
    // Tab, quote and backslash are escaped while the accented letter stays as raw UTF-8. "version"
    // sorts last, so this also pins the end of the file and its final newline.
    EXPECT_NE(text.find("\n  \"user_dir\": \"caf\xc3\xa9\\t\\\"q\\\"\\\\\",\n  \"version\": 1\n}\n"),
              std::string::npos);
    config.controls.mouse_sensitivity = 1.5f;
    ASSERT_TRUE(config.SaveToFile(path));
    // 1.5 is exact in binary, so no extra digits appear.
    EXPECT_NE(ReadBytes(path).find("\"mouse_sensitivity\": 1.5\n"), std::string::npos);
}

// Legacy and unknown members are understood or passed over when read and
// are gone after the next save; the unreadable file's copy is made before it.
TEST(LauncherConfigFile, NextSaveDropsLegacyAndUnknownMembers) {
    ks::testing::TempDir dir("ks_launcher_config");
    const fs::path path = dir.Write("kestrane_config.json",
        R"({"foo":1,"graphics":{"disable_motion_blur":false,"bar":2},"audio":{"language":1}})");
    const LauncherConfig config = Load(path).config;
    ASSERT_TRUE(config.SaveToFile(path));
    // The golden text fits here because both legacy values equal the defaults: disable_motion_blur
    // false means motion blur on, and language 1 is the default language. Only foo, bar and the
    // old member names could make a difference.
    EXPECT_EQ(ReadBytes(path), Golden());
}

TEST(LauncherConfigFile, WronglyTypedFileIsKeptBeforeTheFirstSave) {
    ks::testing::TempDir dir("ks_launcher_config");
    // The game path is good, but the wrongly typed fullscreen makes the whole file unusable, so
    // after the save the path survives only in the .bak.
    const std::string user_file = R"({"game_path":"/games/mine","graphics":{"fullscreen":"yes"}})";
    const fs::path path = dir.Write("kestrane_config.json", user_file);
    LauncherConfig config = Load(path).config;
    config.language = 2;
    ASSERT_TRUE(config.SaveToFile(path));
    EXPECT_EQ(ReadBytes(dir.path() / "kestrane_config.json.bak"), user_file);
    EXPECT_EQ(Load(path).config.language, 2);
}

// Records that already satisfy the reading rules come back equal.
TEST(LauncherConfigFile, SaveThenLoadReturnsAnEqualRecord) {
    std::mt19937 random(1057);
    // Both bounds are inclusive.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto coin = [&] { return pick(0, 1) == 1; };
    // Characters of more than one byte are kept whole, so any sequence of pieces is valid UTF-8.
    // The others include characters that JSON has to escape or that look like its syntax.
    const std::string pieces[] = {"a", "Z", "0", " ", "/", "\\", "\"", "\n", "\t", "\x01", "\x7f",
                                  "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xae", "{", "]", ","};
    auto text = [&] {
        std::string s;
        for (int n = pick(0, 12); n > 0; --n) s += pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
        return s;
    };
    // Draws raw bit patterns to reach very small and very large floats too. Infinities and NaN are
    // drawn again: JSON has no number for them, and NaN would not compare equal to itself.
    auto finite_float = [&] {
        for (;;) {
            const uint32_t bits = static_cast<uint32_t>(random());
            float value;
            std::memcpy(&value, &bits, sizeof value);
            if (std::isfinite(value)) return value;
        }
    };
    ks::testing::TempDir dir("ks_launcher_config");
    const fs::path path = dir.path() / "kestrane_config.json";
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        LauncherConfig config;
        config.version = pick(INT_MIN, INT_MAX);
        config.game_path = text();
        config.preset = text();
        auto& g = config.graphics;
        g.resolution_mode = coin() ? "1440p_neo" : text();
        g.unlock_alloc_limits = coin();
        // Starts at the floor that loading would enforce, 8, 6 or 5, because a lower value would
        // be raised and the records would differ.
        g.direct_memory_gb = pick(g.unlock_alloc_limits ? 8 : g.resolution_mode == "1440p_neo" ? 6 : 5, 16);
        for (bool* flag : {&g.fullscreen, &g.force_60fps, &g.motion_blur, &g.disable_bloom,
                           &g.cap_texture_streaming, &g.use_binary_patches, &g.disable_vblank}) {
            *flag = coin();
        }
        for (int* number : {&g.window_width, &g.window_height, &g.internal_width, &g.internal_height, &g.fps_limit}) {
            *number = pick(INT_MIN, INT_MAX);
        }
        config.controls.mouse_look = coin();
        config.controls.mouse_invert_y = coin();
        config.controls.mouse_sensitivity = round == 0 ? 0.8f : finite_float();
        // The default ids stay in the map and only their keys change; an id missing from the file
        // would come back with its default binding.
        for (auto& [id, binding] : config.controls.key_bindings) binding = {text(), text()};
        if (coin()) config.controls.key_bindings[text()] = {text(), text()};
        // Loading clamps the volume to this range, so a value outside it would not come back
        // equal.
        config.audio.volume = pick(100, 500);
        config.experimental = {coin(), coin(), coin()};
        // Languages 9 to 11 are replaced on loading, 9 by 16 for example, so they are drawn again.
        do config.language = pick(INT_MIN, INT_MAX); while (config.language >= 9 && config.language <= 11);
        config.user_dir = text();
        config.manual_override = {coin(), text()};

        ASSERT_TRUE(config.SaveToFile(path));
        const std::string first = ReadBytes(path);
        const Loaded loaded = Load(path);
        ASSERT_EQ(loaded.config, config) << first;
        EXPECT_EQ(loaded.errors, "");
        // Saving the loaded record must reproduce the file byte for byte, which also catches
        // differences that the comparison of records does not see.
        ASSERT_TRUE(loaded.config.SaveToFile(path));
        EXPECT_EQ(ReadBytes(path), first);
    }
}

}  // namespace
