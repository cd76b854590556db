// The byte archive the shader store's records are written and read with:
// values follow each other without framing or alignment, little-endian, plain
// records as their in-memory bytes; a string or a container is a u64 count
// followed by its elements.
//
// Reading never goes past the end: a read that does not fit fails, reads
// nothing and leaves the reader failed (every later read fails too), so a
// damaged record is abandoned whole. Counts are checked against the bytes
// that remain before anything is allocated.
//
//   ArchiveWriter w;  w.Write(u32{3});  w.WriteString(name);
//   ArchiveReader r{bytes};  u32 v;  if (!r.Read(v)) ...
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gpu/shim/types.h"

namespace Vulkan {

class ArchiveWriter {
public:
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    void Write(const T& value) {
        WriteBytes(&value, sizeof(T));
    }
    void WriteBytes(const void* data, size_t size) {
        if (size == 0) {
            return;
        }
        const auto* p = static_cast<const u8*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void WriteString(std::string_view text) {
        Write(u64{text.size()});
        WriteBytes(text.data(), text.size());
    }
    /// Count, then the elements' bytes.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    void WriteArray(std::span<const T> values) {
        Write(u64{values.size()});
        WriteBytes(values.data(), values.size_bytes());
    }

    const std::vector<u8>& Bytes() const {
        return bytes_;
    }
    std::vector<u8> Take() {
        return std::move(bytes_);
    }

private:
    std::vector<u8> bytes_;
};

class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const u8> bytes) : bytes_{bytes} {}

    template <typename T>
        requires std::is_trivially_copyable_v<T>
    bool Read(T& value) {
        return ReadBytes(&value, sizeof(T));
    }
    bool ReadBytes(void* out, size_t size) {
        if (failed_ || size > Remaining()) {
            failed_ = true;
            return false;
        }
        if (size == 0) {
            return true;
        }
        std::memcpy(out, bytes_.data() + cursor_, size);
        cursor_ += size;
        return true;
    }
    /// A u64 count followed by that many bytes, at most `max` of them.
    bool ReadString(std::string& out, u64 max = ~u64{0});
    /// A u64 count of elements of T, at most `max`, appended to `out`.
    template <typename T, typename Vector>
        requires std::is_trivially_copyable_v<T>
    bool ReadArray(Vector& out, u64 max) {
        u64 count = 0;
        if (!ReadCount(count, sizeof(T), max)) {
            return false;
        }
        for (u64 i = 0; i < count; ++i) {
            T value{};
            Read(value);
            out.push_back(value);
        }
        return true;
    }
    /// A count whose elements of `element_size` bytes must fit in what
    /// remains and that is at most `max`.
    bool ReadCount(u64& count, size_t element_size, u64 max);
    /// The next `size` bytes without copying; empty and failed when short.
    std::span<const u8> Take(size_t size);

    size_t Remaining() const {
        return bytes_.size() - cursor_;
    }
    size_t Cursor() const {
        return cursor_;
    }
    bool Failed() const {
        return failed_;
    }
    void Fail() {
        failed_ = true;
    }

private:
    std::span<const u8> bytes_;
    size_t cursor_ = 0;
    bool failed_ = false;
};

/// A record reader's refusal: the reason into `why` when asked, and false.
inline bool Fail(std::string* why, std::string_view reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

} // namespace Vulkan
