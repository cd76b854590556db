#pragma once
// The NP toolkit's trophy flow: the game's event callback, the trophy
// register-set and unlocks into trophies.log with the platinum derived and
// the GPU library's pop-up requested.

#include <cstddef>
#include <cstdint>

extern "C" {
// The game calls these with the System V convention. The register-set entry
// is a thunk that hands the caller's r14 (the game's trophy manager object)
// to toolkit_trophy_register_set.
void* dovo4_toolkit_parameters_ctor(void* self, void* callback);
int32_t dovo4_toolkit_init(void* parameters, int32_t flag);
int32_t dovo4_toolkit_trophy_register_set(const void* request, int32_t async);
int32_t dovo4_toolkit_trophy_unlock(const void* request, int32_t async);
}

namespace dovo4::runtime::trophy {

inline constexpr uint64_t kLowestManagerAddress = 0x10000;
inline constexpr size_t kUnlockIdOffset = 48;
inline constexpr uint32_t kRegisterSetEvent = 172;

// The register-set with the caller's trophy manager object.
int32_t toolkit_trophy_register_set(const void* request, int32_t async, uint64_t manager);

// The unlock path shared by the toolkit's unlock (ids 1..46).
void do_trophy_unlock(int32_t trophy_id);

// Forgets the unlocked set and the callback (tests).
void reset_toolkit_trophies();

}  // namespace dovo4::runtime::trophy
