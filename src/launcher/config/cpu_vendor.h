#pragma once

#include <cstdint>

namespace ks {

// What CPUID leaf 0 returns: the highest standard leaf in eax and the vendor
// string in ebx, edx, ecx (in that order).
struct CpuidLeaf0 {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// The vendor decision on given registers: false when no standard leaf above 0
// exists, else whether the vendor string is "GenuineIntel".
bool IsIntelVendor(const CpuidLeaf0& leaf0);

// This processor's leaf 0 (all zero where CPUID is not available).
CpuidLeaf0 ReadCpuidLeaf0();

}  // namespace ks
