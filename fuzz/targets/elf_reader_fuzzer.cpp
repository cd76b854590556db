// An executable or system module as a dump holds it (SELF or plain ELF):
// conversion to the flat image, then the whole module read (dynamic tags,
// library and module tables, symbols, relocations). A refused file throws
// std::runtime_error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/ks_prepare/parsed_module.h"
#include "tools/ks_prepare/self_reader.h"

namespace {
constexpr size_t kMaxInput = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    try {
        ks::ConvertedElf converted = ks::convert_module(std::vector<uint8_t>(data, data + size), "fuzz.prx");
        const ks::ParsedModule module = ks::parse_module("fuzz.prx", std::move(converted));
        for (const ks::Symbol& symbol : module.symbols) (void)module.get_identity(symbol.name);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
