// Save data as the game sees it: mounts, parameters, icons, deletion, search
// and the memory area, with the codes of each failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "runtime/files/runtime_files.h"
#include "runtime/savedata/savedata.h"
#include "temp_dir/temp_dir.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;
using namespace dovo4::runtime::savedata;

// With the top bit set, these unsigned literals do not fit an int32_t, so each is cast. The
// results are negative, distinct from the 0 that every successful save call here returns.
constexpr int32_t kInvalid = static_cast<int32_t>(0x809F0000);
constexpr int32_t kNotInitialized = static_cast<int32_t>(0x809F0001);
constexpr int32_t kNotMounted = static_cast<int32_t>(0x809F0004);
constexpr int32_t kExists = static_cast<int32_t>(0x809F0007);
constexpr int32_t kNotFound = static_cast<int32_t>(0x809F0008);
constexpr int32_t kIoFailure = static_cast<int32_t>(0x809F000B);
constexpr int32_t kNoFreeMount = static_cast<int32_t>(0x809F000C);
constexpr int32_t kBusy = static_cast<int32_t>(0x809F000D);
constexpr int32_t kBadUser = static_cast<int32_t>(0x809F0011);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x809F0012);
// Bits that may be combined in a mount's mode. Mode 0 sets none of them and mounts only a save
// that is already there.
constexpr uint32_t kCreate = 0x4, kCreateIfMissing = 0x20, kReadOnly = 0x1;

// The request types below belong to this test alone, so the runtime sees only their memory: order,
// width and padding of the fields are the contract. The pad after the 4-byte user id spells out
// the gap before an 8-byte pointer, which keeps the braced initialisers in step with the layout.
struct MountRequest {
    int32_t user_id;
    int32_t pad;
    const char* title;
    const char* dir_name;
    uint64_t blocks, reserved;
    uint32_t mode;
    uint32_t tail[5];
};
// The same request without a title, so the save is looked for under the title the fixture
// configured. Leaving out title and reserved moves mode to another offset than in MountRequest, so
// the two cannot stand in for each other.
struct Mount2Request {
    int32_t user_id;
    int32_t pad;
    const char* dir_name;
    uint64_t blocks;
    uint32_t mode;
    uint32_t tail[5];
};
// Filled by a successful mount. The mount point is what the later calls on that save take as their
// first argument; status is 1 when the mount created the save and 0 when the save was there
// before.
struct MountResult {
    char mount_point[28];
    uint32_t status;
    char rest[32];
};
// 28 + 4 + 32 bytes. The runtime writes into this memory, so a field resized by mistake has to
// stop the build.
static_assert(sizeof(MountResult) == 64);
struct DeleteRequest {
    int32_t user_id;
    int32_t pad;
    const char* title;
    const char* dir_name;
    uint64_t tail[4];
};
// A null title searches the configured game and a null pattern lists every save. The sort key and
// order are plain numbers; the cases in PatternsAndSorts show what each one sorts by.
struct SearchCondition {
    int32_t user_id;
    int32_t pad;
    const char* title;
    const char* pattern;
    uint32_t sort_key, sort_order;
    uint64_t tail[4];
};
// Both input and output: the caller sets the array pointers and the capacity, the search fills in
// hits and set_count. Hits counts every match, while set_count counts the entries written and so
// stays within capacity. Arrays left null are skipped, so a test asks only for what it checks.
struct SearchResult {
    uint32_t hits, pad;
    char (*names)[32];
    uint32_t capacity, set_count;
    unsigned char* params;
    uint64_t* infos;
    uint64_t tail[4];
};
struct IconRecord {
    const void* data;
    uint64_t buffer_size;
    uint64_t size;
    uint64_t tail[2];
};

// A file that cannot be opened reads as an empty string, not as an error. Two missing files would
// therefore compare equal, which is why tests that keep a param.bin as their baseline often check
// its 1328 bytes first.
std::string read_host(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh fixture and its own temporary folder, but the mount slots and the
// library's started state live in the runtime and outlast a test. The constructor sets them up and
// the destructor clears them again.
class SaveData : public ::testing::Test {
protected:
    // The runtime must know the folders and the title before the library starts and any save is
    // mounted. Only the game folder is made here; the folders for saves appear when a mount or a
    // test's own write needs them.
    SaveData() : dir_("ks_savedata") {
        fs::create_directories(dir_.path() / "game");
        runtime_file_configure((dir_.path() / "game").c_str(), user().c_str());
        runtime_savedata_configure("CUSA55501");
        save_initialize(nullptr, nullptr);
    }
    // A test may end with saves still mounted, so all 16 slots are tried; an empty slot just
    // returns an error, which is ignored. This body runs before dir_ is destroyed, so the folder
    // is still there while the runtime lets go of it.
    ~SaveData() override {
        for (int i = 0; i < 16; ++i) save_umount(("/savedata" + std::to_string(i)).c_str());
        save_terminate();
    }
    fs::path user() const { return dir_.path() / "user"; }
    // The last part is the user id, 1, which the mount helper uses by default.
    fs::path titles() const { return user() / "savedata/1"; }
    // An empty name gives the folder that holds all saves of the title, and some tests list that
    // folder this way.
    fs::path save_dir(const std::string& name) const { return titles() / "CUSA55501" / name; }
    // The system folder is a sibling of the save folder, not inside it: save "A" has its files in
    // "A" and its param.bin and icon0.png in "A.sce_sys". The game's own files and the runtime's
    // therefore never share a folder.
    fs::path system_dir(const std::string& name) const { return save_dir(name + ".sce_sys"); }

    // Zeroing the request leaves the block count and the tail at 0, so name, mode and user are all
    // that differ between calls.
    int32_t mount(const char* name, uint32_t mode, MountResult* result, int32_t user_id = 1) {
        Mount2Request req{};
        req.user_id = user_id;
        req.dir_name = name;
        req.mode = mode;
        return save_mount2(&req, result);
    }
    // The names a search for every save of user 1 lists (up to 8); nullopt
    // when the search fails.
    std::optional<std::vector<std::string>> search_all() {
        // Eight rows to match the capacity of 8 set below; the search writes straight into this
        // array, so the two numbers must change together.
        char names[8][32] = {};
        SearchCondition cond{1, 0, nullptr, nullptr, 0, 0, {}};
        SearchResult res{};
        res.names = names;
        res.capacity = 8;
        // On failure set_count is not to be relied on, so the function returns before reading it.
        if (save_search(&cond, &res) != 0) return std::nullopt;
        std::vector<std::string> out;
        for (uint32_t i = 0; i < res.set_count; ++i) out.emplace_back(names[i]);
        return out;
    }
    // Creates a save and leaves it unmounted.
    void make_save(const char* name) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test runs on
        // and fails later at whatever needed the save.
        MountResult r;
        ASSERT_EQ(mount(name, kCreate, &r), 0) << name;
        ASSERT_EQ(save_umount(r.mount_point), 0);
    }

    TempDir dir_;
};

