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
#include "tools/ks_prepare/prepare_game.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ks::testing {
namespace {

// A run of the tool under strace. The leak check cannot run under ptrace:
// a sanitized build's tool would end aborted, not with its own answer.
constexpr const char* kTraced = "LSAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null ";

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
// back). Exit status 127: it could not be started. With a bound, a run
// still going after it is killed (status -2): a read that never ends is
// seen, not waited for.
PreparedRun run_prepare(const fs::path& game, const fs::path& out, const fs::path& logs, bool plain_user,
                        int bound_seconds = 0, const fs::path& working_folder = {}) {
    const fs::path out_file = logs / "stdout.txt", err_file = logs / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out_fd < 0 || err_fd < 0) ::_exit(127);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0) ::_exit(127);
        if (plain_user && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kPlainUser) != 0 || ::setuid(kPlainUser) != 0))
            ::_exit(127);
        ::execl(KS_PREPARE_TOOL, KS_PREPARE_TOOL, game.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool ended = true;
    if (bound_seconds > 0) {
        const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        pollfd ready{watch, POLLIN, 0};
        ended = watch < 0 || ::poll(&ready, 1, bound_seconds * 1000) > 0;
        if (watch >= 0) ::close(watch);
        if (!ended) ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int exit_code = !ended ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {exit_code, whole_file(out_file), whole_file(err_file)};
}

// Whether the plain user may start the tool where the build put it (a
// checkout in a folder only its owner may enter cannot be run as another
// user): rows of the plain user's runs are left out, with the reason, where
// it may not.
bool PlainUserStartsTheTool() {
    if (::geteuid() != 0) return true;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kPlainUser) != 0 || ::setuid(kPlainUser) != 0)
            ::_exit(1);
        ::_exit(::access(KS_PREPARE_TOOL, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool starts = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!starts) std::printf("skipped: the plain user may not start %s here\n", KS_PREPARE_TOOL);
    return starts;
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

// An input of the game's that is no file (a named pipe, a device behind a
// link, a socket, a folder): what the run says, and how it ends, run twice.
// Each row's words end the first line of standard error, or are a line of
// standard output (the trophy file, which is only said not extracted).
// Inputs are opened without waiting for a writer: a run that does not end
// within the bound fails the row.
enum class InputPlace { kLinkChainToFile, kPipe, kLinkToZero, kSocket, kFolder };

struct InputRow {
    const char* name;
    const char* file;  // under the game folder
    InputPlace place;
    int status;
    const char* words;  // on standard error when the run stops, else on standard output
};

void PrepareFromInput(const InputRow& row) {
    SCOPED_TRACE(row.name);
    TempDir dir("ks_inputs");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    const std::string earlier = "content.bin of an earlier run";
    dir.Write("out/content.bin", earlier);
    const fs::path file = game / row.file;
    switch (row.place) {
    case InputPlace::kLinkChainToFile:
        fs::create_directories(dir.path() / "share");
        fs::rename(file, dir.path() / "share" / file.filename());
        fs::create_symlink(dir.path() / "share" / file.filename(), dir.path() / "share" / "middle");
        fs::create_symlink(dir.path() / "share" / "middle", file);
        break;
    case InputPlace::kPipe:
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case InputPlace::kLinkToZero:
        fs::remove(file);
        fs::create_symlink("/dev/zero", file);
        break;
    case InputPlace::kSocket: {
        fs::remove(file);
        const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
        ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << file;
        ::close(socket_fd);  // the socket stays in the folder
        break;
    }
    case InputPlace::kFolder:
        fs::remove(file);
        fs::create_directory(file);
        break;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A generous bound: the run takes well under a second.
        const PreparedRun r = run_prepare(game, out, dir.path(), false, 60);
        ASSERT_NE(r.status, -2) << "the run never ended";
        EXPECT_EQ(r.status, row.status) << r.err;
        const std::string words = std::string(row.words);
        if (row.status != 0) {
            const std::string said = r.err.substr(0, r.err.find('\n'));
            EXPECT_TRUE(said.ends_with(words)) << said;
            EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
            EXPECT_EQ(whole_file(out / "content.bin"), earlier) << "nothing is written";
        } else {
            EXPECT_NE(r.out.find(words), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\n[SUCCESS] Successfully generated boot assets in "), std::string::npos);
        }
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the entry stays what it was";
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(PrepareToolInputs, ThroughChainsOfLinks) {
    const InputRow rows[] = {
        {"param.sfo a chain of links to the file", "sce_sys/param.sfo", InputPlace::kLinkChainToFile, 0,
         "Target: Zarvik & Brimbo [CUSA55501]"},
        {"eboot.bin a chain of links to the file", "eboot.bin", InputPlace::kLinkChainToFile, 0,
         "Preparing base boot image (KSPROBE2)..."},
        {"libc.prx a chain of links to the file", "sce_module/libc.prx", InputPlace::kLinkChainToFile, 0,
         "Linked modules: libc.prx@0x20000"},
        {"trophy00.trp a chain of links to the file", "sce_sys/trophy/trophy00.trp", InputPlace::kLinkChainToFile,
         0, "Extracted 3 trophy icons to "},
    };
    for (const InputRow& row : rows) PrepareFromInput(row);
}

// Every input of the game's in each state that is no file: named as what it
// is. param.sfo, eboot.bin and the modules stop the run (param.sfo is never
// taken for one that is not there: the title would be "UNKNOWN"); the
// trophy file is said not extracted and the run goes on.
TEST(PrepareToolInputs, InputsThatAreNoFilesAreNamedAndStopTheRun) {
    const char* const kPipe = "(it is a named pipe, not a regular file)";
    const char* const kDevice = "(it is a character device, not a regular file)";
    const char* const kSocket = "(it is a socket, not a regular file)";
    const char* const kFolder = "(a folder, not a file)";
    const InputRow rows[] = {
        {"param.sfo a named pipe", "sce_sys/param.sfo", InputPlace::kPipe, 1, kPipe},
        {"param.sfo a link to /dev/zero", "sce_sys/param.sfo", InputPlace::kLinkToZero, 1, kDevice},
        {"param.sfo a socket", "sce_sys/param.sfo", InputPlace::kSocket, 1, kSocket},
        {"param.sfo a folder", "sce_sys/param.sfo", InputPlace::kFolder, 1, kFolder},
        {"eboot.bin a named pipe", "eboot.bin", InputPlace::kPipe, 1, kPipe},
        {"eboot.bin a link to /dev/zero", "eboot.bin", InputPlace::kLinkToZero, 1, kDevice},
        {"eboot.bin a socket", "eboot.bin", InputPlace::kSocket, 1, kSocket},
        {"eboot.bin a folder", "eboot.bin", InputPlace::kFolder, 1, "is a folder, not a file"},
        {"libc.prx a named pipe", "sce_module/libc.prx", InputPlace::kPipe, 1, kPipe},
        {"libc.prx a link to /dev/zero", "sce_module/libc.prx", InputPlace::kLinkToZero, 1, kDevice},
        {"libc.prx a socket", "sce_module/libc.prx", InputPlace::kSocket, 1, kSocket},
        {"libc.prx a folder", "sce_module/libc.prx", InputPlace::kFolder, 1, kFolder},
        {"libSceFios2.prx a named pipe", "sce_module/libSceFios2.prx", InputPlace::kPipe, 1, kPipe},
        {"libSceFios2.prx a link to /dev/zero", "sce_module/libSceFios2.prx", InputPlace::kLinkToZero, 1, kDevice},
        {"libSceFios2.prx a socket", "sce_module/libSceFios2.prx", InputPlace::kSocket, 1, kSocket},
        {"trophy00.trp a named pipe", "sce_sys/trophy/trophy00.trp", InputPlace::kPipe, 0, kPipe},
        {"trophy00.trp a link to /dev/zero", "sce_sys/trophy/trophy00.trp", InputPlace::kLinkToZero, 0, kDevice},
        {"trophy00.trp a socket", "sce_sys/trophy/trophy00.trp", InputPlace::kSocket, 0, kSocket},
        {"trophy00.trp a folder", "sce_sys/trophy/trophy00.trp", InputPlace::kFolder, 0, kFolder},
    };
    for (const InputRow& row : rows) PrepareFromInput(row);
}

// An output that is a link to one of the game's own inputs: writing it
// would put the prepared image, or the manifest, in place of the user's
// eboot.bin, param.sfo, a module or the trophy file. The run stops with
// words naming both, before "[SUCCESS]", and every input stays byte for
// byte, run after run. A link to a copy of an input, or another name of a
// copy or of the input itself (a hard link, whose name alone the new file
// takes), is an output like any other.
struct OutputOverInputRow {
    const char* name;
    const char* output;  // under the output folder
    const char* input;   // under the game folder
    bool hard_link;      // another name of the file, else a link to it
    bool to_a_copy;      // of the input, beside the game
};

void PrepareOverInput(const OutputOverInputRow& row) {
    SCOPED_TRACE(row.name);
    TempDir dir("ks_outputs_input");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    const char* const inputs[] = {"eboot.bin", "sce_sys/param.sfo", "sce_module/libc.prx",
                                  "sce_module/libSceFios2.prx", "sce_sys/trophy/trophy00.trp"};
    std::vector<std::string> before;
    for (const char* input : inputs) before.push_back(whole_file(game / input));
    const fs::path copy = dir.path() / "copy";
    fs::copy_file(game / row.input, copy);
    const fs::path leads_to = row.to_a_copy ? copy : game / row.input;
    const fs::path output = out / row.output;
    fs::create_directories(output.parent_path());
    if (row.hard_link) fs::create_hard_link(leads_to, output);
    else fs::create_symlink(leads_to, output);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const PreparedRun r = run_prepare(game, out, dir.path(), false);
        for (size_t i = 0; i < std::size(inputs); ++i)
            EXPECT_TRUE(whole_file(game / inputs[i]) == before[i]) << "the game's own " << inputs[i] << " was replaced";
        EXPECT_EQ(fs::is_symlink(output), !row.hard_link) << "the link stays";
        if (row.hard_link && !row.to_a_copy) {
            // Only the name is replaced: the input keeps its bytes and stops
            // being the output.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(fs::hard_link_count(game / row.input), 1u) << "the output is a file of its own";
            continue;
        }
        if (row.to_a_copy) {
            EXPECT_EQ(r.status, 0) << r.err;
            if (!row.hard_link) {
                EXPECT_TRUE(whole_file(copy) == whole_file(output)) << "the copy the link leads to holds the output";
                EXPECT_FALSE(whole_file(copy) == whole_file(game / row.input)) << "the copy is replaced";
            }
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
        EXPECT_EQ(r.err, "[ERROR] the output " + output.string() + " is the game's own " +
                             fs::path(row.input).filename().string() + " (" + (game / row.input).string() +
                             "); no output is written over an input\n");
    }
}

TEST(PrepareToolOutputs, ALinkToACopyOfAnInputIsAnOutputLikeAnyOther) {
    const OutputOverInputRow rows[] = {
        {"gamecore.so a link to a copy of eboot.bin", "gamecore.so", "eboot.bin", false, true},
        {"content.bin another name of a copy of param.sfo", "content.bin", "sce_sys/param.sfo", true, true},
        {"gamecore.so another name of eboot.bin", "gamecore.so", "eboot.bin", true, false},
    };
    for (const OutputOverInputRow& row : rows) PrepareOverInput(row);
}

TEST(PrepareToolOutputs, AnOutputThatIsTheGamesOwnInputIsRefused) {
    const OutputOverInputRow rows[] = {
        {"gamecore.so a link to eboot.bin", "gamecore.so", "eboot.bin", false, false},
        {"boot.bin a link to eboot.bin", "boot.bin", "eboot.bin", false, false},
        {"content.bin a link to param.sfo", "content.bin", "sce_sys/param.sfo", false, false},
        {"dovo4-link.json a link to libc.prx", "dovo4-link.json", "sce_module/libc.prx", false, false},
        {"boot.bin a link to libSceFios2.prx", "boot.bin", "sce_module/libSceFios2.prx", false, false},
        {"content.bin a link to trophy00.trp", "content.bin", "sce_sys/trophy/trophy00.trp", false, false},
        {"a trophy icon a link to trophy00.trp", "trophies/icons/TROP001.PNG", "sce_sys/trophy/trophy00.trp", false,
         false},
    };
    for (const OutputOverInputRow& row : rows) PrepareOverInput(row);
}

}  // namespace

// One step aside from the table above. The game's own inputs met by other
// paths: a link whose text is relative, the program given relative paths,
// one of the game's files mounted on an output. The output folder inside
// the game folder, or the game folder itself: the outputs' names are none
// of the game's, so the run goes through and every input stays.
const char* const kGameInputs[] = {"eboot.bin", "sce_sys/param.sfo", "sce_module/libc.prx",
                                   "sce_module/libSceFios2.prx", "sce_sys/trophy/trophy00.trp"};

std::vector<std::string> InputBytes(const fs::path& game) {
    std::vector<std::string> bytes;
    for (const char* input : kGameInputs) bytes.push_back(whole_file(game / input));
    return bytes;
}

TEST(PrepareToolOutputs, TheGamesInputsMetByOtherPaths) {
    enum class Way { kRelativeLinkText, kRelativeArguments, kOutputInTheGameFolder, kOutputIsTheGameFolder,
                     kOutputFolderALinkToTheGame };
    const struct {
        const char* name;
        Way way;
        bool refused;
    } rows[] = {
        {"gamecore.so a link ../game/eboot.bin", Way::kRelativeLinkText, true},
        {"relative game and output paths, content.bin a link to param.sfo", Way::kRelativeArguments, true},
        {"the output folder inside the game folder", Way::kOutputInTheGameFolder, false},
        {"the output folder is the game folder", Way::kOutputIsTheGameFolder, false},
        {"the output folder is a link to the game folder", Way::kOutputFolderALinkToTheGame, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_paths");
        const fs::path game = dir.path() / "game";
        fs::path out = dir.path() / "out";
        write_dump(game, demo_dump());
        const std::vector<std::string> before = InputBytes(game);
        fs::path run_game = game, run_out = out, working_folder;
        std::string refused_output, refused_input;
        switch (row.way) {
        case Way::kRelativeLinkText:
            fs::create_directories(out);
            fs::create_symlink("../game/eboot.bin", out / "gamecore.so");
            refused_output = (out / "gamecore.so").string();
            refused_input = "eboot.bin (" + (game / "eboot.bin").string() + ")";
            break;
        case Way::kRelativeArguments:
            fs::create_directories(out);
            fs::create_symlink("../game/sce_sys/param.sfo", out / "content.bin");
            working_folder = dir.path();
            run_game = "game";
            run_out = "out";
            refused_output = "out/content.bin";
            refused_input = "param.sfo (game/sce_sys/param.sfo)";
            break;
        case Way::kOutputInTheGameFolder: run_out = out = game / "prepared"; break;
        case Way::kOutputIsTheGameFolder: run_out = out = game; break;
        case Way::kOutputFolderALinkToTheGame: fs::create_symlink(game, out); break;
        }
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(run_game, run_out, dir.path(), false, 0, working_folder);
            EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
            if (row.refused) {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_EQ(r.err, "[ERROR] the output " + refused_output + " is the game's own " + refused_input +
                                     "; no output is written over an input\n");
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
                for (const char* output : {"boot.bin", "gamecore.so", "dovo4-link.json", "content.bin"})
                    EXPECT_TRUE(fs::is_regular_file(out / output)) << output;
            }
        }
    }
}

// eboot.bin mounted on out/gamecore.so (a bind mount, in a mount namespace
// of the test's own): the same file, refused like a link to it.
TEST(PrepareToolOutputs, AnInputMountedOnAnOutputIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    TempDir dir("ks_outputs_mount");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    const std::vector<std::string> before = InputBytes(game);
    fs::create_directories(out);
    std::ofstream(out / "gamecore.so") << "mount point";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((game / "eboot.bin").c_str(), (out / "gamecore.so").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        int code = 0;
        for (int run = 1; run <= 2; ++run) {
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            if (r.status != 1 || r.err.find("is the game's own eboot.bin") == std::string::npos) code |= 1;
            if (InputBytes(game) != before) code |= 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the run was not refused as over the game's own eboot.bin";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "an input of the game's was replaced";
    EXPECT_TRUE(InputBytes(game) == before);
}

// The game folder holds more than the files a preparation reads: the
// title's icon, its other modules, its data. An output that is a link to
// one of them is refused as one to eboot.bin is, and the game's file kept.
TEST(PrepareToolOutputs, AnOutputThatIsAnotherOfTheGamesFilesKeepsIt) {
    const struct {
        const char* name;
        const char* output;     // under the output folder
        const char* game_file;  // under the game folder, made by the test
    } rows[] = {
        {"gamecore.so a link to the title's icon", "gamecore.so", "sce_sys/icon0.png"},
        {"content.bin a link to a module the preparation does not link", "content.bin",
         "sce_module/libSceNpToolkit.prx"},
        {"boot.bin a link to the game's data", "boot.bin", "data/level1.pak"},
        {"a trophy icon a link to the title's icon", "trophies/icons/TROP001.PNG", "sce_sys/icon0.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_game_file");
        const fs::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        const std::string bytes = std::string("the game's own ") + row.game_file;
        fs::create_directories((game / row.game_file).parent_path());
        std::ofstream(game / row.game_file, std::ios::binary) << bytes;
        fs::create_directories((out / row.output).parent_path());
        fs::create_symlink(game / row.game_file, out / row.output);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_TRUE(whole_file(game / row.game_file) == bytes)
                << "the game's file was replaced (exit " << r.status << ")\n" << r.err;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
            EXPECT_EQ(r.err, "[ERROR] the output " + (out / row.output).string() + " is a link to " +
                                 (game / row.game_file).string() + ", in the game's folder " + game.string() +
                                 "; no output is written over the game's files\n");
            EXPECT_TRUE(fs::is_symlink(out / row.output)) << "the link stays";
        }
    }
}

// A link to an input made while the run goes on (by the user's own
// script, a second preparation) is met where the output lands: the rule is
// asked at each write, not once before the run.
TEST(PrepareToolOutputs, ALinkToAnInputMadeDuringTheRunIsNeverWrittenThrough) {
    TempDir dir("ks_outputs_during");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    const std::vector<std::string> before = InputBytes(game);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::error_code ec;
        fs::remove(out / "content.bin", ec);
        bool linked = false;
        std::string error;
        const bool ok = PrepareGame(game, out, &error, [&](const std::string& line) {
            // The first line comes after the rule was asked, before any output.
            if (linked || line.find("Kestrane Offline Preparation") == std::string::npos) return;
            linked = true;
            fs::create_directories(out);
            fs::create_symlink(game / "sce_sys" / "param.sfo", out / "content.bin");
        });
        ASSERT_TRUE(linked);
        EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced; ok=" << ok << " " << error;
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "the output " + (out / "content.bin").string() + " is the game's own param.sfo (" +
                             (game / "sce_sys" / "param.sfo").string() + "); no output is written over an input");
    }
}


// Another name of an input (a hard link) in an output's place: the output
// is written as a new file that takes that name, so the input's bytes are
// never touched; the run went through at the first builds, the other name
// then being the output and the input kept whole.
TEST(PrepareToolOutputs, AnotherNameOfAnInputIsReplacedAndTheInputKept) {
    TempDir dir("ks_outputs_hard_link");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    const std::vector<std::string> before = InputBytes(game);
    fs::create_directories(out);
    fs::create_hard_link(game / "eboot.bin", out / "gamecore.so");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const PreparedRun r = run_prepare(game, out, dir.path(), false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
        EXPECT_EQ(fs::hard_link_count(game / "eboot.bin"), 1u) << "the output is a file of its own";
    }
}


// The game's folder met by other paths than the one the run was given: a
// relative link, a link through a link to the game folder's parent, the
// game folder given as a link, a folder on the way that is a link into the
// game folder. The game's file stays whole whichever way the output's path
// reaches it.
enum class OtherWay { kRelativeLink, kThroughTheParentsLink, kGameGivenAsALink, kFolderOnTheWay };

TEST(PrepareToolOutputs, TheGamesOtherFilesMetByOtherPaths) {
    using Way = OtherWay;
    const struct {
        const char* name;
        Way way;
        const char* output;     // under the output folder
        const char* game_file;  // under the game folder, made by the test
        const char* folder_link = "";  // kFolderOnTheWay: the link, under the output folder
        const char* folder_to = "";    // and the folder it leads to, under the game folder
        const char* not_made = "";     // a folder of the game's no run makes
    } rows[] = {
        {"gamecore.so a relative link ../game/data/level1.pak", Way::kRelativeLink, "gamecore.so",
         "data/level1.pak"},
        {"boot.bin a link through a link to the game folder's parent", Way::kThroughTheParentsLink, "boot.bin",
         "data/level1.pak"},
        {"the game folder given as a link, content.bin a link to its data", Way::kGameGivenAsALink, "content.bin",
         "data/level1.pak"},
        {"the trophies folder a link into the game folder, the game's own picture at an icon's name",
         Way::kFolderOnTheWay, "trophies/icons/TROP001.PNG", "sce_sys/art/icons/TROP001.PNG", "trophies",
         "sce_sys/art"},
        {"the icons folder a link into the game folder, the game's own picture at an icon's name",
         Way::kFolderOnTheWay, "trophies/icons/TROP001.PNG", "sce_sys/art/TROP001.PNG", "trophies/icons",
         "sce_sys/art"},
        {"the trophies folder a link to a game folder without icons: none is made there", Way::kFolderOnTheWay,
         "trophies/icons/TROP001.PNG", "sce_sys/pics/readme.txt", "trophies", "sce_sys/pics", "sce_sys/pics/icons"},
        {"the trophies folder a relative link into the game folder", Way::kFolderOnTheWay,
         "trophies/icons/TROP001.PNG", "sce_sys/art/icons/TROP001.PNG", "trophies", "../game/sce_sys/art"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_other_ways");
        const fs::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        const std::string bytes = std::string("the game's own ") + row.game_file;
        fs::create_directories((game / row.game_file).parent_path());
        std::ofstream(game / row.game_file, std::ios::binary) << bytes;
        fs::path run_game = game;
        fs::path link_at = out / row.output;
        fs::create_directories(link_at.parent_path());
        switch (row.way) {
        case Way::kRelativeLink: fs::create_symlink(fs::path("../game") / row.game_file, link_at); break;
        case Way::kThroughTheParentsLink:
            fs::create_symlink(dir.path(), dir.path() / "up");
            fs::create_symlink(dir.path() / "up" / "game" / row.game_file, link_at);
            break;
        case Way::kGameGivenAsALink:
            fs::create_symlink(game, dir.path() / "game-link");
            run_game = dir.path() / "game-link";
            fs::create_symlink(game / row.game_file, link_at);
            break;
        case Way::kFolderOnTheWay: {
            fs::remove_all(out / "trophies");
            link_at = out / row.folder_link;
            fs::create_directories(link_at.parent_path());
            const fs::path to = row.folder_to;
            fs::create_symlink(to.is_relative() && to.string().starts_with("..") ? to : game / to, link_at);
            break;
        }
        }
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(run_game, out, dir.path(), false);
            EXPECT_TRUE(whole_file(game / row.game_file) == bytes)
                << "the game's file was replaced (exit " << r.status << ")\n" << r.out << r.err;
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out.find("[SUCCESS]"), std::string::npos);
            EXPECT_NE(r.err.find("no output is written over the game's files"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_symlink(link_at)) << "the link stays";
            if (*row.not_made) EXPECT_FALSE(fs::exists(game / row.not_made)) << "a folder was made among the game's";
        }
    }
}

// A folder on the way that is a link out of the game folder (the icons kept
// on another disk), or to a folder of the user's inside the output folder:
// the outputs are written through it, run after run, and the link stays.
TEST(PrepareToolOutputs, AFolderOnTheWayThatLeadsElsewhereIsWrittenThrough) {
    const struct {
        const char* name;
        const char* link;  // under the output folder
        const char* to;    // under the test's folder
    } rows[] = {
        {"the trophies folder a link to another disk", "trophies", "disk/trophies"},
        {"the icons folder a link to another disk", "trophies/icons", "disk/icons"},
        {"the trophies folder a link to a folder of the output folder's own", "trophies", "out/kept/trophies"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_folder_elsewhere");
        const fs::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        fs::create_directories(dir.path() / row.to);
        fs::create_directories((out / row.link).parent_path());
        fs::create_symlink(dir.path() / row.to, out / row.link);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("Skipped trophy entry"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::is_symlink(out / row.link)) << "the link stays";
            EXPECT_TRUE(fs::is_regular_file(out / "trophies" / "icons" / "TROP001.PNG"));
        }
    }
}

// The game folder, or a folder in it, bind-mounted at other places (a
// mount namespace of the test's own): boot.bin a link to the game's data
// through another place is a link into the game's folder all the same. A
// copy of the game's data mounted there is no folder of the game's: the
// link is written through. Each run twice.
TEST(PrepareToolOutputs, TheGamesFolderMountedAtOtherPlaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> mounts;  // from, onto: under the test's folder
        const char* link_to;                                       // boot.bin leads there
        bool refused;
    } rows[] = {
        {"the game folder at a second place", {{"game", "second"}}, "second/data/level1.pak", true},
        {"the game's data folder at a second place", {{"game/data", "second"}}, "second/level1.pak", true},
        {"the game folder at two more places, the link through the last",
         {{"game", "second"}, {"second", "third"}}, "third/data/level1.pak", true},
        {"the game folder mounted again inside itself, the link through it", {{"game", "game/again"}},
         "game/again/data/level1.pak", true},
        {"a copy of the game's data at a second place", {{"copy", "second"}}, "second/level1.pak", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_bound_game");
        const fs::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        const std::string bytes = "the game's own data";
        fs::create_directories(game / "data");
        std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
        fs::create_directories(dir.path() / "copy");
        std::ofstream(dir.path() / "copy" / "level1.pak", std::ios::binary) << bytes;
        fs::create_directories(out);
        for (const auto& mount : row.mounts) fs::create_directories(dir.path() / mount.second);
        fs::create_symlink(dir.path() / row.link_to, out / "boot.bin");
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(77);
            for (const auto& mount : row.mounts)
                if (::mount((dir.path() / mount.first).c_str(), (dir.path() / mount.second).c_str(), nullptr, MS_BIND,
                            nullptr) != 0)
                    ::_exit(77);
            int code = 0;
            for (int run = 1; run <= 2; ++run) {
                // A generous bound: a run that walks the game's folders for
                // ever is seen, not waited for.
                const PreparedRun r = run_prepare(game, out, dir.path(), false, 120);
                if (r.status != (row.refused ? 1 : 0)) code |= 1;
                if (row.refused && r.err.find("no output is written over the game's files") == std::string::npos)
                    code |= 1;
                if (whole_file(game / "data" / "level1.pak") != bytes) code |= 2;
                if (!fs::is_symlink(out / "boot.bin")) code |= 4;
                if (!row.refused && whole_file(dir.path() / "copy" / "level1.pak") == bytes) code |= 8;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << (row.refused ? "the run was not refused" : "the run failed");
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the game's data was replaced through another place";
        EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the link did not stay";
        EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the copy the link leads to was not written";
        EXPECT_TRUE(whole_file(game / "data" / "level1.pak") == bytes);
    }
}

// The superuser prepares into a plain user's output folder, then the user
// prepares there again, then the superuser once more: what the superuser
// made in the user's folder (the outputs, and the folders the trophy icons
// go in) is the user's, so the user's own run is whole.
TEST(PrepareToolOutputs, TheSuperusersRunInAUsersFolderLeavesTheUserARunOfItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser runs first";
    TempDir dir("ks_outputs_root_then_user");
    OpenToPlainUser(dir.path());
    const fs::path game = dir.path() / "game", out = dir.path() / "out", logs = dir.path() / "logs",
                   user_logs = dir.path() / "user-logs";
    write_dump(game, demo_dump());
    fs::create_directories(out);
    fs::create_directories(logs);
    fs::create_directories(user_logs);
    ASSERT_EQ(::chown(out.c_str(), kPlainUser, kPlainUser), 0);
    ASSERT_EQ(::chown(user_logs.c_str(), kPlainUser, kPlainUser), 0);
    for (const auto& entry : fs::recursive_directory_iterator(game))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    for (const bool plain_user : {false, true, false}) {
        SCOPED_TRACE(plain_user ? "the user's run" : "the superuser's run");
        const PreparedRun r = run_prepare(game, out, plain_user ? user_logs : logs, plain_user);
        if (r.status == 127) GTEST_SKIP() << "a plain user cannot run " << KS_PREPARE_TOOL << " here";
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Skipped trophy entry"), std::string::npos) << r.out;
        ASSERT_TRUE(fs::is_directory(out / "trophies" / "icons"));
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kPlainUser) << entry.path() << " is not the user's";
        }
    }
}


// The output folder inside the game folder (a preparation the game folder
// holds, written there as any output folder) with gamecore.so a link to an
// earlier image the user keeps in the output folder's own images/: the link
// ends at an output of the user's, not at a file of the game's, and is
// written through as a link in any other output folder is. A link there
// that ends at the game's data, or at one of its inputs, is refused still.
TEST(PrepareToolOutputs, ALinkWithinAnOutputFolderInsideTheGameFolder) {
    const struct {
        const char* name;
        const char* link_to;  // under the game folder
        const char* refusal;  // "" when written through
    } rows[] = {
        {"a link to an image in the output folder's own images/", "prepared/images/gamecore.so", ""},
        {"a relative link to the output folder's images/", "", ""},
        {"a link to the game's data", "data/level1.pak", "no output is written over the game's files"},
        {"a link to the game's eboot.bin", "eboot.bin", "no output is written over an input"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_inside_link");
        const fs::path game = dir.path() / "game", out = game / "prepared";
        write_dump(game, demo_dump());
        fs::create_directories(game / "data");
        std::ofstream(game / "data" / "level1.pak", std::ios::binary) << "the game's own data";
        const std::vector<std::string> before = InputBytes(game);
        fs::create_directories(out / "images");
        std::ofstream(out / "images" / "gamecore.so", std::ios::binary) << "an earlier image";
        if (*row.link_to) fs::create_symlink(game / row.link_to, out / "gamecore.so");
        else fs::create_symlink("images/gamecore.so", out / "gamecore.so");
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
            EXPECT_EQ(whole_file(game / "data" / "level1.pak"), "the game's own data");
            EXPECT_TRUE(fs::is_symlink(out / "gamecore.so")) << "the link stays";
            if (*row.refusal) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
                EXPECT_EQ(whole_file(out / "images" / "gamecore.so"), "an earlier image");
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
                EXPECT_NE(whole_file(out / "images" / "gamecore.so"), "an earlier image") << "the image is written";
            }
        }
    }
}


