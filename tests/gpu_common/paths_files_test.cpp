// The user folder tree, path helpers and the file object, on temporary folders.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <span>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "gpu/common/io_file.h"
#include "gpu/common/path_util.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Common::FS;
using ::testing::HasSubstr;

// Fixes the name passed to the base class, so that tests can declare folders without arguments.
// Several tests hold two or three at once and need them to be distinct.
class TempDir : public ks::testing::TempDir {
public:
    TempDir() : ks::testing::TempDir("ks_gpu_common") {}
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing file and an empty one look the same to the caller.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The expected order of choice is a "user" folder in the working folder, then an absolute XDG
// path, then .local/share under the home folder, and last the working folder itself.
TEST(UserRoot, ChoiceTable) {
    TempDir with_folder;
    fs::create_directory(with_folder.path() / "user");
    TempDir with_file;
    // A regular file named "user" must not be taken for the folder. The temporary stream closes at
    // the end of the statement, so the file exists before the table runs.
    std::ofstream(with_file.path() / "user") << "not a folder";
    TempDir empty;
    struct Case {
        fs::path cwd;
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    // A relative XDG value is passed over in favour of the home folder. With an empty XDG value
    // and no home, the result is "Mirrowen" below the working folder.
    const Case cases[] = {
        {with_folder.path(), "/data", "/home/a", with_folder.path() / "user"},
        {with_file.path(), "/data", "/home/a", fs::path{"/data/Mirrowen"}},
        {empty.path(), "/data", "/home/a", fs::path{"/data/Mirrowen"}},
        {empty.path(), nullptr, "/home/a", fs::path{"/home/a/.local/share/Mirrowen"}},
        {empty.path(), "relative/data", "/home/a", fs::path{"/home/a/.local/share/Mirrowen"}},
        {empty.path(), "", nullptr, empty.path() / "Mirrowen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseUserRoot(c.cwd, c.xdg, c.home), c.expected) << c.cwd;
    }
}

TEST(UserTree, TwentyKeysFoldersAndNotice) {
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    const auto paths = BuildUserTree(root);
    // The row position is the numeric value of the key, which the loop below checks. A new folder
    // needs its row at the matching index, and the two counts of 20 must follow.
    const std::pair<PathType, const char*> expected[] = {
        {PathType::UserDir, ""},              {PathType::LogDir, "log"},
        {PathType::ScreenshotsDir, "screenshots"}, {PathType::ShaderDir, "shader"},
        {PathType::TempDataDir, "temp"},      {PathType::GameDataDir, "data"},
        {PathType::SysModuleDir, "sys_modules"}, {PathType::DownloadDir, "download"},
        {PathType::CapturesDir, "captures"},  {PathType::CheatsDir, "cheats"},
        {PathType::PatchesDir, "patches"},    {PathType::MetaDataDir, "game_data"},
        {PathType::CustomTrophy, "custom_trophy"}, {PathType::CustomConfigs, "custom_configs"},
        {PathType::CacheDir, "cache"},        {PathType::FontsDir, "fonts"},
        {PathType::TrophyDir, "trophy"},      {PathType::HomeDir, "home"},
        {PathType::CustomModules, "custom_modules"}, {PathType::LicensesDir, "licenses"},
    };
    ASSERT_EQ(paths.size(), 20u);
    for (u32 key = 0; key < 20; ++key) {
        const auto& [type, folder] = expected[key];
        EXPECT_EQ(static_cast<u32>(type), key);
        // Joining an empty name would add a trailing slash, and a path with that slash does not
        // compare equal to root, so the first row is handled apart.
        const fs::path want = std::string_view{folder}.empty() ? root : root / folder;
        EXPECT_EQ(paths.at(type), want) << key;
        EXPECT_TRUE(fs::is_directory(want)) << want;
    }
    const std::string notice = ReadAll(root / "custom_trophy" / "Notice.txt");
    for (const char* name : {"bronze.png", "silver.png", "gold.png", "platinum.png", "trophy.mp3"}) {
        EXPECT_THAT(notice, HasSubstr(name));
    }
    // Built again over an existing tree: folders kept, notice replaced.
    std::ofstream(root / "custom_trophy" / "Notice.txt") << "old";
    // This file stands for user data. Building the tree a second time must leave it alone,
    // although the notice is written anew.
    std::ofstream(root / "log" / "keep.txt") << "kept";
    BuildUserTree(root);
    EXPECT_EQ(ReadAll(root / "custom_trophy" / "Notice.txt"), std::string{NoticeText()});
    EXPECT_EQ(ReadAll(root / "log" / "keep.txt"), "kept");
    // Exactly one entry may be left in the folder, so rewriting the notice must not leave a second
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator{root / "custom_trophy"}, fs::directory_iterator{}), 1);
}

TEST(UserTree, BlockedFolderIsLoggedNotFatal) {
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root);
    // The regular file takes the name of a folder the tree needs. The table is still expected to
    // hold that path, and the other folders, such as "cache", must still be created.
    std::ofstream(root / "shader") << "a file in the way";
    const auto paths = BuildUserTree(root);
    EXPECT_EQ(paths.at(PathType::ShaderDir), root / "shader");
    EXPECT_TRUE(fs::is_directory(root / "cache"));
}

