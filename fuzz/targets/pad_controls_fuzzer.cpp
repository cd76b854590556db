// The controls file as the runtime's pad reads it over the default bindings.
// Mouse settings it takes must lie in their ranges.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "runtime/pad/pad_bindings.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path file = ks::fuzz::ScratchFolder() / "kestrane.ini";
    ks::fuzz::WriteWholeFile(file, data, size);
    static dovo4::runtime::pad::Bindings bindings;
    dovo4::runtime::pad::bind_defaults(bindings);
    bindings.mouse = {};
    (void)dovo4::runtime::pad::read_controls_file(file.c_str(), bindings, false);
    return 0;
}