// The rows run in order and share one disk. EXISTING is made beforehand, while FRESH and NEW must
// not exist until their own rows create them, or their status would be 0 and their line would say
// "existing".
TEST_F(SaveData, MountModes) {
    make_save("EXISTING");
    const struct {
        const char* name;
        uint32_t mode;
        int32_t result;
        uint32_t status;
        const char* line;
    } cases[] = {
        {"MISSING", 0, kNotFound, 0, ""},
        {"EXISTING", kCreate, kExists, 0, ""},
        {"EXISTING", kCreateIfMissing, 0, 0, "'EXISTING' mounted at /savedata0 (existing)"},
        {"EXISTING", 0, 0, 0, "'EXISTING' mounted at /savedata0 (existing)"},
        {"EXISTING", kReadOnly, 0, 0, "'EXISTING' mounted at /savedata0 (existing, read-only)"},
        {"FRESH", kCreateIfMissing, 0, 1, "'FRESH' mounted at /savedata0 (created)"},
        {"NEW", kCreate, 0, 1, "'NEW' mounted at /savedata0 (created)"},
    };
    for (const auto& c : cases) {
        MountResult r;
        // Filling the result with a nonzero pattern shows that the runtime wrote the status and
        // cleared the rest, since neither 0 nor 1 could be left over from the fill.
        std::memset(&r, 0x55, sizeof r);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(mount(c.name, c.mode, &r), c.result) << c.name << " mode " << c.mode;
        // The capture has to end before the continue below: only one capture of stdout may be open
        // at a time, and the next row starts its own.
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.result != 0) continue;
        EXPECT_STREQ(r.mount_point, "/savedata0");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.rest[0], 0);
        EXPECT_EQ(out, std::string("Runtime: save data ") + c.line + "\n");
        EXPECT_EQ(fs::file_size(system_dir(c.name) / "param.bin"), 1328u);
        // Unmounting frees slot 0, so every row can expect /savedata0 again and EXISTING is not
        // busy in the next one.
        EXPECT_EQ(save_umount("/savedata0"), 0);
    }
}

TEST_F(SaveData, FilesWrittenUnderTheMountPointLandInTheSaveFolder) {
    MountResult r;
    ASSERT_EQ(mount("GAME", kCreate, &r), 0);
    // The file is opened by its path under the mount point, and the runtime turns that into a path
    // in the save folder. The read through the host's own path further down proves where the bytes
    // went.
    const int fd = runtime_file_open("/savedata0/progress.bin", 0x601);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(runtime_file_write(fd, "level 3", 7), 7);
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(read_host(save_dir("GAME") / "progress.bin"), "level 3");
    EXPECT_EQ(save_umount("/savedata0"), 0);
    // The file is still on the disk; only the mapping is gone. After the unmount the same path no
    // longer leads into the save folder.
    EXPECT_EQ(runtime_file_open("/savedata0/progress.bin", 0), -2);
}

TEST_F(SaveData, SlotsAndMountPoints) {
    MountResult r;
    ASSERT_EQ(mount("SAME", kCreate, &r), 0);
    // One save can hold only one slot at a time: a second mount of a mounted name is refused even
    // though 15 slots are free.
    EXPECT_EQ(mount("SAME", 0, &r), kBusy);
    // SAME holds slot 0, so S1 to S15 take slots 1 to 15 in turn. The result is overwritten each
    // time and ends up holding the last mount point, checked next.
    for (int i = 1; i < 16; ++i) ASSERT_EQ(mount(("S" + std::to_string(i)).c_str(), kCreate, &r), 0) << i;
    EXPECT_STREQ(r.mount_point, "/savedata15");
    EXPECT_EQ(runtime_savedata_mounted(), 16u);
    EXPECT_EQ(mount("SEVENTEEN", kCreate, &r), kNoFreeMount);
    // A mount refused for want of a slot must not leave a folder behind, or a later kCreate of
    // that name would fail with kExists.
    EXPECT_FALSE(fs::exists(save_dir("SEVENTEEN")));
    // A mount point has to match exactly. All 16 slots are in use here, so a loose parse would
    // show: reading "/savedata01" as 1 or "/savedata3x" as 3 would unmount a real save and return
    // 0.
    for (const char* bad : {"/savedata16", "/savedata", "/savedata01", "/savedata3x", "savedata3",
                            "/savedata-1", "/SAVEDATA3"})
        EXPECT_EQ(save_umount(bad), kNotFound) << bad;
    EXPECT_EQ(save_umount(nullptr), kNotFound);
    EXPECT_EQ(save_umount("/savedata7"), 0);
    EXPECT_EQ(save_umount("/savedata7"), kNotFound);
    EXPECT_EQ(mount("SEVENTEEN", kCreate, &r), 0);
    EXPECT_STREQ(r.mount_point, "/savedata7");  // the first free slot
}

TEST_F(SaveData, DirectoryNames) {
    // A name travels in a 32-byte field with its terminator, so 31 characters are the most that
    // fit and 32 are refused.
    const std::string longest(31, 'n'), too_long(32, 'n');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"a.b", true},     {longest, true},    {"SAVE_1-x", true}, {"a..b", false},
                 {".hidden", false}, {too_long, false}, {"a/b", false},     {"a\\b", false},
                 {"", false},        {"..", false},
                 // Another save's system folder, and names beside that rule.
                 {"A.sce_sys", false}, {".sce_sys", false}, {"A.sce_sys.sce_sys", false},
                 {"A.SCE_SYS", true},  {"A.sce_sysX", true}, {"sce_sys", true}, {"A.sce_sy", true}};
    for (const auto& c : cases) {
        MountResult r;
        const int32_t rc = mount(c.name.c_str(), kCreate, &r);
        // Compared as a yes or no first, so that a wrongly refused name prints its code in hex;
        // the exact code is checked only for the names that must fail.
        EXPECT_EQ(rc == 0, c.valid) << c.name << " -> " << std::hex << rc;
        if (!c.valid) {
            EXPECT_EQ(rc, kInvalid) << c.name;
        }
        if (rc == 0) save_umount(r.mount_point);
    }
    MountResult r;
    EXPECT_EQ(mount(nullptr, kCreate, &r), kInvalid);
    EXPECT_EQ(mount("X", kCreate, nullptr), kInvalid);
    // A bad user has a code of its own, apart from the one for bad names and null pointers.
    EXPECT_EQ(mount("X", kCreate, &r, -1), kBadUser);
}

