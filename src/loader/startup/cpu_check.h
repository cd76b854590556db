#pragma once
// The host CPU feature check: the game runs natively and needs AVX (with
// operating-system support), BMI1, MOVBE, LZCNT, POPCNT and SSE4.2.

#include <cstdint>
#include <functional>
#include <string>

namespace ks {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Where the check gets its answers; tests inject their own.
struct CpuProbe {
  std::function<CpuidRegs(uint32_t leaf, uint32_t subleaf)> cpuid;
  std::function<uint64_t()> xgetbv0;  // asked only when OSXSAVE is reported
};

CpuProbe HostCpuProbe();

// Names of the missing features joined with ", " in table order; empty when
// the CPU has them all. A leaf above the reported maximum reads as zeros.
std::string MissingCpuFeatures(const CpuProbe& probe);

// The message for the missing list (ends with a newline).
std::string CpuCheckMessage(const std::string& missing);

// Whether the host has SSE4a (leaf 0x80000001 ECX bit 6).
bool HostHasSse4a(const CpuProbe& probe);

// Prints the message and exits with code 1 when something is missing.
void check_cpu(const CpuProbe& probe);

}  // namespace ks
