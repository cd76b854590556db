// param.sfo as the runtime's start-up reads single values from it: every
// text it gives must end with a NUL inside the capacity it was given, and
// nothing may be written past that capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"
#include "loader/startup/param_sfo.h"

namespace {
constexpr size_t kMaxInput = 96 * 1024; // past the 64 KiB the reader reads
constexpr const char* kKeys[] = {"TITLE_ID", "TITLE", "APP_VER", "CATEGORY", ""};
constexpr size_t kCapacities[] = {0, 1, 2, 10, 128};
constexpr char kUnwritten = '\x5A';
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path file = ks::fuzz::ScratchFolder() / "param.sfo";
    ks::fuzz::WriteWholeFile(file, data, size);
    for (const char* key : kKeys) {
        for (size_t capacity : kCapacities) {
            char text[129];
            std::memset(text, kUnwritten, sizeof text);
            uint32_t number = 0;
            const bool found = ks::sfo_value(file.c_str(), key, text, capacity, nullptr);
            if (text[capacity] != kUnwritten) std::abort();
            if (found && capacity != 0 && std::memchr(text, '\0', capacity) == nullptr) std::abort();
            (void)ks::sfo_value(file.c_str(), key, nullptr, 0, &number);
        }
    }
    return 0;
}
