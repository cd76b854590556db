#include "tools/ks_prepare/game_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/file_replace.h"

namespace ks {
namespace {

std::mutex kept_games_lock;
std::vector<const KeptGame*> kept_games;

// The folder as the kernel reaches it (links and "." / ".." resolved); empty
// when it cannot be looked at.
std::filesystem::path real_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
    return ec ? std::filesystem::path{} : real;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    if (inner.empty() || outer.empty()) return false;
    auto at = inner.begin();
    for (const auto& part : outer) {
        if (at == inner.end() || *at != part) return false;
        ++at;
    }
    return true;
}

const GameInput* input_at(const struct stat& st, const std::vector<GameInput>& inputs) {
    for (const GameInput& input : inputs)
        if (input.device == st.st_dev && input.inode == st.st_ino) return &input;
    return nullptr;
}

std::string over_input_words(const std::filesystem::path& output, const GameInput& input) {
    return "the output " + output.string() + " is the game's own " + input.name + " (" + input.path.string() +
           "); no output is written over an input";
}

bool is_mount_root(const std::filesystem::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
    return (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

} // namespace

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

std::string output_over_game_words(const std::filesystem::path& output, const std::filesystem::path& target,
                                   const KeptGame& game) {
    struct stat own {};
    if (::lstat(output.c_str(), &own) != 0) return {};  // nothing at the name: a new file of its own
    if (!S_ISLNK(own.st_mode)) {
        // Another name of an input's file is replaced as a name; the file
        // itself mounted there cannot be.
        const GameInput* input = is_mount_root(output) ? input_at(own, game.inputs) : nullptr;
        return input ? over_input_words(output, *input) : std::string{};
    }
    struct stat end {};
    if (::lstat(target.c_str(), &end) == 0) {
        if (const GameInput* input = input_at(end, game.inputs)) return over_input_words(output, *input);
    }
    if (!is_within(real_folder(target.parent_path()), real_folder(game.folder))) return {};
    return "the output " + output.string() + " is a link to " + target.string() + ", in the game's folder " +
           game.folder.string() + "; no output is written over the game's files";
}

void refuse_output_over_input(const std::filesystem::path& output, const KeptGame& game) {
    std::filesystem::path target;
    if (platform::FollowLinks(output, &target)) return;  // the write says why
    const std::string words = output_over_game_words(output, target, game);
    if (!words.empty()) throw std::runtime_error(words);
}

GameKeptFromOutputs::GameKeptFromOutputs(KeptGame game) : game_(std::move(game)) {
    const std::lock_guard lock(kept_games_lock);
    kept_games.push_back(&game_);
}

GameKeptFromOutputs::~GameKeptFromOutputs() {
    const std::lock_guard lock(kept_games_lock);
    std::erase(kept_games, &game_);
}

std::string GameKeptFromOutputs::words_for(const std::filesystem::path& output, const std::filesystem::path& target) {
    const std::lock_guard lock(kept_games_lock);
    for (const KeptGame* game : kept_games) {
        std::string words = output_over_game_words(output, target, *game);
        if (!words.empty()) return words;
    }
    return {};
}

} // namespace ks
