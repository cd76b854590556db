// A dump's trophy file through icon extraction. Every icon must land inside
// the output folder, whatever names the file holds. A bad entry is skipped
// and logged; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "tools/ks_prepare/trophy_icons.h"

namespace {
constexpr size_t kMaxInput = 256 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const std::filesystem::path scratch = ks::fuzz::ScratchFolder();
    const std::filesystem::path game = scratch / "game";
    const std::filesystem::path out = scratch / "out";
    std::filesystem::create_directories(game / "sce_sys" / "trophy");
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    ks::fuzz::WriteWholeFile(game / "sce_sys" / "trophy" / "trophy00.trp", data, size);
    (void)ks::extract_trophy_icons(game, out, [](const std::string&) {});
    // Nothing may be written beside the two folders.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (name != "game" && name != "out") std::abort();
    }
    return 0;
}
