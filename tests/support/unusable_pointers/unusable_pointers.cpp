/*
 * Maps one anonymous read-only page for the object's lifetime and hands it out on request after
 * two fixed addresses that are not mapped here.
 */
#include "unusable_pointers/unusable_pointers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace ks::test {

UnusablePointers::UnusablePointers() : page_(sysconf(_SC_PAGESIZE)) {
    read_only_ = mmap(nullptr, static_cast<size_t>(page_), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A throw here skips the destructor, so munmap is not called on MAP_FAILED.
    if (read_only_ == MAP_FAILED) throw std::runtime_error("cannot map a read-only page");
}

UnusablePointers::~UnusablePointers() { munmap(read_only_, static_cast<size_t>(page_)); }

std::vector<void*> UnusablePointers::for_call(bool read_only_too) const {
    std::vector<void*> pointers = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0xFFFF800000001000ull)};
    if (read_only_too) pointers.push_back(read_only_);
    return pointers;
}

} // namespace ks::test
