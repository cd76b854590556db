// The files of the game's that a preparation reads, and the rule that no
// output is ever written over the game's files.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// The system modules linked behind the executable, in their order.
inline const std::vector<std::string> kSystemModules = {"libc.prx", "libSceFios2.prx"};

// The files a preparation writes in the output folder, beside trophies/.
inline constexpr const char* kOutputs[] = {"boot.bin", "gamecore.so", "dovo4-link.json", "content.bin"};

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

// A folder or file by what it is, whatever path reaches it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// A game whose files the outputs keep away from, and the folder the outputs
// go in. The game's folders are known by what they are: a link, a second
// mount of the game folder or of a folder in it, reaches the same ones. A
// view of them through a file system a program serves (FUSE: bindfs,
// sshfs to this machine; a network share of it) gives its folders numbers
// of its own; such a folder is known as the game's by what shows in it: a
// file made there for a moment shows in one of the game's folders (so is
// the folder such a view shows, when the game is given through one).
// An output folder inside the game folder that holds no file of the
// game's (one made for the outputs) is the user's, with all in it; one
// that does (the game's data folder, sce_sys) is one of the game's folders
// like any other.
struct KeptGame {
    std::filesystem::path folder;
    std::vector<GameInput> inputs;
    std::filesystem::path outputs;             // the output folder, as given
    std::vector<FileIdentity> game_folders;    // sorted; the game folder's own among them
    std::vector<std::filesystem::path> game_folder_paths;  // the same folders, as walked
    // Each of those folders as the walk left it, so one changed since (a
    // folder made in it) is known; one it could not list, or changed just
    // before (within the clock's coarse tick), is looked below all the same.
    struct FolderState {
        timespec modified{}, changed{};
        nlink_t links = 0;
        off_t size = 0;
        bool look_below = false;
    };
    std::vector<FolderState> game_folder_states;
    // Every one of them is on a file system that holds its own files (a
    // disk's, memory's), where a folder's numbers are its own.
    bool numbers_tell = false;
    bool outputs_apart = false;                // the output folder, inside the game folder, is the user's
    // The output folder is seen through a file system that shows the
    // user's links as what they lead to (a link made there is not seen as
    // one): an entry there may be a link into the game's files.
    bool outputs_hide_links = false;
    // The paths the walk met the output folder apart at, by its numbers or,
    // through a view, by what shows in it; none of the game's folders.
    std::vector<std::string> outputs_seen_at;
    std::vector<FileIdentity> outputs_seen_as;  // sorted: those folders by their numbers there
};

// The game in `game_dir` kept from the outputs written in `out_dir`: its
// inputs, and its folders as they are now (not those in the output folder
// when that is inside the game folder and holds no file of the game's: no
// regular file other than the outputs, their temporaries and trophies/).
KeptGame keep_game(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir);

// Why an output written at `output`, whose links end at `target`, would go
// over the game's files, in words; "" when it would not. An output reached
// from the output folder through no link (a plain file at its name, another
// name of an input's file among them, or nothing) is the output's own: the
// new file takes only the name; one of the inputs mounted on the name is
// refused. One reached through a link, at its name or on the way, is
// refused when it ends at one of the game's inputs ("the output <output> is
// the game's own <name> (<path>); no output is written over an input") or
// in one of the game's folders ("the output <output> is a link to
// <target>, in the game's folder <folder>; ..." for a link at its name, "on
// the way to the output <output>, <link> is a link into the game's folder
// <folder>; ..." for one on the way; each ending "no output is written over
// the game's files"). A link that ends at an earlier boot image a
// preparation wrote (written_image.h), wherever it is, is written through:
// a file of the game's never is one. `judged`, when given, is the file
// the write found at `target`: one there now that is not it is no earlier
// image.
std::string output_over_game_words(const std::filesystem::path& output, const std::filesystem::path& target,
                                   const KeptGame& game, const FileIdentity* judged = nullptr);

// Throws output_over_game_words' words for the entry at `output` as it is
// now, when there are any.
void refuse_output_over_input(const std::filesystem::path& output, const KeptGame& game);

// Throws words like output_over_game_words' for a folder of outputs that a
// link below the output folder puts in one of the game's folders (or would
// have made there): "on the way to the output folder <folder>, <link> is a
// link into the game's folder <game>; no output is written over the game's
// files".
void refuse_output_folder_in_game(const std::filesystem::path& folder, const KeptGame& game);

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
    static std::string words_for(const std::filesystem::path& output, const std::filesystem::path& target,
                                 const FileIdentity* judged = nullptr);

private:
    KeptGame game_;
};

} // namespace ks
