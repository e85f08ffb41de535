/*
 * Checks time periods and the week of periods, table by table. IsActiveAt is tried against windows
 * and instants built with At and EncodeTime, DelayStart against starts that wrap past midnight or
 * hit their cap, and TWeekPeriods against its day lookup, range checks and defaults. Times are
 * fractions of a day, so kMs is one millisecond in that unit and the sub-millisecond cases add
 * parts of it.
 */
#include "client/settings/week_periods.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "settings_fixture.h"

namespace z5 {
namespace {

using platform::EncodeTime;
using testing::At;

// One day is 86,400,000 milliseconds, so this is one millisecond as a fraction of a day.
constexpr double kMs = 1.0 / (24 * 60 * 60 * 1000);

// Only the start and end are set; everything else keeps its default.
TTimePeriod Window(TDateTime start, TDateTime end) {
  TTimePeriod p;
  p.StartTime = start;
  p.EndTime = end;
  return p;
}

TEST(TimePeriod, IsActiveStrictlyInsideTheWindow) {
  struct Case {
    const char* name;
    TTimePeriod period;
    TDateTime now;
    bool active;
  };
  const TTimePeriod sunday = Window(EncodeTime(9, 0, 0, 0), EncodeTime(19, 0, 0, 0));
  const TTimePeriod almostAllDay = Window(0, EncodeTime(23, 59, 0, 0));
  // The table sets the rules: both ends are exclusive, instants under a millisecond apart count as
  // equal, only the time of day of the window's ends matters, and a window whose end is at or
  // before its start is never active.
  const Case cases[] = {
      {"start instant", sunday, At(2026, 12, 13, 9, 0, 0, 0), false},
      {"just after start", sunday, At(2026, 12, 13, 9, 0, 0, 2), true},
      // Less than a millisecond apart is the same instant, however the fractions round.
      {"0.7 ms after start", sunday, At(2026, 12, 13, 9, 0) + 0.7 * kMs, false},
      {"0.7 ms after a start between milliseconds", Window(EncodeTime(9, 0, 0, 0) + 0.4 * kMs,
                                                           EncodeTime(19, 0, 0, 0)),
       At(2026, 12, 13, 9, 0) + 1.1 * kMs, false},
      {"1.2 ms after start", sunday, At(2026, 12, 13, 9, 0) + 1.2 * kMs, true},
      {"0.6 ms before end", sunday, At(2026, 12, 13, 19, 0) - 0.6 * kMs, false},
      {"inside", sunday, At(2026, 12, 13, 12, 0), true},
      {"end instant", sunday, At(2026, 12, 13, 19, 0), false},
      {"just before end", sunday, At(2026, 12, 13, 18, 59, 59, 999), true},
      {"after the last minute", almostAllDay, At(2026, 12, 13, 23, 59, 30), false},
      {"midnight", almostAllDay, At(2026, 12, 14, 0, 0), false},
      {"start with a date part", Window(At(2001, 1, 1, 9, 0), At(1999, 5, 5, 19, 0)),
       At(2026, 12, 13, 10, 0), true},
      {"spans midnight", Window(EncodeTime(22, 0, 0, 0), EncodeTime(2, 0, 0, 0)),
       At(2026, 12, 13, 23, 0), false},
      {"spans midnight, early", Window(EncodeTime(22, 0, 0, 0), EncodeTime(2, 0, 0, 0)),
       At(2026, 12, 13, 1, 0), false},
      {"empty window", Window(EncodeTime(8, 0, 0, 0), EncodeTime(8, 0, 0, 0)),
       At(2026, 12, 13, 8, 0), false},
  };
  // Each failure names its case, because one loop checks them all.
  for (const Case& c : cases) EXPECT_EQ(c.period.IsActiveAt(c.now), c.active) << c.name;
}

TEST(TimePeriod, DelayStartWrapsAndCaps) {
  struct Case {
    TDateTime start;
    int hours;
    TDateTime latest;
    TDateTime expected;
  };
  // 04:00 plus 2 hours is 06:00, capped at 05:00; 23:30 plus 2 hours wraps to 01:30, below the
  // cap; a latest with a date part still caps at 05:00, so 02:00 plus 2 gives 04:00; a result
  // equal to the cap stands; 0 hours leaves the start alone.
  const Case cases[] = {
      {EncodeTime(4, 0, 0, 0), 2, EncodeTime(5, 0, 0, 0), EncodeTime(5, 0, 0, 0)},
      {EncodeTime(23, 30, 0, 0), 2, EncodeTime(5, 0, 0, 0), EncodeTime(1, 30, 0, 0)},
      {EncodeTime(2, 0, 0, 0), 2, At(2026, 1, 1, 5, 0), EncodeTime(4, 0, 0, 0)},
      {EncodeTime(2, 0, 0, 0), 3, EncodeTime(5, 0, 0, 0), EncodeTime(5, 0, 0, 0)},
      {EncodeTime(2, 0, 0, 0), 0, EncodeTime(5, 0, 0, 0), EncodeTime(2, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    TTimePeriod p = Window(c.start, EncodeTime(7, 0, 0, 0));
    p.DelayStart(c.hours, c.latest);
    // The sum is compared with platform::SameDateTime, not exact equality.
    EXPECT_TRUE(platform::SameDateTime(p.StartTime, c.expected)) << p.StartTime;
    // DelayStart moves the start alone; the end stays at 07:00 in every case.
    EXPECT_EQ(p.EndTime, EncodeTime(7, 0, 0, 0));
  }
}

// Days run 1 to 7 from Sunday, a new week is all zeros, and Today hands back a reference into the
// same storage as Day, so the addresses match.
TEST(WeekPeriods, DaysAndToday) {
  TWeekPeriods week;
  for (int d = 1; d <= 7; ++d) {
    EXPECT_EQ(week.Day(d).StartTime, 0);
    EXPECT_EQ(week.Day(d).EndTime, 0);
  }
  EXPECT_THROW(week.Day(0), std::out_of_range);
  EXPECT_THROW(week.Day(8), std::out_of_range);
  EXPECT_EQ(&week.Today(At(2026, 12, 13, 12, 0)), &week.Day(1));  // Sunday
  EXPECT_EQ(&week.Today(At(2026, 12, 19, 12, 0)), &week.Day(7));  // Saturday
  EXPECT_EQ(&week.Today(), &week.Day(platform::DayOfWeek(platform::Now())));
  // Sunday's default window, 09:00 to 19:00, differs from the 02:00 to 07:00 that the other days
  // get.
  EXPECT_EQ(TWeekPeriods::DefaultStart(1), EncodeTime(9, 0, 0, 0));
  EXPECT_EQ(TWeekPeriods::DefaultEnd(1), EncodeTime(19, 0, 0, 0));
  EXPECT_EQ(TWeekPeriods::DefaultStart(4), EncodeTime(2, 0, 0, 0));
  EXPECT_EQ(TWeekPeriods::DefaultEnd(7), EncodeTime(7, 0, 0, 0));
}

}  // namespace
}  // namespace z5