// In a child: the process-wide table, built on first use in the working folder.
TEST(UserPathsChild, PrintShaderPath) {
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    // The prefixes "shader=", "after=" and "moved=" are what the parent tests search for in the
    // output. This first call is also the one that builds the table.
    std::printf("shader=%s\n", GetUserPathString(PathType::ShaderDir).c_str());
    // A path that is not an existing folder must be refused, so "after=" repeats the first value.
    // The working folder does exist, so the later call is accepted and "moved=" shows it.
    SetUserPath(PathType::ShaderDir, "/no/such/folder");
    std::printf("after=%s\n", GetUserPathString(PathType::ShaderDir).c_str());
    SetUserPath(PathType::ShaderDir, fs::current_path());
    std::printf("moved=%s\n", GetUserPathString(PathType::ShaderDir).c_str());
}

TEST(UserPaths, FirstUseBuildsTreeWhereTheProgramRuns) {
    TempDir local;
    fs::create_directory(local.path() / "user");
    // The child starts inside the local folder. No environment change is needed, because the
    // "user" folder there wins over XDG and home.
    auto child = ks::test::RunSelf("UserPathsChild.PrintShaderPath", {}, local.path());
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_THAT(child.out, HasSubstr("shader=" + (local.path() / "user" / "shader").string() + "\n"));
    EXPECT_THAT(child.out, HasSubstr("after=" + (local.path() / "user" / "shader").string() + "\n"));
    EXPECT_THAT(child.out, HasSubstr("moved=" + local.path().string() + "\n"));
    EXPECT_THAT(child.err, HasSubstr("Filesystem object at new_path=/no/such/folder is not a directory"));
    EXPECT_TRUE(fs::is_directory(local.path() / "user" / "licenses"));

    TempDir elsewhere;
    TempDir data;
    // The working folder has no "user" folder this time, so the XDG variable decides where the
    // tree is built.
    child = ks::test::RunSelf("UserPathsChild.PrintShaderPath", {{"XDG_DATA_HOME", data.path().string()}},
                              elsewhere.path());
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_THAT(child.out, HasSubstr("shader=" + (data.path() / "Mirrowen" / "shader").string()));
    EXPECT_TRUE(fs::is_directory(data.path() / "Mirrowen" / "shader"));
}

TEST(UserPaths, UnwritableRootIsLoggedAndKeepsRunning) {
    TempDir local;
    // The working folder holds no "user" entry, so the chosen root lies below this regular file
    // and each folder creation fails. The child must log that and still exit with 0.
    std::ofstream(local.path() / "blocker") << "file";
    // XDG data folder below a regular file: nothing can be created there.
    const auto child = ks::test::RunSelf(
        "UserPathsChild.PrintShaderPath", {{"XDG_DATA_HOME", (local.path() / "blocker").string()}},
        local.path());
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_THAT(child.err, HasSubstr("Failed to create the folder"));
    EXPECT_THAT(child.out, HasSubstr("shader="));
}