// "A.sce_sys" is the system folder of save "A", never a save of its own:
// mount (every mode) and delete refuse it as an invalid name, twice in a
// row, and search never lists it, so save A keeps its parameters, its icon
// and its files byte for byte. Names beside the rule ("A.SCE_SYS": names
// differ by case on the console's file system and the host's) are saves of
// their own, made and deleted without touching A.
TEST_F(SaveData, ASystemFolderNameIsNoSaveName) {
    // Save A is built completely first: parameters, an icon and a file of the game. The copies of
    // its bytes are what every later step is measured against.
    MountResult r;
    ASSERT_EQ(mount("A", kCreate, &r), 0);
    const char title[] = "A's title";
    // sizeof counts the terminating null too, so the title is passed with its end.
    ASSERT_EQ(save_set_param(r.mount_point, 1, title, sizeof title), 0);
    const std::string png = "\x89PNG of A";
    IconRecord icon{png.data(), png.size(), png.size(), {}};
    ASSERT_EQ(save_icon(r.mount_point, &icon), 0);
    ASSERT_EQ(save_umount(r.mount_point), 0);
    dir_.Write("user/savedata/1/CUSA55501/A/progress.bin", "A's progress");
    const std::string param = read_host(system_dir("A") / "param.bin");
    ASSERT_EQ(param.size(), 1328u);
    // Run after every refused call and after every neighbour is made or deleted, so a failure
    // points at the step that did the damage. The last check catches a mount that took "A.sce_sys"
    // for a save and made its system folder.
    const auto a_is_whole = [&] {
        EXPECT_EQ(read_host(system_dir("A") / "param.bin"), param);
        EXPECT_EQ(read_host(system_dir("A") / "icon0.png"), png);
        EXPECT_EQ(read_host(save_dir("A") / "progress.bin"), "A's progress");
        EXPECT_FALSE(fs::exists(system_dir("A.sce_sys"))) << "no system folder of a system folder";
    };
    // A search that fails is recorded as a failure here and then becomes an empty list, so the
    // caller's comparison fails too instead of reading a missing value.
    const auto listed = [&] {
        const auto names = search_all();
        EXPECT_TRUE(names.has_value()) << "the search fails";
        return names.value_or(std::vector<std::string>{});
    };
    // The second pass catches a refusal that left something on the disk, which would make the same
    // call behave differently the next time.
    for (int pass = 1; pass <= 2; ++pass) {
        for (const char* name : {"A.sce_sys", ".sce_sys", "A.sce_sys.sce_sys"}) {
            SCOPED_TRACE(std::string(name) + ", pass " + std::to_string(pass));
            for (const uint32_t mode : {0u, kCreate, kCreateIfMissing, kCreateIfMissing | kReadOnly})
                EXPECT_EQ(mount(name, mode, &r), kInvalid) << "mode " << mode;
            // The older request goes through its own entry point, so the name rule is checked
            // there as well.
            MountRequest first{1, 0, nullptr, name, 0, 0, kCreateIfMissing, {}};
            EXPECT_EQ(save_mount(&first, &r), kInvalid);
            DeleteRequest erase{1, 0, nullptr, name, {}};
            EXPECT_EQ(save_delete(&erase), kInvalid);
            a_is_whole();
            EXPECT_EQ(listed(), std::vector<std::string>{"A"});
        }
    }
    // Beside the rule: saves of their own.
    const std::vector<std::string> neighbours = {"A.SCE_SYS", "A.sce_sy", "A.sce_sysX", "sce_sys"};
    for (const std::string& name : neighbours) {
        SCOPED_TRACE(name);
        ASSERT_EQ(mount(name.c_str(), kCreateIfMissing, &r), 0);
        // Status 1 proves the name did not lead to a folder that was already there. On a host that
        // ignores case, "A.SCE_SYS" would meet A's system folder.
        EXPECT_EQ(r.status, 1u) << "created, not A's";
        EXPECT_EQ(save_umount(r.mount_point), 0);
        EXPECT_TRUE(fs::is_regular_file(system_dir(name) / "param.bin"));
        a_is_whole();
    }
    std::vector<std::string> all = neighbours;
    all.push_back("A");
    // std::sort compares bytes, as the search's default order does: "A" comes first as the shorter
    // name, and "A.SCE_SYS" before "A.sce_sy" because capitals sort before small letters.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(listed(), all);
    for (const std::string& name : neighbours) {
        DeleteRequest erase{1, 0, nullptr, name.c_str(), {}};
        EXPECT_EQ(save_delete(&erase), 0) << name;
        a_is_whole();
    }
    EXPECT_EQ(listed(), std::vector<std::string>{"A"});
}

// The fixture has started the library, so the first stop succeeds and the second already finds it
// stopped.
TEST_F(SaveData, EveryCallNeedsTheLibraryStarted) {
    EXPECT_EQ(save_terminate(), 0);
    EXPECT_EQ(save_terminate(), kNotInitialized);
    MountResult r;
    unsigned char buffer[8] = {};
    IconRecord icon{buffer, 8, 8, {}};
    DeleteRequest del{1, 0, nullptr, "X", {}};
    SearchCondition cond{};
    SearchResult res{};
    // Nothing is mounted and no memory area is set up, so with the library running several of
    // these calls would return kNotFound, kNotMounted or kNoMemory. Getting kNotInitialized from
    // all of them shows that this check comes first.
    const int32_t results[] = {mount("X", kCreate, &r),
                               save_umount("/savedata0"),
                               save_set_param("/savedata0", 1, "t", 1),
                               save_icon("/savedata0", &icon),
                               save_delete(&del),
                               save_search(&cond, &res),
                               memory_setup(1, 16, nullptr),
                               memory_get(1, buffer, 1, 0),
                               memory_set(1, buffer, 1, 0)};
    for (int32_t rc : results) EXPECT_EQ(rc, kNotInitialized);
    // The library can be started again after a stop, and the fixture's destructor then finds it as
    // in the other tests.
    EXPECT_EQ(save_initialize(nullptr, nullptr), 0);
}

