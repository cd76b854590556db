#pragma once
// Small kernel calls the game reaches by function name through the loader's
// copy table (System V convention).

#include <cstdint>

// Neo mode (`KS_NEO_MODE` set and not beginning with "0"), read once.
extern "C" int dovo4_is_neo_mode();

namespace dovo4::runtime {

// The time-stamp counter's frequency: the kernel tables' one measurement.
uint64_t tsc_frequency();
int32_t is_neo_mode();
int32_t has_neo_mode();
int32_t is_prospero();
// 0 and the caller's stack range when `address` lies on its stack, else 22.
int32_t is_stack(uint64_t address, uint64_t* start, uint64_t* end);
int32_t set_prt_aperture(int32_t id, uint64_t address, uint64_t size);
int32_t time_utc_to_local(uint64_t, void*, void*, void*, void*);
int32_t time_local_to_utc(uint64_t, int32_t, void*, void*, void*);
void cxa_finalize_nop(void*);
// Gives the caller two fresh zero-filled 64 KiB buffers:
// {first address, 0x10000, second address}.
int32_t heap_trace_nop(uint64_t* info);

} // namespace dovo4::runtime
