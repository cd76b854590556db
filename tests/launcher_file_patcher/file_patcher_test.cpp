// The game-file edits as tables over texts, then reading and writing the
// two files in a temporary game folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fstream>
#include <sstream>

#include "launcher/file_patcher/file_patcher.h"
#include "launcher_fixture/path_failures.h"
#include "path_states/path_states.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Copies the stream buffer, so NUL bytes and carriage returns survive. A file that cannot be
// opened gives the same empty text as an empty one, so tests that care about the difference check
// for existence themselves.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Callers that do not look at the change list may leave it out; the edit then reports into a local
// list that is thrown away.
std::string Pkg(const std::string& text, bool fps60, bool blur, bool unlock, Lines* changes = nullptr) {
    Lines local;
    return FilePatcher::ComputePatchedPkgSettings(text, fps60, blur, unlock, changes ? *changes : local);
}

std::string Cmd(const std::string& text, const std::string& mode, bool bloom_off, bool cap,
                Lines* changes = nullptr) {
    Lines local;
    return FilePatcher::ComputePatchedCommandLine(text, mode, bloom_off, cap, changes ? *changes : local);
}

// Holds the standard limits: 4608 MB, limits enforced and 1165 MB for XMemGpu. Unlocking therefore
// has to change all three values, and standard settings leave the block as it is.
const std::string kOrbis =
    "?orbis {\n  SystemMemory {\n    SystemMemorySize = 4608 MB\n    EnforceLimits = true\n"
    "    Limits {\n      [Name=\"XMemGpu\"] .Size = 1165 MB\n    }\n  }\n}\n";