// The same output folder inside the game folder, with what else a user
// keeps in an output folder beside the outputs. It holds no file of the
// game's, so it is the user's still and the link to the earlier image is
// written through, as it was before the output folder was asked what it
// holds. Each run twice.
// What the earlier image is: bytes of no image's, or an image an earlier
// run of the built tool wrote (whole, cut short by a byte, one byte longer).
enum class EarlierImage { kOtherBytes, kCore, kBoot, kCoreCutShort, kCoreOneByteLonger };

struct BesideTheUsersFilesRow {
    const char* name;
    const char* image;       // the earlier image, under the output folder
    const char* users_file;  // another file of the user's there; "" for none
    const char* left_apart;  // a folder left there; "" for none
    EarlierImage earlier = EarlierImage::kOtherBytes;
    bool refused = false;    // the link is refused as one into the game's files
    const char* out = "prepared";  // the output folder, under the game folder
    // Another name of the earlier image, under the game folder; "" for none.
    const char* games_name = "";
};

// The bytes of an earlier image of `kind`, made once by the built tool.
std::string EarlierImageBytes(EarlierImage kind) {
    static const auto images = [] {
        TempDir dir("ks_outputs_earlier_images");
        write_dump(dir.path() / "game", demo_dump());
        const PreparedRun r = run_prepare(dir.path() / "game", dir.path() / "out", dir.path(), false);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::pair{whole_file(dir.path() / "out" / "gamecore.so"), whole_file(dir.path() / "out" / "boot.bin")};
    }();
    switch (kind) {
    case EarlierImage::kOtherBytes: return "an earlier image";
    case EarlierImage::kCore: return images.first;
    case EarlierImage::kBoot: return images.second;
    case EarlierImage::kCoreCutShort: return images.first.substr(0, images.first.size() - 1);
    case EarlierImage::kCoreOneByteLonger: return images.first + '\0';
    }
    return {};
}

