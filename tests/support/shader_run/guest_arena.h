#pragma once

// Guest memory for shader tests: one mapping at a fixed address in the
// console's range (below 1 TiB), so that 40-bit descriptor bases name it.
// Allocations are bump-allocated guest addresses; contents start zeroed.
// Tests that use it carry the GUEST_RANGE label.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace ks::test {

class GuestArena {
public:
    static constexpr std::uint64_t kBase = 0x20'0000'0000; // 128 GiB
    static constexpr std::size_t kDefaultSize = std::size_t{16} << 20;

    /// Maps the arena; throws std::runtime_error when the range is taken.
    explicit GuestArena(std::size_t size = kDefaultSize);
    ~GuestArena();
    GuestArena(const GuestArena&) = delete;
    GuestArena& operator=(const GuestArena&) = delete;

    /// A zeroed range of `size` bytes whose address is `alignment`-aligned
    /// plus `misalign` bytes.
    std::uint64_t Allocate(std::size_t size, std::size_t alignment = 256, std::size_t misalign = 0);

    /// True when [address, address + size) lies inside the arena.
    bool Contains(std::uint64_t address, std::size_t size) const;
    /// The bytes of a range inside the arena (throws std::out_of_range otherwise).
    std::span<std::byte> Bytes(std::uint64_t address, std::size_t size) const;

    template <typename T>
    void Write(std::uint64_t address, std::span<const T> values) {
        std::memcpy(Bytes(address, values.size_bytes()).data(), values.data(), values.size_bytes());
    }
    template <typename T>
    std::vector<T> Read(std::uint64_t address, std::size_t count) const {
        std::vector<T> out(count);
        std::memcpy(out.data(), Bytes(address, count * sizeof(T)).data(), count * sizeof(T));
        return out;
    }
    /// Allocates and fills a range; returns its address.
    template <typename T>
    std::uint64_t Place(std::span<const T> values, std::size_t alignment = 256,
                        std::size_t misalign = 0) {
        const std::uint64_t address = Allocate(values.size_bytes(), alignment, misalign);
        Write(address, values);
        return address;
    }

private:
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

} // namespace ks::test
