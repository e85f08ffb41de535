#include "client/settings/week_periods.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace z5 {
namespace {

constexpr std::int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

// Time of day in whole milliseconds.
std::int64_t TimeOfDayMs(TDateTime value) {
  const std::int64_t ms = std::llround(platform::TimeOf(value) * kMsPerDay);
  return ms % kMsPerDay;
}

// The time of day in milliseconds as it is, for comparisons that must not round.
double ExactTimeOfDayMs(TDateTime value) {
  return std::fabs(value - std::trunc(value)) * static_cast<double>(kMsPerDay);
}

// Strictly earlier, counting times less than a millisecond apart as the same. The gap is taken to
// the microsecond, below what a date-time of our days can tell apart, so that times a whole
// millisecond apart never read as the same through rounding.
bool Earlier(double a, double b) { return std::llround((b - a) * 1000) >= 1000; }

TDateTime FromMs(std::int64_t ms) { return static_cast<double>(ms) / kMsPerDay; }

int Checked(int n) {
  if (n < 1 || n > 7) throw std::out_of_range("No weekday " + std::to_string(n));
  return n;
}

}  // namespace

bool TTimePeriod::IsActiveNow() const { return IsActiveAt(platform::Now()); }

bool TTimePeriod::IsActiveAt(TDateTime now) const {
  const double t = ExactTimeOfDayMs(now);
  return Earlier(ExactTimeOfDayMs(StartTime), t) && Earlier(t, ExactTimeOfDayMs(EndTime));
}

void TTimePeriod::DelayStart(int hours, TDateTime latest) {
  std::int64_t later = (TimeOfDayMs(StartTime) + static_cast<std::int64_t>(hours) * 3600000) % kMsPerDay;
  if (later < 0) later += kMsPerDay;
  const std::int64_t cap = TimeOfDayMs(latest);
  StartTime = FromMs(later <= cap ? later : cap);
}

TTimePeriod& TWeekPeriods::Day(int n) { return days_[static_cast<size_t>(Checked(n) - 1)]; }

const TTimePeriod& TWeekPeriods::Day(int n) const {
  return days_[static_cast<size_t>(Checked(n) - 1)];
}

TTimePeriod& TWeekPeriods::Today() { return Today(platform::Now()); }

TTimePeriod& TWeekPeriods::Today(TDateTime now) { return Day(platform::DayOfWeek(now)); }

TDateTime TWeekPeriods::DefaultStart(int n) {
  return Checked(n) == 1 ? platform::EncodeTime(9, 0, 0, 0) : platform::EncodeTime(2, 0, 0, 0);
}

TDateTime TWeekPeriods::DefaultEnd(int n) {
  return Checked(n) == 1 ? platform::EncodeTime(19, 0, 0, 0) : platform::EncodeTime(7, 0, 0, 0);
}

int FirstTimeClash(const TWeekPeriods& periods) {
  for (int day = 1; day <= 7; ++day) {
    if (TimeOfDayMs(periods.Day(day).EndTime) < TimeOfDayMs(periods.Day(day).StartTime)) return day;
  }
  return 0;
}

}  // namespace z5
