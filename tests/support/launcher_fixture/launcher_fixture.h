#pragma once
// Builds what a launcher test asks for inside an app folder.
//
//   testing::LauncherAppFolder app;
//   app.GameFolder("game/CUSA55501", {.eboot = true, .content = true});
//   app.TrophyIcons("trophies/icons", 47);

#include <filesystem>
#include <string>

#include "temp_dir/temp_dir.h"

namespace ks::testing {

struct GameFolderFiles {
    bool eboot = true;       // eboot.bin, `eboot_bytes` long
    bool core = false;       // gamecore.so, `core_bytes` long
    bool content = false;    // content.bin, 28 bytes
    bool config = false;     // pkg_settings.set and commandline.txt
    bool asset_archive = false;  // asset_archive/ with one file
    size_t eboot_bytes = 1;
    size_t core_bytes = 1;
};

class LauncherAppFolder {
public:
    LauncherAppFolder() : dir_("ks_launcher_app") {}
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        return dir_.Write(name, bytes);
    }
    // The folder `relative` (created) with the files asked for.
    std::filesystem::path GameFolder(const std::string& relative, const GameFolderFiles& files) const;
    // `count` files TROP000.PNG, TROP001.PNG ... in `relative`.
    void TrophyIcons(const std::string& relative, int count) const;
    // The demo title's dump in `relative`.
    std::filesystem::path DemoDump(const std::string& relative) const;

private:
    TempDir dir_;
};

}  // namespace ks::testing
