// An input file's bytes mapped read-only instead of copied into a buffer,
// safe against the file shrinking while it is mapped.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ks {

// Reading a mapped page that a truncation took away raises SIGBUS. While a
// MappedFile lives, such a fault in its range is taken by a handler on the
// process's fault dispatcher: the rest of the mapping becomes zero pages, the
// reader goes on, and check_unchanged() reports it. Where the file cannot be
// mapped it is read into a buffer instead.
class MappedFile {
public:
    // Throws "failed to open file: <path>" or "failed to read file: <path>".
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return bytes_; }

    // Throws "<name> changed while it was being read: <path>" when the file
    // was cut under the mapping, or its size or modification time is no
    // longer what it was when opened. Whatever was built from the bytes
    // before then must not be kept.
    void check_unchanged() const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    struct stat opened_ {};
    void* mapping_ = nullptr;
    size_t mapped_length_ = 0;
    int guard_slot_ = -1;
    std::vector<uint8_t> read_;  // when mapping was refused
    std::span<const uint8_t> bytes_;
};

} // namespace ks
