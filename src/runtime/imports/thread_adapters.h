#pragma once
// Host functions of the copy routes that match the game's argument shapes to
// the kernel emulation, and two small answers of their own. All use the
// System V convention the game calls with.

#include <cstdint>

namespace dovo4::runtime {

int32_t getschedparam_adapter(uint64_t thread, int32_t* policy, int32_t* param);
int32_t attrgetschedparam_adapter(void* attribute, int32_t* policy, int32_t* param);
int32_t setschedparam_adapter(uint64_t thread, int32_t policy, const int32_t* param);
int32_t attrsetschedparam_adapter(void* attribute, const int32_t* param);
int32_t sched_yield_guest();
int32_t debug_raise_nop();

int32_t create_sce_wrap(uint64_t* thread, void* attribute, void* entry, void* argument,
                        const char* name);
int32_t create_posix_name_wrap(uint64_t* thread, void* attribute, void* entry, void* argument,
                               const char* name);
int32_t create_posix_wrap(uint64_t* thread, void* attribute, void* entry, void* argument);

} // namespace dovo4::runtime
