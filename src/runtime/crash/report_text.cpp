/*
 * Builds text in a fixed member buffer and writes finished text to a descriptor with plain write
 * calls. The appending methods return the object so that calls can be chained, and they all end in
 * text(s, n), the one place that enforces the capacity and keeps the terminator.
 */
#include "runtime/crash/report_text.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dovo4::runtime::crash {

ReportText& ReportText::text(const char* s, size_t n) {
    // One byte stays reserved for the terminator, so length_ never passes 1023 and this
    // subtraction cannot wrap.
    const size_t room = kCapacity - 1 - length_;
    if (n > room) n = room;
    std::memcpy(buffer_ + length_, s, n);
    length_ += n;
    buffer_[length_] = '\0';
    return *this;
}

ReportText& ReportText::text(const char* s) { return text(s ? s : "(null)", std::strlen(s ? s : "(null)")); }

// Digits come out lowest first, are padded with zeros and then reversed: hex(0x2a, 4) collects a,
// 2, 0, 0 and appends "002a".
ReportText& ReportText::hex(uint64_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits && n < 16) digits[n++] = '0';
    char out[16];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return text(out, static_cast<size_t>(n));
}

ReportText& ReportText::pointer(uint64_t value) { return text("0x").hex(value); }

ReportText& ReportText::dec(uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char out[20];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return text(out, static_cast<size_t>(n));
}

bool ReportText::contains(const char* needle) const {
    return std::strstr(buffer_, needle) != nullptr;
}

void ReportText::clear() {
    length_ = 0;
    buffer_[0] = '\0';
}

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        data += done;
        length -= static_cast<size_t>(done);
    }
}

} // namespace dovo4::runtime::crash
