#pragma once
// The GPU library's table of emulated functions, as the import chain sees it.

namespace dovo4::runtime {

// The GPU library's answer for an import name (its text before the first
// "#" against the library's NIDs), or null. Null too when the GPU library is
// not part of the program.
void* gpu_symbol(const char* key);

} // namespace dovo4::runtime
