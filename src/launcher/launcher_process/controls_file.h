#pragma once
// The controls file kestrane.ini: the mouse settings and key bindings the
// runtime's pad emulation reads at the game's first pad poll.
//
//   # Kestrane Control & Mouse Settings
//   mouse_look=1
//   mouse_invert_y=0
//   mouse_sensitivity=1.00
//
//   # Key & Mouse Bindings
//   key.<action id>=<primary>,<secondary>     one line per binding, by id
//
// A binding with one name non-empty is written alone; with neither, the line
// ends after '=' (the runtime then clears that input's keys). Every line ends
// with "\n".
//
// Ids and names come from the settings file as any text, and the reader
// takes the first '=' of a line as the end of its key and reads at most 511
// bytes a line. So an entry whose id holds '=', a line break or NUL, or whose
// line would pass 511 bytes, is left out (the runtime keeps that input's
// own keys), and a name holding a line break or NUL counts as unbound: no
// binding can add a line of its own.

#include <filesystem>
#include <string>

namespace ks {

struct ControlsConfig;
struct LauncherConfig;

// The file's text for these settings.
std::string ControlsFileText(const ControlsConfig& controls);

// Replaces the file at `ini_path` with the text (temporary file, flush,
// rename), through links: a link stays, the file it leads to gets the text.
// True when the whole file was written, false (the old file and any link
// untouched, why in `error` when non-null: "is a directory", "too many
// levels of symbolic links", "the link ... leads to ..., which is not
// there") when any step failed or a link cannot be followed.
bool WriteKestraneIni(const LauncherConfig& config, const std::filesystem::path& ini_path,
                      std::string* error = nullptr);

}  // namespace ks
