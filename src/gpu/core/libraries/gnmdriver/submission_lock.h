// The driver's submission lock as the compute doorbell takes it: like a
// graphics submission, it first waits until the last frame end has drained.
#pragma once

#include <mutex>

namespace Libraries::GnmDriver {

/// Locks m_submit_lock and waits while the submission lock is up; the lock
/// is held until the returned object goes.
[[nodiscard]] std::unique_lock<std::mutex> EnterSubmission();

} // namespace Libraries::GnmDriver
