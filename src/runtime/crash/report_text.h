#pragma once
// Text building for the crash report without allocating: a fixed buffer that
// silently stops at its end, with the few conversions the report needs.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime::crash {

class ReportText {
public:
    ReportText& text(const char* s);
    ReportText& text(const char* s, size_t n);
    ReportText& hex(uint64_t value, int min_digits = 1); // lower case, no prefix
    ReportText& pointer(uint64_t value);                   // "0x" + hex
    ReportText& dec(uint64_t value);

    const char* c_str() const { return buffer_; }
    size_t size() const { return length_; }
    bool contains(const char* needle) const;
    void clear();

    static constexpr size_t kCapacity = 1024;

private:
    char buffer_[kCapacity] = {};
    size_t length_ = 0;
};

// Writes all of `text` to `fd`, retrying short writes; errors are ignored.
void write_all(int fd, const char* data, size_t length);

} // namespace dovo4::runtime::crash