// The rows show the layout of the 1328 bytes of param.bin: title at 0, subtitle at 128, detail at
// 256, user parameter at 1280 and the time of the change at 1288. Each text field keeps its last
// byte for the terminator, so 128 bytes hold 127 characters and 1024 hold 1023.
TEST_F(SaveData, ParameterTypes) {
    MountResult r;
    ASSERT_EQ(mount("P", kCreate, &r), 0);
    const std::string detail(2000, 'd');
    unsigned char all[1328];
    // Neighbouring bytes differ, so a shifted or repeated copy shows. The pattern also covers the
    // bytes of the time, which the runtime must replace with its own even when all parameters are
    // set at once.
    for (size_t i = 0; i < sizeof all; ++i) all[i] = static_cast<unsigned char>(i * 7);
    // Stored with the low byte first: EE FF C0 00. The expected string in its row is given a
    // length of 4 because it holds a null.
    const uint32_t user_param = 0xC0FFEE;
    const struct {
        const char* name;
        uint32_t type;
        const void* buffer;
        size_t size;
        int32_t result;
        size_t field, field_size;
        std::string expected;  // the field's new bytes
    } cases[] = {
        {"title", 1, "Chapter 3", 10, 0, 0, 128, "Chapter 3"},
        {"title cut to the buffer size", 1, "Chapter 4", 3, 0, 0, 128, "Cha"},
        {"title cut to 127", 1, detail.c_str(), 500, 0, 0, 128, std::string(127, 'd')},
        {"subtitle", 2, "Forest", 6, 0, 128, 128, "Forest"},
        {"detail cut to 1023", 3, detail.c_str(), detail.size(), 0, 256, 1024, std::string(1023, 'd')},
        {"user parameter", 4, &user_param, 4, 0, 1280, 4, std::string("\xEE\xFF\xC0\x00", 4)},
        {"user parameter too small", 4, &user_param, 3, kInvalid, 0, 0, ""},
        {"all", 0, all, sizeof all, 0, 0, 1280, std::string(reinterpret_cast<char*>(all), 1280)},
        {"all too small", 0, all, 1327, kInvalid, 0, 0, ""},
        {"unknown type", 5, "x", 1, kInvalid, 0, 0, ""},
        {"null buffer", 1, nullptr, 4, kInvalid, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string before = read_host(system_dir("P") / "param.bin");
        EXPECT_EQ(save_set_param("/savedata0", c.type, c.buffer, c.size), c.result) << c.name;
        const std::string after = read_host(system_dir("P") / "param.bin");
        ASSERT_EQ(after.size(), 1328u) << c.name;
        if (c.result != 0) {
            // A refused call leaves the file byte for byte as it was, the time included.
            EXPECT_EQ(after, before) << c.name;
            continue;
        }
        std::string field = after.substr(c.field, c.field_size);
        // A text field is cut at its first null before the comparison. After "Chapter 3", setting
        // 3 bytes of "Chapter 4" must read "Cha": leftovers of the old title without a terminator
        // would show. The user parameter and the "all" row fill their whole field and are not cut,
        // as a null there is data.
        if (c.field_size > c.expected.size()) field.resize(strnlen(field.c_str(), c.field_size));
        EXPECT_EQ(field, c.expected) << c.name;
        int64_t stamp;
        // Copied out because the bytes of a string need not be aligned for an int64_t. The 5
        // seconds allowed below cover a clock tick between the write and the check.
        std::memcpy(&stamp, after.data() + 1288, 8);
        EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(time(nullptr)), 5) << c.name;
    }
    EXPECT_EQ(save_set_param("/savedata9", 1, "t", 1), kNotMounted);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(system_dir("P"))) left.push_back(e.path().filename());
    // Exactly one entry may remain, so no temporary file outlives the replacements. With one name
    // the order of the listing does not matter.
    EXPECT_THAT(left, ::testing::ElementsAre("param.bin"));
}

// A replacement writes a temporary file beside the old one and puts it in place only when that has
// worked. If the first step fails, the old file has not been touched yet.
TEST_F(SaveData, AFailedReplacementIsReportedAndKeepsTheOldFiles) {
    MountResult r;
    ASSERT_EQ(mount("F", kCreate, &r), 0);
    ASSERT_EQ(save_set_param("/savedata0", 1, "first", 5), 0);
    unsigned char png[4] = {0x89, 'P', 'N', 'G'};
    IconRecord icon{png, 4, 4, {}};
    ASSERT_EQ(save_icon("/savedata0", &icon), 0);
    const std::string param = read_host(system_dir("F") / "param.bin");
    // The temporary names are taken by folders: nothing can be written.
    fs::create_directory(system_dir("F") / "param.bin.dhtmp");
    fs::create_directory(system_dir("F") / "icon0.png.dhtmp");
    EXPECT_EQ(save_set_param("/savedata0", 1, "second", 6), kIoFailure);
    // The record still points at this array, so the second icon differs from the stored one in its
    // first byte; had it been written, the last comparison would fail.
    png[0] = 0;
    EXPECT_EQ(save_icon("/savedata0", &icon), kIoFailure);
    EXPECT_EQ(read_host(system_dir("F") / "param.bin"), param);
    EXPECT_EQ(read_host(system_dir("F") / "icon0.png"), "\x89PNG");
}

TEST_F(SaveData, Icons) {
    MountResult r;
    ASSERT_EQ(mount("I", kCreate, &r), 0);
    // Longer than any parameter field, so a copy that stopped early would come out shorter than
    // 5000 bytes.
    const std::string bytes(5000, 'i');
    IconRecord icon{bytes.data(), bytes.size(), bytes.size(), {}};
    EXPECT_EQ(save_icon("/savedata0", &icon), 0);
    EXPECT_EQ(read_host(system_dir("I") / "icon0.png"), bytes);
    // A size of 16 with a null pointer: the pointer is checked before anything is read through it.
    IconRecord no_data{nullptr, 0, 16, {}};
    EXPECT_EQ(save_icon("/savedata0", &no_data), kInvalid);
    EXPECT_EQ(save_icon("/savedata0", nullptr), kInvalid);
    EXPECT_EQ(save_icon("/savedata3", &icon), kNotMounted);
}