TEST(PathHelpers, ValidatePathLengthLimit) {
    // The limit lies between the two lengths: 259 characters pass and 260 do not. An empty path is
    // refused too.
    EXPECT_TRUE(ValidatePath(std::string(259, 'a')));
    EXPECT_FALSE(ValidatePath(std::string(260, 'a')));
    EXPECT_FALSE(ValidatePath(fs::path{}));
}

TEST(PathHelpers, DirectorySizeCountsRegularFilesRecursively) {
    TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.path() / "x") << std::string(10, 'x');
    std::ofstream(dir.path() / "a" / "y") << std::string(20, 'y');
    std::ofstream(dir.path() / "a" / "b" / "z") << std::string(30, 'z');
    // 10 + 20 + 30 bytes from three depths make 60, so the folders themselves add nothing. A
    // missing folder counts as 0 and does not throw.
    EXPECT_EQ(GetDirectorySize(dir.path()), 60u);
    EXPECT_EQ(GetDirectorySize(dir.path() / "missing"), 0u);
}

TEST(PathHelpers, FindGameByIdSearchesFoldersToDepth) {
    TempDir dir;
    // Creates the two files that make a folder count as a game here. Their contents are
    // placeholders, so the search can only depend on the names being present.
    auto make_game = [](const fs::path& folder) {
        fs::create_directories(folder / "sce_sys");
        std::ofstream(folder / "sce_sys" / "param.sfo") << "sfo";
        std::ofstream(folder / "eboot.bin") << "elf";
    };
    make_game(dir.path() / "games" / "deep" / "CUSA55501");
    fs::create_directories(dir.path() / "CUSA55502" / "sce_sys"); // incomplete: no eboot.bin
    std::ofstream(dir.path() / "CUSA55502.zar") << "archive";       // archives never qualify
    // The link leads from games/loop back to the top folder, so a search that followed it would go
    // round and meet the same folders again.
    fs::create_directory_symlink(dir.path(), dir.path() / "games" / "loop");

    // The depth counts the folders between the start and the game's parent. "games/deep" is two
    // levels down, so depth 2 finds the game and depth 1 does not. Depth 0 looks only in the start
    // folder.
    EXPECT_EQ(FindGameByID(dir.path(), "CUSA55501", 2), dir.path() / "games" / "deep" / "CUSA55501");
    EXPECT_EQ(FindGameByID(dir.path(), "CUSA55501", 1), std::nullopt);
    EXPECT_EQ(FindGameByID(dir.path(), "CUSA55502", 3), std::nullopt);
    make_game(dir.path() / "CUSA55502");
    EXPECT_EQ(FindGameByID(dir.path(), "CUSA55502", 0), dir.path() / "CUSA55502");
}

TEST(IOFile, StdioModesByAccessModeAndType) {
    struct Case {
        u32 mode;
        std::string_view binary;
        std::string_view text;
    };
    // The modes are given as numbers, which pins the enum values as well as the strings. Values 2
    // and 3 share "r+b", which in C needs an existing file, while 8 gives "wb", which empties it.
    // The combinations 6 and 0 have no mode and yield an empty string.
    const Case cases[] = {{1, "rb", "r"}, {2, "r+b", "r+"}, {3, "r+b", "r+"}, {4, "ab", "a"},
                          {5, "a+b", "a+"}, {8, "wb", "w"}, {6, "", ""}, {0, "", ""}};
    for (const auto& c : cases) {
        const auto mode = static_cast<FileAccessMode>(c.mode);
        EXPECT_EQ(StdioMode(mode, FileType::BinaryFile), c.binary) << c.mode;
        EXPECT_EQ(StdioMode(mode, FileType::TextFile), c.text) << c.mode;
    }
    // An unknown file type gives the empty string even when the access mode is valid.
    EXPECT_EQ(StdioMode(FileAccessMode::Read, static_cast<FileType>(2)), "");
}

