/*
 * Reads CPUID leaf 0 and compares its vendor bytes with "GenuineIntel"; the comparison takes the
 * registers as an argument, so it works on any given values.
 */
#include "launcher/config/cpu_vendor.h"

#include <cpuid.h>

#include <cstring>

#include "launcher/config/launcher_config.h"

namespace ks {

bool IsIntelVendor(const CpuidLeaf0& leaf0) {
    if (leaf0.eax == 0) return false;
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    // edx comes before ecx: "Genu", "ineI", "ntel".
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", sizeof vendor) == 0;
}

CpuidLeaf0 ReadCpuidLeaf0() {
    CpuidLeaf0 leaf0;
    if (!__get_cpuid(0, &leaf0.eax, &leaf0.ebx, &leaf0.ecx, &leaf0.edx)) return {};
    return leaf0;
}

bool IsIntelCpu() { return IsIntelVendor(ReadCpuidLeaf0()); }

bool ShouldShowIntelWarning() { return IsIntelCpu(); }

}  // namespace ks