TEST_F(SaveData, DeleteRemovesLinksAsLinks) {
    make_save("GONE");
    const fs::path outside = dir_.path() / "outside";
    dir_.Write("outside/precious", "keep");
    // One link to a folder goes inside the save folder and one to a file inside the system folder.
    // A deletion that followed either would reach "precious" outside the save.
    fs::create_directory_symlink(outside, save_dir("GONE") / "link");
    fs::create_symlink(outside / "precious", system_dir("GONE") / "file_link");
    DeleteRequest del{1, 0, nullptr, "GONE", {}};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(save_delete(&del), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Runtime: save data 'GONE' deleted\n");
    EXPECT_FALSE(fs::exists(save_dir("GONE")));
    EXPECT_FALSE(fs::exists(system_dir("GONE")));
    EXPECT_EQ(read_host(outside / "precious"), "keep");
    EXPECT_EQ(save_delete(&del), kNotFound);
    // Taken as a path, this name would lead from the title's folder back to that same folder, with
    // every save in it. It is refused as a name instead of being looked up.
    DeleteRequest bad{1, 0, nullptr, "../CUSA55501", {}};
    EXPECT_EQ(save_delete(&bad), kInvalid);
    EXPECT_EQ(save_delete(nullptr), kInvalid);
    // A mounted save is deleted all the same.
    MountResult r;
    ASSERT_EQ(mount("BUSY", kCreate, &r), 0);
    DeleteRequest busy{1, 0, "", "BUSY", {}};
    EXPECT_EQ(save_delete(&busy), 0);
}

// What deletions cut short left is swept by the next mount or search, and
// nothing else: not a folder whose name ends in ".sce_sys" with a system
// folder of its own (a save an older runtime let a game make under such a
// name), not a foreign hidden folder, not a system folder whose
// save folder is not there (no deletion marked it: its save may be a link
// that leads nowhere for now), not the system folder of a deletion's mark
// while something has its save's name again. No save name reaches the names
// a deletion hides a save under.
TEST_F(SaveData, OnlyWhatDeletionsLeftIsSwept) {
    // In byte order, because the listing is sorted the same way before they are compared.
    // Everything else the loop writes has to be gone.
    const std::vector<std::string> kept = {".keep", "A.sce_sys", "A.sce_sys.sce_sys", "B.sce_sys",
                                           "D", "D.sce_sys", "KEEP", "KEEP.sce_sys"};
    for (const bool by_search : {false, true}) {
        SCOPED_TRACE(by_search ? "search" : "mount");
        // The first pass has swept the leftovers already, so the second starts from an empty user
        // folder and writes them again.
        fs::remove_all(titles());
        dir_.Write("user/savedata/1/CUSA55501/A.sce_sys/progress.bin", "old");
        dir_.Write("user/savedata/1/CUSA55501/A.sce_sys.sce_sys/param.bin", "old");
        // Made before the leftovers below are written, since the mount inside would sweep them and
        // leave the step under test nothing to do.
        make_save("KEEP");
        // A deletion finished up to its renames: both folders already carry the hidden names, and
        // both must go.
        dir_.Write("user/savedata/1/CUSA55501/.deleting-save-X/progress.bin", "old");
        dir_.Write("user/savedata/1/CUSA55501/.deleting-system-X/param.bin", "old");
        // There is no save folder B and no mark for B either, so nothing says a deletion was at
        // work here; the icon stays.
        dir_.Write("user/savedata/1/CUSA55501/B.sce_sys/icon0.png", "old");
        // Killed between its two renames: the system folder is the deletion's.
        dir_.Write("user/savedata/1/CUSA55501/.deleting-save-C/progress.bin", "old");
        // The mark names C and nothing called C is there, so this folder belongs to the unfinished
        // deletion and goes together with the mark.
        dir_.Write("user/savedata/1/CUSA55501/C.sce_sys/icon0.png", "old");
        // The same, but D is there again (a link that leads nowhere now).
        dir_.Write("user/savedata/1/CUSA55501/.deleting-save-D/progress.bin", "old");
        dir_.Write("user/savedata/1/CUSA55501/D.sce_sys/icon0.png", "kept");
        // The target is never made. The entry D exists as a link all the same, and that is enough
        // to keep D.sce_sys, while the mark for D is still swept.
        fs::create_directory_symlink(dir_.path() / "unplugged/D", save_dir("D"));
        fs::create_directories(save_dir(".keep"));
        MountResult r;
        // Its leading dot makes this name invalid, so a game can neither open nor create a folder
        // that a deletion uses.
        EXPECT_EQ(mount(".deleting-save-X", kCreateIfMissing, &r), kInvalid);
        if (by_search) {
            // D leads nowhere and is no save, and A.sce_sys is a reserved name: both stay on the
            // disk without being listed.
            EXPECT_EQ(search_all(), std::vector<std::string>{"KEEP"});
        } else {
            ASSERT_EQ(mount("KEEP", 0, &r), 0);
            EXPECT_EQ(r.status, 0u);
            ASSERT_EQ(save_umount(r.mount_point), 0);
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(save_dir("")))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, kept);
        EXPECT_EQ(read_host(system_dir("D") / "icon0.png"), "kept");
    }
}

