// A process killed at any moment of a save leaves every save file whole: a
// child saves in a loop (a game file through the file functions, param.bin,
// icon0.png and the memory area, each version stamped with its sequence
// number and checksum) and is killed with SIGKILL at random moments. After
// every kill each file holds one complete version, never an older one than
// before, and the next save mount removes the interrupted copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/files/runtime_files.h"
#include "runtime/savedata/savedata.h"
#include "temp_dir/temp_dir.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;
using namespace dovo4::runtime::savedata;

constexpr int kKills = 300;
constexpr size_t kMemorySize = 64 * 1024;
constexpr size_t kParamSize = 1328;
constexpr uint32_t kMagic = 0x5645524B;  // "KREV"

struct Stamp {
    uint32_t magic, sequence, length, checksum;
};

uint8_t pattern_byte(uint32_t sequence, size_t i) { return static_cast<uint8_t>(sequence * 131 + i * 7); }

uint32_t checksum(const uint8_t* bytes, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// A stamped version: header, then a payload of the given length.
std::vector<uint8_t> version(uint32_t sequence, size_t length) {
    std::vector<uint8_t> bytes(sizeof(Stamp) + length);
    for (size_t i = 0; i < length; ++i) bytes[sizeof(Stamp) + i] = pattern_byte(sequence, i);
    const Stamp stamp{kMagic, sequence, static_cast<uint32_t>(length),
                      checksum(bytes.data() + sizeof(Stamp), length)};
    std::memcpy(bytes.data(), &stamp, sizeof stamp);
    return bytes;
}

// The sequence number of a whole version, 0 for the untouched initial state
// (missing, or all zeros), -1 for anything else.
int64_t whole_version(const std::vector<uint8_t>& bytes, bool may_be_missing) {
    if (bytes.empty()) return may_be_missing ? 0 : -1;
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return 0;
    if (bytes.size() < sizeof(Stamp)) return -1;
    Stamp stamp;
    std::memcpy(&stamp, bytes.data(), sizeof stamp);
    if (stamp.magic != kMagic || bytes.size() < sizeof(Stamp) + stamp.length) return -1;
    if (checksum(bytes.data() + sizeof(Stamp), stamp.length) != stamp.checksum) return -1;
    if (bytes.size() != sizeof(Stamp) + stamp.length) return -1;
    return stamp.sequence;
}

// param.bin: a stamped version in the first 1280 bytes, the sequence as the
// user parameter; the time at 1288 is the library's.
int64_t whole_param(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != kParamSize) return -1;
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 1280);
    const int64_t sequence = whole_version(head, false);
    uint32_t user_param;
    std::memcpy(&user_param, bytes.data() + 1280, 4);
    return sequence >= 0 && user_param == sequence ? sequence : -1;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Layout {
    fs::path game, user;
    fs::path titles() const { return user / "savedata/1"; }
    fs::path game_file() const { return titles() / "CUSA55501/SLOT/progress.bin"; }
    fs::path param() const { return titles() / "CUSA55501/SLOT.sce_sys/param.bin"; }
    fs::path icon() const { return titles() / "CUSA55501/SLOT.sce_sys/icon0.png"; }
    fs::path memory() const { return titles() / "CUSA55501.memory/memory.dat"; }
};

void start_library(const Layout& l) {
    runtime_file_configure(l.game.c_str(), l.user.c_str());
    runtime_savedata_configure("CUSA55501");
    save_initialize(nullptr, nullptr);
}

struct Mount2Request {
    int32_t user_id, pad;
    const char* dir_name;
    uint64_t blocks;
    uint32_t mode, tail[5];
};

int32_t mount_slot(char* mount_point) {
    Mount2Request req{1, 0, "SLOT", 0, 0x20, {}};
    char result[64];
    const int32_t rc = save_mount2(&req, result);
    std::memcpy(mount_point, result, 16);
    return rc;
}

