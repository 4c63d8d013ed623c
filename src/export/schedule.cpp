/*
 * Turns the schedule settings into due checks. split_time_list cuts the time list into items, and
 * parse_time_of_day_ms turns each item into milliseconds since midnight. TSchedule keeps one
 * Pending flag per time, fired at most once a day as IsTime is polled with later clock readings.
 * interval_seconds gives the pause used in interval mode.
 */
#include "export/schedule.hpp"

#include <cctype>

namespace zun::exporting {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t time_of_day(DateTime t) { return t.ms() - t.date_only().ms(); }

// Every byte up to ' ' also separates; bytes above 0x7F do not, because the char is read as
// unsigned.
bool is_separator(char c) { return c == ';' || static_cast<unsigned char>(c) <= ' '; }

std::optional<int> parse_number(const std::string& s, int max) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

}  // namespace

// A blank ends an unquoted item; a quoted item keeps its blanks. For example, 8:00 "9:30";;10:00
// gives 8:00, 9:30, an empty item and 10:00.
std::vector<std::string> split_time_list(const std::string& list) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_separator(list[i]) && list[i] != ';') ++i;  // blanks before
    if (i >= list.size()) break;
    std::string item;
    if (list[i] == '"') {
      const std::size_t close = list.find('"', i + 1);
      item = list.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      i = close == std::string::npos ? list.size() : close + 1;
    } else {
      while (i < list.size() && !is_separator(list[i])) item += list[i++];
    }
    items.push_back(item);
    while (i < list.size() && is_separator(list[i]) && list[i] != ';') ++i;  // blanks after
    if (i < list.size() && list[i] == ';') ++i;
  }
  return items;
}

std::optional<std::int64_t> parse_time_of_day_ms(const std::string& raw) {
  std::string text = raw;
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const auto h = parse_number(parts[0], 23);
  const auto m = parse_number(parts[1], 59);
  const auto s = parts.size() == 3 ? parse_number(parts[2], 59) : std::optional<int>(0);
  if (!h || !m || !s) return std::nullopt;
  // Hours must be 0–23 and minutes and seconds 0–59, each one or two digits. For example, "7:05"
  // gives (7·60+5)·60·1000 = 25,500,000.
  return ((*h * 60LL + *m) * 60 + *s) * 1000;
}

std::int64_t interval_seconds(int interval, int repeat_every_time_hms) {
  std::int64_t unit = 0;
  switch (repeat_every_time_hms) {
    case 0: unit = 1; break;
    case 1: unit = 60; break;
    case 2: unit = 3600; break;
    // Any unit code other than 0, 1 or 2 gives 0 seconds; for example, 15 with code 1 gives 900.
    default: unit = 0; break;
  }
  return static_cast<std::int64_t>(interval) * unit;
}

TSchedule::TSchedule(const std::string& time_list, DateTime now) : m_start(now), m_last_check(now) {
  for (const auto& item : split_time_list(time_list)) {
    if (auto t = parse_time_of_day_ms(item)) m_times.push_back({*t, false});
  }
  const std::int64_t start_tod = time_of_day(m_start);
  // Times already past at start do not fire on the first day.
  for (auto& t : m_times) t.Pending = t.time_of_day_ms >= start_tod;
}

bool TSchedule::IsTime(DateTime now) {
  if (now <= m_last_check) return false;  // also while a clock set back catches up
  bool due = false;
  // Example: with times 08:00 and 20:00, a last check at 19:59:58 and this one at 00:00:03, 20:00
  // is still Pending and fires here. Both times then become pending again.
  if (now.date_only() != m_last_check.date_only()) {
    // Catch up the times that fell between the last check of the old day and midnight.
    for (auto& t : m_times) {
      if (t.Pending) {
        due = true;
        t.Pending = false;
      }
    }
    for (auto& t : m_times) t.Pending = true;
  }
  const std::int64_t now_tod = time_of_day(now);
  for (auto& t : m_times) {
    // A time listed after a later one waits for it. With 12:00;08:00 and a check at 09:00, the
    // walk stops at 12:00, and 08:00 fires only once 12:00 has passed.
    if (t.time_of_day_ms > now_tod) break;  // the walk stops at the first later time
    if (t.Pending) {
      due = true;
      t.Pending = false;
    }
  }
  m_last_check = now;
  static_assert(kMsPerDay > 0);
  return due;
}

}  // namespace zun::exporting
