#include "launcher/ui/image_origin.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "launcher/config/path_state.h"
#include "tools/ks_prepare/sha256.h"

namespace ks {
namespace fs = std::filesystem;
namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::streamsize kManifestReadLimit = 64 * 1024;

bool IsHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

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

std::string HashFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    SHA256 sha;
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        sha.update(chunk.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    return sha.hex_digest();
}

}  // namespace

std::optional<ImageOrigin> ReadImageOrigin(const fs::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<size_t>(kManifestReadLimit), '\0');
    in.read(text.data(), kManifestReadLimit);
    text.resize(static_cast<size_t>(in.gcount()));
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_array()) return std::nullopt;
    for (const nlohmann::json& entry : doc) {
        if (!entry.is_object() || !entry.contains("prepared_from")) continue;
        const auto size = entry.find("eboot_size");
        const auto digest = entry.find("eboot_sha256");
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
    if (!eboot) {
        std::error_code ec;
        return fs::equivalent(image_dir, game_dir, ec);
    }
    if (eboot->size != origin->eboot_size) return false;
    return CachedFileSha256(game_dir / "eboot.bin") == origin->eboot_sha256;
}

}  // namespace ks
