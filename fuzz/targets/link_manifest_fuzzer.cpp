// dovo4-link.json as the runtime scans it: at most its size limit, at most
// its entry limit, whatever the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "loader/boot/link_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > ks::loader::kManifestMaxBytes) return -1;
    const auto entries =
        ks::loader::parse_link_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (entries.size() > ks::loader::kManifestMaxEntries) std::abort();
    return 0;
}
