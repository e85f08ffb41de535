#pragma once

#include <array>
#include <string>

namespace z5::platform {

// Days since 30 December 1899, local time; the fraction is the time of day.
//
// Values before that day are negative: the whole part is still the day and the fraction's absolute
// value the time of day, so -1.25 is 29 December 1899 at 06:00. Every function below reads values
// that way and rounds the time of day to the millisecond, carrying into the next day when needed.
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
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& result);
// As above, but throw std::invalid_argument on a value outside the calendar.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);

// The day of `date` at the time of day of `time`, honouring the sign rule of negative days.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);  // rounded to the nearest millisecond

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

TDateTime DateOf(TDateTime value);  // midnight of the same day
TDateTime TimeOf(TDateTime value);  // the time of day alone (day 0)

// Equal when less than one millisecond apart; CompareDateTime answers -1, 0 or 1 on the same tolerance.
// Both compare points in time, so they order days before 1899 correctly too.
bool SameDateTime(TDateTime a, TDateTime b);
int CompareDateTime(TDateTime a, TDateTime b);

// Format settings: patterns, separators ('/' and ':' in a pattern stand for them) and the names of
// days and months.
struct FormatSettings {
  char dateSeparator = '/';
  char timeSeparator = ':';
  std::string shortDateFormat = "dd/MM/yyyy";
  std::string longDateFormat = "dddd, d MMMM yyyy";
  std::string shortTimeFormat = "hh:nn";
  std::string longTimeFormat = "HH:mm";
  std::array<std::string, 7> longDayNames;    // [0] = Sunday
  std::array<std::string, 7> shortDayNames;   // [0] = Sunday
  std::array<std::string, 12> longMonthNames;  // [0] = January
  std::array<std::string, 12> shortMonthNames;
};

// The module's fixed format settings: short date "dd/MM/yyyy", long time "HH:mm"; the separators and
// the day and month names are those of the process locale (LC_TIME), read once on first use.
const FormatSettings& ModuleFormatSettings();

// This platform's regional settings: short date "dd/mm/yyyy", long time "hh:nn:ss", separators '/'
// and ':' whatever the locale; day and month names as above.
const FormatSettings& RegionalFormatSettings();

// Formats with the tokens (in either letter case) d dd ddd dddd ddddd (short date) dddddd (long
// date), m mm mmm mmmm, yy yyyy, h hh, n nn, s ss, z zzz, c (short date, then the long time unless
// it is midnight), t (short time) tt (long time); '/' and ':' stand for the separators of
// `settings`, and text in double or single quotes is taken literally. "m" or "mm" right after an
// hour token means minutes.
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const FormatSettings& settings);

// Readers in day, month, year order with the separators of `settings`. A date of two numbers is in
// the current year; a year of one or two digits falls in the 100 years from 50 years ago. A time is
// hours with optional minutes, seconds and milliseconds (after '.'), optionally with AM or PM.
// Blanks around the parts are allowed; the whole text must be used. They return false, leaving
// `result` unchanged, when the text does not read.
bool TryTextToDate(const std::string& text, const FormatSettings& settings, TDateTime& result);
bool TryTextToTime(const std::string& text, const FormatSettings& settings, TDateTime& result);
// A date optionally followed by a time, or else a time alone (on day 0).
bool TryTextToDateTime(const std::string& text, const FormatSettings& settings,
                       TDateTime& result);

// The platform's regional date-time form used inside service message documents:
// dd/mm/yyyy HH:MM:SS, the time left out at exactly midnight (so 0 gives "30/12/1899", which reads
// back as 0).
std::string DateTimeToRegionalText(TDateTime value);
// Reads that form (date, optionally followed by a time; or a time alone). Returns false when the
// text does not read; `result` is then left unchanged.
bool TryRegionalTextToDateTime(const std::string& text, TDateTime& result);

}  // namespace z5::platform
