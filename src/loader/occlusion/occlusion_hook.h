#pragma once
// The host side of the occlusion buffer hook: the replacement for the game's
// OcclusionBuffer::Init and its process-wide state. The replacement calls the
// game's own function, then moves the three occlusion textures' storage into
// fixed slots of one 4 MiB guest arena made on first use.

#include <cstdint>

namespace ks::loader::occlusion {

using GameInit = uint64_t (*)(uint64_t self, uint32_t a, uint32_t b, uint64_t c, uint64_t d,
                              uint32_t e);
using GameRelease = void (*)(uint64_t block);
// Returns a guest address of the size's flexible memory, or 0.
using ArenaSource = uint64_t (*)(uint64_t size);

// Set by the installation: the relocated entry of the game's function, the
// game's release function and the image (whose data the hook may read and
// write besides mapped guest memory).
void set_game_functions(GameInit init, GameRelease release, const uint8_t* image = nullptr,
                        uint64_t image_size = 0);

// The arena's source (flexible guest memory by default) and a fresh state:
// no arena yet. For start-up's installation and for tests.
void reset_hook_state(ArenaSource source);

// The arena's address, 0 until made.
uint64_t hook_arena();

extern "C" uint64_t Hook_OcclusionBuffer_Init(uint64_t self, uint32_t a, uint32_t b, uint64_t c,
                                               uint64_t d, uint32_t e);

} // namespace ks::loader::occlusion
