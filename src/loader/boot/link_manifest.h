#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::loader {

// One module's initialiser arrays from dovo4-link.json: module-relative
// offsets and sizes in bytes (8 per entry).
struct ManifestEntry {
    uint64_t preinit = 0;
    uint64_t preinit_count = 0;
    uint64_t init_array = 0;
    uint64_t init_count = 0;

    bool operator==(const ManifestEntry&) const = default;
};

inline constexpr size_t kManifestMaxBytes = 8191;
inline constexpr size_t kManifestMaxEntries = 16;

// Scans the manifest text. Each "file" key opens an entry; the other keys are
// looked up only inside that entry, so a missing key reads as 0 instead of
// taking the next module's value.
std::vector<ManifestEntry> parse_link_manifest(std::string_view text);

// dovo4-link.json beside the boot file (the current folder when the path has
// no "/"); a missing or empty file gives no entries. Reads at most 8191 bytes.
std::vector<ManifestEntry> load_link_manifest(const std::string& boot_path);

} // namespace ks::loader
