/*
 * Reserves one anonymous mapping at a fixed guest address and hands out ranges by advancing an
 * offset. Single ranges are not freed; the destructor unmaps everything at once.
 */
#include "guest_arena.h"

#include <stdexcept>
#include <string>

#include <sys/mman.h>

namespace ks::test {

GuestArena::GuestArena(std::size_t size) : size_{size} {
    void* mapping = mmap(reinterpret_cast<void*>(kBase), size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
    // elsewhere, so the result is compared too.
    if (mapping == MAP_FAILED || mapping != reinterpret_cast<void*>(kBase)) {
        if (mapping != MAP_FAILED) {
            munmap(mapping, size);
        }
        throw std::runtime_error("guest arena: cannot map the test range at " +
                                 std::to_string(kBase));
    }
    mapping_ = mapping;
}

GuestArena::~GuestArena() {
    munmap(mapping_, size_);
}

std::uint64_t GuestArena::Allocate(std::size_t size, std::size_t alignment, std::size_t misalign) {
    // With 100 bytes used, alignment 256 and misalign 4, the start is 256 + 4 = 260. The alignment
    // must not be zero.
    std::size_t start = (used_ + alignment - 1) / alignment * alignment + misalign;
    if (start + size > size_ || start + size < start) {
        throw std::length_error("guest arena full");
    }
    used_ = start + size;
    return kBase + start;
}

bool GuestArena::Contains(std::uint64_t address, std::size_t size) const {
    // Subtracting instead of adding keeps huge sizes from wrapping around.
    return address >= kBase && address - kBase <= size_ && size <= size_ - (address - kBase);
}

std::span<std::byte> GuestArena::Bytes(std::uint64_t address, std::size_t size) const {
    if (!Contains(address, size)) {
        throw std::out_of_range("guest range outside the arena");
    }
    return {static_cast<std::byte*>(mapping_) + (address - kBase), size};
}

} // namespace ks::test
