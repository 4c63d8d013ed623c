/*
 * Converts between DateTime's millisecond count and calendar parts, formats the fixed text
 * layouts, and implements both clocks. A date becomes a count of days from 1970-01-01 by a
 * civil-calendar calculation, then kOriginToUnixDays shifts it onto the scale's origin; parts()
 * takes the same path backwards after splitting off the time of day. SystemClock reads the local
 * wall time and waits in bounded pieces, so stops and changes of the wall time are seen.
 * ManualClock keeps its time, the deadlines of its waiting threads and one condition variable
 * under one mutex, and each change of time or of waiters notifies that variable.
 */
#include "base/date_time.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <ctime>
#include <fmt/format.h>

#include "base/error.hpp"

namespace zun {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1970-01-01 back to the scale's origin 1899-12-30.
constexpr std::int64_t kOriginToUnixDays = 25'569;

// Howard Hinnant's civil-date algorithms (days relative to 1970-01-01).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so a leap day falls at the end of a year. An era is a 400-year
  // cycle of 146097 days, and the y - 399 term makes the division round down for years before 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: splits z into era and day of era, then finds the year of era, the
// day of its March-based year and the month. January and February go back to the next calendar
// year.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. from_parts tests the month before calling this, because || stops at the
  // first true test. Example: 2024-02 gives 29 and 2100-02 gives 28.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

DateTime DateTime::from_parts(int year, int month, int day, int hour, int minute, int second,
                              int millisecond) {
  // Every part is checked, so 2026-02-29 or an hour of 24 throws instead of rolling into the next
  // day.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    throw Error(fmt::format("Invalid date-time {:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", year,
                            month, day, hour, minute, second, millisecond));
  }
  // Example: 1899-12-30 gives -25569 + 25569 = 0, the zero "no date"; 1970-01-01 gives 25569 days.
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kOriginToUnixDays;
  // The time of day is at most 86399 seconds, which fits an int before 1000LL widens the product
  // to 64 bits.
  return DateTime(days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond);
}

