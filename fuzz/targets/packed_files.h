#pragma once
// Inputs that are several files: each a u8 name length, the name, a u32
// little-endian byte count and the bytes. The seed writer packs files the
// project made; a target unpacks an input. A truncated last entry ends the
// list.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ks::fuzz {

struct PackedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> PackFiles(const std::vector<PackedFile>& files) {
    std::vector<uint8_t> out;
    for (const PackedFile& file : files) {
        out.push_back(static_cast<uint8_t>(file.name.size()));
        out.insert(out.end(), file.name.begin(), file.name.end());
        const uint32_t size = static_cast<uint32_t>(file.bytes.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(size >> shift));
        out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    }
    return out;
}

inline std::vector<std::pair<std::string, std::span<const uint8_t>>> UnpackFiles(std::span<const uint8_t> in) {
    std::vector<std::pair<std::string, std::span<const uint8_t>>> files;
    size_t at = 0;
    while (at < in.size()) {
        const size_t name_size = in[at++];
        if (in.size() - at < name_size + 4) break;
        std::string name(reinterpret_cast<const char*>(in.data() + at), name_size);
        at += name_size;
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= uint32_t{in[at + i]} << (8 * i);
        at += 4;
        if (in.size() - at < size) break;
        files.emplace_back(std::move(name), in.subspan(at, size));
        at += size;
    }
    return files;
}

} // namespace ks::fuzz