TEST(FilePatcherPkgSettings, EditsTable) {
    struct Case {
        const char* name;
        std::string in;
        bool fps60, blur, unlock;
        // An empty text means that the loop does not check the output; those rows are covered by
        // the memory checks after it.
        std::string out;
        Lines changes;
    };
    // A DOVO4 block without a blur line, so the edit has to insert one.
    const std::string dovo4 = "Render {\n    WindowTitle = \"DOVO4\"\n}\n";
    // The rows also fix what is reported. A Force60FPS line is added only when 60 FPS is on, so
    // the first row reports just the blur. When the line occurs twice, both are rewritten but a
    // single change is listed. The frame rate comes before the blur in the list, in the order the
    // edits are made.
    const Case cases[] = {
        {"default text, all off", kDefaultPkgSettings, false, false, false,
         "Render {\n    MotionBlurEnable = false\n    WindowTitle = \"DOVO4\"\n}\n",
         {"MotionBlurEnable = false (Motion Blur Disabled)"}},
        {"60 FPS appended before the block is rewritten", dovo4, true, true, false,
         "Render {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\nGame.Force60FPS = true\n",
         {"Game.Force60FPS = true (Unlocked 60 FPS)", "MotionBlurEnable = true (Motion Blur Enabled)"}},
        {"every Force60FPS rewritten, spaces kept", "Game.Force60FPS   =true\nGame.Force60FPS = false\n", false,
         true, false,
         "Game.Force60FPS   =false\nGame.Force60FPS = false\nRender {\n    MotionBlurEnable = true\n"
         "    WindowTitle = \"DOVO4\"\n}\n",
         {"Game.Force60FPS = false (Capped 30 FPS)", "MotionBlurEnable = true (Motion Blur Enabled)"}},
        {"existing blur line of the DOVO4 block", "Render{MotionBlurEnable=true WindowTitle=\"DOVO4\" X = 1}",
         false, false, false, "Render {\n    MotionBlurEnable = false\n    WindowTitle = \"DOVO4\" X = 1}",
         {"MotionBlurEnable = false (Motion Blur Disabled)"}},
        {"no final newline: appended on a line of its own", "a = 1", false, true, false,
         "a = 1\nRender {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\n",
         {"MotionBlurEnable = true (Motion Blur Enabled)"}},
        {"another title's block gets its line", "Render {\n    WindowTitle = \"Other\"\n}\n", false, true,
         false, "Render {\n    MotionBlurEnable = true\n    WindowTitle = \"Other\"\n}\n",
         {"MotionBlurEnable = true (Motion Blur Enabled)"}},
        {"another title's block keeps one line", "Render {\r\n  MotionBlurEnable = true\r\n  WindowTitle = \"Other\"\r\n}",
         false, false, false, "Render {\n    MotionBlurEnable = false\r\n  WindowTitle = \"Other\"\r\n}",
         {"MotionBlurEnable = false (Motion Blur Disabled)"}},
        {"limits unlocked in an existing ?orbis", dovo4 + kOrbis, false, true, true, "", {}},
        {"limits standard: only the first match in the tail", "SystemMemorySize = 1 MB\n?orbis {\n"
         "SystemMemorySize = 2 MB\nSystemMemorySize = 3 MB\n}\n", false, true, false, "", {}},
        {"?orbis with missing lines", "?orbis {\n  EnforceLimits = false\n}\n", false, true, false, "", {}},
        {"no ?orbis, unlocked: block added", "", false, true, true, "", {}},
        {"binary bytes and NUL kept", std::string("\x01\xff\0zz", 5) + "Render {", false, true, false,
         std::string("\x01\xff\0zz", 5) + "Render {\n    MotionBlurEnable = true", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines changes;
        const std::string out = Pkg(c.in, c.fps60, c.blur, c.unlock, &changes);
        // The binary row gives its length of 5 explicitly, because a string built from a plain
        // literal would end at the NUL.
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out);
        }
        if (!c.changes.empty()) {
            EXPECT_EQ(changes, c.changes);
        }
    }
    // The memory cases, checked by their parts.
    Lines changes;
    // The block starts at 4608 MB, true and 1165 MB, so each of the three searches below succeeds
    // only if that line was rewritten.
    std::string out = Pkg(dovo4 + kOrbis, false, true, true, &changes);
    EXPECT_NE(out.find("SystemMemorySize = 8192 MB"), std::string::npos);
    EXPECT_NE(out.find("EnforceLimits = false"), std::string::npos);
    EXPECT_NE(out.find("[Name=\"XMemGpu\"] .Size = 3072 MB"), std::string::npos);
    // The memory edit comes last, so its message is at the back, behind the one for the blur.
    EXPECT_EQ(changes.back(),
              "Unlock Allocation Limits: SystemMemorySize = 8192 MB, EnforceLimits = false, XMemGpu = 3072 MB");

    out = Pkg("SystemMemorySize = 1 MB\n?orbis {\nSystemMemorySize = 2 MB\nSystemMemorySize = 3 MB\n}\n", false,
              true, false);
    // The input has no Render block, so one is appended; cutting at "Render" leaves the memory
    // part. The size before ?orbis stays 1 MB, the first one after it goes from 2 to 4608, and the
    // second keeps 3.
    EXPECT_EQ(out.substr(0, out.find("Render")),
              "SystemMemorySize = 1 MB\n?orbis {\nSystemMemorySize = 4608 MB\nSystemMemorySize = 3 MB\n}\n");

    changes.clear();
    out = Pkg("?orbis {\n  EnforceLimits = false\n}\n", false, true, false, &changes);
    // Only the line already in the block is changed; the missing size lines are not added. The
    // message names the full set of standard values all the same.
    EXPECT_EQ(out.substr(0, out.find("Render")), "?orbis {\n  EnforceLimits = true\n}\n");
    EXPECT_EQ(changes.back(),
              "Standard Allocation Limits: SystemMemorySize = 4608 MB, EnforceLimits = true, XMemGpu = 1165 MB");

    changes.clear();
    out = Pkg("", false, true, true, &changes);
    // With empty input both blocks are created, the Render block first and ?orbis after it. The
    // message differs from the one for an existing block, because the block is added and not
    // edited.
    EXPECT_EQ(out, "Render {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\n"
                   "?orbis {\n  SystemMemory {\n    SystemMemorySize = 8192 MB\n    EnforceLimits = false\n"
                   "    Limits {\n      [Name=\"XMemGpu\"] .Size = 3072 MB\n    }\n  }\n}\n");
    EXPECT_EQ(changes.back(), "Unlock Allocation Limits: Added ?orbis block with 8192MB/3072MB/EnforceLimits=false");

    // Emptied first so that the count below covers this run alone.
    changes.clear();
    Pkg("", false, true, false, &changes);
    // The one entry is the motion blur line.
    EXPECT_EQ(changes.size(), 1u);  // no ?orbis and limits standard: nothing about memory
}