// The child: saves every file again and again, from `sequence` on.
[[noreturn]] void save_forever(const Layout& l, uint32_t sequence) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    start_library(l);
    char mount_point[16];
    if (mount_slot(mount_point) != 0 || memory_setup(1, kMemorySize, nullptr) != 0) _exit(3);
    const std::string game_file = std::string(mount_point) + "/progress.bin";
    for (;; ++sequence) {
        const auto game = version(sequence, 1000 + (sequence % 7) * 3000);
        const int fd = runtime_file_open(game_file.c_str(), 0x601);
        if (fd < 0) _exit(4);
        const size_t half = game.size() / 2;  // two writes: a wider window for the kill
        if (runtime_file_write(fd, game.data(), half) != static_cast<ssize_t>(half) ||
            runtime_file_write(fd, game.data() + half, game.size() - half) !=
                static_cast<ssize_t>(game.size() - half) ||
            runtime_file_close(fd) != 0)
            _exit(5);
        auto param = version(sequence, 1280 - sizeof(Stamp));
        param.resize(kParamSize);
        std::memcpy(param.data() + 1280, &sequence, 4);
        if (save_set_param(mount_point, 0, param.data(), param.size()) != 0) _exit(6);
        const auto icon = version(sequence, 200 + sequence % 500);
        struct {
            const void* data;
            uint64_t buffer_size, size;
        } record{icon.data(), icon.size(), icon.size()};
        if (save_icon(mount_point, &record) != 0) _exit(7);
        const auto memory = version(sequence, kMemorySize - sizeof(Stamp));
        if (memory_set(1, memory.data(), memory.size(), 0) != 0) _exit(8);
    }
}

