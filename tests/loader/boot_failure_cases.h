#pragma once
// Broken boot files and the message each must end start-up with. Shared by
// the in-process reader test and the test that runs the runtime.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "boot_image/boot_image_builder.h"
#include "loader/boot/boot_message.h"

namespace ks::test {

// A version 5 title that loads and enters cleanly: code and read-only data
// in [0, 0x2000), data in [0x2000, 0x4000), one linked module at 0x1000.
BootSpec valid_linked_title();

// Image offsets inside valid_linked_title().
inline constexpr uint64_t kEntry = 0x100;        // xor eax,eax; ret ... ret
inline constexpr uint64_t kReturnsZero = 0x1000; // module init: returns 0
inline constexpr uint64_t kReturnsOne = 0x1010;  // returns 1
inline constexpr uint64_t kDataInModule = 0x2100;

struct BootFailureCase {
    BootFailureCase(std::string name_, std::function<void(BootSpec&)> mutate_,
                    loader::BootMessage expected_, std::string manifest_ = "",
                    bool found_by_reader_ = true)
        : name(std::move(name_)), mutate(std::move(mutate_)), expected(expected_),
          manifest(std::move(manifest_)), found_by_reader(found_by_reader_) {}

    std::string name;
    std::function<void(BootSpec&)> mutate;
    loader::BootMessage expected;
    // Text of dovo4-link.json beside the boot file; empty = no manifest.
    std::string manifest;
    // The reader alone reports it (no mapping or running needed).
    bool found_by_reader;
};

std::vector<BootFailureCase> boot_failure_cases();

} // namespace ks::test
