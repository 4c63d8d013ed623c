// Calendar date-time of the exchange system, and the injectable clock that gives the time and
// through which workers wait.
// A DateTime is a naive local time counted in milliseconds from 1899-12-30 00:00:00, the
// origin of the date-time scale that the peers use: the zero value is that origin and stands
// for "no date". Value type; thread-safe. Clocks are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

namespace zun {

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class DateTime {
 public:
  constexpr DateTime() = default;
  static constexpr DateTime from_ms(std::int64_t ms) { return DateTime(ms); }
  // Throws zun::Error when a part is out of range.
  static DateTime from_parts(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0);
  static DateTime from_parts(const DateTimeParts& p);
  // Days since the origin, fraction = time of day (the peers' floating date-time).
  static DateTime from_days(double days);

  constexpr std::int64_t ms() const { return m_ms; }
  double days() const { return static_cast<double>(m_ms) / 86'400'000.0; }
  constexpr bool is_zero() const { return m_ms == 0; }
  DateTimeParts parts() const;
  DateTime date_only() const;  // midnight of the same day

  // Fixed layouts used across the system.
  std::string hh_mm_ss_zzz() const;  // "14:05:09.042"
  std::string dd_mm_yyyy() const;    // "05.03.2026"
  std::string yyyymmdd() const;      // "20260305"
  std::string iso() const;           // "2026-03-05T14:05:09"

  constexpr DateTime plus_ms(std::int64_t ms) const { return DateTime(m_ms + ms); }
  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  constexpr explicit DateTime(std::int64_t ms) : m_ms(ms) {}
  std::int64_t m_ms = 0;
};

// Source of "now" in local time, and the one way a worker waits: production code takes a
// Clock& so that tests move the time, and every wait of a worker ends on a stop request at once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() const = 0;
  // Blocks until now() reaches `deadline` or a stop is requested. True when the deadline was
  // reached (at once when it has passed already), false when the stop ended the wait first.
  virtual bool wait_until(std::stop_token stop, DateTime deadline) const = 0;
  // Blocks for `span` or until a stop is requested; true when the span has passed. A span is
  // elapsed time: pauses and retry delays keep their length when the wall time is changed.
  virtual bool wait_for(std::stop_token stop, std::chrono::milliseconds span) const = 0;
};

// The process's local wall clock. A deadline is wall time: the wait re-reads the time every
// second, so a wall time changed while waiting (by hand, NTP, a DST switch) is honoured.
// A span is measured on the monotonic clock.
class SystemClock final : public Clock {
 public:
  DateTime now() const override;
  bool wait_until(std::stop_token stop, DateTime deadline) const override;
  bool wait_for(std::stop_token stop, std::chrono::milliseconds span) const override;
  static const SystemClock& instance();
};

// A clock that tests set by hand. Its time moves only by set and advance_ms, which wake every
// waiter whose deadline the new time reaches; a span is waited as now() + span.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(DateTime start = DateTime::from_parts(2026, 3, 5, 12, 0, 0)) : m_now(start.ms()) {}
  DateTime now() const override;
  bool wait_until(std::stop_token stop, DateTime deadline) const override;
  bool wait_for(std::stop_token stop, std::chrono::milliseconds span) const override;
  void set(DateTime t);  // may also set the time back
  void advance_ms(std::int64_t ms);

  // For tests that must know a worker has gone to sleep before they move the time, so that
  // "nothing happened" is shown without waiting in real time. A waiter counts while its
  // deadline is still ahead of now(): once the time reaches it, it no longer does, even
  // before its thread has run again.
  std::size_t waiters() const;
  // The earliest deadline of those waiters; the zero DateTime when there is none.
  DateTime next_deadline() const;
  // Blocks for up to `limit` of real time until at least `count` threads wait; false when
  // they did not.
  bool await_waiters(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::size_t waiters_locked() const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable_any m_changed;  // the time moved or a waiter came
  std::int64_t m_now;
  mutable std::multiset<std::int64_t> m_deadlines;  // of the threads in wait_until
};

}  // namespace zun