std::vector<fs::path> leftovers(const Layout& l) {
    std::vector<fs::path> found;
    // A child killed before its first save leaves no folder at all.
    std::error_code missing;
    for (const auto& e : fs::recursive_directory_iterator(l.titles(), missing))
        if (e.path().string().ends_with(".dhtmp")) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(SaveKill, EveryFileIsAWholeVersionAfterEveryKill) {
    TempDir dir("ks_save_kill");
    const Layout l{dir.path() / "game", dir.path() / "user"};
    fs::create_directories(l.game);
    start_library(l);
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int64_t seen[4] = {0, 0, 0, 0};
    size_t removed_total = 0;
    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        const uint32_t next = static_cast<uint32_t>(*std::max_element(seen, seen + 4)) + 1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(l, next);
        // Mostly anywhere in the first saves; now and then after a longer run,
        // so that saving goes on however slow the machine is.
        usleep(kill_no % 8 == 7 ? 150000 : delay_us(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << WEXITSTATUS(status);

        const int64_t now[4] = {whole_version(read_file(l.game_file()), true),
                                fs::exists(l.param()) ? whole_param(read_file(l.param())) : 0,
                                whole_version(read_file(l.icon()), true),
                                whole_version(read_file(l.memory()), true)};
        const char* names[4] = {"game file", "param.bin", "icon0.png", "memory.dat"};
        for (int f = 0; f < 4; ++f) {
            ASSERT_GE(now[f], 0) << names[f] << " is torn after kill " << kill_no;
            ASSERT_GE(now[f], seen[f]) << names[f] << " went back to an older version";
            seen[f] = now[f];
        }
        if (fs::exists(l.param())) {
            ASSERT_EQ(fs::file_size(l.param()), kParamSize);
        }
        if (fs::exists(l.memory())) {
            ASSERT_EQ(fs::file_size(l.memory()), kMemorySize);
        }

        // The next mount clears what the kill interrupted, saying so. A kill
        // before the save's first param.bin was whole interrupted its
        // creation: the mount removes the half-made save and creates it again.
        const auto left = leftovers(l);
        const bool created_whole = fs::exists(l.param());
        ::testing::internal::CaptureStdout();
        char mount_point[16];
        const int32_t mounted = mount_slot(mount_point);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(mounted, 0);
        ASSERT_EQ(save_umount(mount_point), 0);
        for (const fs::path& p : left) {
            if (created_whole || !p.string().starts_with((l.titles() / "CUSA55501/SLOT").string()))
                EXPECT_THAT(out, ::testing::HasSubstr("Runtime: removed " + p.string() +
                                                      " (a save interrupted earlier; the file it would "
                                                      "have replaced is intact)\n"));
            else
                EXPECT_THAT(out, ::testing::HasSubstr("Runtime: removed " +
                                                      (l.titles() / "CUSA55501/SLOT").string() +
                                                      " (a save whose creation was interrupted)\n"));
        }
        EXPECT_THAT(leftovers(l), ::testing::IsEmpty());
        removed_total += left.size();
    }
    // The kills did land inside saves, and saving went on between them.
    EXPECT_GT(removed_total, 5u);
    EXPECT_GT(*std::min_element(seen, seen + 4), 20)
        << seen[0] << " " << seen[1] << " " << seen[2] << " " << seen[3] << ", removed " << removed_total;
}

// Mounts SLOT creating it if missing; the status word of the result (0
// existing, 1 created) and what the library printed.
struct Mounted {
    int32_t rc;
    uint32_t status;
    std::string out;
};
Mounted mount_and_unmount() {
    Mount2Request req{1, 0, "SLOT", 0, 0x20, {}};
    char result[64] = {};
    ::testing::internal::CaptureStdout();
    const int32_t rc = save_mount2(&req, result);
    Mounted m{rc, 0, ::testing::internal::GetCapturedStdout()};
    std::memcpy(&m.status, result + 28, sizeof m.status);
    if (rc == 0) save_umount(result);
    return m;
}

// Killed between making the save's folders and writing its param.bin, the
// save is created again by the next mount, not reported as existing with
// no parameters; one the game had written into keeps its files and gets its
// param.bin back.
TEST(SaveKill, ACreationKilledBeforeItsParametersIsCompletedByTheNextMount) {
    TempDir dir("ks_save_create_kill");
    const Layout l{dir.path() / "game", dir.path() / "user"};
    fs::create_directories(l.game);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        start_library(l);
        save_set_creation_hook([] { raise(SIGKILL); });
        char mount_point[16];
        mount_slot(mount_point);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creation was not interrupted";
    ASSERT_TRUE(fs::is_directory(l.game_file().parent_path()));
    ASSERT_FALSE(fs::exists(l.param()));

    start_library(l);
    Mounted m = mount_and_unmount();
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.status, 1u);
    EXPECT_THAT(m.out, ::testing::HasSubstr("(a save whose creation was interrupted)"));
    EXPECT_THAT(m.out, ::testing::HasSubstr("mounted at /savedata0 (created)"));
    ASSERT_TRUE(fs::exists(l.param()));
    EXPECT_EQ(fs::file_size(l.param()), kParamSize);
    m = mount_and_unmount();
    EXPECT_EQ(m.status, 0u);

    // A folder holding the game's files but no param.bin (left by a runtime
    // that reported such a save as existing): the files stay.
    fs::remove(l.param());
    std::ofstream(l.game_file()) << "progress";
    m = mount_and_unmount();
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.status, 0u);
    EXPECT_EQ(fs::file_size(l.param()), kParamSize);
    EXPECT_EQ(fs::file_size(l.game_file()), 8u);
}

// A deletion killed at any of its steps leaves no save behind: the next
// mount (without creating) and the next search both find none, what the
// deletion left is swept, and a mount that creates gets a fresh, empty save.
// The same for a save whose folder was moved to another disk and linked
// back: the link goes, what it led to is never followed.
int g_kill_step = 0;

struct DeleteRequest {
    int32_t user_id, pad;
    const char* title;
    const char* dir_name;
};

struct SearchCondition {
    int32_t user_id, pad;
    const char* title;
    const char* pattern;
    uint32_t sort_key, sort_order;
};

