/*
 * Returns the bytes between a program's start and end symbols, both defined elsewhere and declared
 * from the generated list; a value outside the enum gives an empty span.
 */
#include "guest_programs.h"

#define KS_GUEST_SYMBOLS(name) \
    extern "C" const uint8_t ks_guest_##name##_start[]; \
    extern "C" const uint8_t ks_guest_##name##_end[];
KS_GUEST_PROGRAMS(KS_GUEST_SYMBOLS)
#undef KS_GUEST_SYMBOLS

namespace ks::testing {

std::span<const uint8_t> guest_program(GuestProgram program) {
    switch (program) {
#define KS_GUEST_CASE(name) \
    case GuestProgram::name: return {ks_guest_##name##_start, ks_guest_##name##_end};
        KS_GUEST_PROGRAMS(KS_GUEST_CASE)
#undef KS_GUEST_CASE
    }
    return {};
}

} // namespace ks::testing
