#pragma once
// A waitable timer on timerfd (CLOCK_MONOTONIC): one-shot or periodic,
// waited on with a timeout or through its descriptor in a poll loop.

#include <cstdint>

namespace ks::platform {

class WaitableTimer {
 public:
  WaitableTimer();  // check Valid(): creation can fail
  ~WaitableTimer();
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Fires once after `due_ns` (0 fires at once), then every `period_ns` when
  // non-zero. Re-arming replaces the previous setting.
  bool ArmRelative(uint64_t due_ns, uint64_t period_ns = 0);
  // Fires at the absolute monotonic time `deadline_ns`.
  bool ArmAbsolute(uint64_t deadline_ns, uint64_t period_ns = 0);
  bool Cancel();

  // Waits for the timer to fire. Returns the number of expirations since the
  // last wait (>= 1), or 0 after `timeout_ms` (negative: no limit) or when
  // the timer is not armed and the timeout ran out.
  uint64_t Wait(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace ks::platform