DateTime DateTime::from_parts(const DateTimeParts& p) {
  return from_parts(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

DateTime DateTime::from_days(double days) {
  // Adding 0.5 toward the value's sign before the truncating cast rounds to the nearest
  // millisecond, so a product of 999.6 ms becomes 1000 and -999.6 becomes -1000.
  return DateTime(static_cast<std::int64_t>(days * static_cast<double>(kMsPerDay) + (days >= 0 ? 0.5 : -0.5)));
}

DateTimeParts DateTime::parts() const {
  std::int64_t day = m_ms / kMsPerDay;
  std::int64_t rest = m_ms % kMsPerDay;
  // C++ % keeps the sign of the dividend, so a negative count is moved to the day before with a
  // positive remainder. Example: -1 ms gives day -1 and rest 86399999, that is 1899-12-29
  // 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  DateTimeParts p;
  civil_from_days(day - kOriginToUnixDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  p.second = static_cast<int>(rest % 60);
  rest /= 60;
  p.minute = static_cast<int>(rest % 60);
  p.hour = static_cast<int>(rest / 60);
  return p;
}

DateTime DateTime::date_only() const {
  std::int64_t day = m_ms / kMsPerDay;
  // Same floor as in parts(): -1 ms maps to -86400000, midnight of 1899-12-29, not to the zero
  // date.
  if (m_ms % kMsPerDay < 0) --day;
  return DateTime(day * kMsPerDay);
}

std::string DateTime::hh_mm_ss_zzz() const {
  const auto p = parts();
  return fmt::format("{:02}:{:02}:{:02}.{:03}", p.hour, p.minute, p.second, p.millisecond);
}

std::string DateTime::dd_mm_yyyy() const {
  const auto p = parts();
  return fmt::format("{:02}.{:02}.{:04}", p.day, p.month, p.year);
}

std::string DateTime::yyyymmdd() const {
  const auto p = parts();
  return fmt::format("{:04}{:02}{:02}", p.year, p.month, p.day);
}

std::string DateTime::iso() const {
  const auto p = parts();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

DateTime SystemClock::now() const {
  using namespace std::chrono;
  const auto tp = system_clock::now();
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // localtime_r fills tm with the process's local time, which the naive DateTime stores as it is.
  localtime_r(&secs, &tm);
  // A leap second (tm_sec 60) is held at 59, because from_parts rejects 60.
  return DateTime::from_parts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                              tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                              static_cast<int>(ms % 1000));
}

const SystemClock& SystemClock::instance() {
  // A function-local static is initialised once, even when threads call this at the same time.
  static const SystemClock clock;
  return clock;
}

bool SystemClock::wait_for(std::stop_token stop, std::chrono::milliseconds span) const {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  // Counted in milliseconds, and waited in pieces of a day at most: the steady clock's
  // nanoseconds would overflow for a pause of some centuries (an Interval set to "never").
  constexpr milliseconds kPiece = std::chrono::hours(24);
  const auto steady_ms = [] {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
  };
  const milliseconds end = steady_ms() + span;
  std::mutex mutex;
  std::condition_variable_any woken;  // nothing but the stop request notifies it
  std::unique_lock lock(mutex);
  for (;;) {
    const milliseconds left = end - steady_ms();
    if (left <= milliseconds(0)) return true;
    // The time left is checked before the stop, so a span that has passed returns true even after
    // a stop request.
    if (stop.stop_requested()) return false;
    // The predicate is always false, so the wait ends only on a timeout or a stop request. Either
    // way the loop then decides the outcome by reading the clock and the token again; the local
    // mutex exists only for this wait.
    woken.wait_for(lock, stop, std::min(left, kPiece), [] { return false; });
  }
}

bool SystemClock::wait_until(std::stop_token stop, DateTime deadline) const {
  // The wall time is re-read at least this often, so a change of it takes effect soon.
  constexpr std::chrono::milliseconds kRecheck{1000};
  for (;;) {
    // Recomputed from now() every round, so if the wall time is set forward, the next round may
    // find the deadline reached.
    const std::int64_t left = deadline.ms() - now().ms();
    if (left <= 0) return true;
    // Example: with 2500 ms left it waits 1000, 1000, then 500 ms, unless the wall time changes
    // meanwhile. A stop makes wait_for return false, and this wait then returns false too.
    if (!wait_for(stop, std::min(std::chrono::milliseconds(left), kRecheck))) return false;
  }
}

DateTime ManualClock::now() const {
  std::lock_guard lock(m_mutex);
  return DateTime::from_ms(m_now);
}

void ManualClock::set(DateTime t) {
  {
    std::lock_guard lock(m_mutex);
    m_now = t.ms();
  }
  // Notified after the lock is released. Each waiter re-checks its own deadline and await_waiters
  // recounts, so setting the time back wakes them without ending any wait.
  m_changed.notify_all();
}

void ManualClock::advance_ms(std::int64_t ms) {
  {
    std::lock_guard lock(m_mutex);
    m_now += ms;
  }
  m_changed.notify_all();
}

bool ManualClock::wait_until(std::stop_token stop, DateTime deadline) const {
  std::unique_lock lock(m_mutex);
  // A deadline already reached returns before the waiter is registered, so waiters() never counts
  // it.
  if (m_now >= deadline.ms()) return true;
  // A multiset keeps the equal deadlines of several threads, and erasing through the iterator
  // `mine` removes only this thread's entry.
  const auto mine = m_deadlines.insert(deadline.ms());
  m_changed.notify_all();  // a test may be waiting for this waiter
  // With a stop token the wait returns the predicate's value, so the result is true when the
  // deadline was reached, even if a stop came too.
  const bool reached = m_changed.wait(lock, stop, [&] { return m_now >= deadline.ms(); });
  m_deadlines.erase(mine);
  return reached;
}

bool ManualClock::wait_for(std::stop_token stop, std::chrono::milliseconds span) const {
  // The deadline is fixed from now() at the call, and later moves count against it: 1000 ms asked
  // at kStart ends when the time reaches kStart + 1000.
  return wait_until(stop, now().plus_ms(span.count()));
}

std::size_t ManualClock::waiters_locked() const {
  // upper_bound skips each deadline at or before m_now, so a thread whose deadline was reached
  // stops counting before it removes its entry. Example: deadlines +1000 and +2000 with the time
  // at +1500 count 1.
  return static_cast<std::size_t>(std::distance(m_deadlines.upper_bound(m_now), m_deadlines.end()));
}

std::size_t ManualClock::waiters() const {
  std::lock_guard lock(m_mutex);
  return waiters_locked();
}

DateTime ManualClock::next_deadline() const {
  std::lock_guard lock(m_mutex);
  const auto first = m_deadlines.upper_bound(m_now);
  return first == m_deadlines.end() ? DateTime() : DateTime::from_ms(*first);
}

bool ManualClock::await_waiters(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  // Woken by the notify in wait_until when a thread registers and by each move of the time; a
  // count already reached returns true at once.
  return m_changed.wait_for(lock, limit, [&] { return waiters_locked() >= count; });
}

}  // namespace zun
