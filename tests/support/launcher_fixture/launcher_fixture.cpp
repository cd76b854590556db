/*
 * Fills a temporary app folder with the game files, trophy icons or demo dump a launcher test asks
 * for; the game files hold filler bytes, since their presence and size are what can be chosen.
 */
#include "launcher_fixture/launcher_fixture.h"

#include <cstdio>

#include "dump/synthetic_dump.h"

namespace ks::testing {

std::filesystem::path LauncherAppFolder::GameFolder(const std::string& relative,
                                                    const GameFolderFiles& files) const {
    const std::filesystem::path dir = path() / relative;
    // Made first, so the folder exists even when no file is asked for.
    std::filesystem::create_directories(dir);
    // Write takes names relative to the app folder, hence this prefix and not dir.
    const std::string r = relative + "/";
    if (files.eboot) Write(r + "eboot.bin", std::string(files.eboot_bytes, 'e'));
    if (files.core) Write(r + "gamecore.so", std::string(files.core_bytes, 'c'));
    if (files.content) Write(r + "content.bin", std::string(28, 'p'));
    if (files.config) {
        Write(r + "pkg_settings.set", "fps=60\n");
        Write(r + "commandline.txt", "-framebuffer 720\n");
    }
    if (files.asset_archive) Write(r + "asset_archive/data.arc", "a");
    return dir;
}

void LauncherAppFolder::TrophyIcons(const std::string& relative, int count) const {
    std::filesystem::create_directories(path() / relative);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Pads to three digits: 7 gives TROP007.PNG, and 1000 simply grows to TROP1000.PNG.
        std::snprintf(name, sizeof name, "/TROP%03d.PNG", i);
        Write(relative + name, "png");
    }
}

std::filesystem::path LauncherAppFolder::DemoDump(const std::string& relative) const {
    write_dump(path() / relative, demo_dump());
    return path() / relative;
}

}  // namespace ks::testing