TEST(IOFile, WriteReadSizeAndSeek) {
    TempDir dir;
    const fs::path path = dir.path() / "data.bin";
    {
        // The writer goes out of scope before the reader opens the same path, and the reads below
        // rely on its bytes having reached the file.
        IOFile file{path, FileAccessMode::Write};
        ASSERT_TRUE(file.IsOpen());
        const std::vector<u32> words{1, 2, 3, 0xDEADBEEF};
        // Counts are in elements, not bytes: two u32 values return 2. The file then holds 8 + 8 +
        // 4 = 20 bytes, which GetSize reports.
        EXPECT_EQ(file.WriteSpan(std::span{words}.first(2)), 2u);
        EXPECT_EQ(file.WriteSpan(std::vector<u32>{3, 0xDEADBEEF}), 2u);
        EXPECT_EQ(file.WriteString("tail"), 4u);
        EXPECT_EQ(file.GetSize(), 20u);
    }
    IOFile file{path.string(), FileAccessMode::Read}; // text paths open the same file
    ASSERT_TRUE(file.IsOpen());
    std::vector<u32> words(4);
    // The vector's size decides how much is read. Four words move the position to byte 16, so the
    // next ReadString finds only "tail" and returns 4 characters although 100 were asked for.
    EXPECT_EQ(file.Read(words), 4u);
    EXPECT_EQ(words[3], 0xDEADBEEFu);
    EXPECT_EQ(file.ReadString(100), "tail");
    // Without an origin, Seek counts from the start. Byte 4 is where the second word begins, so
    // the read gives 2.
    EXPECT_TRUE(file.Seek(4));
    u32 second = 0;
    EXPECT_EQ(file.ReadRaw<u32>(&second, 1), 1u);
    EXPECT_EQ(second, 2u);
    // Four bytes before the end of a 20-byte file is byte 16, the start of "tail".
    EXPECT_TRUE(file.Seek(-4, SeekOrigin::End));
    EXPECT_EQ(file.ReadString(4), "tail");
    std::vector<u32> more(10);
    EXPECT_EQ(file.Read(more), 0u); // short read at the end is not an error
}

TEST(IOFile, GetSizeSeesUnflushedWrites) {
    TempDir dir;
    IOFile file{dir.path() / "grow.bin", FileAccessMode::Write};
    const std::vector<u8> bytes(1000, 7);
    file.WriteRaw<u8>(bytes.data(), bytes.size());
    // Nothing has been flushed by the test, so the size must include bytes that may still sit in a
    // buffer.
    EXPECT_EQ(file.GetSize(), 1000u);
    EXPECT_TRUE(file.SetSize(10));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_TRUE(file.Commit());
}

TEST(IOFile, PositionsBeyondFourGiBRoundTrip) {
    TempDir dir;
    IOFile file{dir.path() / "sparse.bin", FileAccessMode::Write};
    // The value is 5368709243, above the 4294967296 that 32 bits can count. The operand is s64
    // before the shift, because 5 << 30 does not fit an int.
    const s64 far = (s64{5} << 30) + 123;
    ASSERT_TRUE(file.Seek(far));
    EXPECT_EQ(file.Tell(), far);
    ASSERT_TRUE(file.Seek(far + 10, SeekOrigin::SetOrigin));
    // Ten forward and ten back must land on the same position, which also checks relative seeks at
    // large offsets. No data is written, so the test needs no disk space of that size.
    ASSERT_TRUE(file.Seek(-10, SeekOrigin::CurrentPosition));
    EXPECT_EQ(file.Tell(), far);
}

TEST(IOFile, OpenFailuresAreLoggedAndReported) {
    TempDir dir;
    // The capture has to start before both opens, because the constructor of the first file
    // already logs its failure.
    testing::internal::CaptureStderr();
    IOFile missing{dir.path() / "missing.bin", FileAccessMode::Read};
    IOFile bad_mode;
    // Mode 6 has no stdio mode string, so the open must fail even though the folder is writable.
    // The failure shows both in the returned error and in IsOpen.
    const int error = bad_mode.Open(dir.path() / "x.bin", static_cast<FileAccessMode>(6));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(bad_mode.IsOpen());
    EXPECT_NE(error, 0);
    EXPECT_THAT(err, HasSubstr("<Error> io_file.cpp:"));
    EXPECT_THAT(err, HasSubstr("Failed to open the file at path=" + (dir.path() / "missing.bin").string() +
                               ", error_message=No such file or directory"));
    EXPECT_THAT(err, HasSubstr("Failed to open the file at path=" + (dir.path() / "x.bin").string()));
    // Closed files answer quietly.
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_FALSE(missing.Seek(0));
    EXPECT_EQ(missing.WriteString("x"), 0u);
}