// A save's folder in every form the user's disk may hold it, against mount,
// search and delete. A folder, or a link that leads to one (the save moved to
// another disk and linked back, by an absolute or relative path, or through
// a second link), is the save: its param.bin and icon0.png stay byte for
// byte, its files are the game's. A link that leads nowhere (the other disk
// is not plugged in), a file, or a link to a file is no save: not found, and
// nothing of it, or of its system folder, is removed. Deleting a linked
// save removes the link and the system folder; what the link led to stays.
TEST_F(SaveData, SaveFolderKinds) {
    // Only the way the entry is stored differs between the kinds; the save's contents are the same
    // each time. Eight kinds against four operations make 32 rounds, each built from nothing.
    enum class Kind { Folder, AbsoluteLink, RelativeLink, LinkToLink, LinkedSystemFolder,
                      DanglingLink, File, LinkToFile };
    struct Row {
        const char* name;
        Kind kind;
        // Decides what is expected everywhere below: whether mount and delete succeed, and whether
        // the search counts 1 or 0.
        bool is_save;
    };
    const Row rows[] = {
        {"folder", Kind::Folder, true},
        {"link to the folder moved to another disk", Kind::AbsoluteLink, true},
        {"relative link to the moved folder", Kind::RelativeLink, true},
        {"link to a link to the moved folder", Kind::LinkToLink, true},
        {"system folder moved and linked back", Kind::LinkedSystemFolder, true},
        {"link to a folder on a disk not plugged in", Kind::DanglingLink, false},
        {"file named like the save", Kind::File, false},
        {"link to a file", Kind::LinkToFile, false},
    };
    enum class Op { Mount, MountOrCreate, Search, Delete };
    const std::pair<Op, const char*> ops[] = {{Op::Mount, "mount"},
                                              {Op::MountOrCreate, "mount, creating when missing"},
                                              {Op::Search, "search"},
                                              {Op::Delete, "delete"}};
    // Stands in for the second disk: a folder outside the user folder, so a deletion that followed
    // a link would be seen to change it.
    const fs::path other_disk = dir_.path() / "other_disk";
    for (const Row& row : rows) {
        for (const auto& [op, op_name] : ops) {
            SCOPED_TRACE(std::string(row.name) + ", " + op_name);
            // Each round may have moved, linked or deleted the save, so both trees are cleared and
            // the save is made again through the runtime.
            fs::remove_all(titles());
            fs::remove_all(other_disk);
            fs::create_directories(other_disk);
            // The save as the game made it: parameters, an icon, a file.
            MountResult r;
            ASSERT_EQ(mount("SLOT", kCreate, &r), 0);
            // The sizes count the terminator: "Chapter 7" is 9 characters and is passed as 10.
            ASSERT_EQ(save_set_param(r.mount_point, 1, "Chapter 7", 10), 0);
            ASSERT_EQ(save_set_param(r.mount_point, 2, "The Lighthouse", 15), 0);
            ASSERT_EQ(save_set_param(r.mount_point, 3, "Brimbo found the key", 21), 0);
            const uint32_t user_param = 0x5107;
            ASSERT_EQ(save_set_param(r.mount_point, 4, &user_param, 4), 0);
            std::string png = "\x89PNG\r\n\x1a\n";
            // 37 is odd, so the values run through all 256 bytes, zeros included, before
            // repeating. A copy that stopped at a null would not match.
            for (int i = 0; i < 3000; ++i) png.push_back(static_cast<char>(i * 37));
            IconRecord icon{png.data(), png.size(), png.size(), {}};
            ASSERT_EQ(save_icon(r.mount_point, &icon), 0);
            const int fd = runtime_file_open((std::string(r.mount_point) + "/progress.bin").c_str(), 0x601);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(runtime_file_write(fd, "level 7", 7), 7);
            ASSERT_EQ(runtime_file_close(fd), 0);
            ASSERT_EQ(save_umount(r.mount_point), 0);
            const std::string param = read_host(system_dir("SLOT") / "param.bin");
            // Guards the baseline: were the file missing, the string would be empty and the later
            // comparisons could pass on nothing.
            ASSERT_EQ(param.size(), 1328u);
            ASSERT_EQ(read_host(system_dir("SLOT") / "icon0.png"), png);

            const fs::path moved = other_disk / "SLOT";
            switch (row.kind) {
            case Kind::Folder: break;
            case Kind::AbsoluteLink:
                fs::rename(save_dir("SLOT"), moved);
                fs::create_directory_symlink(moved, save_dir("SLOT"));
                break;
            case Kind::RelativeLink:
                fs::rename(save_dir("SLOT"), moved);
                // A relative link is resolved from the folder that holds it, so the target is
                // worked out from the title's folder and not from the current directory.
                fs::create_directory_symlink(fs::relative(moved, save_dir("")), save_dir("SLOT"));
                break;
            case Kind::LinkToLink:
                fs::rename(save_dir("SLOT"), moved);
                // Two steps: the save's entry leads to "alias", and only "alias" leads to the
                // moved folder.
                fs::create_directory_symlink(moved, other_disk / "alias");
                fs::create_directory_symlink(other_disk / "alias", save_dir("SLOT"));
                break;
            case Kind::LinkedSystemFolder:
                // Here the save folder stays a real one and its system folder is the link, so
                // param.bin and icon0.png are read through it.
                fs::rename(system_dir("SLOT"), other_disk / "SLOT.sce_sys");
                fs::create_directory_symlink(other_disk / "SLOT.sce_sys", system_dir("SLOT"));
                break;
            case Kind::DanglingLink:
                // The data is parked under another name, while the link points to other_disk/SLOT,
                // where nothing is. Moving the data there later is what plugs the disk in.
                fs::rename(save_dir("SLOT"), dir_.path() / "unplugged");
                fs::create_directory_symlink(moved, save_dir("SLOT"));
                break;
            case Kind::File:
                // The save folder goes but SLOT.sce_sys stays, which is why the parameters and the
                // icon can still be compared afterwards.
                fs::remove_all(save_dir("SLOT"));
                dir_.Write("user/savedata/1/CUSA55501/SLOT", "not a save");
                break;
            case Kind::LinkToFile:
                fs::remove_all(save_dir("SLOT"));
                dir_.Write("other_disk/file", "not a save");
                fs::create_symlink(other_disk / "file", save_dir("SLOT"));
                break;
            }
            // Compares inside EXPECT_TRUE so that a mismatch prints a short message and not
            // thousands of raw bytes.
            const auto metadata_intact = [&] {
                EXPECT_TRUE(read_host(system_dir("SLOT") / "param.bin") == param) << "param.bin changed";
                EXPECT_TRUE(read_host(system_dir("SLOT") / "icon0.png") == png) << "icon0.png changed";
            };

            ::testing::internal::CaptureStdout();
            switch (op) {
            case Op::Mount:
            case Op::MountOrCreate: {
                MountResult m;
                // For an entry that is no save the two modes fail differently: mode 0 finds
                // nothing to mount, while creating tries to make a folder where the entry already
                // is and gets kIoFailure.
                const int32_t rc = mount("SLOT", op == Op::Mount ? 0 : kCreateIfMissing, &m);
                if (row.is_save) {
                    ASSERT_EQ(rc, 0);
                    EXPECT_EQ(m.status, 0u) << "taken for a new save";
                    const int in = runtime_file_open((std::string(m.mount_point) + "/progress.bin").c_str(), 0);
                    ASSERT_GE(in, 0);
                    char text[16] = {};
                    // 7 bytes come back although 16 were asked for, as the file ends there. The
                    // zeroed buffer ends the text for the comparison.
                    EXPECT_EQ(runtime_file_read(in, text, sizeof text), 7);
                    EXPECT_STREQ(text, "level 7");
                    runtime_file_close(in);
                    EXPECT_EQ(save_umount(m.mount_point), 0);
                } else {
                    // Nothing can be created over the entry, and nothing is removed.
                    EXPECT_EQ(rc, op == Op::Mount ? kNotFound : kIoFailure);
                }
                break;
            }
            case Op::Search: {
                char names[4][32] = {};
                unsigned char params[4][1328] = {};
                SearchCondition cond{1, 0, nullptr, nullptr, 0, 0, {}};
                SearchResult res{};
                res.names = names;
                // The search takes one flat run of bytes, a record of 1328 for each save, so it
                // gets the address of the first byte.
                res.params = &params[0][0];
                res.capacity = 4;
                ASSERT_EQ(save_search(&cond, &res), 0);
                ASSERT_EQ(res.hits, row.is_save ? 1u : 0u);
                if (row.is_save) {
                    EXPECT_STREQ(names[0], "SLOT");
                    // All but the time, which is the file's own.
                    EXPECT_TRUE(std::string(reinterpret_cast<char*>(params[0]), 1288) == param.substr(0, 1288));
                    EXPECT_TRUE(std::string(reinterpret_cast<char*>(params[0]) + 1296, 32) == param.substr(1296));
                }
                break;
            }
            case Op::Delete: {
                DeleteRequest del{1, 0, nullptr, "SLOT", {}};
                // An entry that is no save is reported as not found, and the checks after the
                // switch make sure that it is still there.
                EXPECT_EQ(save_delete(&del), row.is_save ? 0 : kNotFound);
                break;
            }
            }
            const std::string out = ::testing::internal::GetCapturedStdout();
            // Each operation must also be silent about repairs: no line may say that something was
            // removed or that empty parameters were written.
            EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("removed"))) << out;
            EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("empty parameters"))) << out;

            if (op == Op::Delete && row.is_save) {
                // symlink_status looks at the entry itself. A plain exists would follow a link,
                // and a link that was left behind but leads nowhere would pass for deleted.
                EXPECT_FALSE(fs::exists(fs::symlink_status(save_dir("SLOT"))));
                EXPECT_FALSE(fs::exists(fs::symlink_status(system_dir("SLOT"))));
                // What a link led to is never followed.
                if (row.kind != Kind::Folder && row.kind != Kind::LinkedSystemFolder) {
                    EXPECT_EQ(read_host(moved / "progress.bin"), "level 7");
                }
                if (row.kind == Kind::LinkedSystemFolder) {
                    EXPECT_TRUE(read_host(other_disk / "SLOT.sce_sys/icon0.png") == png);
                }
                // The checks below expect the save to be there still, which does not hold after a
                // successful deletion.
                continue;
            }
            metadata_intact();
            EXPECT_TRUE(fs::exists(fs::symlink_status(save_dir("SLOT")))) << "the save's entry went";
            if (row.kind == Kind::DanglingLink) {
                // The disk comes back: the save is there, as it was.
                fs::rename(dir_.path() / "unplugged", moved);
                MountResult m;
                ASSERT_EQ(mount("SLOT", 0, &m), 0);
                EXPECT_EQ(m.status, 0u);
                EXPECT_EQ(save_umount(m.mount_point), 0);
                metadata_intact();
            }
        }
    }
}

