#pragma once

#include <array>
#include <functional>

#include "platform/date_time.h"

namespace z5 {

using platform::TDateTime;

// Where "now" comes from; the settings object holds one so that tests can fix the time.
using TClock = std::function<TDateTime()>;

// One day's active window. Only the time of day of either bound counts; a window never spans
// midnight, so a day whose end is not later than its start is inactive all day.
class TTimePeriod {
 public:
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;

  // Strictly inside the window: the start and end instants themselves are outside. Times less
  // than a millisecond apart count as equal.
  bool IsActiveNow() const;
  bool IsActiveAt(TDateTime now) const;

  // Moves the start `hours` later (wrapping past midnight), but not later than the time of day of
  // `latest`. The end stays.
  void DelayStart(int hours, TDateTime latest);
};

// The seven windows of the week, numbered as the platform numbers weekdays: 1 Sunday .. 7 Saturday.
class TWeekPeriods {
 public:
  // Throw std::out_of_range for n outside 1..7.
  TTimePeriod& Day(int n);
  const TTimePeriod& Day(int n) const;

  // The window of the weekday of `now` (the system clock when not given).
  TTimePeriod& Today();
  TTimePeriod& Today(TDateTime now);

  // The windows used when the client file names none: Sunday 09:00-19:00, other days 02:00-07:00.
  static TDateTime DefaultStart(int n);
  static TDateTime DefaultEnd(int n);

 private:
  std::array<TTimePeriod, 7> days_{};
};

// What the person is told when a day's end is before its start.
inline constexpr char kTimeClashMessage[] = "Time clash\n\rThe activity start time must be before the end time";

// The first day, in day-number order (Sunday first), whose end time is earlier than its start time,
// to the millisecond; 0 when there is none. An end equal to the start passes (inactive all day).
int FirstTimeClash(const TWeekPeriods& periods);

}  // namespace z5
