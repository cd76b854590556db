// Digests against the published test vectors; NIDs, base-64 and id codes
// against known values of the platform.
#include "common/nid.h"
#include "tools/ks_prepare/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

struct DigestVector {
    std::string message;
    size_t repeat;
    const char* sha256;
};

const DigestVector kDigestVectors[] = {
    {"", 1,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1,
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digests, MatchPublishedVectorsWholeAndInPieces) {
    for (const auto& v : kDigestVectors) {
        std::string message;
        for (size_t i = 0; i < v.repeat; ++i) message += v.message;
        SCOPED_TRACE(message.substr(0, 40));

        EXPECT_EQ(SHA256::hash_bytes(message.data(), message.size()), v.sha256);

        // Uneven pieces cross the 64-byte block edges at every offset.
        SHA256 pieces256;
        for (size_t at = 0, step = 1; at < message.size(); at += step, step = step % 97 + 1) {
            const size_t n = std::min(step, message.size() - at);
            pieces256.update(message.data() + at, n);
        }
        EXPECT_EQ(pieces256.hex_digest(), v.sha256);
    }
}

TEST(Digests, PaddingBoundaryLengths) {
    // Lengths around the 56-byte padding edge, checked against a one-shot digest
    // of the same bytes fed through a reused object (finalize resets).
    SHA256 reused;
    const char* expected_55 = "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";
    const char* expected_56 = "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a";
    const char* expected_64 = "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb";
    for (auto [n, digest] : {std::pair{55, expected_55}, {56, expected_56}, {64, expected_64}}) {
        const std::string message(n, 'a');
        reused.update(message.data(), message.size());
        EXPECT_EQ(reused.hex_digest(), digest) << n;
    }
}

TEST(Nids, KnownSymbols) {
    EXPECT_EQ(compute_nid("exit"), "uMei1W9uyNo");
    EXPECT_EQ(compute_nid("sceKernelUsleep"), "1jfXLRVzisc");
    const std::string empty = compute_nid("");
    EXPECT_EQ(empty.size(), 11u);
    EXPECT_NE(empty, compute_nid("exit"));
}

TEST(Nids, EightByteEncoding) {
    const struct { std::array<uint8_t, 8> bytes; const char* text; } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "AAAAAAAAAAA"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, "AAECAwQFBgc"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "----------8"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode_8bytes_nid(c.bytes), c.text);
}

TEST(Nids, LibraryAndModuleCodes) {
    const struct { uint64_t id; const char* code; } cases[] = {
        {0, "A"}, {1, "B"}, {63, "-"}, {64, "BA"}, {4096, "BAA"}, {65535, "P--"},
    };
    for (const auto& c : cases) {
        // Only bits 48..63 count: the name offset and version below are ignored.
        EXPECT_EQ(encode_id((c.id << 48) | 0x0001'1234'5678ull), c.code) << c.id;
    }
}

} // namespace
} // namespace ks
