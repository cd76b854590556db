/*
 * Compares the host CPU with the instructions listed in cpu_features.def and ends the process with
 * a message when one is missing. check_cpu gets the list from MissingCpuFeatures, has
 * CpuCheckMessage word it, and exits. Answers come through a CpuProbe, which HostCpuProbe fills
 * with the real instructions, and feature bits are read through Leaf, which bounds the leaf number
 * first.
 */
#include "loader/startup/cpu_check.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>

namespace ks {
namespace {

constexpr uint32_t kOsxsaveBit = 1u << 27;  // leaf 1 ECX

// Leaf lookup that honours the reported maximum of the leaf's range.
CpuidRegs Leaf(const CpuProbe& probe, uint32_t leaf, uint32_t subleaf) {
  // The top bit selects the range: leaf 0x80000001 is checked against EAX of leaf 0x80000000, leaf
  // 7 against EAX of leaf 0. Some CPUs answer a leaf beyond the maximum with another leaf's data,
  // whose bits could pass for features.
  const uint32_t range = leaf & 0x80000000u;
  const uint32_t max = probe.cpuid(range, 0).eax;
  if (leaf > max) return {};
  return probe.cpuid(leaf, subleaf);
}

}  // namespace

CpuProbe HostCpuProbe() {
  CpuProbe probe;
  probe.cpuid = [](uint32_t leaf, uint32_t subleaf) {
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  };
  probe.xgetbv0 = [] {
    uint32_t lo, hi;
    // ECX 0 selects XCR0, returned in EDX:EAX. The instruction faults unless the operating system
    // has enabled XSAVE, so OSXSAVE must be tested before this is called.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  };
  return probe;
}

std::string MissingCpuFeatures(const CpuProbe& probe) {
  std::string missing;
  auto add = [&](const char* name) {
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
// A nonzero xcr0 marks registers the operating system must also save, and all bits of the mask
// must be set: with mask 6, an XCR0 of 7 passes and 3 fails.
#define KS_CPU_FEATURE(name, leaf, subleaf, reg, bit, xcr0)                       \
  {                                                                              \
    const CpuidRegs r = Leaf(probe, leaf, subleaf);                              \
    bool ok = (r.reg >> (bit)) & 1u;                                             \
    if (ok && (xcr0) != 0) {                                                     \
      const bool osxsave = (Leaf(probe, 1, 0).ecx & kOsxsaveBit) != 0;           \
      ok = osxsave && probe.xgetbv0 && (probe.xgetbv0() & (xcr0)) == (xcr0);     \
    }                                                                            \
    if (!ok) add(name);                                                          \
  }
#include "loader/startup/cpu_features.def"
#undef KS_CPU_FEATURE
  return missing;
}

std::string CpuCheckMessage(const std::string& missing) {
  return "ERROR: this CPU lacks " + missing +
         ". Duskhallow's code was compiled for the PS4's CPU and uses these instructions "
         "directly: it needs an Intel Haswell (4th generation Core, 2013) or newer, or an AMD "
         "Ryzen. DH_SKIP_CPU_CHECK=1 starts anyway.\n";
}

bool HostHasSse4a(const CpuProbe& probe) {
  return (Leaf(probe, 0x80000001u, 0).ecx >> 6) & 1u;
}

void check_cpu(const CpuProbe& probe) {
  const std::string missing = MissingCpuFeatures(probe);
  if (missing.empty()) return;
  // Not an error-log line: the log is for problems with the game's files.
  std::fputs(CpuCheckMessage(missing).c_str(), stderr);
  std::exit(1);
}

}  // namespace ks