TEST(FilePatcherCommandLine, EditsTable) {
    struct Case {
        std::string in;
        std::string mode;
        bool bloom_off, cap;
        std::string out;
        Lines changes;
    };
    // The text is split at blanks, tabs and line ends and written back one word per line. Options
    // the launcher manages are taken out first and added at the end if wanted: "-a -framebuffer
    // 720 -b" at 900p becomes -a, -b, -framebuffer, 900. A -framebuffer without a value is dropped
    // too. 1080p, 1440p_neo and unknown modes add no -framebuffer, and text with no words becomes
    // a single newline.
    const Case cases[] = {
        {kDefaultCommandLine, "1080p", false, false, "-archive\nasset_archive/toc\n-warn\nreview\n-sku\neu\n",
         {"1080p Standard Framebuffer"}},
        {"-a\t-framebuffer 720\r\n-b", "900p", true, true, "-a\n-b\n-framebuffer\n900\n-no_bloom\n-disable_texture_streaming\n",
         {"-framebuffer 900 (900p Native Resolution)", "-no_bloom (Bloom Lighting Disabled)",
          "-disable_texture_streaming (Capped Texture Streaming)"}},
        {"-no_bloom -x -disable_texture_streaming -framebuffer", "720p", false, false, "-x\n-framebuffer\n720\n",
         {"-framebuffer 720 (720p Native Resolution / Deck)"}},
        {"", "480p", false, false, "-framebuffer\n480\n", {"-framebuffer 480 (480p Native Resolution)"}},
        {"", "240p", false, false, "-framebuffer\n240\n", {"-framebuffer 240 (240p Retro Resolution)"}},
        {"-z", "1440p_neo", false, false, "-z\n", {"Neo Pro Mode (1440p -> 2160p reprojection via GPU)"}},
        {"   \n\n", "weird", false, false, "\n", {"1080p Standard Framebuffer"}},
        {std::string("\xfe\0x", 3), "1080p", false, false, std::string("\xfe\0x\n", 4), {}},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the input and the mode identify a failing one.
        SCOPED_TRACE(c.in + " / " + c.mode);
        Lines changes;
        EXPECT_EQ(Cmd(c.in, c.mode, c.bloom_off, c.cap, &changes), c.out);
        // The row with binary bytes lists no changes and is checked by its output only.
        if (!c.changes.empty()) {
            EXPECT_EQ(changes, c.changes);
        }
    }
}

// Running the edits on their own result changes nothing, over all 64
// combinations of the six settings.
TEST(FilePatcherEdits, SecondRunChangesNothing) {
    const std::string pkg_inputs[] = {
        "Render {\n    WindowTitle = \"DOVO4\"\n}\n" + kOrbis,  // the game's own block
        "Game.Force60FPS = false\nfps=60",                      // no block
        "Render {\n    WindowTitle = \"Other\"\n    Vsync = 1\n}\n?orbis {\n}\n",  // another title
    };
    const char* modes[] = {"1080p", "720p", "1440p_neo", "900p"};
    for (const std::string& pkg_in : pkg_inputs) {
        // Bits 0 to 2 drive the pkg_settings edit, and bits 3 to 5 the mode, bloom and streaming
        // choices of the command line.
        for (int bits = 0; bits < 64; ++bits) {
            const bool b[6] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                               (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0};
            SCOPED_TRACE(pkg_in + " / " + std::to_string(bits));
            const std::string once = Pkg(pkg_in, b[0], b[1], b[2]);
            // The launcher edits files it may have edited before, so an edit that added its line
            // again would make them grow with each run.
            EXPECT_EQ(Pkg(once, b[0], b[1], b[2]), once);
            // Bit 3 chooses between plain 1080p and the mode table, whose index reuses bits 0 and
            // 1. For bits = 10, bit 3 is set and 10 % 4 is 2, which gives 1440p_neo.
            const std::string mode = b[3] ? modes[bits % 4] : "1080p";
            // The input already holds options that some combinations must remove and others must
            // put back, so both directions are covered.
            const std::string cmd_once = Cmd("-archive x -framebuffer 720 -no_bloom", mode, b[4], b[5]);
            EXPECT_EQ(Cmd(cmd_once, mode, b[4], b[5]), cmd_once);
        }
    }
}

