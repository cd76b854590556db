#pragma once
// Start-up's part of the GPU library: the start record from what start-up
// read, the library's start with its ready line, and the image hand-over.

#include <cstdint>

#include "gpu/gpu_library.h"
#include "loader/boot/boot_image.h"
#include "loader/startup/game_identity.h"

namespace ks::loader {

// The SDK version: the 32-bit word 16 bytes into the process-parameter
// record, 0 without one (the reader checked the record lies in a segment).
uint32_t compiled_sdk_version(const BootImage& boot);

// The start record; it points into `info`, which must outlive it.
KsGpuConfig make_gpu_config(const GpuStartInfo& info, uint32_t sdk_version);

// Hands the runtime the table of the library's entries (the input bridge,
// the trophy pop-up, the symbol table, ...). Before any import is bound, with
// or without the GPU.
void hand_gpu_entries_to_runtime();

// Enables the fault handler's GPU step and the memory emulation's GPU
// quiescing, starts the library and prints the ready line. False when the
// library reports a failure.
bool start_gpu_library(const KsGpuConfig& config);

// Hands the loaded image's range to the library.
void hand_image_to_gpu(const BootImage& boot);

} // namespace ks::loader
