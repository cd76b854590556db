// The frame title made and prepared for the benchmarks that run it as a
// whole program (targets made by ks_add_frame_title_bench, which gives the
// tools' paths).
#pragma once

#include <cstdio>
#include <filesystem>

#include "run_program.h"

namespace ks::bench {

/// Writes the frame title's dump to `game` and prepares it into `out`, the
/// tools running in `dir`; false (with a message) when either fails.
inline bool MakeFrameTitle(const std::filesystem::path& dir, const std::filesystem::path& game,
                           const std::filesystem::path& out) {
    if (ks::testing::run_program({KS_DUMP_TOOL, "--frame", game.string()}, dir, dir).exit_code != 0 ||
        ks::testing::run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir, dir).exit_code != 0) {
        std::fprintf(stderr, "the frame title could not be made and prepared\n");
        return false;
    }
    return true;
}

} // namespace ks::bench
