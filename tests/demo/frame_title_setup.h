// The frame title as the window tests start it: its synthetic dump made and
// prepared by the built tools (KS_DUMP_TOOL, KS_PREPARE_TOOL).
#pragma once

#include <filesystem>

#include "run_program.h"

namespace ks::testing {

// Makes the dump in `folder`/game and prepares it into `folder`/out; false
// when either tool fails.
inline bool make_prepared_frame_title(const std::filesystem::path& folder) {
    const std::filesystem::path game = folder / "game";
    return run_program({KS_DUMP_TOOL, "--frame", game.string()}, folder, folder).exit_code == 0 &&
           run_program({KS_PREPARE_TOOL, game.string(), (folder / "out").string()}, folder, folder)
                   .exit_code == 0;
}

} // namespace ks::testing
