/*
 * Decides whether a prepared boot image was made from the eboot.bin of a given game folder. The
 * manifest beside the image records the size and SHA-256 of its source, and these are compared
 * with the file in the folder. Digests are cached by path and file stamp, so repeated checks do
 * not read an unchanged file again. The caches are unlocked statics, so calls must come from one
 * thread.
 */
#include "launcher/ui/image_origin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "tools/ks_prepare/sha256.h"

namespace ks {
namespace fs = std::filesystem;
namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr size_t kManifestReadLimit = 64 * 1024;

// Capitals are refused because digests are later compared character by character.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Size and modification time stand in for the contents: a cached digest is reused only while all
// three fields agree.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> Stamp(const fs::path& file) {
    struct stat st {};
    if (PathStat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Reads in pieces of 1 MiB, so memory use does not grow with the file. An empty string means it
// could not be opened or read to its end.
std::string HashFile(const fs::path& file) {
    const int fd = OpenRegularFile(file, nullptr);
    if (fd < 0) return {};
    SHA256 sha;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came; it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            return got == 0 ? sha.hex_digest() : std::string();
        }
        sha.update(chunk.data(), static_cast<size_t>(got));
    }
}

}  // namespace

std::optional<ImageOrigin> ReadImageOrigin(const fs::path& manifest) {
    const RegularFileRead read = ReadRegularFile(manifest, kManifestReadLimit);
    if (read.Failed()) {
        // Said once a reason: the examination runs every second.
        static std::map<std::string, std::string> said;
        if (std::string& last = said[manifest.string()]; last != read.reason) {
            std::fprintf(stderr, "[Launcher] Cannot read %s (%s); the image is taken as the selected game's.\n",
                         manifest.c_str(), read.reason.c_str());
            last = read.reason;
        }
    }
    if (!read.Read()) return std::nullopt;
    // With false, malformed text gives a discarded value instead of an exception; that is no
    // array, so the next test catches it.
    const nlohmann::json doc = nlohmann::json::parse(read.bytes, nullptr, false);
    if (!doc.is_array()) return std::nullopt;
    for (const nlohmann::json& entry : doc) {
        if (!entry.is_object() || !entry.contains("prepared_from")) continue;
        const auto size = entry.find("eboot_size");
        const auto digest = entry.find("eboot_sha256");
        // The first entry with "prepared_from" decides: if its fields are unusable, later entries
        // are not tried.
        if (size == entry.end() || !size->is_number_unsigned() || digest == entry.end() ||
            !digest->is_string() || !IsHexDigest(digest->get<std::string>()))
            return std::nullopt;
        return ImageOrigin{size->get<uint64_t>(), digest->get<std::string>()};
    }
    return std::nullopt;
}

std::string CachedFileSha256(const fs::path& file) {
    struct Entry {
        FileStamp stamp;
        std::string digest;
    };
    static std::map<std::string, Entry> cache;
    const std::optional<FileStamp> stamp = Stamp(file);
    if (!stamp) return {};
    const auto found = cache.find(file.string());
    if (found != cache.end() && found->second.stamp == *stamp) return found->second.digest;
    std::string digest = HashFile(file);
    // Taken again after the read: a file written meanwhile is hashed anew
    // next time instead of keeping a digest of half its bytes.
    if (Stamp(file) == stamp && !digest.empty()) cache[file.string()] = {*stamp, digest};
    return digest;
}

bool ImageBelongsToGame(const fs::path& image_dir, const fs::path& game_dir) {
    const std::optional<ImageOrigin> origin = ReadImageOrigin(image_dir / "dovo4-link.json");
    if (!origin) return true;
    const std::optional<FileStamp> eboot = Stamp(game_dir / "eboot.bin");
    // With no eboot.bin to compare, only an image lying in the game folder itself counts. Errors
    // go into `ec` and give false.
    if (!eboot) {
        std::error_code ec;
        return fs::equivalent(image_dir, game_dir, ec);
    }
    // The cheap test first: differing sizes spare hashing the whole file.
    if (eboot->size != origin->eboot_size) return false;
    // A failed hash is empty and so never equals a recorded digest of 64 characters.
    return CachedFileSha256(game_dir / "eboot.bin") == origin->eboot_sha256;
}

}  // namespace ks
