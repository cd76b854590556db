// Time-zone offset, random bytes, sleeps and processor times.

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>

#include "platform/compat.h"
#include "platform/host_time.h"

extern "C" int32_t compat_utc_offset(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm local {}, utc {};
  if (!localtime_r(&when, &local) || !gmtime_r(&when, &utc)) return 0;
  // gmtime_r clears the daylight flag; copying the local one keeps mktime from shifting the result
  // by the summer hour.
  utc.tm_isdst = local.tm_isdst;
  // Reads the UTC clock fields as if they were local time, so the difference from t is the offset.
  // At UTC+2 and t = 7200 the fields say 02:00, mktime gives 0 and the result is 7200.
  const time_t as_local = mktime(&utc);
  if (as_local == static_cast<time_t>(-1)) return 0;
  return static_cast<int32_t>(static_cast<int32_t>(t) - static_cast<int32_t>(as_local));
}

extern "C" int compat_random(void* buf, size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < len) {
    size_t want = len - done;
    // At most 256 MiB is asked for at a time; a shorter answer is fine, as the loop continues from
    // done.
    if (want > 0x10000000) want = 0x10000000;
    const ssize_t got = getrandom(out + done, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}

extern "C" void compat_sleep_ns(uint64_t ns) {
  if (ns == 0) {
    sched_yield();
    return;
  }
  ks::platform::SleepNs(ns);
}

extern "C" int compat_cpu_times(int per_thread, uint64_t* user_us, uint64_t* kernel_us) {
  struct rusage usage {};
  if (getrusage(per_thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage) != 0) return -1;
  auto us = [](const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  };
  // Either output may be null when the caller wants only the other.
  if (user_us) *user_us = us(usage.ru_utime);
  if (kernel_us) *kernel_us = us(usage.ru_stime);
  return 0;
}
