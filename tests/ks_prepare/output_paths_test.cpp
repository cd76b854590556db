// The built ks_prepare writing each of its outputs whose path is in each
// state a path can be in: what it says, how it exits, the bytes where the
// path leads, and the links the user made (an image kept on another disk),
// which stay links. A link that cannot be followed is an error with why,
// never replaced by a file; so is what is no regular file (a named pipe, a
// device) and a file the user may not write, which stay as they were.
#include "launcher_fixture/path_failures.h"
#include "path_states/path_states.h"
#include "synthetic_dump.h"
#include "temp_dir/temp_dir.h"
#include "tools/ks_prepare/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ks::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kPlainUser = 65534;

struct PreparedRun {
    int status = -1;
    std::string out, err;
};

std::string whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the built program on `game` into `out`; as a plain user when asked
// and this test runs as the superuser (whom a closed folder never holds
// back). Exit status 127: it could not be started.
PreparedRun run_prepare(const fs::path& game, const fs::path& out, const fs::path& logs, bool plain_user) {
    const fs::path out_file = logs / "stdout.txt", err_file = logs / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out_fd < 0 || err_fd < 0) ::_exit(127);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (plain_user && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kPlainUser) != 0 || ::setuid(kPlainUser) != 0))
            ::_exit(127);
        ::execl(KS_PREPARE_TOOL, KS_PREPARE_TOOL, game.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, whole_file(out_file), whole_file(err_file)};
}

struct WrittenOutput {
    const char* name;      // under the output folder
    bool stops_the_run;    // a failure ends the run (the icons are skipped one by one)
    std::string open_error;  // what a failed open says before the reason
    // Also the states whose entry the rule for the user's files keeps (what
    // is no regular file, a file the user may not write): every output has
    // the same writer, so one that stops the run and one that is skipped
    // stand for all.
    bool kept_entries;
};

bool KeptEntry(PathStateKind state) {
    return state == PathStateKind::kFifo || state == PathStateKind::kLinkToDevice ||
           state == PathStateKind::kReadOnlyFile || state == PathStateKind::kOthersFileInOpenFolder ||
           state == PathStateKind::kOthersFileInStickyFolder;
}

TEST(PrepareToolOutputs, EveryOutputInEveryPathStateKeepsTheUsersLinks) {
    TempDir dir("ks_outputs");
    OpenToPlainUser(dir.path());
    const fs::path game = dir.path() / "game";
    write_dump(game, demo_dump());
    // What each output holds after a run into a plain folder.
    const fs::path reference = dir.path() / "reference";
    const PreparedRun clean = run_prepare(game, reference, dir.path(), false);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const WrittenOutput outputs[] = {
        {"boot.bin", true, "failed to open " + (dir.path() / "PLACE/boot.bin").string(), false},
        {"gamecore.so", true, "failed to open " + (dir.path() / "PLACE/gamecore.so").string(), true},
        {"dovo4-link.json", true, "failed to open dovo4-link.json", false},
        {"content.bin", true, "failed to open content.bin", false},
        {"trophies/icons/TROP001.PNG", false, "failed to open TROP001.PNG", true},
    };
    int case_number = 0;
    for (const WrittenOutput& output : outputs) {
        const std::string expected = whole_file(reference / output.name);
        ASSERT_FALSE(expected.empty()) << output.name;
        for (const PathStateRow& row : WrittenPathStates()) {
            // The row of a folder on the way that leads to nothing is the
            // output folder's own (below).
            if (row.state == PathStateKind::kLinkOnTheWayToNothing) continue;
            if (KeptEntry(row.state) && !output.kept_entries) continue;
            SCOPED_TRACE(std::string(output.name) + ", " + row.name);
            const std::string place = "run" + std::to_string(++case_number);
            const fs::path out = dir.path() / place;
            const fs::path file = out / output.name;
            fs::create_directories(file.parent_path());
            for (fs::path folder = file.parent_path(); folder != dir.path(); folder = folder.parent_path())
                OpenToPlainUser(folder);
            const fs::path elsewhere = dir.path() / (place + "-elsewhere");
            const PlacedPath placed = PlacePath(row.state, file, elsewhere, "an earlier image");
            OpenToPlainUser(elsewhere);
            // Twice: the second run meets what the first left.
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE("run " + std::to_string(run));
                const PreparedRun r = run_prepare(game, out, dir.path(), placed.needs_plain_user);
                if (r.status == 127) {
                    Reopen(placed);
                    GTEST_SKIP() << "a plain user cannot run " << KS_PREPARE_TOOL << " here";
                }
                const bool wrote = !placed.target.empty();
                std::string open_error = output.open_error;
                if (const size_t at = open_error.find("PLACE"); at != std::string::npos)
                    open_error.replace(at, 5, place);
                if (wrote || !output.stops_the_run) {
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_NE(r.out.find("\n[SUCCESS] Successfully generated boot assets in "), std::string::npos);
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
                    const std::string said = r.err.substr(0, r.err.find('\n'));
                    EXPECT_EQ(said.rfind("[ERROR] " + open_error + " (", 0), 0u) << said;
                    EXPECT_NE(said.find(placed.error_words), std::string::npos) << said;
                }
                if (!wrote && !output.stops_the_run) {
                    const std::string skipped = "  Skipped trophy entry 'TROP001.PNG': ";
                    const size_t at = r.out.find(skipped);
                    ASSERT_NE(at, std::string::npos) << r.out;
                    const std::string said = r.out.substr(at, r.out.find('\n', at) - at);
                    EXPECT_NE(said.find(placed.error_words), std::string::npos) << said;
                }
                EXPECT_EQ(WhatDiffers(placed, wrote, expected), "");
                EXPECT_EQ(r.out.find("[NOTICE] Removed"), std::string::npos) << "no temporary was left";
            }
            Reopen(placed);
        }
    }
}