TEST_F(SaveData, HostileTitleIdsReachNothing) {
    // Placed where a title that was joined to the path would lead: from savedata/1, the title
    // "../.." with the name "victim" ends up at user/victim.
    dir_.Write("user/victim/file", "v");
    dir_.Write("user/savedata/1/CUSA55501/VICTIM/file", "v");
    for (const char* title : {"..", "../..", "a/b", "../../victim", "CUSA55501/..", "ABCDEFGHIJKLMNOP",
                              "with space", "tab\t", "/abs"}) {
        MountRequest req{};
        req.user_id = 1;
        req.title = title;
        req.dir_name = "victim";
        // Creates when missing, so a title that got through would return 0 and leave a folder, not
        // merely fail to find one.
        req.mode = kCreateIfMissing;
        MountResult r;
        EXPECT_EQ(save_mount(&req, &r), kInvalid) << title;
        DeleteRequest del{1, 0, title, "VICTIM", {}};
        EXPECT_EQ(save_delete(&del), kInvalid) << title;
        // The title alone is at fault here: with a good title, user 1 and no pattern the same
        // search succeeds in the other tests.
        SearchCondition cond{1, 0, title, nullptr, 0, 0, {}};
        SearchResult res{};
        EXPECT_EQ(save_search(&cond, &res), kInvalid) << title;
    }
    EXPECT_TRUE(fs::exists(user() / "victim/file"));
    EXPECT_TRUE(fs::exists(user() / "savedata/1/CUSA55501/VICTIM/file"));
    // A well-formed title of another game is its own folder.
    MountRequest req{};
    req.user_id = 1;
    req.title = "CUSA00001";
    req.dir_name = "OTHER";
    req.mode = kCreate;
    MountResult r;
    EXPECT_EQ(save_mount(&req, &r), 0);
    // The title in the request replaces the configured one, and the save lands beside CUSA55501,
    // not in it.
    EXPECT_TRUE(fs::is_directory(titles() / "CUSA00001/OTHER"));
}

// Runs after the base constructor, so SetUp finds the library started and an empty user folder.
class Search : public SaveData {
protected:
    // Saves with their user parameter; each later one is changed later.
    void SetUp() override {
        // The order is the order of age. It differs from the order by name and from that by user
        // parameter, so no sort can pass by accident for another.
        const std::pair<const char*, uint32_t> saves[] = {
            {"SAVE2", 5}, {"SAVE10", 9}, {"SAVE1", 7}, {"OTHER", 1}};
        int64_t time = 1000;
        for (const auto& [name, param] : saves) {
            MountResult r;
            ASSERT_EQ(mount(name, kCreate, &r), 0);
            ASSERT_EQ(save_set_param(r.mount_point, 4, &param, 4), 0);
            ASSERT_EQ(save_umount(r.mount_point), 0);
            // The saves are made within moments of each other, so param.bin gets times 100 seconds
            // apart: SAVE2 1100, SAVE10 1200, SAVE1 1300, OTHER 1400. from_sys is needed because
            // the file clock may count from another start than the system clock.
            const auto stamp = fs::file_time_type::clock::from_sys(
                std::chrono::sys_seconds(std::chrono::seconds(time += 100)));
            fs::last_write_time(system_dir(name) / "param.bin", stamp);
        }
        // Two folders that no save can be named after, one for its leading dot and one for its 32
        // characters. The search must pass over them, so 4 hits remain.
        fs::create_directories(save_dir(".hidden"));
        fs::create_directories(save_dir(std::string(32, 'L')));
    }

    // The capacity must not exceed the 8 rows of the array, and fewer than 8 names may be set,
    // since the check after the search looks at the row following the last one. The 4 saves leave
    // room for it.
    std::vector<std::string> search(const char* pattern, uint32_t key, uint32_t order,
                                    uint32_t capacity = 8, uint32_t* hits = nullptr) {
        char names[8][32];
        std::memset(names, 0x7F, sizeof names);
        SearchCondition cond{1, 0, nullptr, pattern, key, order, {}};
        SearchResult res{};
        res.names = names;
        res.capacity = capacity;
        EXPECT_EQ(save_search(&cond, &res), 0);
        if (hits) *hits = res.hits;
        std::vector<std::string> out;
        for (uint32_t i = 0; i < res.set_count; ++i) out.emplace_back(names[i]);
        EXPECT_EQ(names[res.set_count][0], 0x7F);  // nothing past what was set
        return out;
    }
};