struct SearchResult {
    uint32_t hits, pad;
    char* names;
    uint32_t capacity, set_count;
    unsigned char* params;
    unsigned char* infos;
};

// Names in the title folder other than the saves' own folders.
std::vector<std::string> title_entries(const Layout& l) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& e : fs::directory_iterator(l.titles() / "CUSA55501", missing))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveKill, ADeletionKilledAtAnyStepLeavesNoSave) {
    struct Row {
        const char* name;
        int kill_step;  // 0: killed after the deletion returned
        std::vector<std::string> left;  // the title folder after the kill
    };
    const Row rows[] = {
        {"save folder out of sight", kDeleteHidden, {".deleting-save-SLOT", "SLOT.sce_sys"}},
        {"system folder out of sight",
         kDeleteSystemHidden,
         {".deleting-save-SLOT", ".deleting-system-SLOT"}},
        {"save folder removed", kDeleteSaveRemoved, {".deleting-system-SLOT"}},
        {"deletion returned", 0, {}},
    };
    for (const Row& row : rows) {
      for (const bool linked : {false, true}) {
        for (const bool by_search : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (linked ? ", linked save folder" : "") +
                         (by_search ? ", then a search" : ", then a mount"));
            TempDir dir("ks_save_delete_kill");
            const Layout l{dir.path() / "game", dir.path() / "user"};
            fs::create_directories(l.game);
            start_library(l);
            ASSERT_EQ(mount_and_unmount().status, 1u);
            std::ofstream(l.game_file()) << "progress";
            std::ofstream(l.game_file().parent_path() / "options.bin") << "options";
            ASSERT_TRUE(fs::exists(l.param()));
            const fs::path moved = dir.path() / "other_disk/SLOT";
            if (linked) {
                fs::create_directories(moved.parent_path());
                fs::rename(l.game_file().parent_path(), moved);
                fs::create_directory_symlink(moved, l.game_file().parent_path());
            }

            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                start_library(l);
                g_kill_step = row.kill_step;
                save_set_delete_hook([](int step) {
                    if (step == g_kill_step) raise(SIGKILL);
                });
                const DeleteRequest request{1, 0, nullptr, "SLOT"};
                const int32_t rc = save_delete(&request);
                if (row.kill_step == 0 && rc == 0) raise(SIGKILL);
                _exit(rc == 0 ? 1 : 2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the deletion was not killed: " << WEXITSTATUS(status);
            EXPECT_EQ(title_entries(l), row.left);

            start_library(l);
            ::testing::internal::CaptureStdout();
            if (by_search) {
                SearchCondition condition{1, 0, nullptr, "%", 0, 0};
                char names[4 * 32] = {};
                SearchResult result{99, 0, names, 4, 99, nullptr, nullptr};
                ASSERT_EQ(save_search(&condition, &result), 0);
                EXPECT_EQ(result.hits, 0u) << "search found " << names;
            } else {
                Mount2Request request{1, 0, "SLOT", 0, 0, {}};
                char result[64] = {};
                EXPECT_EQ(save_mount2(&request, result), static_cast<int32_t>(0x809F0008))
                    << "the half-deleted save was mounted as existing";
            }
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_THAT(title_entries(l), ::testing::IsEmpty()) << out;
            if (!row.left.empty())
                EXPECT_THAT(out, ::testing::HasSubstr("(a save whose deletion was interrupted)"));

            const Mounted m = mount_and_unmount();
            ASSERT_EQ(m.rc, 0);
            EXPECT_EQ(m.status, 1u) << "created again";
            EXPECT_FALSE(fs::exists(l.game_file()));
            EXPECT_THAT(title_entries(l), ::testing::ElementsAre("SLOT", "SLOT.sce_sys"));
            if (linked) {
                std::ifstream kept(moved / "progress.bin");
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "progress")
                    << "the folder the link led to was followed";
            }
        }
      }
    }
}

} // namespace
} // namespace ks::testing
