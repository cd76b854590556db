/*
 * Wraps a monotonic timerfd that can be armed by delay or by deadline, once or periodically.
 * Arming sets the kernel timer, and Wait collects its expirations, sleeping in poll only when none
 * are ready. If the descriptor could not be created, arming and cancelling return false and Wait
 * returns 0.
 */
#include "platform/waitable_timer.h"

#include <cerrno>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace ks::platform {
namespace {

timespec ToTimespec(uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  return ts;
}

}  // namespace

WaitableTimer::WaitableTimer() {
  // Non-blocking, so that read in Wait reports EAGAIN and poll can apply the timeout.
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

WaitableTimer::~WaitableTimer() {
  if (fd_ >= 0) close(fd_);
}

bool WaitableTimer::ArmRelative(uint64_t due_ns, uint64_t period_ns) {
  if (fd_ < 0) return false;
  itimerspec setting{};
  // An all-zero it_value would disarm; fire "at once" as 1 ns instead.
  setting.it_value = ToTimespec(due_ns == 0 ? 1 : due_ns);
  // A period of 0 makes the timer fire once.
  setting.it_interval = ToTimespec(period_ns);
  return timerfd_settime(fd_, 0, &setting, nullptr) == 0;
}

bool WaitableTimer::ArmAbsolute(uint64_t deadline_ns, uint64_t period_ns) {
  if (fd_ < 0) return false;
  itimerspec setting{};
  setting.it_value = ToTimespec(deadline_ns == 0 ? 1 : deadline_ns);
  setting.it_interval = ToTimespec(period_ns);
  return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

bool WaitableTimer::Cancel() {
  if (fd_ < 0) return false;
  itimerspec setting{};
  // An all-zero setting disarms the timer.
  return timerfd_settime(fd_, 0, &setting, nullptr) == 0;
}

uint64_t WaitableTimer::Wait(int timeout_ms) {
  if (fd_ < 0) return 0;
  while (true) {
    uint64_t expirations = 0;
    // The read returns the expirations since the last one and resets the count, so three missed
    // periods come back as 3.
    if (read(fd_, &expirations, sizeof(expirations)) == sizeof(expirations)) return expirations;
    if (errno != EAGAIN && errno != EINTR) return 0;
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r == 0) return 0;
    if (r < 0 && errno != EINTR) return 0;
  }
}

}  // namespace ks::platform