void RunBesideTheUsersFiles(const BesideTheUsersFilesRow& row) {
    SCOPED_TRACE(row.name);
    TempDir dir("ks_outputs_inside_users_files");
    const fs::path game = dir.path() / "game", out = game / row.out;
    write_dump(game, demo_dump());
    fs::create_directories(game / "data");
    std::ofstream(game / "data" / "level1.pak", std::ios::binary) << "the game's own data";
    const std::vector<std::string> before = InputBytes(game);
    fs::create_directories((out / row.image).parent_path());
    const std::string earlier = EarlierImageBytes(row.earlier);
    ASSERT_FALSE(earlier.empty());
    std::ofstream(out / row.image, std::ios::binary) << earlier;
    if (*row.users_file) std::ofstream(out / row.users_file, std::ios::binary) << "the user's own words";
    if (*row.left_apart) fs::create_directories(out / row.left_apart);
    fs::create_symlink(row.image, out / "gamecore.so");
    if (*row.games_name) fs::create_hard_link(out / row.image, game / row.games_name);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        struct stat was {}, now {};
        ASSERT_EQ(::lstat((out / row.image).c_str(), &was), 0);
        const PreparedRun r = run_prepare(game, out, dir.path(), false);
        EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
        EXPECT_EQ(whole_file(game / "data" / "level1.pak"), "the game's own data");
        EXPECT_TRUE(fs::is_symlink(out / "gamecore.so")) << "the link stays";
        ASSERT_EQ(::lstat((out / row.image).c_str(), &now), 0);
        if (row.refused) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("no output is written over the game's files"), std::string::npos) << r.err;
            EXPECT_EQ(now.st_ino, was.st_ino) << "the file the link leads to is kept";
            EXPECT_TRUE(whole_file(out / row.image) == earlier) << "its bytes are kept";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
            EXPECT_NE(now.st_ino, was.st_ino) << "the image is written";
            EXPECT_EQ(whole_file(out / row.image).substr(0, 8), "KSPROBE5");
        }
        if (*row.users_file) EXPECT_EQ(whole_file(out / row.users_file), "the user's own words");
        if (*row.games_name) EXPECT_TRUE(whole_file(game / row.games_name) == earlier) << "the game's name is kept";
    }
}

// A folder a folder maker killed mid-way left apart (".ks-*.tmp") in it.
TEST(PrepareToolOutputs, ALinkWithinAnOutputFolderInsideTheGameFolderBesideAFolderLeftApart) {
    RunBesideTheUsersFiles({"a folder left apart by a killed maker", "images/gamecore.so", "", ".ks-0123456789ab.tmp"});
}

// The earlier image under a name of its own, or a note of the user's beside
// the outputs: the folder holds a file that is neither an output nor the
// game's input, as the game's own data folder does, and nothing in the
// folder tells the two apart (AnOutputFolderThatIsOneOfTheGamesFoldersKeeps-
// TheGamesFiles: "data/levels" holding level2.pak, boot.bin a link up to
// level1.pak, must stay refused). The file the link ends at does: a boot
// image a preparation wrote (its signature, and the file's size just what
// its header gives) is no file of a game's, wherever it is, and is written
// through, in the user's folder and in the game's data folder alike. Bytes
// of no image's there (a file of the game's, for all the run can tell, or
// an image cut short or grown by a byte) are refused, with the words of a
// link into the game's files, and kept. (Refused for every file from
// 7398f942 on; written through for every file before it.) Each run twice.
TEST(PrepareToolOutputs, ALinkWithinAnOutputFolderInsideTheGameFolderBesideTheUsersOwnFiles) {
    using enum EarlierImage;
    const BesideTheUsersFilesRow rows[] = {
        {"an earlier gamecore.so under a name of its own", "images/earlier.so", "", "", kCore},
        {"an earlier boot.bin under a name of its own", "images/earlier.bin", "", "", kBoot},
        {"an earlier gamecore.so beside a note of the user's", "images/gamecore.so", "notes.txt", "", kCore},
        {"an earlier gamecore.so beside the link, a note of the user's", "earlier.so", "notes.txt", "", kCore},
        {"an earlier gamecore.so kept in the game's data folder", "earlier.so", "level2.pak", "", kCore, false,
         "data/levels"},
        {"bytes of no image's under a name of their own", "images/earlier.so", "", "", kOtherBytes, true},
        {"bytes of no image's beside a note of the user's", "images/gamecore.so", "notes.txt", "", kOtherBytes, true},
        {"an earlier gamecore.so cut short by a byte", "images/earlier.so", "", "", kCoreCutShort, true},
        {"an earlier gamecore.so one byte longer", "images/earlier.so", "", "", kCoreOneByteLonger, true},
        {"a level of the game's in its data folder", "level3.pak", "level2.pak", "", kOtherBytes, true, "data/levels"},
        {"an earlier gamecore.so of another name in the game's data folder", "images/earlier.so", "", "", kCore, false,
         "prepared", "data/earlier-again.so"},
    };
    for (const auto& row : rows) RunBesideTheUsersFiles(row);
}

// The superuser's run in a user's folder killed at each step of making its
// folders (by strace, at the first, second or third making of a folder, of
// its giving to the user, of its putting in place): the next run is a
// whole run, its folders the user's, whatever the killed one left. A
// folder the killed run left apart under a name of its own stays there
// (nothing clears it), and blocks nothing.
TEST(PrepareToolOutputs, TheRunAfterARunKilledWhileMakingItsFoldersIsWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser runs in a user's folder";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const struct {
        const char* calls;
        int when;
    } steps[] = {
        {"mkdir,mkdirat", 1}, {"mkdir,mkdirat", 2}, {"mkdir,mkdirat", 3}, {"fchown,fchownat", 1},
        {"fchown,fchownat", 2}, {"fchown,fchownat", 3}, {"renameat2,rename,renameat", 1},
        {"renameat2,rename,renameat", 2}, {"renameat2,rename,renameat", 3},
    };
    for (const auto& step : steps) {
        const std::string name = std::string(step.calls) + " #" + std::to_string(step.when);
        SCOPED_TRACE(name);
        TempDir dir("ks_outputs_killed_maker");
        const fs::path game = dir.path() / "game", users = dir.path() / "users", out = users / "out";
        write_dump(game, demo_dump());
        fs::create_directories(users);
        ASSERT_EQ(::chown(users.c_str(), kPlainUser, kPlainUser), 0);
        const std::string killed = std::string(kTraced) + "-e trace=" + std::string(step.calls) + " -e inject=" +
                                   step.calls + ":signal=KILL:when=" + std::to_string(step.when) + " " +
                                   KS_PREPARE_TOOL + " " + game.string() + " " + out.string() + " >/dev/null 2>&1";
        const int status = std::system(killed.c_str());
        const PreparedRun r = run_prepare(game, out, dir.path(), false);
        EXPECT_EQ(r.status, 0) << "after the killed run (status " << status << "): " << r.err;
        EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(out / "trophies" / "icons"));
        int left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(users)) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            const std::string leaf = entry.path().filename().string();
            if (leaf.starts_with(".ks-")) {
                ++left;
                continue;
            }
            EXPECT_EQ(st.st_uid, kPlainUser) << entry.path() << " is not the user's";
        }
        std::printf("%s: the killed run's status %d, %d left apart\n", name.c_str(), status, left);
    }
}

// The output folder one of the game's own folders that hold its files (its
// data folder, the game folder itself), with boot.bin a link to the game's
// data beside it: the outputs go where the user asked, the game's data
// stays the game's, and the link is refused as one into the game's files
// would be from an output folder anywhere else. Each run twice.
// An output folder inside the game folder is the user's, with all in it,
// only when it holds no file of the game's (no regular file but what a
// preparation writes); the other side, an output folder made for the
// outputs, is ALinkWithinAnOutputFolderInsideTheGameFolder.
TEST(PrepareToolOutputs, AnOutputFolderThatIsOneOfTheGamesFoldersKeepsTheGamesFiles) {
    const struct {
        const char* name;
        const char* out;      // under the game folder; "" for the game folder itself
        const char* link_to;  // boot.bin's link text
        const char* own_file = "";  // a file of the game's in the output folder before the run
    } rows[] = {
        {"the output folder the game's data folder, the link beside it", "data", "level1.pak"},
        {"the output folder the game's data folder, the link by its whole path", "data", ""},
        {"the output folder the game folder itself", "", "data/level1.pak"},
        {"the output folder a new one inside the game's data folder", "data/prepared", "../level1.pak"},
        {"the output folder the game's sce_sys, the link to its data", "sce_sys", "../data/level1.pak"},
        {"the output folder a folder of the game's data's, the link up to it", "data/levels", "../level1.pak",
         "level2.pak"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_in_games_folder");
        const fs::path game = dir.path() / "game";
        const fs::path out = *row.out ? game / row.out : game;
        write_dump(game, demo_dump());
        const std::string bytes = "the game's own data";
        fs::create_directories(game / "data");
        std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
        fs::create_directories(out);
        if (*row.own_file) std::ofstream(out / row.own_file, std::ios::binary) << "the game's own level";
        const std::vector<std::string> before = InputBytes(game);
        if (*row.link_to) fs::create_symlink(row.link_to, out / "boot.bin");
        else fs::create_symlink(game / "data" / "level1.pak", out / "boot.bin");
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("no output is written over the game's files"), std::string::npos) << r.err;
            EXPECT_TRUE(whole_file(game / "data" / "level1.pak") == bytes) << "the game's data was replaced";
            EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
            EXPECT_TRUE(fs::is_symlink(out / "boot.bin")) << "the link stays";
        }
    }
}

// The game folder holds a mount of a system folder of many folders (a bind
// mount of /usr, in a mount namespace of the test's own, as a user may keep
// a view of a disk in a folder): the run is the same run, within a bound
// generous for any game folder (2 minutes), its outputs written. (The run
// walks every folder in the game folder before it writes: with all of /
// mounted there, 22 s here on a disk of 54 GB, where main walked nothing.)
TEST(PrepareToolOutputs, AGameFolderHoldingAMountOfASystemFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    TempDir dir("ks_outputs_game_holds_usr");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    write_dump(game, demo_dump());
    fs::create_directories(game / "disk");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/usr", (game / "disk").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        const auto started = std::chrono::steady_clock::now();
        const PreparedRun r = run_prepare(game, out, dir.path(), false, 120);
        const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::steady_clock::now() - started).count());
        std::printf("the run took %ld s, status %d\n", seconds, r.status);
        std::fflush(stdout);
        ::_exit(r.status == 0 && fs::is_regular_file(out / "gamecore.so") && fs::is_directory(game / "disk" / "bin")
                    ? 0
                    : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not end with its outputs within the bound";
}


// The game folder inside the output folder (the user prepares next to the
// games a folder holds), and the output folder reached through a link on
// the way to it that leads into the game folder: a plain run is whole; a
// link among the outputs into the game's data is refused and the data
// kept; one to an earlier image of the user's beside the game folder is
// written through. Each run twice.
TEST(PrepareToolOutputs, TheGameFolderInsideTheOutputFolderAndTheOtherWayThroughALink) {
    enum class Way { kGameInsideOutputs, kOutputsThroughALinkIntoTheGame };
    const struct {
        const char* name;
        Way way;
        const char* link_to;  // boot.bin's link text, "" for none
        bool refused;
    } rows[] = {
        {"the game folder inside the output folder, no link", Way::kGameInsideOutputs, "", false},
        {"the game folder inside the output folder, a link into its data", Way::kGameInsideOutputs,
         "game/data/level1.pak", true},
        {"the game folder inside the output folder, a link to the user's image beside it",
         Way::kGameInsideOutputs, "images/boot.bin", false},
        {"the output folder given through a link into the game folder, no link", Way::kOutputsThroughALinkIntoTheGame,
         "", false},
        {"the output folder given through a link into the game folder, a link to the game's data",
         Way::kOutputsThroughALinkIntoTheGame, "../data/level1.pak", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_game_inside");
        const bool inside = row.way == Way::kGameInsideOutputs;
        const fs::path game = inside ? dir.path() / "out" / "game" : dir.path() / "game";
        write_dump(game, demo_dump());
        const std::string bytes = "the game's own data";
        fs::create_directories(game / "data");
        std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
        fs::path out = dir.path() / "out", real_out = out;
        if (!inside) {
            // out -> game; the outputs go in out/prepared, inside the game folder.
            fs::create_symlink(game, out);
            out = out / "prepared";
            real_out = game / "prepared";
        }
        fs::create_directories(real_out / "images");
        std::ofstream(real_out / "images" / "boot.bin", std::ios::binary) << "an earlier image";
        if (*row.link_to) fs::create_symlink(row.link_to, real_out / "boot.bin");
        const std::vector<std::string> before = InputBytes(game);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_TRUE(InputBytes(game) == before) << "an input of the game's was replaced";
            EXPECT_TRUE(whole_file(game / "data" / "level1.pak") == bytes) << "the game's data was replaced";
            if (*row.link_to) EXPECT_TRUE(fs::is_symlink(real_out / "boot.bin")) << "the link stays";
            if (row.refused) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE(r.err.find("no output is written over the game's files"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("[SUCCESS]"), std::string::npos);
                EXPECT_TRUE(fs::is_regular_file(real_out / "gamecore.so"));
                if (*row.link_to)
                    EXPECT_TRUE(whole_file(real_out / "images" / "boot.bin") != "an earlier image")
                        << "the user's image the link leads to is written";
            }
        }
    }
}


