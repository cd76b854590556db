/*
 * Holds the process-wide table of GPU entry pointers, replaced whole and read by reference.
 */
#include "runtime/registry/gpu_entries.h"

namespace dovo4::runtime {
namespace {

constinit GpuEntries g_entries{};

} // namespace

void install_gpu_entries(const GpuEntries& entries) { g_entries = entries; }

const GpuEntries& gpu_entries() { return g_entries; }

} // namespace dovo4::runtime
