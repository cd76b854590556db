// Pointers a careless game hands over: unmapped, in the kernel's range, and a
// read-only page of host memory (mapped while the object lives).
#pragma once

#include <vector>

namespace ks::test {

class UnusablePointers {
public:
    UnusablePointers();
    ~UnusablePointers();
    UnusablePointers(const UnusablePointers&) = delete;
    UnusablePointers& operator=(const UnusablePointers&) = delete;

    // The unmapped and kernel-range pointers, and the read-only page when
    // the call under test writes with one checked copy (a check made before
    // the write finds a read-only page only in guest memory).
    std::vector<void*> for_call(bool read_only_too) const;

private:
    void* read_only_ = nullptr;
    long page_ = 0;
};

} // namespace ks::test