// A mount a row of the served-view tables makes, in a mount namespace of
// the test's own: "bindfs" (from: the folder shown), "overlay" (from: its
// upper folder, written through), "tmpfs" (another disk), or "sh" (from: a
// command run in the test's folder, which mounts `onto` or only prepares).
struct ServedMount {
    const char* kind;
    const char* from;  // under the test's folder; for "sh", the command
    const char* onto;  // under the test's folder; for "sh", "" when nothing is mounted
};

struct ServedViewRow {
    const char* name;
    std::vector<ServedMount> mounts;
    const char* out;        // the output folder
    const char* link_at;    // under the output folder
    const char* link_to;    // under the test's folder
    const char* game_file;  // under the game folder: the file kept
    const char* written;    // under the test's folder: the file the link's output is; "" when refused
    const char* game_as = "home/game";  // the game folder given to the run, under the test's folder
    bool plain_user = false;            // the run as a plain user (the test's folder open to it)
    const char* words = "no output is written over the game's files";  // what a refusal says
};

// Runs each row twice in a mount namespace of its own: a refused row exits
// 1 with its words, a written one exits 0 with the file the link leads to
// written; either way the game's file and inputs are kept and the link
// stays.
void RunThroughServedViews(const std::vector<ServedViewRow>& rows) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    constexpr const char* kEarlier = "an earlier image";
    const bool plain_user_starts = PlainUserStartsTheTool();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.plain_user && !plain_user_starts) continue;
        TempDir dir("ks_outputs_game_served");
        const fs::path home = dir.path() / "home", game = home / "game";
        write_dump(game, demo_dump());
        const std::string bytes = std::string("the game's own ") + row.game_file;
        fs::create_directories((game / row.game_file).parent_path());
        std::ofstream(game / row.game_file, std::ios::binary) << bytes;
        for (const char* folder : {"copy", "images", "userout", "out"}) fs::create_directories(home / folder);
        std::ofstream(home / "copy" / "level1.pak", std::ios::binary) << kEarlier;
        std::ofstream(home / "images" / "boot.bin", std::ios::binary) << kEarlier;
        const std::vector<std::string> inputs = InputBytes(game);
        const fs::path out = dir.path() / row.out, link_at = out / row.link_at, written = dir.path() / row.written;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(77);
            for (const ServedMount& mount : row.mounts) {
                const fs::path onto = dir.path() / mount.onto;
                fs::create_directories(onto);
                const std::string kind = mount.kind, from = (dir.path() / mount.from).string();
                bool mounted;
                if (kind == "sh") {
                    const std::string command =
                        "cd " + dir.path().string() + " && (" + mount.from + ") >/dev/null 2>&1";
                    mounted = std::system(command.c_str()) == 0;
                } else if (kind == "tmpfs") {
                    mounted = ::mount("none", onto.c_str(), "tmpfs", 0, nullptr) == 0;
                } else if (kind == "overlay") {
                    for (const char* part : {"lower", "work"}) fs::create_directories(dir.path() / part);
                    const std::string options = "lowerdir=" + (dir.path() / "lower").string() + ",upperdir=" + from +
                                                ",workdir=" + (dir.path() / "work").string();
                    mounted = ::mount("overlay", onto.c_str(), "overlay", 0, options.c_str()) == 0;
                } else {
                    mounted = std::system(("bindfs " + from + " " + onto.string() + " >/dev/null 2>&1").c_str()) == 0;
                }
                if (!mounted) ::_exit(77);
            }
            fs::create_directories(out);
            fs::remove_all(out / "trophies");
            if (row.plain_user) {
                for (const fs::path& open : {dir.path(), home})
                    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
                const std::string users = out.string() + " " + (home / "images").string();
                (void)std::system(("chown -R 65534:65534 " + users).c_str());
            }
            if (*row.written && !fs::exists(written)) std::ofstream(written, std::ios::binary) << kEarlier;
            fs::create_symlink(dir.path() / row.link_to, link_at);
            int code = 0;
            for (int run = 1; run <= 2; ++run) {
                const PreparedRun r = run_prepare(dir.path() / row.game_as, out, dir.path(), row.plain_user, 120);
                const bool refused = !*row.written;
                if (r.status != (refused ? 1 : 0)) code |= 1;
                if (refused && r.err.find(row.words) == std::string::npos)
                    code |= 1;
                if (whole_file(game / row.game_file) != bytes || InputBytes(game) != inputs) code |= 2;
                if (!fs::is_symlink(link_at)) code |= 4;
                if (!refused && whole_file(written) == kEarlier) code |= 8;
                if (code) std::fprintf(stderr, "run %d: exit %d\n%s%s", run, r.status, r.out.c_str(), r.err.c_str());
            }
            for (auto mount = row.mounts.rbegin(); mount != row.mounts.rend(); ++mount)
                if (*mount->onto) (void)std::system(("umount " + (dir.path() / mount->onto).string()).c_str());
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs, overlay or tmpfs mount of the test's own here";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << (*row.written ? "the run failed" : "the run was not refused");
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the game's files were replaced through the view";
        EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the link did not stay";
        EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the file the link leads to was not written";
        EXPECT_TRUE(whole_file(game / row.game_file) == bytes);
    }
}

