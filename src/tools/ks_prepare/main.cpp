// ks_prepare <game-dir> [out-dir]: prepares a game dump for the runtime.
#include "tools/ks_prepare/prepare_game.h"

#include <iostream>
#include <string>

// Progress lines go to standard output, each flushed at once so that a reader on a pipe sees them
// as they come; usage and errors go to standard error with exit status 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage:\n  " << argv[0] << " <game-dir> [out-dir]\n";
        return 1;
    }
    std::string error;
    const bool ok = ks::PrepareGame(argv[1], argc > 2 ? argv[2] : ".", &error, [](const std::string& line) {
        std::cout << line << '\n' << std::flush;
    });
    if (!ok) {
        std::cerr << "[ERROR] " << error << '\n';
        return 1;
    }
    return 0;
}
