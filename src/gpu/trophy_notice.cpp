/*
 * Queues the overlay's pop-up for an unlocked trophy. ksgpu_trophy_unlock checks the number, looks
 * the trophy up in the chosen language, builds the icon folders from the working directory and the
 * environment, and queues the first icon found with the trophy's name and grade. An unknown trophy
 * is dropped silently, while a missing icon only leaves the path empty.
 */
#include "gpu/trophy_notice.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/trophy/trophy_table.h"
#include "gpu/gpu_library.h"
#include "gpu/imgui/trophy/trophy_ui.h"

namespace Gpu {

namespace {

constexpr s32 kDefaultLanguage = 1;

// Writes *out only on success, so the caller's value survives a failure. A sign is accepted: "-3"
// gives -3, while "3x" fails because text is left over.
bool ParseWholeNumber(const char* text, s32* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // strtol sets errno on overflow but does not clear it, so an older error would look like a
    // failure here.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The range check matters where long has 64 bits: 3000000000 parses there but does not fit
    // s32.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *out = static_cast<s32>(value);
    return true;
}

// fallback names a second variable; it is not a default value. A variable that is set but empty
// counts as unset. The result points into the environment, so it must be used before the
// environment changes.
const char* NonEmptyEnvOrNull(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    value = std::getenv(fallback);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

// The order is the priority, since FindTrophyIcon stops at the first hit.
std::vector<std::filesystem::path> TrophyIconFolders(const std::filesystem::path& base,
                                                     const std::string& user_dir,
                                                     const std::string& game_dir) {
    std::vector<std::filesystem::path> folders = {
        base / "trophies" / "icons",
        base / "user" / "trophies" / "icons",
        base / "icons",
        base / "external" / "ks-trophy" / "Icons",
    };
    if (!user_dir.empty()) {
        // Joining with an absolute path drops base: "/data" gives "/data/trophies/icons".
        folders.push_back(base / user_dir / "trophies" / "icons");
        folders.push_back(base / user_dir / "icons");
    }
    if (!game_dir.empty()) {
        folders.push_back(base / game_dir / "trophies" / "icons");
        folders.push_back(base / game_dir / "sce_sys" / "trophy" / "icons");
    }
    folders.push_back(base / "game" / "CUSA55501" / "trophies" / "icons");
    folders.push_back(base / "game" / "CUSA55502" / "trophies" / "icons");
    folders.push_back(base / "game" / "trophies" / "icons");
    return folders;
}

std::filesystem::path FindTrophyIcon(const std::vector<std::filesystem::path>& folders,
                                     u32 number) {
    // Number 7 gives "TROP007.PNG". Even a ten-digit number needs just 19 bytes with the
    // terminator.
    char file_name[32];
    std::snprintf(file_name, sizeof(file_name), "TROP%03u.PNG", number);
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / file_name;
        // With an error code the checks do not throw, so a folder that cannot be read counts as
        // having no icon.
        std::error_code error;
        if (std::filesystem::exists(candidate, error) &&
            !std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

s32 ParseTrophyLanguage(const char* ks_value, const char* dh_value) {
    s32 language = kDefaultLanguage;
    if (ParseWholeNumber(ks_value, &language) || ParseWholeNumber(dh_value, &language)) {
        return language;
    }
    return kDefaultLanguage;
}

} // namespace Gpu

extern "C" void ksgpu_trophy_unlock(std::uint32_t trophy_number) {
    if (trophy_number > Gpu::kLastTrophyNumber) {
        return;
    }
    // Read once, at the first call with a number in range; the folder variables below are read
    // again for every unlock.
    static const s32 language =
        Gpu::ParseTrophyLanguage(std::getenv("KS_LANGUAGE"), std::getenv("DH_LANGUAGE"));
    const ks::trophy::TrophyDef* trophy =
        ks::trophy::GetTrophy(language, static_cast<int>(trophy_number));
    if (trophy == nullptr) {
        return;
    }
    const char* user_dir = Gpu::NonEmptyEnvOrNull("KS_GPU_USER_DIR", "KS_USER_DIR");
    const char* game_dir = Gpu::NonEmptyEnvOrNull("KS_GAME_DIR", "KS_APP0");
    std::error_code error;
    const std::filesystem::path icon = Gpu::FindTrophyIcon(
        Gpu::TrophyIconFolders(std::filesystem::current_path(error), user_dir ? user_dir : "",
                               game_dir ? game_dir : ""),
        trophy_number);
    Libraries::Np::NpTrophy::AddTrophyToQueue(icon, trophy->name, std::string(1, trophy->grade));
}
KS_GPU_DH_ALIAS(trophy_unlock);