TEST(IOFile, FullDiskWriteIsLoggedAndReturnsShortCount) {
    // On Linux this device opens normally but fails writes with "No space left on device", which
    // gives a full disk on demand. Where it is missing, the test is skipped.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    IOFile full{fs::path{"/dev/full"}, FileAccessMode::Write};
    ASSERT_TRUE(full.IsOpen());
    testing::internal::CaptureStderr();
    const std::vector<u8> bytes(100, 1);
    const auto written = full.WriteSpan(std::span{bytes});
    const std::string err = testing::internal::GetCapturedStderr();
    // The failure has to be noticed within the call. If 100 bytes were merely left in a buffer,
    // the count would be 100 and the error would only appear later.
    EXPECT_EQ(written, 0u);
    EXPECT_THAT(err, HasSubstr("Failed to write to file, error = No space left on device"));
}

TEST(IOFile, MovesAndMapsForReadWriteMapped) {
    TempDir dir;
    const fs::path path = dir.path() / "mapped.bin";
    {
        IOFile create{path, FileAccessMode::Write};
        // The file gets its length before it is mapped, since an empty file cannot be mapped and
        // touching a page wholly past the end raises a signal.
        const std::vector<u8> bytes(4096, 0);
        create.WriteSpan(std::span{bytes});
    }
    IOFile file{path, FileAccessMode::ReadWriteMapped};
    IOFile moved = std::move(file);
    // Reading the moved-from object is intended: it must report itself closed, so that one object
    // alone owns the open file.
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(moved.IsOpen());
    const uintptr_t mapping = moved.GetFileMapping();
    ASSERT_NE(mapping, 0u);
    // A second request returns the same address, so callers may ask again without getting another
    // mapping.
    EXPECT_EQ(moved.GetFileMapping(), mapping);
    reinterpret_cast<u8*>(mapping)[5] = 0x5A;
    moved.Close();
    // The byte was changed through memory and is read back through a separate stream, so the
    // mapping must write through to the file.
    EXPECT_EQ(ReadAll(path)[5], '\x5A');
}

TEST(IOFile, UnlinkRemovesNameKeepsOpenData) {
    TempDir dir;
    const fs::path path = dir.path() / "gone.bin";
    IOFile file{path, FileAccessMode::Write};
    // On POSIX systems unlinking removes only the name. The data lives until the last open
    // descriptor is closed, so the later write still succeeds.
    EXPECT_TRUE(file.Unlink());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(file.WriteString("abc"), 3u);
}

TEST(WriteFileReplacing, ReplacesWholeOrNotAtAll) {
    TempDir dir;
    const fs::path path = dir.path() / "settings.bin";
    const std::string first = "first version";
    const std::string second = "second";
    // The span only views the string's bytes, so the string must outlive the call. That is why
    // both versions are named locals.
    auto bytes = [](const std::string& s) {
        return std::span<const u8>{reinterpret_cast<const u8*>(s.data()), s.size()};
    };
    ASSERT_TRUE(WriteFileReplacing(path, bytes(first)));
    // The second text is shorter, 6 bytes against 13. Overwriting in place without cutting the
    // file would leave "version" at the end, and the comparison would fail.
    ASSERT_TRUE(WriteFileReplacing(path, bytes(second)));
    EXPECT_EQ(ReadAll(path), second);
    // A failing replacement leaves nothing behind and the old file intact.
    testing::internal::CaptureStderr();
    // Two ways to fail: the parent folder does not exist, or a folder already holds the target
    // name and a file cannot take its place.
    EXPECT_FALSE(WriteFileReplacing(dir.path() / "no" / "such" / "dir", bytes(first)));
    fs::create_directory(dir.path() / "occupied");
    EXPECT_FALSE(WriteFileReplacing(dir.path() / "occupied", bytes(first)));
    // The text is dropped, but the call is still needed to end the capture and restore standard
    // error.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(dir.path() / "occupied"));
    EXPECT_EQ(ReadAll(path), second);
    // No temporaries are left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator{dir.path()}) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified, so the names are compared without regard to
    // order.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("settings.bin", "occupied"));
}

} // namespace
