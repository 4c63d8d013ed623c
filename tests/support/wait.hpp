// Waiting of the tests for something another thread or process is about to do, polled in
// real time up to a limit. Not for showing that something did not happen: a test shows that
// by moving a ManualClock once the worker waits on it. Callable from any thread.
#pragma once

#include <chrono>
#include <thread>

namespace zun::testing {

// True as soon as `pred` holds; false when it still does not after `limit`.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace zun::testing
