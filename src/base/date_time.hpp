// Calendar date-time of the exchange system and the injectable clock.
// A DateTime is a naive local time counted in milliseconds from 1899-12-30 00:00:00, the
// origin of the date-time scale that the peers use: the zero value is that origin and stands
// for "no date". Value type; thread-safe. Clocks are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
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

// Source of "now" in local time. Production code takes a Clock& so tests can move time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() const = 0;
};

// The process's local wall clock.
class SystemClock final : public Clock {
 public:
  DateTime now() const override;
  static const SystemClock& instance();
};

// A clock that tests set by hand.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(DateTime start = DateTime::from_parts(2026, 3, 5, 12, 0, 0)) : m_now(start.ms()) {}
  DateTime now() const override { return DateTime::from_ms(m_now.load()); }
  void set(DateTime t) { m_now.store(t.ms()); }
  void advance_ms(std::int64_t ms) { m_now.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> m_now;
};

}  // namespace zun
