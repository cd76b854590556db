// The guest programs built from guest/*.c by the host compiler, as the bytes
// of host shared objects (see host_object.h for their conversion).
#pragma once

#include <cstdint>
#include <span>

#include "guest_program_list.h"  // generated: KS_GUEST_PROGRAMS(X)

namespace ks::testing {

enum class GuestProgram {
#define KS_GUEST_ENUM(name) name,
    KS_GUEST_PROGRAMS(KS_GUEST_ENUM)
#undef KS_GUEST_ENUM
};

std::span<const uint8_t> guest_program(GuestProgram program);

} // namespace ks::testing
