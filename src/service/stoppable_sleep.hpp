// Sleeping that a stop request ends at once: worker threads wait between attempts and cycles
// with this instead of plain sleeps, so a service stops without waiting out a pause.
// Callable from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zun::service {

// Sleeps for `duration` or until `stop` is requested; true when it slept the whole time.
inline bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zun::service