TEST(FilePatcherEdits, LongRunsAndLargeTextsAreRefused) {
    // The limit on a run is inclusive: 1024 blanks pass and 1025 do not. Digits are held to the
    // same limit as blanks.
    EXPECT_EQ(FilePatcher::RefusalReason(std::string(1024, ' ') + "1"), "");
    EXPECT_NE(FilePatcher::RefusalReason("Render" + std::string(1025, ' ') + "{"), "");
    EXPECT_NE(FilePatcher::RefusalReason("x = " + std::string(1025, '7')), "");
    EXPECT_NE(FilePatcher::RefusalReason(std::string(FilePatcher::kMaxFileBytes + 1, 'a')), "");
    // A refused text comes back unchanged instead of overflowing the stack.
    const std::string hostile = "Render" + std::string(4 << 20, ' ') + "{";
    Lines changes;
    EXPECT_EQ(FilePatcher::ComputePatchedPkgSettings(hostile, true, true, true, changes), hostile);
    // Nothing was edited, so nothing may be reported as a change.
    EXPECT_TRUE(changes.empty());
}

// Every other setting keeps its default. The expected texts below depend on that: motion blur is
// on, and the standard limits add no ?orbis block.
LauncherConfig Settings(bool fps60, const std::string& mode) {
    LauncherConfig config;
    config.graphics.force_60fps = fps60;
    config.graphics.resolution_mode = mode;
    return config;
}