// The game folder, or a folder of it, seen at a second place through a file
// system a program serves (FUSE: bindfs, as sshfs to this machine or a
// share of it would show it), whose folders and files have numbers of
// their own: a link through that view to the game's data, or a folder on
// the way that leads into the game's art through it, is refused with the
// reason and the game's file kept; so through an overlay that writes to
// the game folder (its upper folder). The user's own folders seen through
// such a view, or on another disk (tmpfs), and an output folder that is
// itself in a view, are written as any other. A game given through such a
// view keeps the folder the view shows. Each run twice.
TEST(PrepareToolOutputs, TheGamesFolderSeenThroughAFileSystemAProgramServes) {
    const std::vector<ServedViewRow> rows = {
        {"a view of the game folder, boot.bin a link to the game's data through it",
         {{"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"a view of the game's data folder, boot.bin a link to the data through it",
         {{"bindfs", "home/game/data", "view"}}, "home/out", "boot.bin", "view/level1.pak", "data/level1.pak", ""},
        {"a view of the folder holding game and outputs, boot.bin a link to the game's data through it",
         {{"bindfs", "home", "view"}}, "home/out", "boot.bin", "view/game/data/level1.pak", "data/level1.pak", ""},
        {"a view of the game folder, the trophies folder a link to the game's art through it",
         {{"bindfs", "home/game", "view"}}, "home/out", "trophies", "view/sce_sys/art",
         "sce_sys/art/icons/TROP001.PNG", ""},
        {"an overlay whose upper folder is the game folder, boot.bin a link to the game's data through it",
         {{"overlay", "home/game", "view"}}, "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"the output folder on another disk, boot.bin a link to the game's data through a view",
         {{"tmpfs", "", "disk"}, {"bindfs", "home/game", "view"}}, "disk/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", ""},
        {"the output folder in a view of the user's own folder, boot.bin a link into the game folder",
         {{"bindfs", "home/userout", "view"}}, "view", "boot.bin", "home/game/data/level1.pak", "data/level1.pak",
         ""},
        {"the game given through a view of it, boot.bin a link to the game's data in the folder the view shows",
         {{"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "home/game/data/level1.pak", "data/level1.pak",
         "", "view"},
        {"the game given through a view of it, boot.bin a link to the user's image",
         {{"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "home/images/boot.bin", "data/level1.pak",
         "home/images/boot.bin", "view"},
        {"a view of the folder holding game and outputs, boot.bin a link to the user's image through it",
         {{"bindfs", "home", "view"}}, "home/out", "boot.bin", "view/images/boot.bin", "data/level1.pak",
         "home/images/boot.bin"},
        {"a view of a copy of the game's data, boot.bin a link to the copy",
         {{"bindfs", "home/copy", "view"}}, "home/out", "boot.bin", "view/level1.pak", "data/level1.pak",
         "home/copy/level1.pak"},
        {"the output folder in a view of the user's own folder, boot.bin a link to the user's image",
         {{"bindfs", "home/userout", "view"}}, "view", "boot.bin", "home/images/boot.bin", "data/level1.pak",
         "home/images/boot.bin"},
        {"boot.bin a link to the user's image on another disk, a view of the game folder beside",
         {{"tmpfs", "", "disk"}, {"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "disk/boot.bin",
         "data/level1.pak", "disk/boot.bin"},
    };
    RunThroughServedViews(rows);
}

// More views of the game folder, each a program or the kernel serves with
// numbers of its own: a read-only view, or one the user may not enter (the
// write fails and says why), a view that maps modes or owners (the plain user sees the game's files as
// its own), a view of / reached through a link, a view of a view, unions
// that write to the game folder (refused) and unions and overlays whose
// game folder is only read (the output lands in the folder written, the
// game's file kept), the user's image through a view of the folder that
// also holds the game, as a plain user; a game the user may not write, or
// made read-only, seen through a view (the write fails and says why, or is
// refused); an output folder in an overlay or a pool of the user's own
// folders, its links to the user's image in it written. Each run twice.
TEST(PrepareToolOutputs, TheGamesFolderSeenThroughMoreViews) {
    if (std::system("command -v mergerfs unionfs fuse-overlayfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mergerfs, unionfs or fuse-overlayfs here";
    const std::vector<ServedViewRow> rows = {
        {"a read-only view of the game folder, boot.bin a link to the game's data through it",
         {{"sh", "bindfs -o ro home/game view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", "", "home/game", false, "Read-only file system"},
        {"a view that shows the game's files read-only to all, boot.bin a link to its data",
         {{"sh", "bindfs -p a-w home/game view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", ""},
        {"a view that shows the game's files as the plain user's, that user's run",
         {{"sh", "bindfs -u 65534 -g 65534 home/game view", "view"}}, "home/out", "boot.bin",
         "view/data/level1.pak", "data/level1.pak", "", "home/game", true},
        {"a view that mirrors the game's files to the plain user, that user's run",
         {{"sh", "bindfs -M 65534 home/game view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", "", "home/game", true},
        {"a view only the superuser may enter, a plain user's link to the game's data through it",
         {{"sh", "bindfs --no-allow-other home/game view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", "", "home/game", true, "Permission denied"},
        {"a view only the superuser may enter, the superuser's link to the game's data through it",
         {{"sh", "bindfs --no-allow-other home/game view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", ""},
        {"a view of /, boot.bin a link to the game's data through a link into it",
         {{"sh", "bindfs / view", "view"}, {"sh", "ln -s \"view$PWD/home/game\" through_root", ""}}, "home/out",
         "boot.bin", "through_root/data/level1.pak", "data/level1.pak", ""},
        {"a view of a view of the folder holding the game, boot.bin a link to its data",
         {{"sh", "mkdir -p first && bindfs home first", "first"}, {"sh", "bindfs first view", "view"}}, "home/out",
         "boot.bin", "view/game/data/level1.pak", "data/level1.pak", ""},
        {"a view of a view, the trophies folder a link to the game's art",
         {{"sh", "mkdir -p first && bindfs home/game first", "first"}, {"sh", "bindfs first view", "view"}},
         "home/out", "trophies", "view/sce_sys/art", "sce_sys/art/icons/TROP001.PNG", ""},
        {"a pool of the game folder alone, boot.bin a link to its data",
         {{"sh", "mergerfs \"$PWD/home/game\" view", "view"}}, "home/out", "boot.bin", "view/data/level1.pak",
         "data/level1.pak", ""},
        {"a union writing to the game folder, boot.bin a link to its data",
         {{"sh", "mkdir -p other/data && unionfs \"$PWD/home/game=RW:$PWD/other=RW\" view", "view"}}, "home/out",
         "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        // The union gives the game's file no second name (EPERM): it cannot
        // be told from the game's, and is refused so (the rename would fail
        // across the two folders: "Invalid cross-device link").
        {"a union taking new files in another folder first, the game folder writable after it",
         {{"sh", "mkdir -p other/data && unionfs \"$PWD/other=RW:$PWD/home/game=RW\" view", "view"}}, "home/out",
         "boot.bin", "view/data/level1.pak", "data/level1.pak", "", "home/game", false,
         "which cannot be given a second name to find it"},
        {"an overlay served by a program whose upper folder is the game folder",
         {{"sh", "mkdir -p low wk && fuse-overlayfs -o \"lowerdir=$PWD/low,upperdir=$PWD/home/game,workdir=$PWD/wk\" view",
           "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"an overlay whose lower folder is the game folder: the output lands in its upper folder",
         {{"sh", "mkdir -p up wk && mount -t overlay overlay -o "
                 "\"lowerdir=$PWD/home/game,upperdir=$PWD/up,workdir=$PWD/wk\" view",
           "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", "view/data/level1.pak"},
        {"an overlay served by a program whose lower folder is the game folder: written to its upper folder",
         {{"sh", "mkdir -p up wk && fuse-overlayfs -o \"lowerdir=$PWD/home/game,upperdir=$PWD/up,workdir=$PWD/wk\" view",
           "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", "view/data/level1.pak"},
        {"a union copying on write over the game folder read only: written to the other folder",
         {{"sh", "mkdir -p other && unionfs -o cow \"$PWD/other=RW:$PWD/home/game=RO\" view", "view"}}, "home/out",
         "boot.bin", "view/data/level1.pak", "data/level1.pak", "view/data/level1.pak"},
        {"the plain user's image through a view of the folder that also holds the game",
         {{"bindfs", "home", "view"}}, "home/out", "boot.bin", "view/images/boot.bin", "data/level1.pak",
         "home/images/boot.bin", "home/game", true},
        {"the plain user's image, the game given through a view of it",
         {{"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "home/images/boot.bin", "data/level1.pak",
         "home/images/boot.bin", "view", true},
        {"the superuser's game through the superuser's view, a plain user's link to its data",
         {{"bindfs", "home/game", "view"}}, "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", "",
         "home/game", true, "the file is read-only to this user"},
        {"the plain user's game made read-only, seen through a view, that user's link to its data",
         {{"sh", "chown -R 65534:65534 home/game && chmod -R a-w home/game", ""}, {"bindfs", "home/game", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", "", "home/game", true,
         "the file is read-only"},
        {"the plain user's game made read-only, seen through a view, the superuser's run",
         {{"sh", "chown -R 65534:65534 home/game && chmod -R a-w home/game", ""}, {"bindfs", "home/game", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"the output folder in an overlay over the user's folder, boot.bin a link to the user's image in it",
         {{"sh", "mkdir -p home/userout/images && echo an earlier image > home/userout/images/boot.bin", ""},
          {"overlay", "home/userout", "view"}},
         "view", "boot.bin", "view/images/boot.bin", "data/level1.pak", "home/userout/images/boot.bin"},
        {"the output folder in a pool of the user's folders, boot.bin a link to the user's image in it",
         {{"sh", "mkdir -p home/userout/images && echo an earlier image > home/userout/images/boot.bin", ""},
          {"sh", "mergerfs \"$PWD/home/userout:$PWD/home/copy\" view", "view"}},
         "view", "boot.bin", "view/images/boot.bin", "data/level1.pak", "home/userout/images/boot.bin"},
    };
    RunThroughServedViews(rows);
}

// Views of the game folder where a file made for a moment in the folder a
// link leads to does not show in a game folder the walk met:
// - a pool of disks (mergerfs) with the game folder as one branch and
//   another that takes new files: the new file lands on the other branch,
//   but the file the output would replace is the game's (a second name of
//   it shows in the game's data folder), so the run is refused (ddd28de5
//   and the first look by a new file alone wrote it and the game's file
//   went), with the pool's first-found policy and with its defaults (the
//   other disk roomier);
// - a plain user's link through a view to a folder inside a game folder it
//   may not list (data is 0711, data/sub the user's): the file shows below
//   the game's data folder under the path it has in the view: refused.
TEST(PrepareToolOutputs, TheGamesFolderSeenThroughViewsTheRunMisses) {
    if (std::system("command -v mergerfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mergerfs here";
    const std::vector<ServedViewRow> rows = {
        {"a pool of the game folder and another taking new files first, boot.bin a link to the game's data",
         {{"sh", "mkdir -p other/data && mergerfs -o category.create=ff \"$PWD/other:$PWD/home/game\" view",
           "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"a pool of the game folder and a roomier disk, its defaults, boot.bin a link to the game's data",
         {{"sh", "mkdir -p other && mount -t tmpfs -o size=100T none other && mkdir -p other/data", "other"},
          {"sh", "mergerfs \"$PWD/home/game:$PWD/other\" view", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"the plain user's link through a view into a folder inside a game folder it may not list",
         {{"sh", "chmod 711 home/game/data && chown -R 65534:65534 home/game/data/sub", ""},
          {"bindfs", "home/game", "view"}},
         "home/out", "boot.bin", "view/data/sub/level2.pak", "data/sub/level2.pak", "", "home/game", true},
    };
    RunThroughServedViews(rows);
}

// An output folder made for the outputs inside the game folder is the
// user's, with all in it (ALinkWithinAnOutputFolderInsideTheGameFolder):
// so also when the game, or the output folder, is given through a view of
// the game folder (as ddd28de5 wrote the user's image through the link in
// both): the view's own numbers for the output folder are not the output
// folder's, so the folder where a file made in the output folder shows is
// the output folder, not one of the game's.
TEST(PrepareToolOutputs, AnOutputFolderInsideTheGameFolderMetThroughAViewIsTheUsers) {
    const std::vector<ServedViewRow> rows = {
        {"the game given through a view, the output folder inside it by its own path",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game", "view"}}, "home/game/prepared",
         "boot.bin", "home/game/prepared/images/boot.bin", "data/level1.pak", "home/game/prepared/images/boot.bin",
         "view"},
        {"the game by its own path, the output folder inside it given through a view",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game", "view"}}, "view/prepared",
         "boot.bin", "view/prepared/images/boot.bin", "data/level1.pak", "home/game/prepared/images/boot.bin"},
    };
    RunThroughServedViews(rows);
}

// Names of everything in `folder`, at any depth, no link followed.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The run killed while it looks at a view of the game folder (between
// making its files there for a moment and removing them: its first
// unlink), then run again: the killed run may leave them in the game's own
// data folder (an empty file and a second name of the game's file, both of
// a probe's name); the next run removes them, is refused as the first
// would have been, the game's data kept, and the game folder holds what it
// held: the killed run's record in the output folder names them.
TEST(PrepareToolOutputs, ARunKilledAsItLooksThroughAViewLeavesTheGameFolderAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1 && strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bindfs or strace here";
    TempDir dir("ks_outputs_killed_looking");
    const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
    write_dump(game, demo_dump());
    fs::create_directories(game / "data");
    std::ofstream(game / "data" / "level1.pak", std::ios::binary) << "the game's own data";
    fs::create_directories(out);
    fs::create_directories(view);
    fs::create_symlink(view / "data" / "level1.pak", out / "boot.bin");
    const std::vector<std::string> names = NamesIn(game);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("bindfs " + game.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0)
            ::_exit(77);
        const std::string killed = std::string(kTraced) + "-e trace=unlink,unlinkat -e "
                                   "inject=unlink,unlinkat:signal=KILL:when=1 " +
                                   std::string(KS_PREPARE_TOOL) + " " + game.string() + " " + out.string() +
                                   " >/dev/null 2>&1";
        (void)std::system(killed.c_str());
        int code = 0;
        const PreparedRun r = run_prepare(game, out, dir.path(), false, 120);
        if (NamesIn(game) != names) code |= 1;
        if (r.status != 1 || r.err.find("no output is written over the game's files") == std::string::npos) code |= 2;
        if (whole_file(game / "data" / "level1.pak") != "the game's own data") code |= 2;
        if (run_prepare(game, out, dir.path(), false, 120).status != 1 || NamesIn(game) != names) code |= 4;
        for (const std::string& name : NamesIn(game))
            if (std::find(names.begin(), names.end(), name) == names.end())
                std::fprintf(stderr, "left in the game folder: %s\n", name.c_str());
        (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the next run left what the killed run left in the game folder";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the next run was not refused, or the game's data was replaced";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the run after was not refused, or left more than the game held";
}

// Files of a probe's name (".ks-" six letters or digits ".probe") in the
// game's folders that no run wrote down as its own (no record of a dead
// run names them): this user's empty file, another name of this user's
// file (a376eed5 removed these two), anything else there, or of a name
// only near it, is kept with its bytes. What a killed run left is
// ARunKilledAsItLooksThroughAViewLeavesTheGameFolderAsItWas. Each run
// twice, as the superuser and as a plain user.
TEST(PrepareToolOutputs, FilesOfAProbesNameInTheGameFolder) {
    struct Row {
        const char* name;  // under the game's data folder
        const char* kind;  // "empty", "bytes", "second name" (of data/level1.pak), "others empty", "folder"
        bool removed;
    };
    const std::vector<Row> rows = {
        {".ks-Ab3dE9.probe", "empty", false},
        {".ks-QWERTY.probe", "second name", false},
        {".ks-Ab3dE9.probe", "bytes", false},
        {".ks-Ab3dE9.probe", "others empty", false},
        {".ks-Ab3dE9.probe", "folder", false},
        {".ks-Ab3dE.probe", "empty", false},
        {".ks-Ab3dE9x.probe", "empty", false},
        {".ks-Ab_dE9.probe", "empty", false},
        {".ks-Ab3dE9.tmp", "empty", false},
        {"ks-Ab3dE9.probe", "empty", false},
        {".ks-Ab3dE9.probe.old", "empty", false},
    };
    for (const bool plain_user : {false, true}) {
        if (plain_user && (::geteuid() != 0 || !PlainUserStartsTheTool())) continue;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + row.kind + (plain_user ? ", a plain user's run" : ""));
            const std::string kind = row.kind;
            if (kind == "others empty" && ::geteuid() != 0) continue;
            TempDir dir("ks_outputs_probe_names");
            const fs::path game = dir.path() / "game", data = game / "data", at = data / row.name;
            write_dump(game, demo_dump());
            fs::create_directories(data);
            std::ofstream(data / "level1.pak", std::ios::binary) << "the game's own data";
            if (kind == "folder") fs::create_directories(at);
            else if (kind == "second name") fs::create_hard_link(data / "level1.pak", at);
            else std::ofstream(at, std::ios::binary) << (kind == "bytes" ? "the user's own bytes" : "");
            const std::string plain = std::to_string(kPlainUser) + ":" + std::to_string(kPlainUser);
            if (plain_user) ASSERT_EQ(std::system(("chown -R " + plain + " " + dir.path().string()).c_str()), 0);
            if (kind == "others empty") ASSERT_EQ(::chown(at.c_str(), plain_user ? 0 : kPlainUser, 0), 0);
            const std::string before = fs::is_regular_file(at) ? whole_file(at) : "";
            for (int run = 1; run <= 2; ++run) {
                const PreparedRun r = run_prepare(game, dir.path() / "out", dir.path(), plain_user);
                if (r.status == 127) GTEST_SKIP() << "a plain user cannot run " << KS_PREPARE_TOOL << " here";
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(fs::exists(fs::symlink_status(at)), !row.removed) << "run " << run;
                if (!row.removed && kind != "folder") EXPECT_EQ(whole_file(at), before);
                EXPECT_EQ(whole_file(data / "level1.pak"), "the game's own data");
            }
        }
    }
}

// A folder of the game's made while the run goes on (the game's updater, a
// copy still going on) with a file in it, and content.bin made a link to
// that file at the same moment; the run meets the link at the write: it is
// refused, the file kept. Returns the failures as bits (1 not refused, 2
// the file replaced), 77 where no view can be mounted. The link reaches the
// new folder `through`: "" the game folder's own path, "bindfs" a view.
int RunWithAGameFolderMadeDuringTheRun(const std::string& through) {
    TempDir dir("ks_outputs_folder_during");
    const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
    write_dump(game, demo_dump());
    fs::create_directories(view);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!through.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             std::system((through + " " + game.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0))
            ::_exit(77);
        const fs::path seen = through.empty() ? game : view;
        const std::string bytes = "the game's new level";
        bool made = false;
        std::string error;
        const bool ok = PrepareGame(game, out, &error, [&](const std::string& line) {
            // The first line comes after the game's folders were walked, before any output.
            if (made || line.find("Kestrane Offline Preparation") == std::string::npos) return;
            made = true;
            fs::create_directories(game / "data" / "new");
            std::ofstream(game / "data" / "new" / "level9.pak", std::ios::binary) << bytes;
            fs::create_directories(out);
            fs::create_symlink(seen / "data" / "new" / "level9.pak", out / "content.bin");
        });
        int code = 0;
        if (!made || ok || error.find("no output is written over the game's files") == std::string::npos) code |= 1;
        if (whole_file(game / "data" / "new" / "level9.pak") != bytes) code |= 2;
        if (code) std::fprintf(stderr, "ok=%d: %s\n", ok, error.c_str());
        if (!through.empty()) (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(PrepareToolOutputs, AGameFolderMadeDuringTheRunIsTheGames) {
    const int code = RunWithAGameFolderMadeDuringTheRun("");
    EXPECT_EQ(code & 1, 0) << "the link into the new folder was not refused";
    EXPECT_EQ(code & 2, 0) << "the game's new file was replaced";
}

// The same through a view of the game folder: the view's file shows in
// data/new, a folder the walk before the run did not meet, under the path
// it has in the view (ddd28de5 knew no view at all and wrote it).
TEST(PrepareToolOutputs, AGameFolderMadeDuringTheRunSeenThroughAViewIsTheGames) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    const int code = RunWithAGameFolderMadeDuringTheRun("bindfs");
    if (code == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
    EXPECT_EQ(code & 1, 0) << "the link into the new folder was not refused";
    EXPECT_EQ(code & 2, 0) << "the game's new file was replaced";
}

// Views in shapes the tables above do not have: the output folder a view
// of a folder inside the game folder, the game seen through two views at
// once, a pool over a view, a union or a view of the user's own folder
// (the user's image written), a game folder on a read-only mount seen
// through a view, the game's file at the kernel's link maximum (refused
// with the reason). Each run twice.
TEST(PrepareToolOutputs, TheGamesFolderThroughViewsOfOtherShapes) {
    if (std::system("command -v mergerfs unionfs python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mergerfs, unionfs or python3 here";
    const std::vector<ServedViewRow> rows = {
        {"the output folder a view of a folder inside the game folder, boot.bin a link to the user's image in it",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game/prepared", "outview"}}, "outview",
         "boot.bin", "outview/images/boot.bin", "data/level1.pak", "home/game/prepared/images/boot.bin"},
        {"the output folder a view of a folder inside the game folder, boot.bin a link to the game's data",
         {{"sh", "mkdir -p home/game/prepared", ""}, {"bindfs", "home/game/prepared", "outview"}}, "outview",
         "boot.bin", "home/game/data/level1.pak", "data/level1.pak", ""},
        {"the game given through one view, boot.bin a link to its data through a second view",
         {{"bindfs", "home/game", "view1"}, {"bindfs", "home/game", "view2"}}, "home/out", "boot.bin",
         "view2/data/level1.pak", "data/level1.pak", "", "view1"},
        {"the game given through one view, boot.bin a link to the user's image through a view of the folder above",
         {{"bindfs", "home/game", "view1"}, {"bindfs", "home", "view2"}}, "home/out", "boot.bin",
         "view2/images/boot.bin", "data/level1.pak", "home/images/boot.bin", "view1"},
        {"the game given through a view of a view, boot.bin a link to its data by its own path",
         {{"sh", "mkdir -p first && bindfs home/game first", "first"}, {"sh", "bindfs first view", "view"}},
         "home/out", "boot.bin", "home/game/data/level1.pak", "data/level1.pak", "", "view"},
        {"a pool over a view of the game folder, boot.bin a link to its data",
         {{"sh", "mkdir -p first && bindfs home/game first", "first"}, {"sh", "mergerfs \"$PWD/first\" view", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"the output folder in a union of the user's own folder alone, boot.bin a link to the user's image in it",
         {{"sh", "mkdir -p home/userout/images && unionfs \"$PWD/home/userout=RW\" view", "view"}}, "view",
         "boot.bin", "view/images/boot.bin", "data/level1.pak", "home/userout/images/boot.bin"},
        {"the game folder on a read-only mount, boot.bin a link to its data through a view",
         {{"sh", "mount --bind home/game home/game && mount -o remount,bind,ro home/game", ""},
          {"bindfs", "home/game", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", "", "home/game", false,
         "Read-only file system"},
        {"the game given as a read-only view, boot.bin a link to the user's image",
         {{"sh", "bindfs -o ro home/game view", "view"}}, "home/out", "boot.bin", "home/images/boot.bin",
         "data/level1.pak", "home/images/boot.bin", "view"},
        // The union makes no hard link across its folders (EPERM), but the
        // game holds no file the user's may be: the write fails as ddd28de5's
        // did, the rename across the union's folders refused (a376eed5
        // refused it as a file that cannot be given a second name).
        {"the output folder in a union of two of the user's folders, boot.bin a link to the user's file in the second",
         {{"sh", "mkdir -p home/userout && unionfs \"$PWD/home/userout=RW:$PWD/home/copy=RW\" view", "view"}},
         "view", "boot.bin", "view/level1.pak", "data/level1.pak", "", "home/game", false,
         "Invalid cross-device link"},
        {"the game given through one view, the output folder inside it through a second, a link to the user's image",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game", "view1"},
          {"bindfs", "home/game", "view2"}},
         "view2/prepared", "boot.bin", "view2/prepared/images/boot.bin", "data/level1.pak",
         "home/game/prepared/images/boot.bin", "view1"},
        {"the game given as a pool of it alone, the output folder inside it, a link to the user's image",
         {{"sh", "mkdir -p home/game/prepared/images && mergerfs \"$PWD/home/game\" view", "view"}},
         "home/game/prepared", "boot.bin", "home/game/prepared/images/boot.bin", "data/level1.pak",
         "home/game/prepared/images/boot.bin", "view"},
        {"the output folder a view of a folder inside the game, a link to the game's data through a view of the game",
         {{"sh", "mkdir -p home/game/prepared", ""}, {"bindfs", "home/game/prepared", "outview"},
          {"bindfs", "home/game", "view"}},
         "outview", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
        {"the game's file at the link maximum, boot.bin a link to it through a view",
         {{"sh", "mkdir -p links && python3 -c \"import os\nfor i in range(64999): os.link('home/game/data/level1.pak', "
                 "'links/%d' % i)\"", ""},
          {"bindfs", "home/game", "view"}},
         "home/out", "boot.bin", "view/data/level1.pak", "data/level1.pak", ""},
    };
    RunThroughServedViews(rows);
}

// Two runs at once on the same game and output folder, boot.bin a link to
// the game's data through a view of the game folder: the first is held
// 2 s (strace) each time it has given the game's file a second name, while
// the second runs again and again beside it until it ends. Each is refused
// and the game's file kept. Returns the failures as bits (1 the first run
// not refused, 2 a second run not refused, 4 the game's file replaced), 77
// where no view or strace is there.
int TwoRunsAtOnceThroughAView() {
    TempDir dir("ks_outputs_two_runs");
    const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
    write_dump(game, demo_dump());
    fs::create_directories(game / "data");
    const std::string bytes = "the game's own data";
    std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
    fs::create_directories(out);
    fs::create_directories(view);
    fs::create_symlink(view / "data" / "level1.pak", out / "boot.bin");
    const pid_t child = ::fork();
    if (child == 0) {
        if (std::system("strace -V >/dev/null 2>&1") != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("bindfs " + game.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0)
            ::_exit(77);
        const fs::path first_err = dir.path() / "first.txt";
        const pid_t first = ::fork();
        if (first == 0) {
            const std::string held = std::string(kTraced) + "-e trace=linkat -e inject=linkat:delay_exit=2000000 " +
                                     std::string(KS_PREPARE_TOOL) + " " + game.string() + " " + out.string() +
                                     " >/dev/null 2>" + first_err.string();
            ::_exit(WEXITSTATUS(std::system(held.c_str())));
        }
        int code = 0, status = 0, runs = 0;
        for (; runs < 600 && ::waitpid(first, &status, WNOHANG) == 0; ++runs) {
            const PreparedRun second = run_prepare(game, out, dir.path(), false, 120);
            if (second.status != 1) code |= 2;
            ::usleep(100000);
        }
        if (runs == 600) ::waitpid(first, &status, 0);
        const std::string first_words = whole_file(first_err);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1 ||
            first_words.find("no output is written over the game's files") == std::string::npos)
            code |= 1;
        if (whole_file(game / "data" / "level1.pak") != bytes) code |= 4;
        if (code) std::fprintf(stderr, "first run: %s\n%d runs beside it\n", first_words.c_str(), runs);
        (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// (a376eed5: each run removed, as what a killed run left, the names the
// other was looking for; the held run found none and wrote the boot image
// over data/level1.pak, "[SUCCESS]". A run removes only what the record
// of a dead run names; a live run holds its record locked.)
TEST(PrepareToolOutputs, TwoRunsAtOnceThroughAViewKeepTheGamesFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    const int code = TwoRunsAtOnceThroughAView();
    if (code == 77) GTEST_SKIP() << "no bindfs mount of the test's own or no strace here";
    EXPECT_EQ(code & 1, 0) << "the run held while the other ran was not refused";
    EXPECT_EQ(code & 2, 0) << "the other run was not refused";
    EXPECT_EQ(code & 4, 0) << "the game's file was replaced";
}


// Another program removes the files a run made to look (its empty file and
// the second name of the game's file, in the game's data folder through a
// view of the game folder) while the run is held (strace, 2 s after it gave
// the file its second name): the run finds neither where they were made
// and cannot tell the folder from the game's; it is refused with the
// reason, the game's file kept. Twice. (The other side, nothing removed, is
// every refused row of TheGamesFolderSeenThroughAFileSystemAProgramServes.)
TEST(PrepareToolOutputs, AProbeRemovedByAnotherProgramWhileTheRunLooksIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1 && strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bindfs or strace here";
    TempDir dir("ks_outputs_probe_removed");
    const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
    write_dump(game, demo_dump());
    fs::create_directories(game / "data");
    const std::string bytes = "the game's own data";
    std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
    fs::create_directories(out);
    fs::create_directories(view);
    fs::create_symlink(view / "data" / "level1.pak", out / "boot.bin");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("bindfs " + game.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0)
            ::_exit(77);
        int code = 0;
        for (int run = 1; run <= 2; ++run) {
            const fs::path err = dir.path() / "err.txt";
            const pid_t held = ::fork();
            if (held == 0) {
                const std::string command = std::string(kTraced) + "-e trace=linkat -e "
                                            "inject=linkat:delay_exit=2000000 " + std::string(KS_PREPARE_TOOL) + " " +
                                            game.string() + " " + out.string() + " >/dev/null 2>" + err.string();
                ::_exit(WEXITSTATUS(std::system(command.c_str())));
            }
            // Both names there (a generous bound), then removed.
            std::size_t removed = 0;
            for (int wait = 0; wait < 1000 && removed < 2; ++wait) {
                std::vector<fs::path> probes;
                for (const auto& entry : fs::directory_iterator(game / "data"))
                    if (entry.path().extension() == ".probe") probes.push_back(entry.path());
                if (probes.size() == 2)
                    for (const fs::path& probe : probes) removed += fs::remove(probe) ? 1 : 0;
                else
                    ::usleep(10000);
            }
            int status = 0;
            ::waitpid(held, &status, 0);
            const std::string words = whole_file(err);
            if (removed != 2) code |= 8;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 1 ||
                words.find("was removed meanwhile, so it cannot be told from the game's; no output is written over "
                           "the game's files") == std::string::npos)
                code |= 1;
            if (whole_file(game / "data" / "level1.pak") != bytes) code |= 2;
            if (code) std::fprintf(stderr, "run %d: %zu removed, %s", run, removed, words.c_str());
        }
        (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
    EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the run's files to look were not seen, so not removed";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the run was not refused with the reason";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the game's file was replaced";
}

// The user's own image through a view where it can be given no second name
// for a moment: at the kernel's link maximum (ext4: 65000).
// The image is the user's: ddd28de5 wrote it (a376eed5 refused it, "...
// which cannot be given a second name to find it (Too many links)", though
// the game holds no file it may be).
TEST(PrepareToolOutputs, TheUsersImageThroughAViewThatGivesItNoSecondName) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 here";
    const std::vector<ServedViewRow> rows = {
        {"the user's image at the link maximum, the output folder a view of the user's folder",
         {{"sh", "mkdir -p links home/userout/images && echo x > home/userout/images/boot.bin && python3 -c "
                 "\"import os\nfor i in range(64999): os.link('home/userout/images/boot.bin', 'links/%d' % i)\"", ""},
          {"bindfs", "home/userout", "view"}},
         "view", "boot.bin", "view/images/boot.bin", "data/level1.pak", "home/userout/images/boot.bin"},
    };
    RunThroughServedViews(rows);
}

// The output folder a view that shows the user's links as the files and
// folders they lead to (bindfs --resolve-symlinks): the user's folder holds
// boot.bin, a link to the game's data, or trophies, a link to the game's
// art. In the view neither is a link, but a file renamed onto it lands
// where the link leads: refused, the game's files kept, the link the user
// made kept. The other side: the same view of a folder holding no link, or
// links to the user's own image and folder: written, the links kept.
// Each run twice. (a376eed5 and ddd28de5: "[SUCCESS]", the boot image
// written over data/level1.pak, the trophy icons over and beside the
// game's art.)
TEST(PrepareToolOutputs, AnOutputFolderSeenThroughAViewThatResolvesTheUsersLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    struct Row {
        const char* link;     // under the user's folder; "" for none
        const char* to;       // under the test's folder
        const char* kept;     // under the game folder: the game's file
        bool refused;
    };
    const std::vector<Row> rows = {
        {"boot.bin", "game/data/level1.pak", "data/level1.pak", true},
        {"trophies", "game/sce_sys/art", "sce_sys/art/icons/TROP001.PNG", true},
        {"", "", "data/level1.pak", false},
        {"boot.bin", "userout/images/boot.bin", "data/level1.pak", false},
        {"trophies", "userout/images", "data/level1.pak", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.link) + " -> " + row.to);
        TempDir dir("ks_outputs_resolved_links");
        const fs::path game = dir.path() / "game", user = dir.path() / "userout", view = dir.path() / "view";
        write_dump(game, demo_dump());
        const std::string bytes = std::string("the game's own ") + row.kept;
        fs::create_directories((game / row.kept).parent_path());
        std::ofstream(game / row.kept, std::ios::binary) << bytes;
        fs::create_directories(user / "images");
        std::ofstream(user / "images" / "boot.bin", std::ios::binary) << "an earlier image";
        fs::create_directories(view);
        if (*row.link) fs::create_symlink(dir.path() / row.to, user / row.link);
        const std::vector<std::string> names = NamesIn(game);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                std::system(("bindfs --resolve-symlinks " + user.string() + " " + view.string() + " >/dev/null 2>&1")
                                .c_str()) != 0)
                ::_exit(77);
            int code = 0;
            for (int run = 1; run <= 2; ++run) {
                const PreparedRun r = run_prepare(game, view, dir.path(), false, 120);
                if (row.refused &&
                    (r.status != 1 || r.err.find("no output is written over the game's files") == std::string::npos))
                    code |= 1;
                if (!row.refused && r.status != 0) code |= 1;
                if (whole_file(game / row.kept) != bytes || NamesIn(game) != names) code |= 2;
                if (*row.link && !fs::is_symlink(user / row.link)) code |= 4;
                if (std::string(row.to) == "userout/images/boot.bin" &&
                    whole_file(user / "images" / "boot.bin") == "an earlier image")
                    code |= 8;
                if (code) std::fprintf(stderr, "run %d: exit %d\n%s", run, r.status, r.err.c_str());
            }
            (void)std::system(("umount " + view.string()).c_str());
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << (row.refused ? "the run was not refused" : "the run failed");
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the game's files were written over or added to";
        EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the user's link did not stay";
        EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the user's image the link leads to was not written";
    }
}

// Entries of a probe's name in the game's folders that no run made: the
// game's own or the user's, kept as they are by every run (a run makes its
// probes only through a view, and none is here). Each checked after two
// runs, as the superuser and as a plain user.
struct ProbeNamedEntryRow {
    const char* name;  // under the game folder
    // "link to empty" (a link to the user's empty file beside), "fifo",
    // "socket", "empty in the output folder" (the output folder is
    // game/prepared, the entry in it), "copied game" (the game's file with
    // bytes, its other name in the user's copy of the game made by cp -al),
    // "empty" (the game's own empty file)
    const char* kind;
};

void RunWithProbeNamedEntries(const std::vector<ProbeNamedEntryRow>& rows) {
    for (const bool plain_user : {false, true}) {
        if (plain_user && (::geteuid() != 0 || !PlainUserStartsTheTool())) continue;
        for (const ProbeNamedEntryRow& row : rows) {
            const std::string kind = row.kind;
            SCOPED_TRACE(std::string(row.name) + " " + kind + (plain_user ? ", a plain user's run" : ""));
            TempDir dir("ks_outputs_probe_named");
            const fs::path game = dir.path() / "game", at = game / row.name;
            fs::path out = dir.path() / "out";
            write_dump(game, demo_dump());
            fs::create_directories(at.parent_path());
            if (kind == "link to empty") {
                std::ofstream(at.parent_path() / "notes.txt");
                fs::create_symlink("notes.txt", at);
            } else if (kind == "fifo") {
                ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            } else if (kind == "socket") {
                const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
                ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ::close(sock);
            } else if (kind == "empty in the output folder") {
                out = at.parent_path();
                std::ofstream(at, std::ios::binary);
            } else if (kind == "copied game") {
                std::ofstream(at, std::ios::binary) << "the game's own level";
                ASSERT_EQ(std::system(("cp -al " + game.string() + " " + (dir.path() / "copy").string()).c_str()), 0);
            } else {
                std::ofstream(at, std::ios::binary);
            }
            const std::string plain = std::to_string(kPlainUser) + ":" + std::to_string(kPlainUser);
            if (plain_user) ASSERT_EQ(std::system(("chown -hR " + plain + " " + dir.path().string()).c_str()), 0);
            const std::string before = fs::is_regular_file(fs::symlink_status(at)) ? whole_file(at) : "";
            const auto type = fs::symlink_status(at).type();
            for (int run = 1; run <= 2; ++run) {
                const PreparedRun r = run_prepare(game, out, dir.path(), plain_user);
                if (r.status == 127) GTEST_SKIP() << "a plain user cannot run " << KS_PREPARE_TOOL << " here";
                EXPECT_EQ(r.status, 0) << r.err;
                const bool kept = fs::symlink_status(at).type() == type;
                EXPECT_TRUE(kept) << "run " << run << ": removed or changed";
                if (!kept) break;
                if (type == fs::file_type::regular) EXPECT_EQ(whole_file(at), before);
            }
        }
    }
}

TEST(PrepareToolOutputs, EntriesOfAProbesNameThatNoRunMadeAreKept) {
    RunWithProbeNamedEntries({
        {"data/.ks-Ab3dE9.probe", "link to empty"},
        {"data/.ks-Ab3dE9.probe", "fifo"},
        {"data/.ks-Ab3dE9.probe", "socket"},
    });
}

// The game's own files of a probe's name: its file with bytes whose other
// name is in the user's copy of the game, its empty file, the user's empty
// file in the output folder inside the game. (a376eed5 removed them all,
// taking this user's empty file, or a file of this user's with more
// names, for what a killed run left; ddd28de5 kept all.)
TEST(PrepareToolOutputs, TheGamesOwnFilesOfAProbesNameAreKept) {
    RunWithProbeNamedEntries({
        {"data/.ks-Ab3dE9.probe", "copied game"},
        {"data/.ks-Ab3dE9.probe", "empty"},
        {"prepared/.ks-Ab3dE9.probe", "empty in the output folder"},
    });
}

// A run killed at each step of its look through a view of the game folder
// (the plain user's game, open to both users): before it gives the game's
// file a second name (an empty probe left), with both names there, after
// it removed the empty one (the second name left); killed as the superuser
// or as the plain user. The other user's next run leaves what the killed
// run left (not its own; a second name of the plain user's file is that
// user's) and is refused; the killed run's user's next run
// removes it and is refused; the game's data kept throughout.
TEST(PrepareToolOutputs, ARunKilledAtEachStepOfItsLookAndTheNextRunsOfEachUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1 && strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bindfs or strace here";
    if (!PlainUserStartsTheTool()) return;
    struct Row {
        const char* step;    // strace's trace and inject: the call the run is killed at
        std::size_t left;    // names the killed run leaves
        // Of those, what the other user's run leaves: all but a second name
        // of the game's file, which is the plain user's (its name loses it nothing).
        std::size_t left_by_root, left_by_plain;
    };
    const std::vector<Row> rows = {
        {"-e trace=linkat -e inject=linkat:signal=KILL:when=1", 1, 1, 1},
        {"-e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL:when=1", 2, 2, 1},
        {"-e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL:when=2", 1, 1, 0},
    };
    for (const bool killed_plain : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.step) + (killed_plain ? ", the plain user's run killed" : ""));
            TempDir dir("ks_outputs_killed_step");
            const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
            write_dump(game, demo_dump());
            fs::create_directories(game / "data");
            const std::string bytes = "the game's own data";
            std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
            fs::create_directories(out);
            fs::create_directories(view);
            fs::create_symlink(view / "data" / "level1.pak", out / "boot.bin");
            fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
            ASSERT_EQ(std::system(("chown -hR 65534:65534 " + game.string() + " " + out.string()).c_str()), 0);
            const std::vector<std::string> names = NamesIn(game);
            const pid_t child = ::fork();
            if (child == 0) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    std::system(("bindfs " + game.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0)
                    ::_exit(77);
                const std::string killed = std::string(kTraced) + (killed_plain ? "-u nobody " : "") +
                                           row.step + " " + KS_PREPARE_TOOL + " " + game.string() + " " +
                                           out.string() + " >/dev/null 2>&1";
                (void)std::system(killed.c_str());
                int code = 0;
                if (NamesIn(game).size() != names.size() + row.left) code |= 1;
                const auto refused = [&](const PreparedRun& r) {
                    return r.status == 1 && r.err.find("no output is written over the game's files") != std::string::npos;
                };
                const PreparedRun other = run_prepare(game, out, dir.path(), !killed_plain, 120);
                if (!refused(other)) code |= 2;
                if (NamesIn(game).size() != names.size() + (killed_plain ? row.left_by_root : row.left_by_plain))
                    code |= 4;
                const PreparedRun same = run_prepare(game, out, dir.path(), killed_plain, 120);
                if (!refused(same)) code |= 2;
                if (NamesIn(game) != names) code |= 8;
                if (whole_file(game / "data" / "level1.pak") != bytes) code |= 16;
                if (code)
                    std::fprintf(stderr, "code %d; other: %d %s; same: %d %s", code, other.status, other.err.c_str(),
                                 same.status, same.err.c_str());
                (void)std::system(("umount " + view.string()).c_str());
                ::_exit(code);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
            EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the killed run did not leave what it was killed holding";
            EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a next run was not refused";
            EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the other user's run removed what was not its own, or left its own";
            EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the killed run's user's next run left it";
            EXPECT_EQ(WEXITSTATUS(status) & 16, 0) << "the game's data was replaced";
        }
    }
}

// The same through a pool (mergerfs) of the game folder and another folder
// taking new files first, and through an overlay whose upper folder is the
// game folder: the folder made during the run is met through them.
TEST(PrepareToolOutputs, AGameFolderMadeDuringTheRunSeenThroughAPoolOrAnOverlayIsTheGames) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v mergerfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mergerfs here";
    // Each mounts the game folder ($0) at the view ($1).
    for (const std::string through :
         {"sh -c 'mkdir -p \"$0/../other/data\" && mergerfs -o category.create=ff \"$0/../other:$0\" \"$1\"'",
          "sh -c 'mkdir -p \"$0/../low\" \"$0/../work\" && mount -t overlay overlay -o "
          "\"lowerdir=$0/../low,upperdir=$0,workdir=$0/../work\" \"$1\"'"}) {
        SCOPED_TRACE(through);
        const int code = RunWithAGameFolderMadeDuringTheRun(through);
        if (code == 77) GTEST_SKIP() << "no pool or overlay mount of the test's own here";
        EXPECT_EQ(code & 1, 0) << "the link into the new folder was not refused";
        EXPECT_EQ(code & 2, 0) << "the game's new file was replaced";
    }
}

// The output folder a view of the user's own folder, boot.bin a link to the
// user's image in it; the run killed while it looks (at its first and, run
// again, its second unlink), then run twice more: both write the image, and
// what the killed runs left in the user's folder is gone (a376eed5 left
// them: it cleared only the game's folders).
TEST(PrepareToolOutputs, ARunKilledAsItLooksThroughAViewOfTheUsersFolderLeavesItAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1 && strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bindfs or strace here";
    TempDir dir("ks_outputs_killed_users");
    const fs::path game = dir.path() / "game", user = dir.path() / "userout", view = dir.path() / "view";
    write_dump(game, demo_dump());
    fs::create_directories(user / "images");
    std::ofstream(user / "images" / "boot.bin", std::ios::binary) << "an earlier image";
    fs::create_symlink(view / "images" / "boot.bin", user / "boot.bin");
    fs::create_directories(view);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("bindfs " + user.string() + " " + view.string() + " >/dev/null 2>&1").c_str()) != 0)
            ::_exit(77);
        // Killed at its first unlink (the empty probe in the output folder
        // left), then at its second (the empty probe and the image's second
        // name in images/ left).
        for (const char* when : {"1", "2"}) {
            const std::string killed = std::string(kTraced) + "-e trace=unlink,unlinkat -e "
                                       "inject=unlink,unlinkat:signal=KILL:when=" + std::string(when) + " " +
                                       KS_PREPARE_TOOL + " " + game.string() + " " + view.string() + " >/dev/null 2>&1";
            (void)std::system(killed.c_str());
        }
        int code = 0;
        for (int run = 1; run <= 2; ++run) {
            const PreparedRun r = run_prepare(game, view, dir.path(), false, 120);
            if (r.status != 0 || whole_file(user / "images" / "boot.bin") == "an earlier image") code |= 1;
        }
        for (const std::string& name : NamesIn(user))
            if (name.ends_with(".probe")) {
                code |= 2;
                std::fprintf(stderr, "left in the user's folder: %s\n", name.c_str());
            }
        (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the next runs did not write the user's image";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "what the killed run left stays in the user's folder";
}

// The name of the second name a run gives the game's file already taken in
// the game's data folder (the run's random letters pinned by strace: its
// getrandom calls fill nothing, so every try is ".ks-aaaaaa.probe"): by the
// user's file with bytes, a folder, the plain user's file, a link, a pipe.
// The game's file is met through a view of the game folder, and through a
// pool taking new files in another folder first (where only the second
// name can show it). Each run is refused with the reason, the entry kept as
// it was and the game's data kept.
TEST(PrepareToolOutputs, TheSecondNamesPlaceTakenInTheGameFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs mergerfs >/dev/null 2>&1 && strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bindfs, mergerfs or strace here";
    const std::vector<std::string> takers = {"bytes", "folder", "plain user's", "link", "fifo"};
    const std::vector<std::string> views = {"bindfs \"$PWD/game\" view",
                                            "mkdir -p other/data && mergerfs -o category.create=ff "
                                            "\"$PWD/other:$PWD/game\" view"};
    for (const std::string& view_command : views) {
        for (const std::string& taker : takers) {
            SCOPED_TRACE(taker + " through " + view_command);
            TempDir dir("ks_outputs_second_name_taken");
            const fs::path game = dir.path() / "game", out = dir.path() / "out", view = dir.path() / "view";
            const fs::path at = game / "data" / ".ks-aaaaaa.probe";
            write_dump(game, demo_dump());
            fs::create_directories(game / "data");
            const std::string bytes = "the game's own data", users = "the user's own bytes";
            std::ofstream(game / "data" / "level1.pak", std::ios::binary) << bytes;
            std::ofstream(game / "data" / "notes.txt", std::ios::binary) << users;
            if (taker == "folder") fs::create_directories(at);
            else if (taker == "link") fs::create_symlink("notes.txt", at);
            else if (taker == "fifo") ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            else std::ofstream(at, std::ios::binary) << users;
            if (taker == "plain user's") ASSERT_EQ(::chown(at.c_str(), kPlainUser, kPlainUser), 0);
            fs::create_directories(out);
            fs::create_directories(view);
            fs::create_symlink(view / "data" / "level1.pak", out / "boot.bin");
            const auto type = fs::symlink_status(at).type();
            const pid_t child = ::fork();
            if (child == 0) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    std::system(("cd " + dir.path().string() + " && (" + view_command + ") >/dev/null 2>&1").c_str()) != 0)
                    ::_exit(77);
                int code = 0;
                for (int run = 1; run <= 2; ++run) {
                    const std::string pinned = std::string(kTraced) + "-e trace=getrandom -e "
                                               "inject=getrandom:retval=6 " + std::string(KS_PREPARE_TOOL) + " " +
                                               game.string() + " " + out.string() + " >/dev/null 2>" +
                                               (dir.path() / "err.txt").string();
                    const int status = std::system(pinned.c_str());
                    const std::string err = whole_file(dir.path() / "err.txt");
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1 ||
                        err.find("no output is written over the game's files") == std::string::npos)
                        code |= 1;
                    if (fs::symlink_status(at).type() != type ||
                        (type == fs::file_type::regular && whole_file(at) != users))
                        code |= 2;
                    if (whole_file(game / "data" / "level1.pak") != bytes) code |= 4;
                    if (code) std::fprintf(stderr, "run %d: %s", run, err.c_str());
                }
                (void)std::system(("umount " + view.string()).c_str());
                ::_exit(code);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no view mount of the test's own here";
            EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the run was not refused with the reason";
            EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the entry of the taken name was changed";
            EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the game's data was replaced";
        }
    }
}

// The game given through a view, the output folder inside the game by its
// own path (the user's: it holds no file of the game's), boot.bin a link to
// the user's image in it through the view of the game: the same folder the
// link by its own path reaches (written, in
// AnOutputFolderInsideTheGameFolderMetThroughAViewIsTheUsers); the other
// side, a link to the game's data through the same view, refused.
// (a376eed5 and ddd28de5 refused it, "... is a link to
// <view>/prepared/images/boot.bin, in the game's folder <view>": going up
// from the folder the link leads to, the output folder as the view shows
// it was not known.)
TEST(PrepareToolOutputs, AnOutputFolderInsideTheGameFolderMetThroughTheGamesViewIsTheUsers) {
    RunThroughServedViews({
        {"the game given through a view, the output folder inside it by its path, a link to the image through the view",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game", "view"}}, "home/game/prepared",
         "boot.bin", "view/prepared/images/boot.bin", "data/level1.pak", "home/game/prepared/images/boot.bin", "view"},
        {"the game given through a view, the output folder inside it by its path, a link to its data through the view",
         {{"sh", "mkdir -p home/game/prepared/images", ""}, {"bindfs", "home/game", "view"}}, "home/game/prepared",
         "boot.bin", "view/data/level1.pak", "data/level1.pak", "", "view"},
    });
}

// A file of the game's with the bytes of an image a preparation wrote
// (signature, counts, size just what its header gives), in the game's data
// folder and outside the output folder, the output a link to it: the
// game's file is not written over, the link refused. Each run twice.
TEST(PrepareToolOutputs, DISABLED_AFileOfTheGamesThatLooksLikeAnEarlierImageIsKept) {
    // fails: both rows are written through, "[SUCCESS]", the game's
    // data/crafted.so replaced by the new image: the rule for an earlier
    // image trusts the bytes wherever the file is, so a game file shaped as
    // one is taken for the user's.
    using enum EarlierImage;
    const BesideTheUsersFilesRow rows[] = {
        {"a file of the game's shaped as gamecore.so, the output folder inside the game", "../data/crafted.so", "",
         "", kCore, true},
        {"a file of the game's shaped as boot.bin, the output folder beside the game", "../game/data/crafted.bin",
         "", "", kBoot, true, "../out"},
    };
    for (const auto& row : rows) RunBesideTheUsersFiles(row);
}

// Records of a probe's name in the output folder that no run of the tool
// wrote (forged, or another's): each names an entry by its device and
// inode numbers as they are, in a record's own bytes. Whatever a record
// names outside what a run makes (the game's files, a second name of the
// user's file), every run keeps it; and a record another user owns, one
// that is a link, one without the record's header, one over the size a
// record may have, one locked by a live program, is left as it is.
enum class ForgedNamed { kGamesFileOfTwoNames, kGamesEmptyFile, kGamesLink, kGamesFolder, kUsersFileOfTwoNames };
enum class ForgedShape { kThisUsers, kOtherUsers, kLinkToARecord, kNoHeader, kHuge, kHeldByALiveProgram };

struct ForgedRecordRow {
    const char* name;
    ForgedNamed named;
    ForgedShape shape;
};

void RunWithForgedRecords(const std::vector<ForgedRecordRow>& rows) {
    for (const ForgedRecordRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.shape == ForgedShape::kOtherUsers && ::geteuid() != 0) GTEST_SKIP() << "no other user's file here";
        TempDir dir("ks_outputs_forged_record");
        const fs::path game = dir.path() / "game", out = dir.path() / "out", data = game / "data";
        write_dump(game, demo_dump());
        fs::create_directories(data / "levels");
        fs::create_directories(out);
        std::ofstream(data / "level1.pak", std::ios::binary) << "the game's own data";
        fs::create_hard_link(data / "level1.pak", data / "level1-again.pak");
        std::ofstream(data / "empty.dat", std::ios::binary);
        fs::create_symlink("level1.pak", data / "latest");
        std::ofstream(out / "notes.txt", std::ios::binary) << "the user's own words";
        fs::create_hard_link(out / "notes.txt", out / "notes-again.txt");
        using enum ForgedNamed;
        const fs::path named = row.named == kGamesFileOfTwoNames ? data / "level1.pak"
                               : row.named == kGamesEmptyFile    ? data / "empty.dat"
                               : row.named == kGamesLink         ? data / "latest"
                               : row.named == kGamesFolder       ? data / "levels"
                                                                 : out / "notes.txt";
        const char kind = row.named == kGamesEmptyFile || row.named == kGamesFolder ? 'e'
                          : row.named == kGamesLink                                ? 'l'
                                                                                   : 's';
        struct stat was {};
        ASSERT_EQ(::lstat(named.c_str(), &was), 0);
        const std::string bytes_before = S_ISREG(was.st_mode) ? whole_file(named) : "";
        std::string record("ks_prepare probe record\0", 24);
        if (row.shape == ForgedShape::kNoHeader) record = "ks_prepare probe list\n";
        record += std::string(1, kind) + " " + std::to_string(was.st_dev) + " " + std::to_string(was.st_ino) + " " +
                  named.string() + '\0';
        if (row.shape == ForgedShape::kHuge) record.resize((2u << 20), '\0');
        const fs::path at = out / ".ks-Forged.probes";
        const fs::path written = row.shape == ForgedShape::kLinkToARecord ? dir.path() / "kept.probes" : at;
        std::ofstream(written, std::ios::binary) << record;
        if (row.shape == ForgedShape::kLinkToARecord) fs::create_symlink(written, at);
        if (row.shape == ForgedShape::kOtherUsers) ASSERT_EQ(::chown(at.c_str(), kPlainUser, kPlainUser), 0);
        int held = -1;
        if (row.shape == ForgedShape::kHeldByALiveProgram) {
            held = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
        }
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const PreparedRun r = run_prepare(game, out, dir.path(), false);
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat now {};
            const bool there = ::lstat(named.c_str(), &now) == 0;
            EXPECT_TRUE(there) << named << " was removed";
            if (!there) break;
            EXPECT_EQ(now.st_ino, was.st_ino);
            if (S_ISREG(was.st_mode)) EXPECT_EQ(whole_file(named), bytes_before);
            EXPECT_EQ(whole_file(data / "level1-again.pak"), "the game's own data");
            EXPECT_EQ(whole_file(out / "notes-again.txt"), "the user's own words");
            if (row.shape != ForgedShape::kThisUsers)
                EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "another's record, or no record, was removed";
        }
        if (held >= 0) ::close(held);
    }
}

TEST(PrepareToolOutputs, RecordsNoRunOfThisUsersWroteNameNothingTheRunRemoves) {
    using enum ForgedNamed;
    using enum ForgedShape;
    RunWithForgedRecords({
        {"this user's record naming one of the game's folders", kGamesFolder, kThisUsers},
        {"another user's record naming the game's file of two names", kGamesFileOfTwoNames, kOtherUsers},
        {"another user's record naming the user's file of two names", kUsersFileOfTwoNames, kOtherUsers},
        {"a link to a record naming the game's file of two names", kGamesFileOfTwoNames, kLinkToARecord},
        {"a file of a record's name without its header naming the game's file", kGamesFileOfTwoNames, kNoHeader},
        {"a record over the size a record may have naming the game's file", kGamesFileOfTwoNames, kHuge},
        {"a record locked by a live program naming the game's file", kGamesFileOfTwoNames, kHeldByALiveProgram},
    });
}

TEST(PrepareToolOutputs, DISABLED_ARecordOfThisUsersNamingWhatNoRunMakesKeepsIt) {
    // fails: each entry is removed by the first run (exit 0): a dead run's
    // record is trusted for any path it names, anywhere, of any name, when
    // the entry's numbers and kind match (a file of more names than one, an
    // empty file, a link), not only for the probes a run makes (a probe's
    // name, in a folder the run looked into).
    using enum ForgedNamed;
    using enum ForgedShape;
    RunWithForgedRecords({
        {"this user's record naming the game's file of two names", kGamesFileOfTwoNames, kThisUsers},
        {"this user's record naming the game's empty file", kGamesEmptyFile, kThisUsers},
        {"this user's record naming the game's link", kGamesLink, kThisUsers},
        {"this user's record naming the user's own file of two names", kUsersFileOfTwoNames, kThisUsers},
    });
}

// Runs `body` in a child with a mount namespace of its own where `view`
// is a bindfs view (with `options`) of `folder`; its exit code (the bits
// `body` returned), or 77 where no such view can be mounted here.
int InABindfsView(const std::string& options, const fs::path& folder, const fs::path& view,
                  const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("bindfs " + options + " " + folder.string() + " " + view.string() + " >/dev/null 2>&1")
                            .c_str()) != 0)
            ::_exit(77);
        const int code = body();
        (void)std::system(("umount " + view.string()).c_str());
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The output folder a view that shows the user's links as what they lead
// to (bindfs --resolve-symlinks) of the user's own folder: the first run
// writes the outputs there; before the second, the game holds a file of
// gamecore.so's size and second (its own bytes), and, in the larger rows,
// 20000 other files. The file at the output's place is an image a
// preparation wrote (its bytes tell it, as they do for a link's end), so
// it is no file of the game's: the second run writes it, as ddd28de5 did.
// The seconds each second run took are printed (the look for a file of
// the game's it may be walks the game's folder).
struct EarlierOutputThroughAViewRow {
    const char* name;
    bool twin;       // a game file of gamecore.so's size and second
    int more_files;  // other files in the game's data folder
};

void RunEarlierOutputsThroughAView(const std::vector<EarlierOutputThroughAViewRow>& rows) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("ks_outputs_earlier_in_view");
        const fs::path game = dir.path() / "game", user = dir.path() / "userout", view = dir.path() / "view";
        write_dump(game, demo_dump());
        fs::create_directories(game / "data" / "many");
        fs::create_directories(user);
        fs::create_directories(view);
        for (int n = 0; n < row.more_files; ++n)
            std::ofstream(game / "data" / "many" / std::to_string(n), std::ios::binary) << n;
        const int code = InABindfsView("--resolve-symlinks", user, view, [&] {
            int code = 0;
            PreparedRun r = run_prepare(game, view, dir.path(), false, 300);
            if (r.status != 0) code |= 1;
            struct stat image {};
            if (::stat((user / "gamecore.so").c_str(), &image) != 0) code |= 1;
            if (row.twin) {
                std::ofstream(game / "data" / "twin.bin", std::ios::binary)
                    << std::string(static_cast<std::size_t>(image.st_size), 'g');
                const timespec times[2] = {image.st_atim, image.st_mtim};
                ::utimensat(AT_FDCWD, (game / "data" / "twin.bin").c_str(), times, 0);
            }
            const std::string twin_before = row.twin ? whole_file(game / "data" / "twin.bin") : "";
            const auto started = std::chrono::steady_clock::now();
            r = run_prepare(game, view, dir.path(), false, 300);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("%s: second run %.2f s, exit %d\n", row.name, seconds, r.status);
            std::fflush(stdout);
            if (r.status != 0) {
                code |= 2;
                std::fprintf(stderr, "%s", r.err.c_str());
            }
            if (row.twin && whole_file(game / "data" / "twin.bin") != twin_before) code |= 4;
            return code;
        });
        if (code == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
        EXPECT_EQ(code & 1, 0) << "the first run failed";
        EXPECT_EQ(code & 2, 0) << "the second run was refused";
        EXPECT_EQ(code & 4, 0) << "the game's file was written over";
    }
}

TEST(PrepareToolOutputs, EarlierOutputsThroughAViewThatResolvesLinksBesideAGameOfManyFiles) {
    RunEarlierOutputsThroughAView({
        {"no file of the game's like the image", false, 0},
        {"no file of the game's like the image, 20000 more", false, 20000},
    });
}

TEST(PrepareToolOutputs, DISABLED_AnEarlierOutputThroughAViewThatResolvesLinksBesideAGameFileOfItsSizeAndSecond) {
    // fails: the second run is refused, exit 1, "[ERROR] the output
    // <view>/gamecore.so is seen through a file system that shows no links
    // (<view>) and may be one of the game's files behind one; no output is
    // written over the game's files": the file there is asked only whether
    // the game holds one of its size and second, not whether its bytes are
    // an image a preparation wrote (the rule a link's end is asked).
    // 2560a893 wrote it.
    RunEarlierOutputsThroughAView({
        {"a file of the game's of the image's size and second", true, 0},
        {"a file of the game's of the image's size and second, 20000 more", true, 20000},
    });
}

// The output folder a read-only view (bindfs -o ro) of the user's folder,
// where no record and no momentary link can be made, every output in it a
// link to the user's own file in a folder of its own (written by a first
// run): each link is written through, the links kept, the game's files
// kept; twice. The other side: a read-only view that shows the links as
// the files they lead to (--resolve-symlinks) cannot be written through
// them: refused, "(Read-only file system)", the user's image kept.
TEST(PrepareToolOutputs, OutputsThroughLinksInAReadOnlyViewAreWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
    for (const bool resolved : {false, true}) {
        const std::string options = resolved ? "-o ro --resolve-symlinks" : "-o ro";
        SCOPED_TRACE(options);
        TempDir dir("ks_outputs_read_only_view");
        const fs::path game = dir.path() / "game", user = dir.path() / "userout", view = dir.path() / "view",
                       images = dir.path() / "images";
        write_dump(game, demo_dump());
        ASSERT_EQ(run_prepare(game, images, dir.path(), false).status, 0);
        fs::create_directories(user);
        for (const auto& entry : fs::directory_iterator(images))
            fs::create_symlink(entry.path(), user / entry.path().filename());
        fs::create_directories(view);
        const std::vector<std::string> names = NamesIn(game);
        const std::vector<std::string> game_bytes = InputBytes(game);
        const int code = InABindfsView(options, user, view, [&] {
            int code = 0;
            for (int run = 1; run <= 2; ++run) {
                struct stat was {}, now {};
                ::stat((images / "gamecore.so").c_str(), &was);
                const PreparedRun r = run_prepare(game, view, dir.path(), false, 120);
                ::stat((images / "gamecore.so").c_str(), &now);
                if (resolved ? r.status != 1 || r.err.find("(Read-only file system)") == std::string::npos
                             : r.status != 0)
                    code |= 1;
                if ((now.st_ino == was.st_ino) != resolved) code |= 8;
                if (NamesIn(game) != names || InputBytes(game) != game_bytes) code |= 2;
                for (const auto& entry : fs::directory_iterator(user))
                    if (!fs::is_symlink(entry.symlink_status())) code |= 4;
                if (code) std::fprintf(stderr, "run %d: exit %d\n%s%s", run, r.status, r.out.c_str(), r.err.c_str());
            }
            return code;
        });
        if (code == 77) GTEST_SKIP() << "no bindfs mount of the test's own here";
        EXPECT_EQ(code & 1, 0) << (resolved ? "the run was not refused with the reason" : "the run failed");
        EXPECT_EQ(code & 2, 0) << "the game's files were written over or added to";
        EXPECT_EQ(code & 4, 0) << "a link of the user's did not stay";
        EXPECT_EQ(code & 8, 0) << (resolved ? "the user's image was replaced" : "the user's image was not written");
    }
}

// The output folder removed while the run goes on: strace holds the run
// 1 s at the first or the sixth call of each kind of file system call
// that names the folder itself, and the folder is removed meanwhile. The
// run writes the outputs whole in the folder made again (held at the
// first), or is refused with the reason (at the sixth: "failed to open
// <out>/gamecore.so (No such file or directory)"); the game's files are
// kept and no file is left beside the output folder.
TEST(PrepareToolOutputs, AnOutputFolderRemovedWhileTheRunGoesOn) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    for (const int when : {1, 6}) {
        SCOPED_TRACE("held at call " + std::to_string(when));
        TempDir dir("ks_outputs_folder_removed");
        const fs::path game = dir.path() / "game", out = dir.path() / "out";
        write_dump(game, demo_dump());
        fs::create_directories(out);
        std::ofstream(out / "notes.txt") << "the user's own words";
        const std::vector<std::string> names = NamesIn(game);
        const std::vector<std::string> game_bytes = InputBytes(game);
        const pid_t child = ::fork();
        if (child == 0) {
            const int log = ::open((dir.path() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const std::string inject = "inject=%file:delay_exit=1000000:when=" + std::to_string(when);
            ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1); // as kTraced says
            ::execlp("strace", "strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-P", out.c_str(), "-e",
                     "trace=%file", "-e", inject.c_str(),
                     KS_PREPARE_TOOL, game.c_str(), out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove_all(out);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string log = whole_file(dir.path() / "log.txt");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        ASSERT_NE(WEXITSTATUS(status), 127) << log;
        std::printf("held at call %d: exit %d, %s\n", when, WEXITSTATUS(status),
                    WEXITSTATUS(status) == 0 ? "written" : log.substr(log.find("[ERROR]")).c_str());
        if (WEXITSTATUS(status) == 0) {
            EXPECT_NE(log.find("[SUCCESS]"), std::string::npos) << log;
            EXPECT_EQ(whole_file(out / "gamecore.so").substr(0, 8), "KSPROBE5") << log;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << log;
            EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        }
        EXPECT_TRUE(NamesIn(game) == names && InputBytes(game) == game_bytes) << "the game's files changed";
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(dir.path())) beside.push_back(entry.path().filename());
        std::sort(beside.begin(), beside.end());
        const std::vector<std::string> expected_beside =
            fs::exists(out) ? std::vector<std::string>{"game", "log.txt", "out"}
                            : std::vector<std::string>{"game", "log.txt"};
        EXPECT_EQ(beside, expected_beside);
    }
}

// The output folder a file system just large enough for the earlier
// outputs (tmpfs size=): the run cannot write a new output beside them. Refused with the reason, "(No space left on
// device)", every earlier output kept whole and no temporary left; twice.
TEST(PrepareToolOutputs, AFullOutputFolderKeepsTheEarlierOutputs) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts need the superuser";
    TempDir dir("ks_outputs_full_disk");
    const fs::path game = dir.path() / "game", earlier = dir.path() / "earlier", out = dir.path() / "out";
    write_dump(game, demo_dump());
    ASSERT_EQ(run_prepare(game, earlier, dir.path(), false).status, 0);
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(earlier))
        if (struct stat st {}; entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            total += static_cast<std::uintmax_t>(st.st_blocks) * 512;  // images have holes
    fs::create_directories(out);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string size = "size=" + std::to_string(total);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", out.c_str(), "tmpfs", 0, size.c_str()) != 0 ||
            std::system(("cp -a " + earlier.string() + "/. " + out.string()).c_str()) != 0)
            ::_exit(77);
        int code = 0;
        for (int run = 1; run <= 2; ++run) {
            const PreparedRun r = run_prepare(game, out, dir.path(), false, 120);
            if (r.status != 1 || r.err.find("(No space left on device)") == std::string::npos) code |= 1;
            for (const auto& entry : fs::recursive_directory_iterator(earlier)) {
                if (!entry.is_regular_file()) continue;
                const fs::path there = out / entry.path().lexically_relative(earlier);
                if (whole_file(there) != whole_file(entry.path())) code |= 2;
            }
            for (const auto& entry : fs::recursive_directory_iterator(out))
                if (entry.path().filename().string().starts_with(".ks-")) code |= 4;
            if (code) std::fprintf(stderr, "run %d: exit %d\n%s%s", run, r.status, r.out.c_str(), r.err.c_str());
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs mount of the test's own here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the run was not refused with the reason";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "an earlier output was not kept whole";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a temporary was left";
}

}  // namespace ks::testing
