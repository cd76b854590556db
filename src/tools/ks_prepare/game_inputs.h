// The files of the game's that a preparation reads, and the rule that no
// output is ever written over one of them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// The system modules linked behind the executable, in their order.
inline const std::vector<std::string> kSystemModules = {"libc.prx", "libSceFios2.prx"};

struct GameInput {
    std::string name;            // "eboot.bin", "param.sfo", "libc.prx" ...
    std::filesystem::path path;  // in the game folder
    dev_t device = 0;            // of the file the path leads to
    ino_t inode = 0;
};

// The inputs of the game in `game_dir` that are there: eboot.bin,
// sce_sys/param.sfo, the system modules and sce_sys/trophy/trophy00.trp,
// each as the file its path leads to.
std::vector<GameInput> game_inputs(const std::filesystem::path& game_dir);

// Throws "the output <output> is the game's own <name> (<path>); no output
// is written over an input" when `output`, after its links (or as another
// name of the same file), is the file one of `inputs` is.
void refuse_output_over_input(const std::filesystem::path& output, const std::vector<GameInput>& inputs);

} // namespace ks
