// SHA-1 (FIPS 180-4); used for symbol identifiers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tools/ks_prepare/hash_block_buffer.h"

namespace ks {

// Call update as often as needed, then finalize, which also resets. process_block takes 64 bytes
// and changes h_ directly, bypassing buffer_.
class SHA1 {
public:
    SHA1() { reset(); }
    void reset();
    void update(const void* data, size_t length);
    std::array<uint8_t, 20> finalize();
    void process_block(const uint8_t* block);

private:
    uint32_t h_[5];
    HashBlockBuffer buffer_;
};

} // namespace ks
