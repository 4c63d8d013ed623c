/*
 * Tests the waits of both clocks: true when a deadline is reached, false when a stop ends the
 * wait, and when a blocked thread wakes. Waiter runs one wait on its own thread and records the
 * outcome in atomics. Before moving the time or requesting a stop, the tests first make sure that
 * thread has started its wait, through ManualClock::await_waiters or Waiter::await_start.
 * ManualClock cases move only that clock's own time; the only SystemClock wait left to run out is
 * about 50 ms long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/date_time.hpp"

namespace zun {
namespace {
using namespace std::chrono_literals;

const DateTime kStart = DateTime::from_parts(2026, 3, 5, 12, 0, 0);

// One thread blocked in a wait of the clock; its result once it has returned.
class Waiter {
 public:
  // The thread keeps a reference to `clock`, which must outlive the Waiter. This form never sets
  // m_started, so await_start is only for Waiters built from a function.
  Waiter(const Clock& clock, DateTime deadline)
      : m_thread([&clock, deadline, this](std::stop_token stop) {
          m_reached.store(clock.wait_until(stop, deadline));
          m_returned.store(true);
        }) {}
  // Runs any wait given as a function, so a test can use wait_for or a SystemClock; m_started is
  // set just before that wait is called.
  explicit Waiter(std::function<bool(std::stop_token)> wait)
      : m_thread([wait = std::move(wait), this](std::stop_token stop) {
          m_started.store(true);
          m_reached.store(wait(stop));
          m_returned.store(true);
        }) {}

  bool returned() const { return m_returned.load(); }
  // Blocks until the thread is about to wait.
  void await_start() const {
    while (!m_started.load()) std::this_thread::yield();
  }
  // Waits for the thread and gives what its wait returned.
  bool result() {
    // Joining first means the thread has stored its result, so the load reads the wait's final
    // value; a wait that never ends would block here.
    m_thread.join();
    return m_reached.load();
  }
  // A std::jthread hands its own stop token to the lambda, so this is the request the wait sees.
  // The jthread's destructor also requests a stop and joins, which ends any wait still running
  // when the Waiter goes out of scope.
  void request_stop() { m_thread.request_stop(); }

 private:
  std::atomic<bool> m_reached{false};
  std::atomic<bool> m_returned{false};
  std::atomic<bool> m_started{false};
  // Declared after the atomics, so they are initialised before the thread, which may run at once,
  // touches them.
  std::jthread m_thread;
};

TEST(ManualClock, DeadlineReachedAlreadyReturnsAtOnce) {
  ManualClock clock(kStart);
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    const char* name;
    DateTime deadline;
    std::stop_token stop;
  };
  // The zero date lies long before kStart, so it counts as reached. The stopped case shows that a
  // deadline already reached wins over a stop request.
  const Case cases[] = {
      {"in the past", kStart.plus_ms(-60'000), {}},
      {"now", kStart, {}},
      {"the zero date", DateTime(), {}},
      {"now, even after a stop request", kStart, stopped.get_token()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(clock.wait_until(c.stop, c.deadline));
  }
  // A span of zero or less gives a deadline of now() or earlier, so the call returns at once and
  // no waiter is ever counted.
  EXPECT_TRUE(clock.wait_for({}, 0ms));
  EXPECT_TRUE(clock.wait_for({}, -5ms));
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(ManualClock, WaiterWakesWhenTheTimeReachesItsDeadlineAndNotBefore) {
  struct Case {
    const char* name;
    std::function<void(ManualClock&)> short_of_it;  // moves that stay before the deadline
    std::function<void(ManualClock&)> reach;
  };
  const DateTime deadline = kStart.plus_ms(1000);
  const Case cases[] = {
      {"advance", [](ManualClock& c) { c.advance_ms(999); }, [](ManualClock& c) { c.advance_ms(1); }},
      {"set exactly to the deadline", [&](ManualClock& c) { c.set(deadline.plus_ms(-1)); },
       [&](ManualClock& c) { c.set(deadline); }},
      {"set back, then past the deadline", [](ManualClock& c) { c.advance_ms(-3'600'000); },
       [&](ManualClock& c) { c.set(deadline.plus_ms(86'400'000)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(kStart);
    Waiter waiter(clock, deadline);
    // Makes sure the thread is inside wait_until before the time moves, so the checks below test a
    // sleeping waiter and not one that has not yet started.
    ASSERT_TRUE(clock.await_waiters(1));
    c.short_of_it(clock);
    EXPECT_EQ(clock.waiters(), 1u) << "still waiting";
    EXPECT_EQ(clock.next_deadline(), deadline);
    EXPECT_FALSE(waiter.returned());
    c.reach(clock);
    // Checked straight after the move: the count drops because the deadline is no longer ahead of
    // now(), even if the woken thread has not run yet.
    EXPECT_EQ(clock.waiters(), 0u) << "no longer counted once its deadline is reached";
    EXPECT_TRUE(waiter.result());
  }
}

TEST(ManualClock, StopEndsTheWaitWithoutTheTimeMoving) {
  ManualClock clock(kStart);
  Waiter waiter(clock, kStart.plus_ms(3'600'000));
  ASSERT_TRUE(clock.await_waiters(1));
  waiter.request_stop();
  EXPECT_FALSE(waiter.result());
  EXPECT_EQ(clock.now(), kStart);
  EXPECT_EQ(clock.waiters(), 0u);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.wait_until(stopped.get_token(), kStart.plus_ms(1))) << "a stop requested before the wait";
  EXPECT_FALSE(clock.wait_for(stopped.get_token(), 1ms));
}

TEST(ManualClock, CountsOnlyTheWaitersStillAheadAndWakesThemInTurn) {
  ManualClock clock(kStart);
  Waiter late(clock, kStart.plus_ms(2000));
  // wait_for turns 1000 ms into kStart + 1000, because now() is still kStart when the thread calls
  // it.
  Waiter span([&clock](std::stop_token stop) { return clock.wait_for(stop, 1000ms); });
  ASSERT_TRUE(clock.await_waiters(2));
  EXPECT_EQ(clock.next_deadline(), kStart.plus_ms(1000)) << "a span is waited from now()";
  // Moving 1500 ms passes the span's deadline but stays 500 ms short of late's.
  clock.advance_ms(1500);
  EXPECT_TRUE(span.result());
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_EQ(clock.next_deadline(), kStart.plus_ms(2000));
  EXPECT_FALSE(late.returned());
  clock.advance_ms(500);
  EXPECT_TRUE(late.result());
  EXPECT_EQ(clock.next_deadline(), DateTime()) << "nobody waits";
  // With nobody waiting and a limit of 0 ms, the predicate stays false and the call returns false
  // at once.
  EXPECT_FALSE(clock.await_waiters(1, 0ms));
}

TEST(SystemClock, DeadlineReachedOrStopRequested) {
  const SystemClock& clock = SystemClock::instance();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(clock.wait_until({}, clock.now().plus_ms(-1000))) << "a past deadline returns at once";
  EXPECT_TRUE(clock.wait_for({}, 0ms));
  // wait_for checks the time left before the stop, so a span of nothing gives true even with a
  // stop already requested.
  EXPECT_TRUE(clock.wait_for(stopped.get_token(), 0ms)) << "a span of nothing has passed, stop or not";
  EXPECT_FALSE(clock.wait_until(stopped.get_token(), clock.now().plus_ms(3'600'000)));
  EXPECT_FALSE(clock.wait_for(stopped.get_token(), 1h));

  const DateTime near = clock.now().plus_ms(50);
  // Really sleeps about 50 ms; wait_until returns only once now() has reached `near`, which the
  // next check confirms.
  EXPECT_TRUE(clock.wait_until({}, near));
  EXPECT_GE(clock.now(), near);
}

TEST(SystemClock, StopEndsALongWait) {
  const SystemClock& clock = SystemClock::instance();
  struct Case {
    const char* name;
    std::function<bool(std::stop_token)> wait;
  };
  const Case cases[] = {
      {"deadline an hour ahead", [&](std::stop_token s) { return clock.wait_until(s, clock.now().plus_ms(3'600'000)); }},
      {"span of an hour", [&](std::stop_token s) { return clock.wait_for(s, 1h); }},
      // Longer than the steady clock's nanoseconds can count: must not end at once.
      {"span of a thousand years", [&](std::stop_token s) { return clock.wait_for(s, 1000 * 24h * 366); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Waiter waiter(c.wait);
    // await_start only shows the function has begun. SystemClock checks stop_requested before each
    // piece of waiting, so the stop ends the wait whether it comes before or during it.
    waiter.await_start();
    waiter.request_stop();
    EXPECT_FALSE(waiter.result());
  }
}

}  // namespace
}  // namespace zun
