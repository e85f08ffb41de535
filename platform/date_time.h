#pragma once

#include <array>
#include <string>

namespace z5::platform {

// Days since 30 December 1899, local time; the fraction is the time of day.
using TDateTime = double;

struct DateParts {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

struct TimeParts {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Local time now, to the millisecond. Tests that need a fixed clock inject their own source
// where the caller offers one; this function always reads the system clock.
TDateTime Now();

// Encoding fails (returns false) for values outside the calendar: years 1..9999, real months and
// days, hours 0..23, minutes and seconds 0..59, milliseconds 0..999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
// As above, but throw std::invalid_argument on a value outside the calendar.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);  // rounded to the nearest millisecond

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

TDateTime DateOf(TDateTime value);  // midnight of the same day
TDateTime TimeOf(TDateTime value);  // the time of day alone (day 0)

// Equal within half a millisecond; CompareDateTime answers -1, 0 or 1 on the same tolerance.
bool SameDateTime(TDateTime a, TDateTime b);
int CompareDateTime(TDateTime a, TDateTime b);

// The module's fixed format settings: short date "dd/MM/yyyy", long time "HH:mm", separators '/' and
// ':', day and month names from the process locale (LC_TIME), read once.
struct FormatSettings {
  char dateSeparator = '/';
  char timeSeparator = ':';
  std::string shortDateFormat = "dd/MM/yyyy";
  std::string longTimeFormat = "HH:mm";
  std::array<std::string, 7> longDayNames;    // [0] = Sunday
  std::array<std::string, 7> shortDayNames;   // [0] = Sunday
  std::array<std::string, 12> longMonthNames;  // [0] = January
  std::array<std::string, 12> shortMonthNames;
};
const FormatSettings& ModuleFormatSettings();

// Formats with the tokens d dd ddd dddd m mm mmm mmmm (M and MM as month too) yy yyyy h hh n nn s ss
// zzz, '/' and ':' standing for the separators of `settings`, and text in double or single quotes
// taken literally. "mm" directly after an hour token means minutes.
std::string FormatDateTime(const std::string& format, TDateTime value, const FormatSettings& settings);

// The platform's regional date-time form used inside service message documents:
// dd/mm/yyyy HH:MM:SS, the time left out at exactly midnight, empty text for 0.
std::string DateTimeToRegionalText(TDateTime value);
// Reads that form (date, optionally followed by a time; or a time alone). Returns false when the
// text does not read; `result` is then left unchanged.
bool TryRegionalTextToDateTime(const std::string& text, TDateTime& result);

}  // namespace z5::platform
