// The folder and file dialogs' completion callbacks. SDL may run them on a
// thread of its own, so they only queue the choice for the next frame.
#include <SDL3/SDL_error.h>

#include <string_view>

#include "launcher/config/path_state.h"
#include "launcher/ui/launcher_ui.h"

namespace ks {

namespace {

// A null list is SDL's word for a dialog that could not be shown (no dialog
// service on the desktop, for one); an empty one for a cancelled dialog.
bool DialogFailed(void* userdata, const char* const* filelist) {
    if (filelist != nullptr || userdata == nullptr) return false;
    static_cast<LauncherUI*>(userdata)->NoteDialogFailure(SDL_GetError());
    return true;
}

}  // namespace

void OnFolderDialogCallback(void* userdata, const char* const* filelist, int /*filter*/) {
    if (DialogFailed(userdata, filelist)) return;
    if (filelist == nullptr || filelist[0] == nullptr || userdata == nullptr) return;
    static_cast<LauncherUI*>(userdata)->QueueNewGamePath(filelist[0]);
}

void OnFileDialogCallback(void* userdata, const char* const* filelist, int /*filter*/) {
    if (DialogFailed(userdata, filelist)) return;
    if (filelist == nullptr || filelist[0] == nullptr || userdata == nullptr) return;
    auto* ui = static_cast<LauncherUI*>(userdata);
    const std::filesystem::path chosen(filelist[0]);
    const std::string name = chosen.filename().string();
    const bool game_file = name == "eboot.bin" || name == "gamecore.so" ||
                           name == "pkg_settings.set" || name == "commandline.txt";
    // A path that cannot be examined counts as a file: its folder is taken
    // (and examined, which says why when it cannot be reached either).
    if (!game_file && QueryPath(chosen).IsDirectory())
        ui->QueueNewGamePath(chosen.string());
    else
        ui->QueueNewGamePath(chosen.parent_path().string());
}

}  // namespace ks
