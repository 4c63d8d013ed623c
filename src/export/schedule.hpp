// TSchedule: the times of day at which the export manager runs a cycle in schedule mode, and
// the interval arithmetic of interval mode. Used by the manager thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"

namespace zun::exporting {

// One time of day of the schedule.
struct TTimeStamp {
  std::int64_t time_of_day_ms = 0;
  bool Pending = false;  // armed and not yet fired on the current day
};

class TSchedule {
 public:
  // Builds the list from TimeList and arms the times not earlier than `now`'s time of day.
  TSchedule(const std::string& time_list, DateTime now);

  // True when at least one time has become due since the previous call; consumes those times.
  bool IsTime(DateTime now);

  const std::vector<TTimeStamp>& times() const { return m_times; }

 private:
  DateTime m_start;
  DateTime m_last_check;
  std::vector<TTimeStamp> m_times;
};

// Items of TimeList: separated by ';' and by any character up to the space; "quoted" items whole.
std::vector<std::string> split_time_list(const std::string& time_list);
// "H:MM" or "H:MM:SS" on a 24-hour clock; nullopt when the text is not such a time.
std::optional<std::int64_t> parse_time_of_day_ms(const std::string& text);
// Interval × unit (RepeatEveryTimeHMS 0 seconds, 1 minutes, 2 hours; anything else 0).
std::int64_t interval_seconds(int interval, int repeat_every_time_hms);

}  // namespace zun::exporting
