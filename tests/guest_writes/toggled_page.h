// One page of the game's direct memory that another thread takes away and
// gives back through the memory emulation's own calls, as a game's thread
// would: unmapped and mapped again (its bytes stay, the memory is the same),
// or made read-only and read-write again. The test fills and reads the
// page's bytes through the memory emulation's always read-write view of the
// same memory, whatever the game's view is doing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace ks::test {

class ToggledPage {
public:
    static constexpr size_t kBytes = 0x4000;  // one console page

    explicit ToggledPage(uint64_t address);
    ~ToggledPage();
    ToggledPage(const ToggledPage&) = delete;
    ToggledPage& operator=(const ToggledPage&) = delete;

    bool Usable() const { return alias_ != nullptr; }
    // The page as the game's pointer names it, and the test's own view.
    char* Guest() const { return reinterpret_cast<char*>(address_); }
    unsigned char* Alias() const { return alias_; }

    void MapReadWrite();
    void MapReadOnly();
    void Unmap();

    // Starts and stops the other thread; left mapped read-write after.
    void StartToggling();
    void StopToggling();
    uint64_t Toggles() const { return toggles_.load(); }

private:
    uint64_t address_;
    int64_t offset_ = -1;
    unsigned char* alias_ = nullptr;
    std::atomic<bool> stop_{true};
    std::atomic<uint64_t> toggles_{0};
    std::thread toggler_;
};

} // namespace ks::test