TEST(FilePatcherFiles, MissingAndEmptyFilesTakeTheDefaults) {
    // A missing file and an empty one must lead to the same result, so both go through the same
    // checks.
    for (const bool empty_files : {false, true}) {
        testing::TempDir game("ks_patcher");
        if (empty_files) {
            game.Write("pkg_settings.set", "");
            game.Write("commandline.txt", "");
        }
        // Filled beforehand to show that a successful run leaves the caller's text alone.
        std::string error = "untouched";
        ASSERT_TRUE(FilePatcher::ApplyAll(game.path(), Settings(false, "720p"), &error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(ReadAll(game.path() / "pkg_settings.set"),
                  "Render {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\n");
        EXPECT_EQ(ReadAll(game.path() / "commandline.txt"),
                  "-archive\nasset_archive/toc\n-warn\nreview\n-sku\neu\n-framebuffer\n720\n");
        // The preview is computed from the files just written, so its text matching the file also
        // shows that applying the same settings again would change nothing.
        const auto previews = FilePatcher::GeneratePreview(game.path(), Settings(false, "720p"));
        ASSERT_EQ(previews.size(), 2u);
        // The order is fixed, pkg_settings.set first; later tests pick the previews by index.
        EXPECT_EQ(previews[0].file_name, "pkg_settings.set");
        EXPECT_EQ(previews[1].file_name, "commandline.txt");
        EXPECT_EQ(previews[0].content_preview, ReadAll(game.path() / "pkg_settings.set"));
    }
}

TEST(FilePatcherFiles, UnreadableOrOversizedSourcesFailBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        bool pkg_is_folder;
        std::string pkg;  // when not a folder
        std::string cmd;
        // Part of the error text, enough to tell which file was refused or why.
        const char* reason_part;
    };
    const Case cases[] = {
        {"a folder named pkg_settings.set", true, "", "-x\n", "pkg_settings.set ("},
        {"pkg_settings.set over 1 MiB", false, std::string((1 << 20) + 1, 'a'), "-x\n", "larger than 1 MiB"},
        {"a long run of blanks", false, "Render" + std::string(5000, '\t') + "{", "-x\n", "run of more than"},
        {"commandline.txt over 1 MiB", false, "a = 1\n", std::string((1 << 20) + 1, 'b'), "commandline.txt (larger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir game("ks_patcher");
        // A folder under the file's name exists but cannot be read as a file, so it must not be
        // treated as missing and given the default text.
        if (c.pkg_is_folder) fs::create_directories(game.path() / "pkg_settings.set");
        else game.Write("pkg_settings.set", c.pkg);
        game.Write("commandline.txt", c.cmd);
        std::string error;
        EXPECT_FALSE(FilePatcher::ApplyAll(game.path(), Settings(true, "720p"), &error));
        // Matches only at position 0, so the message has to begin with the failed step and the
        // game folder.
        EXPECT_EQ(error.rfind("Failed to read " + game.path().string() + "/", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
        if (!c.pkg_is_folder) {
            // In the last row this file is fine and would have been edited, but commandline.txt is
            // too large. It stays as it was because both sources are read and checked before
            // either is written.
            EXPECT_EQ(ReadAll(game.path() / "pkg_settings.set"), c.pkg);
        }
        EXPECT_EQ(ReadAll(game.path() / "commandline.txt"), c.cmd);
        // The error pointer is optional, and a failure without one still has to return false.
        EXPECT_FALSE(FilePatcher::ApplyAll(game.path(), Settings(true, "720p"), nullptr));
    }
    // Exactly 1 MiB is still a file (one whose edit keeps its length).
    testing::TempDir game("ks_patcher");
    // The letters and the newline make exactly 1048576 bytes. The text is a single word and 1080p
    // adds no option, so the edited text is as long as the source and stays within the limit.
    game.Write("commandline.txt", std::string((1 << 20) - 1, 'c') + "\n");
    EXPECT_TRUE(FilePatcher::ApplyAll(game.path(), Settings(false, "1080p"), nullptr));
}

// A game file that is there, or may be, but cannot be read is never taken
// for a missing one: neither file gets the default text, the link a user
// made to a file elsewhere stays, and the error names the file and why.
TEST(FilePatcherFiles, FilesThatCannotBeReadOrReachedAreNotTakenForMissing) {
    enum Kind { kWriteOnly, kInputOutput, kLinkToNothing, kFolderAboveClosed };
    const struct {
        const char* name;
        const char* file;  // the one that cannot be read
        Kind kind;
        // The end of the message. The row for the closed folder expects the same reason as the
        // write-only file, because the file below it cannot be reached.
        const char* why;
    } cases[] = {
        {"pkg_settings.set the user may write but not read", "pkg_settings.set", kWriteOnly, "(Permission denied)"},
        {"commandline.txt on a drive that gives input/output errors", "commandline.txt", kInputOutput,
         "(Input/output error)"},
        {"pkg_settings.set a link into a share that is away", "pkg_settings.set", kLinkToNothing,
         ", which is not there)"},
        {"commandline.txt a link into a share that is away", "commandline.txt", kLinkToNothing,
         ", which is not there)"},
        {"a game folder the user may not search", "pkg_settings.set", kFolderAboveClosed, "(Permission denied)"},
    };
    const std::string pkg = "Render {\n    MotionBlurEnable = true\n}\n";
    const std::string cmd = "-framebuffer\n720\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir("ks_patcher");
        const fs::path game = dir.path() / "game";
        fs::create_directories(game);
        const fs::path target = game / c.file;
        // Nothing creates this path or its folder, so a link to it leads nowhere.
        const fs::path away = dir.path() / "share" / c.file;
        // In the link rows the unreadable file is not written, because the link takes its place.
        for (const auto& [name, text] : {std::pair{"pkg_settings.set", pkg}, std::pair{"commandline.txt", cmd}})
            if (c.kind != kLinkToNothing || target.filename() != name) dir.Write(std::string("game/") + name, text);
        if (c.kind == kLinkToNothing) fs::create_symlink(away, target);
        // Both are optional so that they can be ended before the results are examined.
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput) failure.emplace(target, EIO);
        // Root ignores permission bits, so these two kinds prove something only while files are
        // accessed as an ordinary user.
        if (c.kind == kWriteOnly || c.kind == kFolderAboveClosed) {
            testing::OpenToPlainUser(dir.path());
            testing::OpenToPlainUser(game);
            if (c.kind == kWriteOnly) {
                testing::MakeWriteOnlyToPlainUser(target);
            }
            plain.emplace();
            // Checked before the folder is closed, while a failure can still only mean that the
            // ordinary user cannot get to the temporary folder at all.
            if (!plain->Reaches(game)) GTEST_SKIP() << plain->Why();
            if (c.kind == kFolderAboveClosed) {
                // The folder's mode is changed between two spans as the ordinary user, not within
                // one. The second span then meets a folder with no permission bits left.
                plain.reset();
                ASSERT_EQ(::chmod(game.c_str(), 0), 0);
                plain.emplace();
            }
        }
        std::string error;
        EXPECT_FALSE(FilePatcher::ApplyAll(game, Settings(true, "720p"), &error));
        // The order matters: the ordinary user and the forced failure end first, then the modes
        // are restored. Otherwise the checks below could not read the files.
        plain.reset();
        failure.reset();
        ::chmod(game.c_str(), 0755);
        ::chmod(target.c_str(), 0644);
        // The blank after the path makes sure that the whole file name is given, with the reason
        // following it.
        EXPECT_EQ(error.rfind("Failed to read " + target.string() + " ", 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(c.why)) << error;
        if (c.kind == kLinkToNothing) {
            EXPECT_EQ(fs::read_symlink(target), away) << "the link stays";
            // Writing through the link would have created the file here, hiding the user's own
            // file until the share is back.
            EXPECT_FALSE(fs::exists(away));
        }
        // A link to nothing has no text to compare, so in its row only the other file is read.
        if (c.kind != kLinkToNothing || target.filename() != "pkg_settings.set")
            EXPECT_EQ(ReadAll(game / "pkg_settings.set"), pkg);
        if (c.kind != kLinkToNothing || target.filename() != "commandline.txt")
            EXPECT_EQ(ReadAll(game / "commandline.txt"), cmd);
        // The two entries are the game files, or one of them and the link. A temporary file left
        // behind would be a third.
        EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 2) << "no temporary left";
    }
}

// Game files the user linked in from elsewhere stay links: the files they
// lead to get the edits.
TEST(FilePatcherFiles, LinkedFilesStayLinks) {
    testing::TempDir dir("ks_patcher");
    const fs::path game = dir.path() / "game";
    fs::create_directories(game);
    const fs::path pkg = dir.Write("shared/pkg_settings.set", "Render {\n    MotionBlurEnable = true\n}\n");
    const fs::path cmd = dir.Write("shared/commandline.txt", "-framebuffer\n720\n");
    fs::create_symlink(pkg, game / "pkg_settings.set");
    fs::create_symlink(cmd, game / "commandline.txt");
    std::string error;
    ASSERT_TRUE(FilePatcher::ApplyAll(game, Settings(true, "1080p"), &error)) << error;
    // Replacing the name in the game folder by a rename would turn the link into a regular file,
    // and the edit would no longer reach the shared one.
    EXPECT_EQ(fs::read_symlink(game / "pkg_settings.set"), pkg);
    EXPECT_EQ(fs::read_symlink(game / "commandline.txt"), cmd);
    // Taken after the files were written. The edits give the same text on their own result, so the
    // preview has to equal what is now in the shared files.
    const auto previews = FilePatcher::GeneratePreview(game, Settings(true, "1080p"));
    EXPECT_EQ(ReadAll(pkg), previews[0].content_preview);
    EXPECT_EQ(ReadAll(cmd), previews[1].content_preview);
    // 1080p removes the -framebuffer option. Without this check a run that wrote nothing to the
    // file could go unnoticed.
    EXPECT_NE(ReadAll(cmd), "-framebuffer\n720\n") << "edited";
}

// pkg_settings.set in every state its path can be in, patched twice: a file
// or a link (a chain) to one is edited where it is and the links stay. The
// file is read before it is written, so every path that cannot be followed
// to a file it read is left as it is with why (a link to nothing too: the
// game's own file may be on a drive that is away); neither file is written.
TEST(FilePatcherFiles, PkgSettingsInEveryPathState) {
    const std::string old_text = "Render {\n    MotionBlurEnable = true\n}\n";
    for (const testing::PathStateRow& row : testing::WrittenPathStates()) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir("ks_patcher");
        testing::OpenToPlainUser(dir.path());
        const fs::path folder = dir.path() / "game";
        fs::create_directories(folder);
        testing::OpenToPlainUser(folder);
        testing::PlacedPath placed =
            testing::PlacePath(row.state, folder / "pkg_settings.set", dir.path() / "elsewhere", old_text);
        testing::OpenToPlainUser(dir.path() / "elsewhere");
        std::string words = placed.error_words;
        if (row.state == testing::PathStateKind::kLinkToNothing) {
            // An empty target marks a state in which ApplyAll has to fail; the checks below use it
            // for that.
            placed.target.clear();  // read before it is written: it could not be
            words = "which is not there";
        }
        // Taken from the placed path and not from the folder made above, so that the launcher goes
        // the way the state lays out.
        const fs::path game = placed.path.parent_path();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            // The two runs use different settings, 60 FPS at 1080p and then 30 FPS at 720p, so the
            // second one has something to change as well.
            const LauncherConfig config = Settings(run == 1, run == 1 ? "1080p" : "720p");
            std::string expected;
            // Worked out before ApplyAll runs, from the text the file holds at that moment.
            if (!placed.target.empty()) expected = FilePatcher::GeneratePreview(game, config)[0].content_preview;
            std::string error;
            bool applied = false;
            {
                // The inner block limits the ordinary user to the ApplyAll call, so the
                // comparisons afterwards are made with the test's own rights.
                std::optional<testing::PlainUserFiles> plain;
                if (placed.needs_plain_user) {
                    plain.emplace();
                    if (!plain->Reaches(folder)) {
                        // The skip returns from the whole test, so the Reopen at the end of the
                        // loop would not be reached.
                        testing::Reopen(placed);
                        GTEST_SKIP() << plain->Why();
                    }
                }
                applied = FilePatcher::ApplyAll(game, config, &error);
            }
            EXPECT_EQ(applied, !placed.target.empty()) << error;
            if (!applied) EXPECT_NE(error.find(words), std::string::npos) << error;
            EXPECT_EQ(testing::WhatDiffers(placed, applied, expected), "");
            // The test never creates commandline.txt. If it exists, the launcher wrote the default
            // text even though the other file had failed.
            if (!applied && row.state != testing::PathStateKind::kLinkOnTheWayToNothing)
                EXPECT_FALSE(fs::exists(folder / "commandline.txt")) << "neither file is written";
        }
        testing::Reopen(placed);
    }
}

