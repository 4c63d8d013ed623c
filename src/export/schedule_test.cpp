/*
 * Tests TSchedule by building it at a start time and asking IsTime at a series of later moments,
 * each scenario stating which checks must fire. It also tests splitting and parsing of the time
 * list and the interval unit arithmetic. Every date falls in March 2026 and differs only in day
 * and time, so midnight crossings are easy to read.
 */
#include "export/schedule.hpp"

#include <gtest/gtest.h>

namespace zun::exporting {
namespace {

// Builds a moment on the given day of March 2026; seconds default to zero.
DateTime at(int day, int h, int m, int s = 0) { return DateTime::from_parts(2026, 3, day, h, m, s); }

// A scenario: the schedule is built at `start`, then IsTime is asked at each check in turn.
struct Check {
  DateTime now;
  bool fires;
};
struct Scenario {
  const char* name;
  const char* time_list;
  DateTime start;
  std::vector<Check> checks;
};

// First scenario: the start is at 10:00, so 08:00 is already past and only 12:00 is armed. 12:00
// fires at 12:00:03 and must not fire again at 12:00:08. On day 6, 08:00 fires at 08:00:02 and
// 12:00 fires at exactly 12:00:00. In the catch-up scenario, 23:59:50 is missed before midnight
// and is reported at 00:00:10. It fires again on day 6 at 23:59:50.
TEST(Schedule, Scenarios) {
  const Scenario scenarios[] = {
      {"started between the times: nothing until the later one, then next morning",
       "08:00;12:00", at(5, 10, 0),
       {{at(5, 10, 0, 5), false}, {at(5, 11, 59, 59), false}, {at(5, 12, 0, 3), true},
        {at(5, 12, 0, 8), false}, {at(5, 23, 59, 59), false}, {at(6, 0, 0, 4), false},
        {at(6, 7, 59, 59), false}, {at(6, 8, 0, 2), true}, {at(6, 12, 0, 0), true}}},
      {"started before both: both fire on the first day", "08:00;12:00", at(5, 7, 0),
       {{at(5, 8, 0, 1), true}, {at(5, 12, 0, 1), true}}},
      {"several times inside one long cycle fire together once", "10:00;10:05;10:10", at(5, 9, 0),
       {{at(5, 9, 59, 59), false}, {at(5, 10, 30), true}, {at(5, 10, 30, 5), false}}},
      {"catch-up after midnight", "23:59:50", at(5, 23, 0),
       {{at(5, 23, 59, 0), false}, {at(6, 0, 10), true}, {at(6, 0, 10, 5), false},
        {at(6, 23, 59, 50), true}}},
      {"catch-up and already-past times of the new day fire in the same check", "23:59:50;00:05",
       at(5, 23, 0), {{at(5, 23, 59, 0), false}, {at(6, 0, 10), true}, {at(6, 0, 10, 5), false}}},
      {"not ascending: the walk stops at the first later time", "12:00;08:00", at(5, 7, 0),
       {{at(5, 9, 0), false}, {at(5, 12, 0), true}, {at(5, 12, 0, 5), false}}},
      {"a word is skipped", "lunch;12:00", at(5, 7, 0), {{at(5, 12, 0, 1), true}}},
      {"empty list never fires", "", at(5, 7, 0), {{at(5, 12, 0), false}, {at(6, 12, 0), false}}},
      {"clock set back: false until it passes the last check", "12:00", at(5, 11, 0),
       {{at(5, 11, 50), false}, {at(5, 11, 40), false}, {at(5, 11, 55), false},
        {at(5, 12, 0, 1), true}}},
      {"a time equal to the start time is armed", "10:00", at(5, 10, 0),
       {{at(5, 10, 0, 5), true}}},
      {"seconds are honoured", "10:00:30", at(5, 10, 0), {{at(5, 10, 0, 29), false}, {at(5, 10, 0, 30), true}}},
  };
  // Each scenario gets a fresh schedule, so state cannot leak from one scenario to the next.
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    TSchedule s(sc.time_list, sc.start);
    for (std::size_t i = 0; i < sc.checks.size(); ++i) {
      // The trace names the failing check by its index and time, because the scenario list gives
      // no other label.
      SCOPED_TRACE("check " + std::to_string(i) + " at " + sc.checks[i].now.iso());
      EXPECT_EQ(s.IsTime(sc.checks[i].now), sc.checks[i].fires);
    }
  }
}

// The split test shows that spaces, tabs and ';' separate items, that quotes keep an item whole,
// and that ";;" yields an empty item. Parsing accepts "8:05" as (8·60+5)·60000 = 29100000 ms and
// "23:59:59" as 86399000 ms. It rejects hour 24, minute 60, a bare hour, letters, empty text and
// four fields.
TEST(Schedule, SplittingAndParsingTimeList) {
  EXPECT_EQ(split_time_list("08:00;12:00"), (std::vector<std::string>{"08:00", "12:00"}));
  EXPECT_EQ(split_time_list(" 08:00 ; 12:00\t13:00 "), (std::vector<std::string>{"08:00", "12:00", "13:00"}));
  EXPECT_EQ(split_time_list("\"08:00\";;9:15"), (std::vector<std::string>{"08:00", "", "9:15"}));
  const std::pair<const char*, std::optional<std::int64_t>> times[] = {
      {"08:00", 8 * 3600000LL}, {"8:05", (8 * 60 + 5) * 60000LL}, {"23:59:59", 86399000LL},
      {"00:00", 0},            {"24:00", std::nullopt},          {"12", std::nullopt},
      {"12:60", std::nullopt}, {"ab:cd", std::nullopt},          {"", std::nullopt},
      {"1:2:3:4", std::nullopt}};
  for (const auto& [text, expected] : times) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_time_of_day_ms(text), expected);
  }
}

// Unit 2 means hours, so 1 gives 3600. Unit 1 means minutes, so 5 gives 300. Unit 0 means seconds.
// The units 3 and -1 are unknown and give 0.
TEST(Schedule, IntervalUnits) {
  EXPECT_EQ(interval_seconds(1, 2), 3600);
  EXPECT_EQ(interval_seconds(5, 1), 300);
  EXPECT_EQ(interval_seconds(45, 0), 45);
  EXPECT_EQ(interval_seconds(45, 3), 0);
  EXPECT_EQ(interval_seconds(45, -1), 0);
}

}  // namespace
}  // namespace zun::exporting
