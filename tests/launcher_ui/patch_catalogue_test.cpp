// The patch catalogue over temporary folders: the enabled list, the scan,
// the keys a card is read from, the locks and the enabled list as written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "launcher/ui/patch_catalogue.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode hands back carriage returns and odd bytes unchanged. A file that cannot be opened
// reads as an empty string, so a missing expected file shows up as a failed comparison and not as
// an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes through a real file, because ReadPatchCard takes a path. The name is fixed, so a card
// without a title comes back as "card". When the read fails, the expectation logs the reason and
// an empty card is returned; callers therefore assert the size of params before they index it.
PatchCardInfo Card(const std::string& toml, const PatchNameSet& active = {}) {
    const TempDir dir("ks_patch_card");
    const fs::path file = dir.Write("card.toml", toml);
    std::string error;
    std::optional<PatchCardInfo> card = ReadPatchCard(file, active, &error);
    EXPECT_TRUE(card.has_value()) << error;
    return card.value_or(PatchCardInfo{});
}

TEST(PatchCatalogue, EnabledListLines) {
    struct Case {
        const char* text;
        PatchNameSet names;
    };
    // Blanks and carriage returns around a name are trimmed, and lines starting with # or ; are
    // skipped, even when indented. ".toml" is added unless the name already ends in exactly that,
    // in lower case: "Widescreen.TOML" becomes "Widescreen.TOML.toml". The set folds repeats, so
    // "fps.toml", "fps.toml" and "fps" leave one entry. Bytes that are not UTF-8 pass through as
    // they are.
    const Case cases[] = {
        {"  Widescreen \r\n", {"Widescreen.toml"}},
        {"Widescreen.TOML\n", {"Widescreen.TOML.toml"}},
        {"# comment\n; other\n\n \t \nfps.toml\nfps.toml\nfps\n", {"fps.toml"}},
        {"a.toml\r\nb\r\n", {"a.toml", "b.toml"}},
        {"last-without-newline", {"last-without-newline.toml"}},
        {"  # indented comment\n", {}},
        {"odd \xff\xfe name\n", {"odd \xff\xfe name.toml"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseActivePatchList(c.text), c.names) << c.text;
    const TempDir dir("ks_patch_list");
    std::string error;
    // Both reads return an empty set, so only the error text tells a list that does not exist yet
    // from one that cannot be read.
    EXPECT_TRUE(ReadActivePatchList(dir.path() / "missing.txt", &error).empty());
    EXPECT_EQ(error, "") << "a list that is not there is no error";
    fs::create_directory(dir.path() / "folder.txt");
    EXPECT_TRUE(ReadActivePatchList(dir.path() / "folder.txt", &error).empty());
    EXPECT_EQ(error, "it is a folder");
}

TEST(PatchCatalogue, ScanSortsByPathAndSkipsWhatIsNoPatch) {
    const TempDir dir("ks_patch_scan");
    const fs::path folder = dir.path() / "patches";
    // Every file is empty, so what gets listed depends on names and file kinds alone. "upper.TOML"
    // and "note.txt" must drop out, since the extension is matched in lower case only. A.toml and
    // a.toml are separate patches, which needs a file system that tells case apart.
    for (const char* name : {"b.toml", "A.toml", "a.toml", "B.toml", "upper.TOML", "note.txt",
                             "odd \xff name.toml"})
        dir.Write(std::string("patches/") + name, "");
    // A folder is not a patch whatever its name, and the scan does not go down into it: inner.toml
    // must not appear.
    fs::create_directories(folder / "sub.toml");
    dir.Write("patches/sub.toml/inner.toml", "");
    // A link to a regular file is listed under the link's own name. The dangling one is passed
    // over without an error line.
    fs::create_symlink(folder / "a.toml", folder / "link.toml");
    fs::create_symlink(folder / "missing", folder / "dangling.toml");
    dir.Write("patches/active.txt", "a\nB.toml\n");
    std::ostringstream errors;
    const PatchCatalogue catalogue = LoadPatchCatalogue(folder, errors);
    std::vector<std::string> names;
    for (const PatchCardInfo& card : catalogue.cards) names.push_back(card.filename);
    // The order goes by byte value, so capitals precede small letters: A, B, a, b, link, odd.
    EXPECT_EQ(names, (std::vector<std::string>{"A.toml", "B.toml", "a.toml", "b.toml", "link.toml",
                                               "odd \xff name.toml"}));
    EXPECT_EQ(errors.str(), "");
    // "a" in the list has gained its extension and now matches the file name of a card.
    EXPECT_EQ(catalogue.active, (PatchNameSet{"B.toml", "a.toml"}));
    // Indexes follow the sorted order: 0 is A.toml, 1 is B.toml, 2 is a.toml. Enabling a.toml must
    // leave A.toml off.
    EXPECT_TRUE(catalogue.cards[1].is_active);
    EXPECT_TRUE(catalogue.cards[2].is_active);
    EXPECT_FALSE(catalogue.cards[0].is_active);
    // An empty file has no title, so the file name without its extension stands in, odd byte
    // included.
    EXPECT_EQ(catalogue.cards[5].title, "odd \xff name");
}

TEST(PatchCatalogue, MissingFolderIsMadeAndAFileInItsPlaceGivesNothing) {
    const TempDir dir("ks_patch_scan");
    std::ostringstream errors;
    // Both missing levels, "deep" and "patches", are created by the load.
    EXPECT_TRUE(LoadPatchCatalogue(dir.path() / "deep/patches", errors).cards.empty());
    EXPECT_TRUE(fs::is_directory(dir.path() / "deep/patches"));
    dir.Write("plain/patches", "not a folder");
    const PatchCatalogue catalogue = LoadPatchCatalogue(dir.path() / "plain/patches", errors);
    EXPECT_TRUE(catalogue.cards.empty());
    EXPECT_TRUE(catalogue.active.empty());
    // One stream served both loads, so this shows that neither a missing folder nor a file in its
    // place is reported.
    EXPECT_EQ(errors.str(), "");
}

// A patch folder that may be there but cannot be looked at is never taken
// for a missing or an empty one: nothing is made in its place, and the
// window is told why no patch is listed.
TEST(PatchCatalogue, AFolderThatCannotBeReachedOrReadIsSaidSo) {
    const TempDir dir("ks_patch_scan");
    dir.Write("share/patches/a.toml", "[meta]\nname = \"A\"\n");
    const fs::path share = dir.path() / "share";
    {
        // Its drive gives input/output errors.
        testing::PathFailure failure(share, EIO);
        std::ostringstream errors;
        const PatchCatalogue catalogue = LoadPatchCatalogue(share / "patches", errors);
        EXPECT_TRUE(catalogue.cards.empty());
        // An empty active set could also mean that nothing is enabled. This flag is what tells the
        // two apart; without it, saving could replace a list that was never read.
        EXPECT_TRUE(catalogue.active_unread) << "the list in it is not written from nothing";
        // One sentence names the folder, the cause and the consequence. Here the folder is "cannot
        // be reached", because the failure lies on its parent; the case of mode 000 further down
        // says "cannot be read".
        EXPECT_EQ(catalogue.unreadable,
                  std::vector<std::string>{"The patch folder " + (share / "patches").string() +
                                           " cannot be reached (input/output error); no patches are listed, and "
                                           "the enabled patch list in it is left as it is."});
    }
    // A folder of mode 000, for real, as a plain user.
    testing::OpenToPlainUser(dir.path());
    // The folders above are opened up so that the mode of "patches" is the one thing that stops
    // the plain user.
    testing::OpenToPlainUser(share);
    ASSERT_EQ(::chmod((share / "patches").c_str(), 0), 0);
    // Declared outside the block so that the result can be checked after the plain user's scope
    // has ended.
    PatchCatalogue catalogue;
    {
        // Permission bits do not hold root back, so the load has to run as a plain user for mode
        // 000 to have an effect. If that user cannot even get to the parent folder, the test
        // proves nothing and is skipped.
        testing::PlainUserFiles plain;
        if (plain.Reaches(share)) {
            std::ostringstream errors;
            catalogue = LoadPatchCatalogue(share / "patches", errors);
        } else {
            ::chmod((share / "patches").c_str(), 0755);
            // GTEST_SKIP returns from the test at once, so the mode is restored just before it;
            // the chmod after the block would not run.
            GTEST_SKIP() << plain.Why();
        }
    }
    ::chmod((share / "patches").c_str(), 0755);
    EXPECT_TRUE(catalogue.cards.empty());
    EXPECT_TRUE(catalogue.active_unread);
    EXPECT_EQ(catalogue.unreadable,
              std::vector<std::string>{"The patch folder " + (share / "patches").string() +
                                       " cannot be read (permission denied); no patches are listed, and the "
                                       "enabled patch list in it is left as it is."});
    // Looking up a name inside the folder needs search permission on it, so this check works only
    // once the mode has been put back.
    EXPECT_TRUE(fs::exists(share / "patches/a.toml")) << "left as it was";
}

TEST(PatchCatalogue, BadFilesGiveOneLineEachAndTheRestLoads) {
    const TempDir dir("ks_patch_bad");
    const fs::path folder = dir.path() / "patches";
    dir.Write("patches/a_broken.toml", "[meta\ntitle = 1");
    // The length is given because the text starts with a zero byte; built from the bare literal,
    // the string would be empty.
    dir.Write("patches/b_binary.toml", std::string("\x00\xff\x01garbage", 10));
    // One byte over 16 MiB, or 16777217 bytes. The content is a single long comment, which is
    // valid TOML, so its size is the only ground for turning it down.
    dir.Write("patches/c_huge.toml", std::string((16u << 20) + 1, '#'));
    // Valid TOML with values of the wrong kind is no error. Each such key falls back to its
    // default: the title becomes the file name, type becomes "int", min becomes 0 and the array
    // value becomes empty text. "x = 1" is not a table and so gives no parameter.
    dir.Write("patches/d_kinds.toml",
              "[meta]\ntitle = 5\nauthor = [1]\nrequires = 3.5\n[param]\nx = 1\n[param.y]\ntype = 7\n"
              "min = \"a\"\nvalue = [1, 2]\n");
    // A key defined twice is a syntax error in TOML, so the whole file is refused instead of one
    // value winning.
    dir.Write("patches/e_dup.toml", "a = 1\na = 2\n");
    dir.Write("patches/f_good.toml", "[meta]\ntitle = \"Good\"\n");
    std::ostringstream errors;
    const PatchCatalogue catalogue = LoadPatchCatalogue(folder, errors);
    ASSERT_EQ(catalogue.cards.size(), 2u);
    EXPECT_EQ(catalogue.cards[0].title, "d_kinds");
    ASSERT_EQ(catalogue.cards[0].params.size(), 1u);
    const PatchParam& y = catalogue.cards[0].params[0];
    EXPECT_EQ(y.type, "int");
    EXPECT_EQ(y.int_min, 0);
    EXPECT_EQ(y.current_value, "");
    EXPECT_EQ(catalogue.cards[1].title, "Good");
    // Counting lines catches a parser message that runs over several lines as well as a file that
    // is reported twice.
    std::istringstream lines(errors.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << errors.str();
    for (const char* name : {"a_broken", "b_binary", "c_huge", "e_dup"}) {
        const auto line = std::find_if(got.begin(), got.end(), [&](const std::string& l) {
            return l.find(name) != std::string::npos;
        });
        ASSERT_NE(line, got.end()) << name;
        // rfind with position 0 is a test for a prefix. The name is given without ".toml", so the
        // match ends inside the quoted path.
        EXPECT_EQ(line->rfind("[Launcher] Error parsing patch \"" + (folder / name).string(), 0), 0u)
            << *line;
    }
}

TEST(PatchCatalogue, MetaKeysAndConditions) {
    struct Case {
        const char* toml;
        const char* title;
        const char* author;
        const char* description;
        // Not called "requires", which is a keyword in C++20.
        std::vector<std::string> requires_keys;
        std::vector<std::string> incompatible;
    };
    // A second key counts only where the first has no usable kind. A note becomes the description
    // when the description is missing or no string. "requires = 3" lets "require" through, while
    // an array, even an empty one, shuts it out. Items in an array that are not strings are
    // dropped, and a lone string counts as a list of one.
    const Case cases[] = {
        {"", "card", "", "", {}, {}},
        {"[meta]\ntitle = \"T\"\nauthor = \"Me\"\ndescription = \"D\"\nnote = \"N\"\n", "T", "Me", "D", {}, {}},
        {"[meta]\nnote = \"N\"\ndescription = 4\n", "card", "", "N", {}, {}},
        {"[meta]\nrequires = [\"neo_mode\", 3, \"x.toml\"]\nrequire = \"no\"\n", "card", "", "", {"neo_mode", "x.toml"}, {}},
        {"[meta]\nrequires = \"red_zone\"\n", "card", "", "", {"red_zone"}, {}},
        {"[meta]\nrequires = 3\nrequire = \"fullscreen\"\n", "card", "", "", {"fullscreen"}, {}},
        {"[meta]\nincompatible = [\"a\", \"b\"]\nconflict = \"c\"\n", "card", "", "", {}, {"a", "b"}},
        {"[meta]\nincompatible = true\nconflict = \"c\"\n", "card", "", "", {}, {"c"}},
        {"[meta]\nrequires = []\nrequire = \"r\"\n", "card", "", "", {}, {}},
        {"meta = 5\n", "card", "", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const PatchCardInfo card = Card(c.toml);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.author, c.author);
        EXPECT_EQ(card.description, c.description);
        EXPECT_EQ(card.requires_settings, c.requires_keys);
        EXPECT_EQ(card.incompatible_settings, c.incompatible);
        EXPECT_EQ(card.filename, "card.toml");
    }
}

TEST(PatchCatalogue, NumberRules) {
    struct Case {
        const char* min;
        int32_t int_min;
        float float_min;
    };
    // The two fields are judged apart. A fraction does not fit the integer, so 2.5 gives 0 and
    // 2.5f, while 3.0 is whole and gives 3. 3000000000 is past 32 bits and reaches the float
    // alone. A boolean counts for the integer only. 9007199254740993 is 2^53 + 1, the first whole
    // number a double cannot hold, and leaves both at 0, as do 1e300, infinity, NaN and quoted
    // digits.
    const Case cases[] = {
        {"2", 2, 2.0f},
        {"2.5", 0, 2.5f},
        {"3.0", 3, 3.0f},
        {"-7", -7, -7.0f},
        {"3000000000", 0, 3000000000.0f},
        {"-2147483648", INT32_MIN, -2147483648.0f},
        {"2147483648.0", 0, 2147483648.0f},
        {"true", 1, 0.0f},
        {"false", 0, 0.0f},
        {"9007199254740993", 0, 0.0f},
        {"1e300", 0, 0.0f},
        {"inf", 0, 0.0f},
        {"nan", 0, 0.0f},
        {"\"5\"", 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min);
        const PatchCardInfo card = Card(std::string("[param.p]\nmin = ") + c.min + "\n");
        ASSERT_EQ(card.params.size(), 1u);
        EXPECT_EQ(card.params[0].int_min, c.int_min);
        EXPECT_EQ(card.params[0].float_min, c.float_min);
    }
    // In q, max is too big and step is not whole for the integer fields, so these keep 240 and 1,
    // while the float fields take the values given.
    const PatchCardInfo defaults = Card("[param.p]\n[param.q]\nmax = 3000000000\nstep = 0.5\n");
    // Starts from a default-built PatchParam and compares the whole struct, so an empty table may
    // change nothing but the name, the label and the type.
    PatchParam want;
    want.name = want.label = "p";
    want.type = "int";
    EXPECT_EQ(defaults.params[0], want);
    EXPECT_EQ(defaults.params[1].int_max, 240);
    EXPECT_EQ(defaults.params[1].float_max, 3000000000.0f);
    EXPECT_EQ(defaults.params[1].int_step, 1);
    EXPECT_EQ(defaults.params[1].float_step, 0.5f);
}

TEST(PatchCatalogue, ValueRulesAndLabels) {
    struct Case {
        const char* body;
        const char* value;
    };
    // Only a missing value lets the default in. A value of an unusable kind, such as a boolean, an
    // array or a date, hides the default and gives empty text. Floats are written with six
    // significant digits, so 1234567.0 becomes "1.23457e+06" and 1.0 becomes "1"; integers keep
    // all their digits.
    const Case cases[] = {
        {"value = 12", "12"},
        {"value = 1.0", "1"},
        {"value = 0.25", "0.25"},
        {"value = 1234567.0", "1.23457e+06"},
        {"value = \"text\"", "text"},
        {"value = true\ndefault = 3", ""},
        {"default = 1.5", "1.5"},
        {"value = [1]\ndefault = 2", ""},
        {"value = 1979-05-27", ""},
        {"", ""},
        {"value = -9223372036854775808", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        const PatchCardInfo card = Card(std::string("[param.p]\n") + c.body + "\n");
        ASSERT_EQ(card.params.size(), 1u);
        EXPECT_EQ(card.params[0].current_value, c.value) << c.body;
    }
    // The label wins over the name, and the name over the key. A label that is no string is
    // ignored, so c is labelled "c".
    const PatchCardInfo labels = Card(
        "[param.b]\nlabel = \"L\"\nname = \"N\"\n[param.a]\nname = \"N\"\n[param.c]\nlabel = 4\n"
        "[param.C]\ntype = \"float\"\n");
    std::vector<std::pair<std::string, std::string>> got;
    for (const PatchParam& p : labels.params) got.emplace_back(p.name, p.label);
    // Parameters come sorted by key in byte order, not in the order of the file, so C stands
    // before a.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"C", "C"}, {"a", "N"}, {"b", "L"}, {"c", "c"}}));
}

TEST(PatchCatalogue, PresetsTakeTheirKeysInOrderAndDefaultWhenValueIsNoString) {
    // For a preset the value must be a string. Unlike the number kinds, a value of another kind (2
    // here) does not hide the default, so "wide" is chosen.
    const PatchCardInfo card = Card(
        "[param.fov]\ntype = \"preset\"\nvalue = 2\ndefault = \"wide\"\n"
        "[param.fov.options]\nplain = 5\n"
        "[param.fov.options.wide]\nlabel = \"Wide (90)\"\n"
        "[param.fov.options.wide.constants]\nscale = 1.5\nname = \"w\"\ncount = 3\nflag = true\n"
        "[param.fov.options.Narrow]\n"
        "[param.none]\ntype = \"preset\"\nvalue = 1\n");
    ASSERT_EQ(card.params.size(), 2u);
    const PatchParam& fov = card.params[0];
    EXPECT_EQ(fov.current_value, "wide");
    EXPECT_EQ(fov.option_keys, (std::vector<std::string>{"Narrow", "plain", "wide"}));
    // An option without a label is shown under its key, and it counts as an option even when it is
    // a plain number and not a table.
    EXPECT_EQ(fov.options.at("Narrow"), (PatchParamOption{"Narrow", {}}));
    EXPECT_EQ(fov.options.at("plain"), (PatchParamOption{"plain", {}}));
    // Constants are kept as text under the same rules as values: 1.5 is "1.5", and the boolean
    // gives empty text but keeps its key.
    EXPECT_EQ(fov.options.at("wide"),
              (PatchParamOption{"Wide (90)", {{"count", "3"}, {"flag", ""}, {"name", "w"}, {"scale", "1.5"}}}));
    EXPECT_EQ(card.params[1].current_value, "");
    EXPECT_TRUE(card.params[1].option_keys.empty());
}

TEST(PatchCatalogue, LocksRequirementsFirstThenIncompatibilities) {
    std::vector<PatchCardInfo> cards(5);
    cards[0].requires_settings = {"on", "off", "off2"};
    cards[1].requires_settings = {"on"};
    cards[1].incompatible_settings = {"off", "on", "x.toml"};
    cards[2].requires_settings = {"off"};
    cards[2].incompatible_settings = {"on"};
    cards[3].incompatible_settings = {"x.toml"};
    cards[4].is_locked = true;  // stale: recomputed
    cards[4].lock_reason = "old";
    // Settings and other patches go through the same two callbacks; the key alone tells them
    // apart.
    const auto is_active = [](std::string_view key) { return key == "on" || key == "x.toml"; };
    const auto name = [](std::string_view key) {
        return key == "x.toml" ? std::string("X Patch") : "<" + std::string(key) + ">";
    };
    ComputePatchLocks(cards, is_active, name);
    // The first condition that fails gives the reason. Card 0 passes "on" and stops at "off", so
    // "off2" is not mentioned. Card 1 meets its requirement, passes the inactive "off" and is
    // locked by "on". Card 2 fails both ways and names the requirement. Card 4 has no conditions,
    // so its old lock and reason are cleared.
    const std::pair<bool, std::string> want[] = {
        {true, "Requires setting: <off>"},   {true, "Incompatible with: <on>"},
        {true, "Requires setting: <off>"},   {true, "Incompatible with: X Patch"},
        {false, ""},
    };
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].is_locked, want[i].first) << i;
        EXPECT_EQ(cards[i].lock_reason, want[i].second) << i;
        EXPECT_FALSE(cards[i].is_active) << "a lock never changes the enabled state";
    }
}

TEST(PatchCatalogue, EnabledListAsWrittenLeavesLockedNamesOutAndKeepsUnknownOnes) {
    std::vector<PatchCardInfo> cards(3);
    cards[0].filename = "B.toml";
    cards[1].filename = "locked.toml";
    cards[1].is_locked = true;
    cards[2].filename = "wide.toml";
    // ghost.toml has no card and must still be written, so that a patch whose file is away for a
    // while stays enabled. locked.toml is active but left out.
    const PatchNameSet active = {"wide.toml", "locked.toml", "ghost.toml", "B.toml"};
    EXPECT_EQ(ActivePatchListText(active, cards), ReadFile(KS_LAUNCHER_UI_GOLDEN "/active.txt"));
    // With nothing enabled the two heading lines remain. Both start with #, so
    // ParseActivePatchList skips them when the list is read again.
    EXPECT_EQ(ActivePatchListText({}, cards),
              "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\n");
}

}  // namespace
}  // namespace ks
