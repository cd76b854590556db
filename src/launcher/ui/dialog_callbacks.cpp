// The folder and file dialogs' completion callbacks. SDL may run them on a
// thread of its own, so they only queue the choice for the next frame.
#include <string_view>
#include <system_error>

#include "launcher/ui/launcher_ui.h"

namespace ks {

void OnFolderDialogCallback(void* userdata, const char* const* filelist, int /*filter*/) {
    if (filelist == nullptr || filelist[0] == nullptr || userdata == nullptr) return;
    static_cast<LauncherUI*>(userdata)->QueueNewGamePath(filelist[0]);
}

void OnFileDialogCallback(void* userdata, const char* const* filelist, int /*filter*/) {
    if (filelist == nullptr || filelist[0] == nullptr || userdata == nullptr) return;
    auto* ui = static_cast<LauncherUI*>(userdata);
    const std::filesystem::path chosen(filelist[0]);
    const std::string name = chosen.filename().string();
    const bool game_file = name == "eboot.bin" || name == "gamecore.so" ||
                           name == "pkg_settings.set" || name == "commandline.txt";
    std::error_code ec;
    // A path that cannot be examined counts as a file: its folder is taken.
    if (!game_file && std::filesystem::is_directory(chosen, ec))
        ui->QueueNewGamePath(chosen.string());
    else
        ui->QueueNewGamePath(chosen.parent_path().string());
}

}  // namespace ks
