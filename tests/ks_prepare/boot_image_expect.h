// Expected boot image bytes, assembled word by word beside each test.
#pragma once

#include "tools/ks_prepare/byte_order.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::testing {

// Builds an expected file by appending to one byte vector. Calls return the object itself, so a
// test chains text, little-endian words, name slots and raw bytes in file order, then compares
// bytes() with what was written.
class ExpectedBytes {
public:
    ExpectedBytes& text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); return *this; }
    ExpectedBytes& words(std::initializer_list<uint64_t> values) {
        for (uint64_t v : values) {
            bytes_.resize(bytes_.size() + 8);
            write_u64_le(bytes_.data() + bytes_.size() - 8, v);
        }
        return *this;
    }
    ExpectedBytes& slot(const std::string& name) {
        text(name);
        // The size already counts the name, so the slot ends 128 bytes after its start.
        bytes_.resize(bytes_.size() + 128 - name.size(), 0);
        return *this;
    }
    ExpectedBytes& raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace ks::testing
