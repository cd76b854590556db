// Input files mapped instead of read: bytes as on disk, and a file cut or
// rewritten while mapped is reported instead of killing the process.
#include "temp_dir/temp_dir.h"
#include "tools/ks_prepare/mapped_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace ks::testing {
namespace {

// Two tests drive MappedFile with real files in a TempDir. The first maps a file of known bytes,
// alters it on disk through a table of changes, then reads the whole mapping and asks
// check_unchanged() for its verdict. The second covers an empty file and paths that cannot be
// opened. Failures arrive as exceptions, which error_of turns into text so that success and
// failure are compared the same way.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// Only std::runtime_error and types derived from it become text; another exception escapes and
// fails the test.
std::string error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MappedFile, ChangesWhileMappedAreReportedNotFatal) {
    // 65636 bytes: sixteen whole 4096-byte blocks and a 100-byte tail, so the size is no multiple
    // of 4096.
    constexpr size_t kSize = 16 * 4096 + 100;
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        size_t intact;  // leading bytes that still read as written
        bool changed = true;
    } cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, kSize, false},
        {"cut inside a page", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 4096 + 10); }, 4096 + 10},
        {"cut to nothing", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }, 0},
        {"rewritten in place",
         [](const std::filesystem::path& p) {
             // Size and bytes stay the same here, so the timestamp alone must give the change
             // away.
             std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
         },
         kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<uint8_t> written = pattern(kSize);
        const auto path = dir.Write("input.bin", std::string(written.begin(), written.end()));
        // Mapped before the change, so the size asserted next is the original one.
        const MappedFile file(path);
        ASSERT_EQ(file.bytes().size(), kSize);
        c.change(path);
        // Every byte is read, on another thread as the digest does; cut
        // pages read as zeros.
        std::vector<uint8_t> seen;
        std::thread reader([&] { seen.assign(file.bytes().begin(), file.bytes().end()); });
        reader.join();
        ASSERT_EQ(seen.size(), kSize);
        EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + c.intact, written.begin()));
        // An unsigned sum of at most 65636 * 255 cannot wrap, so zero means each byte past
        // `intact` is zero.
        EXPECT_EQ(std::accumulate(seen.begin() + c.intact, seen.end(), 0u), 0u);
        EXPECT_EQ(error_of([&] { file.check_unchanged(); }),
                  c.changed ? "input.bin changed while it was being read: " + path.string() : "(no error)");
    }
}

TEST(MappedFile, EmptyFolderAndMissingFiles) {
    TempDir dir;
    // The temporary MappedFile lives until the full expression ends, so bytes() is still valid for
    // empty().
    EXPECT_TRUE(MappedFile(dir.Write("empty.bin", "")).bytes().empty());
    EXPECT_EQ(error_of([&] { MappedFile file(dir.path()); }),
              "failed to open file: " + dir.path().string() + " (a folder, not a file)");
    EXPECT_EQ(error_of([&] { MappedFile file(dir.path() / "absent.bin"); }),
              "failed to open file: " + (dir.path() / "absent.bin").string());
}

} // namespace
} // namespace ks::testing
