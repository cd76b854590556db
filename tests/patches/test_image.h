#pragma once
// A 16 KiB image with three segments listed out of address order, between
// guard bytes that no patch may touch, and a builder of binary patch files.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "loader/patches/patch_image.h"

namespace ks::test {

class TestImage {
public:
    static constexpr uint64_t kSize = 0x4000;
    static constexpr size_t kGuard = 256;
    static constexpr uint8_t kGuardByte = 0xA5;

    TestImage() : buffer_(kGuard + kSize + kGuard, kGuardByte) {
        std::memset(bytes(), 0, kSize);
        // Array order is not address order: 0x1000 comes first. 0x2000 to
        // 0x3000 is in no segment.
        segments = {{0x1000, 0x1000, 6}, {0x0000, 0x1000, 5}, {0x3000, 0x1000, 4}};
    }

    uint8_t* bytes() { return buffer_.data() + kGuard; }
    void put(uint64_t offset, const std::vector<uint8_t>& data) {
        std::memcpy(bytes() + offset, data.data(), data.size());
    }
    std::vector<uint8_t> read(uint64_t offset, size_t count) {
        return {bytes() + offset, bytes() + offset + count};
    }
    patch::PatchImage view() { return {bytes(), kSize, segments}; }
    bool guards_intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (buffer_[i] != kGuardByte || buffer_[kGuard + kSize + i] != kGuardByte) return false;
        return true;
    }

    std::vector<loader::LoaderSegment> segments;

private:
    std::vector<uint8_t> buffer_;
};

// Binary patch file bytes.
struct BinaryPatch {
    std::string magic = "KSPATCH2";
    uint64_t base = 0x400000;
    struct Record {
        uint64_t target;
        std::vector<uint8_t> data;
        std::optional<uint64_t> length = std::nullopt; // written instead of data.size()
    };
    std::vector<Record> records;
    std::optional<uint64_t> count; // written instead of records.size()

    std::string bytes() const {
        std::string out = magic;
        auto u64 = [&](uint64_t v) {
            for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
        };
        u64(base);
        u64(count.value_or(records.size()));
        for (const Record& r : records) {
            u64(r.target);
            u64(r.length.value_or(r.data.size()));
            out.append(r.data.begin(), r.data.end());
        }
        return out;
    }
};

inline std::vector<uint8_t> le64(uint64_t v) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

} // namespace ks::test
