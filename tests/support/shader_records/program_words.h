#pragma once

// A guest program as the program cache finds it: code words followed by the
// "OrbShdr" binary-information block with the code length and the hash.
//
//   memory.Map(0x10000, WithBinaryInfo(Assemble("s_endpgm\n"), 0x1234));

#include <span>
#include <vector>

#include "gpu/shim/types.h"

namespace ks::test {

std::vector<u32> WithBinaryInfo(std::span<const u32> code, u64 hash);

} // namespace ks::test
