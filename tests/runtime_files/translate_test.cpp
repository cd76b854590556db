// Guest paths to host paths, and the folders a game may not leave.
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "child_process/child_process.h"
#include "file_fixture.h"

namespace ks::testing {

namespace {

namespace fs = std::filesystem;

// Fixture for path translation: one helper pairs the error number with the host path, so a table
// of cases can check both. The tests also open, rename and remove files, because the same mount
// rules must hold in every call that takes a guest path, not just in the translation itself.
class Translate : public FileFixture {
protected:
    // 0 and the host path, or the positive error number.
    std::pair<int, std::string> translate(const std::string& guest) const {
        // Zeroed, so the string built from it is empty, not garbage, when a failing call writes
        // nothing.
        char out[1024] = {};
        // Errors come back positive here, while the open, stat and rename calls in the tests below
        // return them negated.
        const int rc = runtime_file_translate(guest.c_str(), out, sizeof out);
        return {rc, out};
    }
};

TEST_F(Translate, MountsPrefixesAndRelativePaths) {
    const fs::path data2 = dir().path() / "data2";
    fs::create_directories(data2);
    // "/data2" begins with the text of "/data". If that were enough to match, "/data2/f" would
    // land in the user folder as "/data" followed by "2/f".
    ASSERT_EQ(runtime_file_mount("/data2", data2.c_str()), 0);
    struct Case {
        const char* guest;
        int rc;
        std::string host;
    };
    const std::string g = game().string(), u = user().string();
    // Error cases leave the host path empty, and the loop skips it for them. Any ".." component is
    // refused, wherever it stands, while empty and "." components and a trailing slash are
    // dropped.
    const Case cases[] = {
        {"data/x.bin", 0, g + "/data/x.bin"},     // relative: below the game folder
        {"/app0/a/b", 0, g + "/a/b"},
        {"/hostapp/a", 0, g + "/a"},
        {"/app0", 0, g},
        {"/temp0/t", 0, u + "/temp0/t"},
        {"/download0/d", 0, u + "/download0/d"},
        {"/data/f", 0, u + "/data/f"},
        {"/data2/f", 0, data2.string() + "/f"},  // the longer prefix wins
        {"/app0x/y", ENOENT, ""},                 // a prefix ends at "/" or the end
        {"/nowhere/x", ENOENT, ""},
        {"", ENOENT, ""},
        {"/app0/../secret", EACCES, ""},
        {"../secret", EACCES, ""},
        {"/data/a/../../b", EACCES, ""},
        {"/app0/a..b/c", 0, g + "/a..b/c"},       // ".." only as a whole component
        {"/app0/..", EACCES, ""},
        {"/data//f/./g/", 0, u + "/data/f/g"},   // one host name per file
        {"/data/.", 0, u + "/data"},
    };
    for (const Case& c : cases) {
        const auto [rc, host] = translate(c.guest);
        EXPECT_EQ(rc, c.rc) << c.guest;
        if (c.rc == 0) {
            EXPECT_EQ(host, c.host) << c.guest;
        }
    }
    // With its own mount gone, "/data2/f" must fail and not fall back to "/data".
    runtime_file_unmount("/data2");
    EXPECT_EQ(translate("/data2/f").first, ENOENT);
}

TEST_F(Translate, NoMountIsReported) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(translate("/nowhere/x").first, ENOENT);
    // The whole captured text is compared, so a second message or a missing line end fails as
    // well.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Runtime: no mount for guest path /nowhere/x\n");
}

TEST_F(Translate, LongPathsAreTooLongNeverCut) {
    // 1030 characters exceed the helper's 1024-byte buffer by themselves. The relative path of
    // 1020 would fit, but with the 6 characters of "/app0/" it reaches 1026.
    const std::string long_name(1030, 'a');
    EXPECT_EQ(translate("/data/" + long_name).first, ENAMETOOLONG);
    // Relative paths grow by "/app0/" before the limit applies.
    EXPECT_EQ(translate(std::string(1020, 'b')).first, ENAMETOOLONG);
    // The guest path alone has 22 characters, so the host path cannot fit in 16 bytes. The caller
    // must get an error, since a cut path could name another file.
    char small[16];
    EXPECT_EQ(runtime_file_translate("/data/some/longer/name", small, sizeof small), ENAMETOOLONG);
}

TEST_F(Translate, GamePathsMissingExactlyAreFoundWithoutRegardToCase) {
    // Upper and lower case are mixed in the folders and in the file name, so each component has to
    // be matched without regard to case.
    write_game("Data/Level1/Map.BIN", "map");
    dir().Write("user/data/Saved.txt", "user file");
    EXPECT_EQ(read_all("/app0/Data/Level1/Map.BIN"), "map");
    EXPECT_EQ(read_all("/app0/data/level1/map.bin"), "map");
    EXPECT_EQ(read_all("DATA/LEVEL1/MAP.bin"), "map");
    EXPECT_EQ(read_all("/hostapp/data/LEVEL1/map.bin"), "map");
    // No spelling of level2 exists, so the search ends in ENOENT, which read_all gives as text.
    EXPECT_EQ(read_all("/app0/data/level2/map.bin"), "<open -2>");
    // Only the read-only game folders: the user's folders keep exact names.
    EXPECT_EQ(read_all("/data/saved.txt"), "<open -2>");
    // The exact name opens, which shows that the failure above came from the case and not from a
    // missing file.
    EXPECT_EQ(read_all("/data/Saved.txt"), "user file");
}

TEST_F(Translate, LinksMayNotLeadOutOfAMount) {
    // Beside the user folder, so inside the test's temporary folder but below no mount.
    const fs::path outside = dir().path() / "outside";
    dir().Write("outside/secret", "secret");
    dir().Write("user/data/real/inside", "inside");
    fs::create_directory_symlink(outside, user() / "data" / "out");
    fs::create_directory_symlink("real", user() / "data" / "in");
    // Resolved from user/data, two steps up reach the temporary folder. Here the link is the last
    // component of the path, while "out" is a folder on the way.
    fs::create_symlink("../../outside/secret", user() / "data" / "up");
    EXPECT_EQ(runtime_file_open("/data/out/secret", 0), -EACCES);
    EXPECT_EQ(runtime_file_open("/data/up", 0), -EACCES);
    EXPECT_EQ(runtime_file_open("/data/out/new", 0x601), -EACCES);  // nothing created outside
    // Asked of the host, because an open that created the file and then failed would return the
    // same error.
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(runtime_file_mkdir("/data/out/dir"), -EACCES);
    EXPECT_EQ(runtime_file_unlink("/data/out/secret"), -EACCES);
    // The source is allowed and the target is not, so both ends of a rename need the check. The
    // read of "inside" below also shows that the source stayed in place.
    EXPECT_EQ(runtime_file_rename("/data/in/inside", "/data/out/moved"), -EACCES);
    unsigned char record[120];
    EXPECT_EQ(runtime_file_stat("/data/out/secret", record), -EACCES);
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_EQ(read_all("/data/in/inside"), "inside");  // links inside stay usable
    // A mount folder that is itself a link is the user's choice.
    const fs::path link = dir().path() / "linked";
    fs::create_directory_symlink(outside, link);
    // Links are judged from the place the mount folder leads to, so the outside folder is
    // reachable through this mount.
    ASSERT_EQ(runtime_file_mount("/linked", link.c_str()), 0);
    EXPECT_EQ(read_all("/linked/secret"), "secret");
    runtime_file_unmount("/linked");
}

// Switches are read once per process: the redirects run in a child.
TEST(TranslateChild, LocalisedRedirects) {
    // In an ordinary run this test is skipped; TranslateSwitches below starts it again with the
    // switches set.
    if (!ks::test::IsChild()) GTEST_SKIP();
    TempDir dir("ks_files_lang");
    for (const char* f : {"game/dvdroot_ps4/msg/engus/a.txt", "game/dvdroot_ps4/msg/porbr/a.txt",
                          "game/dvdroot_ps4/menu/engus/only_english.txt",
                          "game/dvdroot_ps4/sound/vo_eng.fsb", "game/dvdroot_ps4/sound/vo_frf.fsb",
                          "game/dvdroot_ps4/sound/vo_ptb.fsb", "game/other/msg/engus/a.txt",
                          "game/other/msg/porbr/a.txt"})
        dir.Write(f, "x");
    runtime_file_configure((dir.path() / "game").c_str(), (dir.path() / "user").c_str());
    const std::string g = (dir.path() / "game").string();
    // A text folder is redirected only if the other language has the file: msg has a porbr copy,
    // menu does not. Under "other" a porbr copy exists and is still not used.
    const std::pair<const char*, std::string> cases[] = {
        {"/app0/dvdroot_ps4/msg/engus/a.txt", "/dvdroot_ps4/msg/porbr/a.txt"},
        {"/app0/dvdroot_ps4/menu/engus/only_english.txt", "/dvdroot_ps4/menu/engus/only_english.txt"},
        {"/app0/dvdroot_ps4/sound/vo_eng.fsb", "/dvdroot_ps4/sound/vo_frf.fsb"},
        {"/app0/dvdroot_ps4/sound/vo_ptb.fsb", "/dvdroot_ps4/sound/vo_frf.fsb"},
        {"/app0/dvdroot_ps4/sound/vo_xyz.fsb", "/dvdroot_ps4/sound/vo_xyz.fsb"},  // not a voice code
        {"/app0/other/msg/engus/a.txt", "/other/msg/engus/a.txt"},  // outside dvdroot_ps4
    };
    for (const auto& [guest, host] : cases) {
        char out[1024];
        // Translation succeeds for vo_xyz.fsb too, although that file was never written: a path
        // need not exist to be translated.
        ASSERT_EQ(runtime_file_translate(guest, out, sizeof out), 0) << guest;
        EXPECT_EQ(std::string(out), g + host) << guest;
    }
}

TEST(TranslateSwitches, LocalisedRedirectsFollowTheLanguageSwitches) {
    const auto child = ks::test::RunSelf("TranslateChild.LocalisedRedirects",
                                         {{"KS_LANGUAGE", "17"}, {"KS_VOICE_LANGUAGE", "frf"}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // A skipped test also exits with 0, so the exit code alone would let a child that checked
    // nothing pass.
    EXPECT_THAT(child.out, ::testing::Not(::testing::HasSubstr("Skipped")));
}

} // namespace
} // namespace ks::testing
