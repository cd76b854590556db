// SHA-1 (FIPS 180-4); used for symbol identifiers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ks {

class SHA1 {
public:
    SHA1() { reset(); }
    void reset();
    void update(const void* data, size_t length);
    std::array<uint8_t, 20> finalize();
    void process_block(const uint8_t* block);

private:
    uint32_t h_[5];
    uint64_t total_len_;
    uint8_t buf_[64];
    size_t buf_len_;
};

} // namespace ks