// The output folder itself a link: to a folder, its files go there; to
// nothing (a disk that is away), the run stops naming the link and nothing
// is made in its place.
TEST(PrepareToolOutputs, AnOutputFolderThatIsALink) {
    TempDir dir("ks_outputs");
    const fs::path game = dir.path() / "game";
    write_dump(game, demo_dump());
    fs::create_directories(dir.path() / "disk" / "images");
    fs::create_symlink(dir.path() / "disk" / "images", dir.path() / "out");
    const PreparedRun there = run_prepare(game, dir.path() / "out", dir.path(), false);
    EXPECT_EQ(there.status, 0) << there.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "disk" / "images" / "gamecore.so"));

    fs::create_symlink(dir.path() / "away" / "images", dir.path() / "gone");
    const PreparedRun away = run_prepare(game, dir.path() / "gone", dir.path(), false);
    EXPECT_EQ(away.status, 1);
    EXPECT_EQ(away.err, "[ERROR] cannot make the output folder " + (dir.path() / "gone").string() +
                            " (it is a link to " + (dir.path() / "away" / "images").string() +
                            ", which is not there)\n");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "gone"));
    EXPECT_FALSE(fs::exists(dir.path() / "away"));
}

// A run killed while writing through a link left its temporary beside the
// file the link leads to; the next run removes it there.
TEST(PrepareToolOutputs, TemporariesLeftBesideALinksFileAreRemoved) {
    TempDir dir("ks_outputs");
    const fs::path game = dir.path() / "game";
    write_dump(game, demo_dump());
    dir.Write("disk/gamecore.so", "an earlier image");
    dir.Write("disk/gamecore.so.dhtmp", "half an image");
    fs::create_directories(dir.path() / "out");
    fs::create_symlink(dir.path() / "disk" / "gamecore.so", dir.path() / "out" / "gamecore.so");
    const PreparedRun r = run_prepare(game, dir.path() / "out", dir.path(), false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n[NOTICE] Removed 1 temporary file(s) left by an interrupted run\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "disk" / "gamecore.so.dhtmp"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out" / "gamecore.so"));
}

// gamecore.so a link into a read-only file system (a disk mounted read-only):
// the run stops naming it, the link stays and the image there is untouched.
// The file system is a read-only mount in a mount namespace of its own,
// which needs `unshare`; without it the case is skipped.
TEST(PrepareToolOutputs, ALinkIntoAReadOnlyFileSystem) {
    TempDir dir("ks_outputs");
    const fs::path game = dir.path() / "game", out = dir.path() / "out", disk = dir.path() / "disk";
    write_dump(game, demo_dump());
    fs::create_directories(out);
    fs::create_directories(disk);
    fs::create_symlink(disk / "gamecore.so", out / "gamecore.so");
    const fs::path script = dir.path() / "run.sh", after = dir.path() / "after.txt";
    {
        std::ofstream text(script);
        text << "mount -t tmpfs tmpfs \"$1\" || exit 125\n"
                "printf 'an earlier image' > \"$1/gamecore.so\" && mount -o remount,ro \"$1\" || exit 125\n"
                "\"$2\" \"$3\" \"$4\" > \"$5.out\" 2> \"$5.err\"\n"
                "echo \"exit $?\" > \"$5\"\n"
                "cat \"$1/gamecore.so\" >> \"$5\"\n";
    }
    const std::string command = "unshare -rm sh " + script.string() + " " + disk.string() + " " + KS_PREPARE_TOOL +
                                 " " + game.string() + " " + out.string() + " " + after.string() +
                                 " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "no read-only mount in a namespace of its own here (unshare -rm)";
    EXPECT_EQ(whole_file(after), "exit 1\nan earlier image");
    EXPECT_EQ(whole_file(fs::path(after.string() + ".err")),
              "[ERROR] failed to open " + (out / "gamecore.so").string() + " (Read-only file system)\n");
    EXPECT_EQ(whole_file(fs::path(after.string() + ".out")).find("[SUCCESS]"), std::string::npos);
    EXPECT_EQ(fs::read_symlink(out / "gamecore.so"), disk / "gamecore.so") << "the link stays";
}

}  // namespace
}  // namespace ks::testing
