// The files of the game's that a preparation reads, and the rule that no
// output is ever written over the game's files.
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

// A game whose files the outputs keep away from.
struct KeptGame {
    std::filesystem::path folder;
    std::vector<GameInput> inputs;
};

// Why an output written at `output`, whose links end at `target`, would go
// over the game's files, in words; "" when it would not. An output whose own
// name is a link is refused when its links end at one of the game's inputs
// ("the output <output> is the game's own <name> (<path>); no output is
// written over an input") or elsewhere in the game's folder ("the output
// <output> is a link to <target>, in the game's folder <folder>; no output
// is written over the game's files"); so is one of the inputs mounted on
// the output's name. A plain file at the name, another name of an input's
// file among them, is the output's own: the new file takes only the name.
std::string output_over_game_words(const std::filesystem::path& output, const std::filesystem::path& target,
                                   const KeptGame& game);

// Throws output_over_game_words' words for the entry at `output` as it is
// now, when there are any.
void refuse_output_over_input(const std::filesystem::path& output, const KeptGame& game);

// While one lives, every output written (OutputFile) asks
// output_over_game_words for this game at each write: a link made at an
// output's name during the run is met where the output lands.
class GameKeptFromOutputs {
public:
    explicit GameKeptFromOutputs(KeptGame game);
    ~GameKeptFromOutputs();
    GameKeptFromOutputs(const GameKeptFromOutputs&) = delete;
    GameKeptFromOutputs& operator=(const GameKeptFromOutputs&) = delete;

    // The words of the first game kept that refuses the output; "" when none.
    static std::string words_for(const std::filesystem::path& output, const std::filesystem::path& target);

private:
    KeptGame game_;
};

} // namespace ks
