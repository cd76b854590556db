// The 64-byte block buffering and the final padding of SHA-256: bytes are
// gathered into blocks for the compression function,
// and the message ends with 0x80, zeros and its bit length (big-endian).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ks {

class HashBlockBuffer {
public:
    void reset() {
        total_len_ = 0;
        buf_len_ = 0;
    }

    // Calls process(block) for every complete 64-byte block.
    template <class Process>
    void update(const void* data, size_t length, Process&& process) {
        const auto* p = static_cast<const uint8_t*>(data);
        total_len_ += length;
        if (buf_len_ > 0) {
            const size_t take = std::min(length, sizeof(buf_) - buf_len_);
            std::memcpy(buf_ + buf_len_, p, take);
            buf_len_ += take;
            p += take;
            length -= take;
            if (buf_len_ < sizeof(buf_)) return;
            process(buf_);
            buf_len_ = 0;
        }
        for (; length >= 64; p += 64, length -= 64) process(p);
        if (length) {
            std::memcpy(buf_, p, length);
            buf_len_ = length;
        }
    }

    // Appends the padding and the message length; the last block goes to process.
    template <class Process>
    void pad(Process&& process) {
        const uint64_t bits = total_len_ * 8;
        uint8_t tail[128] = {0x80};
        const size_t zeros_end = (buf_len_ < 56 ? 56 : 120) - buf_len_;
        for (int i = 0; i < 8; ++i) tail[zeros_end + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        update(tail, zeros_end + 8, process);
    }

private:
    uint64_t total_len_ = 0;
    uint8_t buf_[64];
    size_t buf_len_ = 0;
};

} // namespace ks
