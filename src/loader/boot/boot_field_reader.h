#pragma once
// Little-endian fields read one at a time from a buffered file: the boot
// image's reader and the binary patch file's reader share it, so a short read
// of a 64-bit field is the same "truncated boot file" in both.

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ks::loader {

class BootFieldReader {
public:
    explicit BootFieldReader(std::FILE* file) : file_(file) {}

    bool u64(uint64_t& value) {
        uint8_t bytes[8];
        if (std::fread(bytes, 1, 8, file_) != 8) return false;
        value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
        return true;
    }
    bool i64(int64_t& value) {
        uint64_t raw;
        if (!u64(raw)) return false;
        std::memcpy(&value, &raw, 8);
        return true;
    }
    bool bytes(void* out, size_t size) { return std::fread(out, 1, size, file_) == size; }
    bool at_end() { return std::fgetc(file_) == EOF; }

private:
    std::FILE* file_;
};

} // namespace ks::loader