// "_" stands for exactly one character, so "SAVE_" leaves out SAVE10; "%" stands for any run, an
// empty one too, so "%1%" takes SAVE1. Names sort by their bytes, which puts SAVE10 before SAVE2,
// and an order of 1 turns the sort round.
TEST_F(Search, PatternsAndSorts) {
    using V = std::vector<std::string>;
    const struct {
        const char* pattern;
        uint32_t key, order;
        V expected;
    } cases[] = {
        {"SAVE_", 0, 0, V{"SAVE1", "SAVE2"}},
        {"SAVE%", 0, 0, V{"SAVE1", "SAVE10", "SAVE2"}},
        {"%1%", 0, 0, V{"SAVE1", "SAVE10"}},
        {"save%", 0, 0, V{}},  // case matters
        {"", 0, 0, V{"OTHER", "SAVE1", "SAVE10", "SAVE2"}},
        {nullptr, 0, 1, V{"SAVE2", "SAVE10", "SAVE1", "OTHER"}},
        {nullptr, 1, 0, V{"OTHER", "SAVE2", "SAVE1", "SAVE10"}},   // by user parameter
        {nullptr, 3, 1, V{"OTHER", "SAVE1", "SAVE10", "SAVE2"}},   // newest first
        {"%.sce_sys", 0, 0, V{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search(c.pattern, c.key, c.order), c.expected) << (c.pattern ? c.pattern : "(none)");
    uint32_t hits = 0;
    // Only two names fit, the first two in sorted order, but hits still reports all 4, so a game
    // can learn how much room it needs.
    EXPECT_EQ(search(nullptr, 0, 0, 2, &hits), (V{"OTHER", "SAVE1"}));
    EXPECT_EQ(hits, 4u);
}

TEST_F(Search, ParametersAndInformation) {
    unsigned char params[2][1328];
    uint64_t infos[2][6];
    // Filled first so that the zeros expected in each record must have been written by the search.
    // No names array is given, which is allowed.
    std::memset(infos, 0xAB, sizeof infos);
    SearchCondition cond{1, 0, nullptr, "SAVE1%", 1, 0, {}};
    SearchResult res{};
    res.capacity = 2;
    res.params = &params[0][0];
    res.infos = &infos[0][0];
    ASSERT_EQ(save_search(&cond, &res), 0);
    EXPECT_EQ(res.hits, 2u);
    EXPECT_EQ(res.set_count, 2u);
    // Sorted by user parameter: SAVE1 with 7 comes before SAVE10 with 9. The value is copied from
    // offset 1280 of each record, where the parameter tests find it too.
    uint32_t user_param;
    std::memcpy(&user_param, &params[0][1280], 4);
    EXPECT_EQ(user_param, 7u);
    std::memcpy(&user_param, &params[1][1280], 4);
    EXPECT_EQ(user_param, 9u);
    for (auto& info : infos) EXPECT_THAT(info, ::testing::ElementsAre(0x8000, 0x4000, 0, 0, 0, 0));
    SearchCondition elsewhere{2, 0, nullptr, nullptr, 0, 0, {}};
    SearchResult none{};
    // A user without any saves is no error: the call succeeds, and the 99 shows that hits is
    // really set to 0 and not just left alone.
    none.hits = 99;
    EXPECT_EQ(save_search(&elsewhere, &none), 0);
    EXPECT_EQ(none.hits, 0u);
    EXPECT_EQ(save_search(nullptr, &none), kInvalid);
}

// Until it is set up, the area answers reads and writes with kNoMemory, even for a range that
// would fit later.
TEST_F(SaveData, MemoryArea) {
    unsigned char buffer[64] = {};
    EXPECT_EQ(memory_get(1, buffer, 8, 0), kNoMemory);
    EXPECT_EQ(memory_set(1, buffer, 8, 0), kNoMemory);
    EXPECT_EQ(memory_setup(1, 0, nullptr), kInvalid);
    unsigned char param[1328] = {'M', 'E', 'M'};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(memory_setup(1, 4096, param), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Runtime: save data memory ready (4096 bytes)\n");
    // The area has a folder of its own beside the title's saves, so it does not turn up among
    // them.
    const fs::path file = titles() / "CUSA55501.memory/memory.dat";
    EXPECT_EQ(fs::file_size(file), 4096u);
    EXPECT_EQ(read_host(titles() / "CUSA55501.memory/param.bin").substr(0, 4), std::string("MEM\0", 4));
    // A range is valid when it ends at or before byte 4096: 4032 + 64 is 4096 and fits, 4033 + 64
    // is 4097 and does not. The last two rows overflow when added: 8 + (SIZE_MAX - 4) wraps round
    // to 3, which would look like a small range inside the area.
    const struct {
        const char* name;
        int64_t offset;
        size_t size;
        int32_t result;
    } cases[] = {
        {"inside", 100, 64, 0},
        {"up to the end", 4096 - 64, 64, 0},
        {"past the end", 4096 - 63, 64, kInvalid},
        {"beyond", 5000, 1, kInvalid},
        {"negative", -1, 1, kInvalid},
        {"wrapping", INT64_MAX, 2, kInvalid},
        {"wrapping size", 8, SIZE_MAX - 4, kInvalid},
    };
    for (const auto& c : cases) {
        // Each byte is the low byte of its own position in the file, so 100 holds 100 and 4095
        // holds 255. The unsigned cast lets the sum for the INT64_MAX row pass without signed
        // overflow.
        for (int i = 0; i < 64; ++i) buffer[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(c.offset) + i);
        const ino_t before = fs::exists(file) ? [&] { struct stat st; stat(file.c_str(), &st); return st.st_ino; }() : 0;
        EXPECT_EQ(memory_set(1, buffer, c.size, c.offset), c.result) << c.name;
        EXPECT_EQ(memory_get(1, buffer, c.size, c.offset), c.result) << c.name;
        struct stat st;
        stat(file.c_str(), &st);
        if (c.result == 0) {
            // A new inode means that a complete new file took the old one's place. Both exist side
            // by side for a moment, so the number cannot be the same, and a write cut short leaves
            // the old contents whole.
            EXPECT_NE(st.st_ino, before) << c.name << ": replaced, not written in place";
        }
        // Checked for refused rows as well: a write past the end must not make the file grow.
        EXPECT_EQ(st.st_size, 4096) << c.name;
    }
    std::string contents = read_host(file);
    // Written by the first row and still there after the second row replaced the file, so a
    // replacement carries over the bytes outside its own range.
    EXPECT_EQ(static_cast<unsigned char>(contents[100]), 100);
    EXPECT_EQ(static_cast<unsigned char>(contents[4095]), static_cast<unsigned char>(4096 - 64 + 63));
    EXPECT_EQ(memory_set(1, nullptr, 1, 0), kInvalid);
    EXPECT_EQ(memory_get(1, nullptr, 1, 0), kInvalid);
    EXPECT_FALSE(fs::exists(titles() / "CUSA55501.memory/memory.dat.dhtmp"));
    // A smaller set-up keeps the longer file.
    ASSERT_EQ(memory_setup(1, 16, nullptr), 0);
    EXPECT_EQ(fs::file_size(file), 4096u);
    // The limit is the size of the latest set-up, not the length of the file: 17 bytes are refused
    // although 4096 are on the disk.
    EXPECT_EQ(memory_get(1, buffer, 17, 0), kInvalid);
}

} // namespace
} // namespace ks::testing
