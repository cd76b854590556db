/*
 * Answers questions about host threads and processors from system calls, /proc and sysfs, and
 * applies names and affinity. Processor sets travel as 64-bit masks that are converted to and from
 * cpu_set_t, so processors from 64 up are left out. The process's starting affinity is captured
 * once during static initialization, and GetProcessAffinity answers from that copy.
 * PrepareGuestThread joins the fault dispatcher and the GS blocks, and acts on the thread that
 * calls it.
 */
#include "platform/threads.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fault_dispatcher.h"
#include "platform/thread_pointer.h"

namespace ks::platform {
namespace {

constexpr size_t kKernelNameMax = 15;
thread_local std::string t_full_name;

}  // namespace

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const std::string& name) {
  t_full_name = name;
  char kernel_name[kKernelNameMax + 1] = {};
  // At most 15 bytes go into a zeroed 16-byte buffer, so the name handed to the kernel is always
  // terminated.
  std::memcpy(kernel_name, name.data(), name.size() < kKernelNameMax ? name.size() : kKernelNameMax);
  prctl(PR_SET_NAME, kernel_name, 0, 0, 0);
}

std::string CurrentThreadName() {
  if (!t_full_name.empty()) return t_full_name;
  char kernel_name[kKernelNameMax + 2] = {};
  prctl(PR_GET_NAME, kernel_name, 0, 0, 0);
  return kernel_name;
}

// Counts the processors in the caller's affinity set, not those of the machine. The online count
// is the fallback, and the result is at least 1.
unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

bool SetThreadAffinity(int tid, uint64_t mask) {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned i = 0; i < 64; ++i) {
    if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
  }
  return sched_setaffinity(tid, sizeof(set), &set) == 0;
}

bool GetThreadAffinity(int tid, uint64_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof(set), &set) != 0) return false;
  uint64_t m = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if (CPU_ISSET(i, &set)) m |= uint64_t{1} << i;
  }
  *mask = m;
  return true;
}

// The list is a snapshot: threads can start or end during and after the walk. It is empty when the
// folder cannot be opened.
std::vector<int> ProcessThreadIds() {
  std::vector<int> ids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ids;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", as thread folders have purely numeric names.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ids.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  return ids;
}

namespace {

// The set the process was started with (by taskset, a job, a launcher),
// read before any of our own threads narrows the main thread's: the
// exclusion walk moves the main thread off a reserved core, which must not
// make that core look outside the process.
struct StartAffinity {
  uint64_t mask = 0;
  bool read = false;
  // On Linux the process id is also the main thread's id, so this reads the main thread's set.
  StartAffinity() { read = GetThreadAffinity(getpid(), &mask); }
};
const StartAffinity g_start_affinity;

}  // namespace

bool GetProcessAffinity(uint64_t* mask) {
  if (g_start_affinity.read) {
    *mask = g_start_affinity.mask;
    return true;
  }
  // Used only when the read at startup failed; it gives the main thread's set as it is now.
  return GetThreadAffinity(getpid(), mask);
}

namespace {

// "0-3,8,10-11" -> bit mask of the processors below 64.
uint64_t ParseCpuList(const std::string& text) {
  // For "0-3,8,10-11" the three rounds add 0xF, 0x100 and 0xC00, giving 0xD0F.
  uint64_t mask = 0;
  size_t i = 0;
  while (i < text.size()) {
    char* end = nullptr;
    const unsigned long first = std::strtoul(text.c_str() + i, &end, 10);
    // No digits here ends the parse with what was gathered so far, so an empty text gives 0.
    if (end == text.c_str() + i) break;
    unsigned long last = first;
    i = static_cast<size_t>(end - text.c_str());
    if (i < text.size() && text[i] == '-') {
      last = std::strtoul(text.c_str() + i + 1, &end, 10);
      i = static_cast<size_t>(end - text.c_str());
    }
    // The bound of 64 keeps the shift defined and cuts off ranges that run past the mask.
    for (unsigned long c = first; c <= last && c < 64; ++c) mask |= uint64_t{1} << c;
    if (i < text.size() && text[i] == ',') ++i; else break;
  }
  return mask;
}

// A file that cannot be opened gives an empty string, which the topology code treats as absent.
std::string ReadLine(const std::string& path) {
  std::string line;
  std::ifstream f(path);
  std::getline(f, line);
  return line;
}

}  // namespace

std::vector<PhysicalCore> EnumeratePhysicalCores(const std::string& sysfs_root) {
  std::vector<PhysicalCore> cores;
  const std::string cpu_dir = sysfs_root + "/system/cpu";
  // Hybrid processors list their fast cores under cpu_core.
  const uint64_t fast = ParseCpuList(ReadLine(sysfs_root + "/cpu_core/cpus"));
  uint64_t seen = 0;
  for (unsigned cpu = 0; cpu < 64; ++cpu) {
    // Siblings list each other, so a core is added at its lowest processor and skipped at the
    // rest: if processor 0 lists "0,8", the mask is 0x101 and processor 8 is passed over.
    if (seen & (uint64_t{1} << cpu)) continue;
    const std::string base = cpu_dir + "/cpu" + std::to_string(cpu) + "/topology/";
    std::string siblings = ReadLine(base + "core_cpus_list");
    // Older kernels offer the sibling list only under this name.
    if (siblings.empty()) siblings = ReadLine(base + "thread_siblings_list");
    if (siblings.empty()) continue;
    const uint64_t mask = ParseCpuList(siblings);
    if (mask == 0) continue;
    seen |= mask;
    // Without a cpu_core list fast is 0, so every core gets class 0.
    cores.push_back({mask, static_cast<uint8_t>((fast & mask) ? 1 : 0)});
  }
  std::sort(cores.begin(), cores.end(), [](const PhysicalCore& a, const PhysicalCore& b) {
    if (a.efficiency_class != b.efficiency_class) return a.efficiency_class < b.efficiency_class;
    // Empty masks were skipped above, which matters because ctz of 0 is undefined.
    return __builtin_ctzll(a.mask) < __builtin_ctzll(b.mask);
  });
  return cores;
}

// The thread library reports the lowest address and the size, so *high is one past the last byte
// of the stack. Neither output is written on failure.
bool CurrentThreadStackRange(uintptr_t* low, uintptr_t* high) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  *low = reinterpret_cast<uintptr_t>(addr);
  *high = *low + size;
  return true;
}

bool PrepareGuestThread() {
  // Both steps run before the results are combined, so a failure of the first does not skip the
  // second.
  const bool alt = EnsureFaultAltStack();
  const bool gs = AttachThreadBlock();
  return alt && gs;
}

}  // namespace ks::platform
