// PlayGo's queries: chunk ids against the chunk count read from the chunk
// file, the null and zero checks, and the loci prefetch accepts.
#include "runtime/content/playgo_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/content/host_files.h"

namespace dovo4::runtime::playgo {
namespace {

// The chunk file's bytes for the fake reader (none: the file is missing).
std::string chunk_file;
bool chunk_file_present = false;

// Returns 0 for a missing file or another path; otherwise it copies at most size bytes and returns
// that number, so a short file shows as a short read.
size_t fake_reader(const char* path, void* buffer, size_t size) {
    if (!chunk_file_present || std::strcmp(path, kChunkFile) != 0) return 0;
    const size_t n = std::min(size, chunk_file.size());
    std::memcpy(buffer, chunk_file.data(), n);
    return n;
}

// Puts the count in bytes 10 and 11 of a zeroed 12-byte header. A length of 11 cuts the count in
// half, which makes the too-short case.
std::string header_with_count(uint16_t count, size_t length = 12) {
    std::string bytes(12, '\0');
    std::memcpy(bytes.data() + 10, &count, 2);
    return bytes.substr(0, length);
}

class PlayGoQueries : public ::testing::Test {
protected:
    void SetUp() override { content_set_game_file_reader(&fake_reader); }
    void TearDown() override {
        content_set_game_file_reader(nullptr);
        chunk_file_present = false;
        reset_chunk_count();
    }
    void use_file(bool present, const std::string& bytes = {}) {
        chunk_file_present = present;
        chunk_file = bytes;
        // The reset follows the new bytes, so the next query takes its count from this case's file
        // and not from the previous one.
        reset_chunk_count();
    }
};

TEST_F(PlayGoQueries, ChunkCountFromTheChunkFile) {
    struct Case {
        const char* what;
        bool present;
        std::string bytes;
        uint32_t expected;
    };
    // 71 is the fallback for a file that is missing, too short or holds a count out of range. The
    // rows pin both edges: 9999 is taken, 0 and 10000 are not.
    const Case cases[] = {
        {"missing", false, {}, 71},
        {"count 5", true, header_with_count(5), 5},
        {"count 9999", true, header_with_count(9999), 9999},
        {"count 0", true, header_with_count(0), 71},
        {"count 10000", true, header_with_count(10000), 71},
        {"11 bytes", true, header_with_count(5, 11), 71},
    };
    for (const Case& c : cases) {
        use_file(c.present, c.bytes);
        EXPECT_EQ(chunk_count(), c.expected) << c.what;
    }
}

TEST_F(PlayGoQueries, IdsAreCheckedAgainstTheChunkCount) {
    use_file(false);
    uint64_t eta = 99;
    PlayGoProgress progress{};
    // Without a chunk file the count is 71, so ids run from 0 to 70. In mixed, a good id comes
    // first, and the bad one after it must still fail the whole call.
    const uint16_t last = 70, beyond = 71, mixed[] = {0, 71};
    struct Case {
        const uint16_t* ids;
        uint32_t count;
        int32_t expected;
    };
    const Case cases[] = {
        {&last, 1, 0}, {&beyond, 1, kBadChunkId}, {mixed, 2, kBadChunkId},
        {nullptr, 1, kBadPointer}, {&last, 0, kZeroCount},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playgo_get_eta(0, c.ids, c.count, &eta), c.expected) << c.count;
        EXPECT_EQ(playgo_get_progress(0, c.ids, c.count, &progress), c.expected) << c.count;
        EXPECT_EQ(playgo_prefetch(0, c.ids, c.count, 0), c.expected) << c.count;
    }
    // The starting value 99 shows that a successful query really writes the 0.
    EXPECT_EQ(eta, 0u);
    EXPECT_EQ(progress.progress, 1u);
    EXPECT_EQ(progress.total, 1u);
    EXPECT_EQ(playgo_get_eta(0, &last, 1, nullptr), kBadPointer);
    // The id is bad as well, so this result shows that the output pointer is checked before the
    // ids.
    EXPECT_EQ(playgo_get_progress(0, &beyond, 1, nullptr), kBadPointer) << "output first";
}

TEST_F(PlayGoQueries, PrefetchLoci) {
    use_file(false);
    const uint16_t id = 3;
    // Locus 1 is refused although 0, 2 and 3 are accepted, so a plain range check would not do.
    const std::pair<int8_t, int32_t> cases[] = {{0, 0}, {1, kBadLocus}, {2, 0}, {3, 0},
                                                {4, kBadLocus}, {-1, kBadLocus}};
    for (const auto& [locus, expected] : cases)
        EXPECT_EQ(playgo_prefetch(0, &id, 1, locus), expected) << int(locus);
    EXPECT_EQ(playgo_close(1), 0);
    EXPECT_EQ(playgo_terminate(), 0);
}

}  // namespace
}  // namespace dovo4::runtime::playgo
