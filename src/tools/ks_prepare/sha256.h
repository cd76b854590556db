// SHA-256 (FIPS 180-4); digests of images and module files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/ks_prepare/hash_block_buffer.h"

namespace ks {

class SHA256 {
public:
    SHA256() { reset(); }
    void reset();
    void update(const void* data, size_t length);
    std::array<uint8_t, 32> finalize();
    // finalize() as 64 lower-case hexadecimal digits.
    std::string hex_digest();
    void process_block(const uint8_t* block);

    static std::string hash_bytes(const void* data, size_t length);

private:
    uint32_t h_[8];
    HashBlockBuffer buffer_;
};

} // namespace ks
