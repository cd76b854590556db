// Telling a boot image a preparation wrote (boot.bin "KSPROBE2",
// gamecore.so "KSPROBE5") by its bytes, whatever its name: an earlier
// image a user keeps is no file of the game's.
#pragma once

#include <sys/stat.h>

namespace ks {

// Whether the regular file open as `fd` (its fstat `st`) is a whole boot
// image as a preparation writes one: the signature of one of the two
// kinds, counts and sizes within what a preparation writes, and the
// file's size exactly what its header gives for its records and its image.
// A file a console's game folder holds never is; one cut short, or with
// bytes after the image, is not either.
bool is_written_image(int fd, const struct stat& st);

} // namespace ks
