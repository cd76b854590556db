// param.sfo into its dictionary, and the look-ups start-up makes. A refused
// file throws std::runtime_error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/ks_prepare/sfo_reader.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    try {
        const ks::SfoDictionary info = ks::parse_sfo(std::vector<uint8_t>(data, data + size));
        (void)ks::sfo_string(info, "TITLE_ID", "");
        (void)ks::sfo_string(info, "TITLE", "");
        (void)ks::sfo_integer(info, "APP_VER");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
