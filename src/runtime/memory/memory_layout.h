// Fixed numbers of the emulated console address space and the kernel's
// memory error codes.
#pragma once

#include <cstdint>

namespace dovo4::runtime::memory {

inline constexpr std::uint64_t kPageSize = 0x4000;  // the console kernel's page
inline constexpr std::uint64_t kGuestBase = 0x1000000000ull;
inline constexpr std::uint64_t kGuestEnd = 0xFC00000000ull;
inline constexpr std::uint64_t kFlexibleFloor = 0x2000000000ull;
inline constexpr std::uint64_t kLowMapStart = 0x800000000ull;
inline constexpr std::uint64_t kLowMapGap = 64 * 1024;
inline constexpr std::uint64_t kFaultRecoverLimit = 1ull << 40;

inline constexpr std::uint64_t kDefaultDirectMiB = 5056;
inline constexpr std::uint64_t kNeoDirectMiB = 6144;
inline constexpr std::uint64_t kMaxDirectMiB = 16384;
inline constexpr std::uint64_t kFlexibleAreaBytes = 1ull << 30;
inline constexpr std::uint64_t kFlexiblePages = kFlexibleAreaBytes / kPageSize;  // 65,536
inline constexpr std::uint64_t kFlexibleBudget = 0x1C000000;                     // 448 MiB

inline constexpr std::size_t kInitialTableCapacity = 256;
inline constexpr std::size_t kDirectBlockSlots = 4096;
inline constexpr std::size_t kHookQueueSize = 4096;
inline constexpr std::size_t kNoteWriteBatch = 8;
// Rounds of an unmap notice given with the lock released before the rest is
// queued instead.
inline constexpr int kMaxUnmapNoticeRounds = 4;

// Region kinds.
inline constexpr std::int32_t kKindReserved = 1;
inline constexpr std::int32_t kKindDirect = 2;
inline constexpr std::int32_t kKindFlexible = 3;

// Console protection bits.
inline constexpr std::int32_t kProtCpuRead = 0x01;
inline constexpr std::int32_t kProtCpuWrite = 0x02;
inline constexpr std::int32_t kProtCpuExec = 0x04;
inline constexpr std::int32_t kProtGpuRead = 0x10;
inline constexpr std::int32_t kProtGpuWrite = 0x20;
inline constexpr std::int32_t kProtValidMask = 0x37;

// Map flags.
inline constexpr int kMapFixed = 0x10;
inline constexpr int kMapNoOverwrite = 0x80;

inline constexpr std::int32_t kMaxMemoryType = 10;

// Kernel error codes returned to the game: 0x80020000 + the BSD errno.
#define KS_MEMORY_ERRORS(X)                                            \
  X(kOk, 0x00000000u, "success")                                        \
  X(kErrInvalid, 0x80020016u, "invalid argument")                       \
  X(kErrNoMemory, 0x8002000Cu, "out of memory or address space")       \
  X(kErrNoRegion, 0x8002000Du, "no region at the address")              \
  X(kErrFault, 0x8002000Eu, "a pointer that names no usable memory")   \
  X(kErrNoDirect, 0x80020023u, "no free direct memory range")

#define KS_MEMORY_ERROR_CONST(name, value, text) inline constexpr std::int32_t name = static_cast<std::int32_t>(value);
KS_MEMORY_ERRORS(KS_MEMORY_ERROR_CONST)
#undef KS_MEMORY_ERROR_CONST

constexpr std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}
constexpr std::uint64_t round_down(std::uint64_t value, std::uint64_t alignment) {
  return value & ~(alignment - 1);
}

}  // namespace dovo4::runtime::memory
