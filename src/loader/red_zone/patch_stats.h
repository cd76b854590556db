#pragma once
// What one segment pass found and did.

#include <cstdint>

namespace ks::loader::red_zone {

struct RedZonePatchStats {
    uint64_t functions_scanned = 0;
    uint64_t instructions_decoded = 0;
    uint64_t red_zone_functions = 0;
    uint64_t candidate_accesses = 0;   // accesses to other memory while the red zone is live
    uint64_t short_candidates = 0;     // of those, 4 bytes long or less
    uint64_t protected_accesses = 0;   // moved into a trampoline
    uint64_t stack_dependent = 0;      // use the stack pointer: left alone
    uint64_t control_flow = 0;         // branches through memory: left alone
    uint64_t unrelocatable = 0;        // no jump could be placed
    uint64_t unresolved_indirect_functions = 0; // red-zone functions with unresolved jumps
};

} // namespace ks::loader::red_zone
