#include "tools/ks_prepare/game_inputs.h"

#include <sys/stat.h>

#include <stdexcept>

namespace ks {

std::vector<GameInput> game_inputs(const std::filesystem::path& game_dir) {
    std::vector<std::pair<std::string, std::filesystem::path>> places = {
        {"eboot.bin", game_dir / "eboot.bin"},
        {"param.sfo", game_dir / "sce_sys" / "param.sfo"},
    };
    for (const std::string& module : kSystemModules) places.emplace_back(module, game_dir / "sce_module" / module);
    places.emplace_back("trophy00.trp", game_dir / "sce_sys" / "trophy" / "trophy00.trp");
    std::vector<GameInput> inputs;
    for (auto& [name, path] : places) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // not there: nothing to keep
        inputs.push_back({std::move(name), std::move(path), st.st_dev, st.st_ino});
    }
    return inputs;
}

void refuse_output_over_input(const std::filesystem::path& output, const std::vector<GameInput>& inputs) {
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0) return;  // nothing there yet, or the write says why
    for (const GameInput& input : inputs) {
        if (input.device != st.st_dev || input.inode != st.st_ino) continue;
        throw std::runtime_error("the output " + output.string() + " is the game's own " + input.name + " (" +
                                 input.path.string() + "); no output is written over an input");
    }
}

} // namespace ks
