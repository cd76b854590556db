#pragma once
// Host error numbers that have a console meaning (host_error_table.def).

#include <cstdint>
#include <optional>

namespace dovo4::runtime {

// The kernel code (0x8002xxxx) for a host error number; nullopt when the
// console has no meaning for it. 0 gives 0.
std::optional<int32_t> kernel_code_for(int host_error);

}  // namespace dovo4::runtime
