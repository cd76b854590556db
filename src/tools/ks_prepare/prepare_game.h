// The one entry point of the preparation: a game dump in, boot assets out.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace ks {

// Runs every step; false with the reason in *error_msg (when given) on the
// first failure. Progress lines go to log_cb, on the calling thread.
bool PrepareGame(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                 std::string* error_msg, std::function<void(const std::string&)> log_cb);

} // namespace ks
