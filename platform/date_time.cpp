/*
 * Converts between calendar dates and times and TDateTime values (whole days since 30 Dec 1899,
 * with the fraction's absolute value as the time of day). Calendar days are computed with
 * day-count arithmetic on a proleptic Gregorian calendar, shifted by kUnixEpochDay. Split turns a
 * value into a whole day and a time of day rounded to the millisecond, carrying into the next day,
 * and every decoder, DayOfWeek, DateOf and TimeOf goes through it. The encoders check ranges
 * before building a value, and ComposeDateTime and FromDayAndMs apply the sign rule for negative
 * days.
 */
#include "platform/date_time.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/date_time_internal.h"

namespace z5::platform {
namespace detail {
namespace {

// 1 Jan 1970 counted from 30 Dec 1899.
constexpr std::int64_t kUnixEpochDay = 25'569;
// Outside this range the value is no date of years 1..9999; clamping keeps the arithmetic defined.
constexpr double kMaxAbsDay = 3'000'000.0;

// Days since 1 Jan 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the year before, so a leap day falls at the
  // very end of the counted year.
  y -= m <= 2;
  // Floor division, so negative years still land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March; e.g. 1 Feb gives (153*11+2)/5 = 337.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
  // 135080 - 719468 = 0.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

}  // namespace

DateParts CivilFromDay(std::int64_t day) {
  // Shifts the TDateTime day to a count of days since 1 March of year 0, the base that
  // DaysFromCivil uses.
  const std::int64_t z = day - kUnixEpochDay + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Year of the era (0..399), with the leap days inside the era taken back out before dividing by
  // 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

DayAndTime Split(TDateTime value) {
  // NaN and infinities decode as day 0 at midnight.
  if (!std::isfinite(value)) return {};
  value = std::fmax(-kMaxAbsDay, std::fmin(kMaxAbsDay, value));
  const double whole = std::trunc(value);
  DayAndTime result;
  result.day = static_cast<std::int64_t>(whole);
  // The time of day is the fraction's absolute value; e.g. -1.25 gives day -1 and 21,600,000 ms
  // (06:00).
  result.ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  // A fraction just under 1 rounds to 86,400,000 ms; it becomes midnight of day + 1, which is also
  // the next calendar day for negative days.
  if (result.ms >= kMsPerDay) {
    result.ms -= kMsPerDay;
    result.day += 1;
  }
  return result;
}

std::int64_t DayFromCivil(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
         kUnixEpochDay;
}

}  // namespace detail

namespace {

using detail::kMsPerDay;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime FromDayAndMs(std::int64_t day, std::int64_t ms) {
  const double time = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  // For negative days the time is subtracted, so day -1 at 06:00 becomes -1.25.
  return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

// A point in time on one straight line, in milliseconds (not rounded).
double Timeline(TDateTime value) {
  const double whole = std::trunc(value);
  // Maps a value onto an increasing line: -1.25 becomes -0.75 days, so 29 Dec 06:00 orders after
  // 29 Dec 00:00 (-1) even though -1.25 < -1.
  return (whole + std::fabs(value - whole)) * static_cast<double>(kMsPerDay);
}

}  // namespace

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The day comes from the local calendar date, so the value is local time.
  const std::int64_t day =
      detail::DayFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A leap second (tm_sec 60) counts as the last millisecond of its minute.
  const std::int64_t ms =
      std::min<std::int64_t>((local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec) * 1000 +
                                 now.tv_nsec / 1'000'000,
                             kMsPerDay - 1);
  // Day 0 and later add the time of day, so the result is correct for any date the clock gives.
  return FromDayAndMs(day, ms);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The month is checked before DaysInMonth is called, so kDays is never indexed out of range.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  result = static_cast<double>(detail::DayFromCivil(year, month, day));
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  // E.g. 06:00:00.000 gives 21,600,000 ms, which is 0.25 of a day.
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  result = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& result) {
  TDateTime date = 0;
  TDateTime time = 0;
  // Both halves are checked first, so `result` is left unchanged when either one fails.
  if (!TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(hour, minute, second, millisecond, time)) {
    return false;
  }
  result = ComposeDateTime(date, time);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw std::invalid_argument("Invalid argument to date encode");
  }
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, result)) {
    throw std::invalid_argument("Invalid argument to time encode");
  }
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  return ComposeDateTime(EncodeDate(year, month, day),
                         EncodeTime(hour, minute, second, millisecond));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  const double day = std::trunc(date);
  // Only the fraction of `time` counts and only the whole part of `date`; e.g. date -1 with time
  // 0.25 gives -1.25.
  const double fraction = std::fabs(time - std::trunc(time));
  return day < 0 ? day - fraction : day + fraction;
}

// The day comes from Split, so a time that rounds up to 24:00 moves the date to the next day.
DateParts DecodeDate(TDateTime value) { return detail::CivilFromDay(detail::Split(value).day); }

TimeParts DecodeTime(TDateTime value) {
  const std::int64_t ms = detail::Split(value).ms;
  return {static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
          static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

int DayOfWeek(TDateTime value) {
  // Day 0, 30 Dec 1899, was a Saturday.
  const std::int64_t day = detail::Split(value).day;
  // Day 0 gives (6 % 7) + 1 = 7, Saturday. The extra + 7 keeps negative days in range: day -1
  // gives 6, Friday.
  return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

TDateTime DateOf(TDateTime value) {
  // The rounded day, so a value a fraction of a millisecond before midnight gives the next day.
  return static_cast<double>(detail::Split(value).day);
}

TDateTime TimeOf(TDateTime value) { return FromDayAndMs(0, detail::Split(value).ms); }

bool SameDateTime(TDateTime a, TDateTime b) { return CompareDateTime(a, b) == 0; }

int CompareDateTime(TDateTime a, TDateTime b) {
  // The gap in microseconds, below what a date-time of our days can tell apart, so that values a
  // whole millisecond apart never read as equal through rounding.
  const long long micros = std::llround((Timeline(a) - Timeline(b)) * 1000);
  // A gap of exactly 1 ms gives ±1000 micros and so does not compare equal.
  if (micros > -1000 && micros < 1000) return 0;
  return micros < 0 ? -1 : 1;
}

}  // namespace z5::platform
