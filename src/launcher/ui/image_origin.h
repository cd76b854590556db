#pragma once
// Whether a prepared boot image belongs to the selected game: the preparation
// records, in dovo4-link.json beside the image, the size and SHA-256 of the
// eboot.bin it read. Interface thread only (the digest cache is not locked).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ks {

struct ImageOrigin {
    uint64_t eboot_size = 0;
    std::string eboot_sha256;  // 64 lower-case hexadecimal digits
};

// The record in `manifest`; none when the file is missing, unreadable or was
// written before the record existed.
std::optional<ImageOrigin> ReadImageOrigin(const std::filesystem::path& manifest);

// SHA-256 of `file`'s bytes (lower-case hexadecimal), empty when it cannot be
// read. Reused while the file keeps its path, size and modification time, so
// an examination every second hashes a file once.
std::string CachedFileSha256(const std::filesystem::path& file);

// True when the image in `image_dir` was prepared from `game_dir`'s eboot.bin
// (same size and digest), or records no origin (an older preparation), or sits
// in `game_dir` itself while that folder has no eboot.bin (a folder handed out
// already prepared).
bool ImageBelongsToGame(const std::filesystem::path& image_dir, const std::filesystem::path& game_dir);

}  // namespace ks
