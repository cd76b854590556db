#pragma once
// The file system emulation as the content, services and trophy libraries
// use it: the user folder and small reads of game files by guest path.
// Without the file system emulation in the program, the user folder is
// "user" and game files read as absent.

#include <cstddef>

namespace dovo4::runtime {

// The runtime's user folder.
const char* content_user_dir();

// Reads up to `size` bytes from the start of the game file at `guest_path`
// ("/app0/..."); the number of bytes read, 0 when it cannot be read.
using GameFileReader = size_t (*)(const char* guest_path, void* buffer, size_t size);
size_t content_read_game_file(const char* guest_path, void* buffer, size_t size);

// Replaces the reader (tests); null restores the file system's.
void content_set_game_file_reader(GameFileReader reader);

}  // namespace dovo4::runtime
