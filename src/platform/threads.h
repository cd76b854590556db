#pragma once
// Host threads: names, ids, affinity and the set-up every thread that runs
// guest code needs.

#include <cstdint>
#include <string>
#include <vector>

namespace ks::platform {

// Kernel thread id of the caller.
int CurrentThreadId();

// Names the calling thread. The full name is kept for logs and crash reports
// (CurrentThreadName); the kernel keeps only 15 characters, so it gets the
// first 15.
void SetCurrentThreadName(const std::string& name);
// The full name given to SetCurrentThreadName, else the kernel's name.
std::string CurrentThreadName();

// Logical processors the process may run on.
unsigned ProcessorCount();

// Affinity by kernel thread id (0 = the caller). Bit n = processor n; only
// the first 64 processors can be named. False on failure.
bool SetThreadAffinity(int tid, uint64_t mask);
bool GetThreadAffinity(int tid, uint64_t* mask);

// Kernel ids of every thread of this process.
std::vector<int> ProcessThreadIds();

// The processors this process may use: the set it was started with, first 64.
bool GetProcessAffinity(uint64_t* mask);

// One physical core: its logical processors (bit n = processor n, first 64
// only) and an efficiency class (larger = faster core on hybrid processors;
// 0 everywhere on uniform ones).
struct PhysicalCore {
  uint64_t mask = 0;
  uint8_t efficiency_class = 0;
};
// The cores from the kernel's topology under `sysfs_root` (normally
// "/sys/devices"), sorted by efficiency class, ties by lowest processor.
// Empty when the topology cannot be read.
std::vector<PhysicalCore> EnumeratePhysicalCores(const std::string& sysfs_root = "/sys/devices");

// Lowest and highest address of the calling thread's stack. False when the
// thread library cannot tell.
bool CurrentThreadStackRange(uintptr_t* low, uintptr_t* high);

// Everything a thread that will run guest code needs before it does: an
// alternate signal stack for the fault dispatcher and its own GS block.
bool PrepareGuestThread();

}  // namespace ks::platform
