/*
 * Reads each module's initialiser arrays from the manifest beside the boot file by searching the
 * text for keys, without a full JSON parser. The text is cut into entries that run from one "file"
 * key to the next, and four numbers are taken from each. The search position only moves forward,
 * so keys must stand in the order they are asked for.
 */
#include "loader/boot/link_manifest.h"

#include <cstdio>

namespace ks::loader {
namespace {

// The decimal number after the next colon following `key` inside `entry`;
// moves `pos` past it. A key that is missing reads as 0 and leaves `pos`.
uint64_t take_number(std::string_view entry, std::string_view key, size_t& pos) {
    const size_t at = entry.find(key, pos);
    if (at == std::string_view::npos) return 0;
    size_t i = entry.find(':', at + key.size());
    if (i == std::string_view::npos) return 0;
    ++i;
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t' || entry[i] == '\r' ||
                                entry[i] == '\n'))
        ++i;
    uint64_t value = 0;
    size_t digits = 0;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(entry[i] - '0');
        // A number too large for 64 bits is no address we could accept.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        ++i;
        ++digits;
    }
    // A value that does not start with a digit, such as null or a quoted string, reads as 0 and
    // leaves the position alone.
    if (digits == 0) return 0;
    pos = i;
    return value;
}

} // namespace

std::vector<ManifestEntry> parse_link_manifest(std::string_view text) {
    static constexpr std::string_view kFile = "\"file\"";
    std::vector<ManifestEntry> entries;
    size_t start = text.find(kFile);
    while (start != std::string_view::npos && entries.size() < kManifestMaxEntries) {
        // Ending the entry at the next "file" key keeps a missing number from being taken from the
        // following module.
        const size_t next = text.find(kFile, start + kFile.size());
        const std::string_view entry =
            text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        ManifestEntry e;
        size_t pos = kFile.size();
        // The closing quote belongs to the key, so this search does not stop at "preinit_count".
        e.preinit = take_number(entry, "\"preinit\"", pos);
        e.preinit_count = take_number(entry, "\"preinit_count\"", pos);
        e.init_array = take_number(entry, "\"init_array\"", pos);
        e.init_count = take_number(entry, "\"init_count\"", pos);
        entries.push_back(e);
        start = next;
    }
    return entries;
}

std::vector<ManifestEntry> load_link_manifest(const std::string& boot_path) {
    const size_t slash = boot_path.rfind('/');
    const std::string path =
        slash == std::string::npos ? "dovo4-link.json" : boot_path.substr(0, slash + 1) + "dovo4-link.json";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string text(kManifestMaxBytes, '\0');
    // Text beyond kManifestMaxBytes is not read, and the string shrinks to the bytes that arrived.
    text.resize(std::fread(text.data(), 1, kManifestMaxBytes, f));
    std::fclose(f);
    return parse_link_manifest(text);
}

} // namespace ks::loader
