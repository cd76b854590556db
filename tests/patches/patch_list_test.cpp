// What a patch path names: one ".toml" file, a list file, or a folder with
// active.txt; the exact lines around each file, and bad files that do not
// stop the rest.
#include <gtest/gtest.h>

#include <sstream>

#include "loader/patches/patch_list.h"
#include "loader/patches/toml_patches.h"
#include "temp_dir/temp_dir.h"
#include "test_image.h"

namespace ks::test {
namespace {

// Applies patch files from a temporary folder through ApplyTomlPatches and compares the rule count
// and the text on both streams with what is expected. rule_file writes small one-rule files, the
// tests place them beside a list or alone, and apply_path captures the outcome. Output is mostly
// compared whole, so a changed space or line order fails. The banner needs parentheses: with
// braces the string would hold two characters instead of 55.
const std::string kBanner(55, '=');

// A null title leaves out the [meta] table, so the patch is shown under its file name without the
// extension. The address is written in decimal, while the log prints it in hex.
std::string rule_file(const char* title, uint64_t address, const char* byte) {
    std::string text;
    if (title) text += std::string("[meta]\ntitle = \"") + title + "\"\n";
    return text + "[[patch]]\nname = \"w\"\naddress = " + std::to_string(address) + "\nwrite = \"" +
           byte + "\"\n";
}

struct ListRun {
    int count;
    std::string out, err;
};

ListRun apply_path(TestImage& image, const std::filesystem::path& path) {
    // Separate streams let a test check that progress and faults do not mix.
    std::ostringstream out, err;
    const int count = patch::ApplyTomlPatches(path, image.view(), {out, err});
    return {count, out.str(), err.str()};
}

TEST(PatchList, AFolderWithoutActiveListIsSilent) {
    const testing::TempDir folder("ks_patch_list");
    folder.Write("lonely.toml", rule_file(nullptr, 0x10, "01"));
    TestImage image;
    const ListRun r = apply_path(image, folder.path());
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A path that does not exist is as silent as a folder without active.txt.
    EXPECT_EQ(apply_path(image, folder.path() / "nothing-here").out, "");
}

TEST(PatchList, LinesNameFilesInOrderAndEveryFileIsReported) {
    const testing::TempDir folder("ks_patch_list");
    // Spaces, tabs and the carriage return around a name are trimmed, and lines starting with # or
    // ; are skipped, as are blank ones. A name without an extension gets ".toml", while bar.txt is
    // kept. The second foo is applied again, not treated as a duplicate.
    folder.Write("active.txt", "  foo \t\r\n# foo\n; foo\n\n\tbar.txt\nmissing\nbroken\nfoo\n");
    folder.Write("foo.toml", rule_file("Foo", 0x10, "01"));
    folder.Write("bar.txt", rule_file(nullptr, 0x11, "02"));
    folder.Write("broken.toml", "patch = [\n");
    TestImage image;
    const ListRun r = apply_path(image, folder.path());
    // Counts applied rules, not files: foo twice and bar once. The missing and the broken file add
    // nothing.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.out, kBanner + "\n [Patch Engine] Loading TOML Patches via active.txt\n" + kBanner +
                         "\n"
                         "[Patch Engine] Loading patch 'Foo' (foo.toml)\n"
                         "  [OK] Applied rule 'w' at +0x10 (1 bytes)\n"
                         "[Patch Engine] Loading patch 'bar' (bar.txt)\n"
                         "  [OK] Applied rule 'w' at +0x11 (1 bytes)\n"
                         "[Patch Engine] Loading patch 'Foo' (foo.toml)\n"
                         "  [OK] Applied rule 'w' at +0x10 (1 bytes)\n"
                         "[Patch Engine] Total rules applied: 3\n\n");
    const std::string missing = (folder.path() / "missing.toml").string();
    const std::string broken = (folder.path() / "broken.toml").string();
    const std::string expected_start = "[Patch Engine] File not found: \"" + missing +
                                       "\"\n[Patch Engine] TOML parse error in \"" + broken +
                                       "\": ";
    // Only the start is compared because the TOML parser's own description follows it.
    EXPECT_EQ(r.err.substr(0, expected_start.size()), expected_start) << r.err;
    // Two line ends mean one line per bad file, so the parser's description must not add lines of
    // its own.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(image.read(0x10, 2), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(PatchList, AnyOtherFileIsAListOfItsNeighbours) {
    const testing::TempDir folder("ks_patch_list");
    folder.Write("sets/mine.lst", "one\n");
    folder.Write("sets/one.toml", rule_file(nullptr, 0x20, "03"));
    TestImage image;
    // The entry "one" is looked up in the folder of the list file, here sets, and not in the
    // folder above it.
    const ListRun r = apply_path(image, folder.path() / "sets/mine.lst");
    EXPECT_EQ(r.count, 1);
    const std::string head = kBanner + "\n [Patch Engine] Loading TOML Patches via mine.lst\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
}

TEST(PatchList, ATomlFileIsAppliedAloneWithoutBanner) {
    const testing::TempDir folder("ks_patch_list");
    const auto file = folder.Write("one.toml", rule_file(nullptr, 0x20, "03"));
    TestImage image;
    const ListRun r = apply_path(image, file);
    EXPECT_EQ(r.count, 1);
    // The whole output is compared, so neither a banner nor a line with the total may appear when
    // a single file is applied.
    EXPECT_EQ(r.out, "[Patch Engine] Loading patch 'one' (one.toml)\n"
                     "  [OK] Applied rule 'w' at +0x20 (1 bytes)\n");
}

TEST(PatchList, QuotedPathsEscapeQuotesAndBackslashes) {
    const testing::TempDir folder("ks_patch_list");
    folder.Write("active.txt", "we\"ird\\name\n");
    TestImage image;
    const ListRun r = apply_path(image, folder.path());
    // The folder's path is inserted without escaping, so the test relies on it holding no quotes
    // or backslashes. Only the listed name is expected in escaped form.
    EXPECT_EQ(r.err, "[Patch Engine] File not found: \"" + folder.path().string() +
                         "/we\\\"ird\\\\name.toml\"\n");
}

} // namespace
} // namespace ks::test