// An edit that would lengthen a file, or a run of blanks in it, past what the
// next start reads writes neither file and says which one and why.
TEST(FilePatcherFiles, EditsTheNextStartWouldRefuseAreNotWritten) {
    // Has no final newline, so the first row's blanks follow the brace directly and the newline
    // added after them makes the run 1025 long.
    const std::string block = "Render {\n    WindowTitle = \"DOVO4\"\n}";
    const size_t limit = FilePatcher::kMaxFileBytes;
    struct Case {
        const char* name;
        std::string pkg;
        std::string cmd;
        const char* file;
        const char* reason_part;
    };
    // The sizes fall just short of the limit. The large pkg_settings.set has limit - 7 bytes, and
    // the 23 of "Game.Force60FPS = true" with its newline push it over. The large commandline.txt
    // has limit - 4 bytes, and "-framebuffer" and "720" on their own lines add 17.
    const Case cases[] = {
        // Force60FPS goes on a line of its own: the newline first lengthens the run.
        {"pkg_settings.set ending in 1024 blanks", block + std::string(1024, ' '), "-x\n", "pkg_settings.set",
         "run of more than 1024"},
        {"pkg_settings.set near 1 MiB", block + "\n#" + std::string(limit - block.size() - 10, 'a') + "\n", "-x\n",
         "pkg_settings.set", "larger than 1 MiB"},
        {"commandline.txt near 1 MiB", "a = 1\n", "-x\n" + std::string(limit - 8, 'c') + "\n", "commandline.txt",
         "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is acceptable as it stands, so a refusal in the pkg_settings.set rows can
        // only come from the edited text.
        ASSERT_EQ(FilePatcher::RefusalReason(c.pkg), "");
        testing::TempDir game("ks_patcher");
        game.Write("pkg_settings.set", c.pkg);
        game.Write("commandline.txt", c.cmd);
        std::string error;
        EXPECT_FALSE(FilePatcher::ApplyAll(game.path(), Settings(true, "720p"), &error));
        // The wording differs from "Failed to read": the sources were read, and it is the result
        // that is turned down.
        EXPECT_EQ(error.rfind("Not writing " + (game.path() / c.file).string() + " (", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
        EXPECT_EQ(ReadAll(game.path() / "pkg_settings.set"), c.pkg);
        EXPECT_EQ(ReadAll(game.path() / "commandline.txt"), c.cmd);
        const auto previews = FilePatcher::GeneratePreview(game.path(), Settings(true, "720p"));
        // The preview reports the problem as well, on whichever of the two files has it, so it can
        // be shown before anything is applied.
        EXPECT_NE(previews[0].edit_error.empty() ? previews[1].edit_error : previews[0].edit_error, "");
    }
}

// The second file's rename fails: the first stays written, with its old
// permission bits; the second keeps its old text; no temporary file is left.
int g_renames = 0;
// Stands in for the rename that puts a finished file in place. The counter is shared by all calls,
// and only the call that brings it to 2 fails; the others do the real rename.
int SecondRenameFails(const char* from, const char* to, unsigned flags) {
    if (++g_renames == 2) {
        errno = EIO;
        return -1;
    }
    return platform::RenameFile(from, to, flags);
}

TEST(FilePatcherFiles, WriteFailureStopsAtTheFirstFailingFile) {
    testing::TempDir game("ks_patcher");
    game.Write("pkg_settings.set", "fps=60\n");
    game.Write("commandline.txt", "-x\n");
    ::chmod((game.path() / "pkg_settings.set").c_str(), 0600);
    platform::FileReplaceCalls calls;
    // Only the rename is replaced; the other calls keep their defaults.
    calls.rename = &SecondRenameFails;
    std::string error;
    EXPECT_FALSE(FilePatcher::ApplyAll(game.path(), Settings(true, "1080p"), &error, calls));
    EXPECT_EQ(error.rfind("Failed to write " + (game.path() / "commandline.txt").string(), 0), 0u) << error;
    EXPECT_NE(ReadAll(game.path() / "pkg_settings.set").find("Game.Force60FPS = true"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((game.path() / "pkg_settings.set").c_str(), &st), 0);
    // The file now in place came in by a rename, so the old mode 0600 is there only if it was
    // carried over to the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(game.path() / "commandline.txt"), "-x\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(game.path())) ++entries;
    // More than the two game files would mean that the failed rename left its temporary file
    // behind.
    EXPECT_EQ(entries, 2);
    // The first file failing: the second is not attempted.
    g_renames = 1;
    // Puts back the unedited text, since the first run had changed this file. The check below can
    // then tell that the failed run did not touch it.
    game.Write("pkg_settings.set", "fps=60\n");
    EXPECT_FALSE(FilePatcher::ApplyAll(game.path(), Settings(true, "720p"), &error, calls));
    EXPECT_EQ(error.rfind("Failed to write " + (game.path() / "pkg_settings.set").string(), 0), 0u) << error;
    EXPECT_EQ(ReadAll(game.path() / "pkg_settings.set"), "fps=60\n");
    // The 720p setting would have added -framebuffer here, so the old text shows that the run
    // stopped at the first file.
    EXPECT_EQ(ReadAll(game.path() / "commandline.txt"), "-x\n");
}

}  // namespace
}  // namespace ks
