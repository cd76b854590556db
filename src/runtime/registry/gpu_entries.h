#pragma once
// The GPU library's entries as the runtime calls them: one table, handed over
// by the program's start code before any import is bound (the table holds
// every entry of gpu/gpu_library.h, so handing it over links the whole entry
// surface into the program). Until then, and in programs without the GPU
// library, every entry is null and each caller gives its answer for a
// missing library.

#include "gpu/gpu_library.h"

namespace dovo4::runtime {

struct GpuEntries {
#define KS_GPU_ENTRY_FIELD(result, name, parameters) result(*name) parameters = nullptr;
    KS_GPU_ENTRY_POINTS(KS_GPU_ENTRY_FIELD)
#undef KS_GPU_ENTRY_FIELD
};

// Replaces the table (start-up, or a test's stand-in). Called before the
// game's threads exist; readers take no lock.
void install_gpu_entries(const GpuEntries& entries);

const GpuEntries& gpu_entries();

} // namespace dovo4::runtime
