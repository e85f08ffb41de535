/*
 * Checks the TDateTime helpers. A TDateTime counts days from 30 Dec 1899, which is value 0, and
 * its fraction is the time of day. Before that day the whole part is still the date and the
 * fraction's absolute value is the time. The tests encode and decode, with rounding to the
 * millisecond and the carry into the next day. They also cover the day of the week, comparison
 * within a millisecond, splicing a date with a time and the clock. Formatting and reading text use
 * either a given FormatSettings or the module's settings, which are those of the C locale here.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace z5::platform {
namespace {

// One millisecond as a fraction of a day: a day holds 86,400,000 of them.
constexpr double kMs = 1.0 / 86'400'000;

// A calendar moment together with the TDateTime value it must encode to.
struct Moment {
  int year, month, day, hour, minute, second, ms;
  double value;
};

TEST(DateTime, EncodeAndDecodeRoundTrip) {
  // Worked rows: 2.5 is two days after 30 Dec 1899, which is 1 Jan 1900, plus half a day, which is
  // 12:00. In the last row the day is negative, so its one millisecond moves the value further
  // from zero, to -693593 - kMs.
  const Moment moments[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 31, 0, 0, 0, 0, 1.0},
      {1900, 1, 1, 12, 0, 0, 0, 2.5},
      {2000, 2, 29, 0, 0, 0, 0, 36585.0},
      {2007, 3, 3, 14, 5, 0, 0, 39144.0 + (14 * 60 + 5) / 1440.0},
      {9999, 12, 31, 23, 59, 59, 999, 2958465.0 + 86'399'999 * kMs},
      // Before 1899 the whole part is the day and the fraction's absolute value the time.
      {1899, 12, 29, 6, 0, 0, 0, -1.25},
      {1899, 12, 29, 18, 0, 0, 0, -1.75},
      {1850, 6, 15, 12, 30, 0, 0, -18095.0 - 0.5 - 30 / 1440.0},
      {1, 1, 1, 0, 0, 0, 1, -693593.0 - kMs},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(::testing::Message() << m.year << '-' << m.month << '-' << m.day << ' ' << m.hour
                                    << ':' << m.minute << ':' << m.second << '.' << m.ms);
    // The -99 start shows that the call stored its result rather than leaving it as it was.
    TDateTime encoded = -99;
    ASSERT_TRUE(TryEncodeDateTime(m.year, m.month, m.day, m.hour, m.minute, m.second, m.ms,
                                  encoded));
    EXPECT_NEAR(encoded, m.value, 1e-9);
    // Decoding starts from the expected value, not from the encoded one, so a fault in encoding
    // cannot hide a fault in decoding.
    const DateParts date = DecodeDate(m.value);
    const TimeParts time = DecodeTime(m.value);
    EXPECT_EQ(date.year, m.year);
    EXPECT_EQ(date.month, m.month);
    EXPECT_EQ(date.day, m.day);
    EXPECT_EQ(time.hour, m.hour);
    EXPECT_EQ(time.minute, m.minute);
    EXPECT_EQ(time.second, m.second);
    EXPECT_EQ(time.millisecond, m.ms);
    // DateOf truncates toward zero, so -1.25 gives -1; TimeOf is the fraction's absolute value, so
    // -1.25 gives 0.25.
    EXPECT_DOUBLE_EQ(DateOf(m.value), std::trunc(m.value));
    EXPECT_NEAR(TimeOf(m.value), std::fabs(m.value - std::trunc(m.value)), 1e-9);
  }
}

TEST(DateTime, EncodeRefusesValuesOutsideTheCalendar) {
  // 2001 and 1900 are not leap years (a century needs to divide by 400, as 2000 does); years run
  // from 1 to 9999, months from 1 to 12, and days only up to the month's length.
  const int dates[][3] = {{2001, 2, 29}, {1900, 2, 29}, {2007, 13, 1}, {2007, 0, 1},
                          {2007, 4, 31}, {2007, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : dates) {
    TDateTime result = 7;
    EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], result)) << d[0] << '-' << d[1] << '-' << d[2];
    // A refused Try call leaves its output as it found it, while the throwing form raises
    // std::invalid_argument.
    EXPECT_EQ(result, 7);
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), std::invalid_argument);
  }
  // Hours must be 0-23, minutes and seconds 0-59, milliseconds 0-999, and nothing negative is
  // accepted.
  const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times) {
    TDateTime result = 7;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], result));
    EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), std::invalid_argument);
  }
}

TEST(DateTime, DecodeRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  struct Case {
    double value;
    int year, month, day, hour, minute, second, ms;
  };
  const double day = 39144;  // 3 Mar 2007
  // 86,399,999.6 ms rounds to 86,400,000, a whole day, so the date moves on to 4 Mar and the time
  // becomes 00:00:00.000; .4 rounds down and stays on 23:59:59.999. In the -0.5 row, truncation
  // toward zero gives day 0, so it decodes like +0.5.
  const Case cases[] = {
      {day + 86'399'999.6 * kMs, 2007, 3, 4, 0, 0, 0, 0},
      {day + 86'399'999.4 * kMs, 2007, 3, 3, 23, 59, 59, 999},
      {day + 59'999.6 * kMs, 2007, 3, 3, 0, 1, 0, 0},
      // Negative days carry forwards in the calendar too: 29 Dec 1899 23:59:59.9996 is 30 Dec.
      {-1 - 86'399'999.6 * kMs, 1899, 12, 30, 0, 0, 0, 0},
      // The fraction of a day before 1899 is a time, whatever its sign says.
      {-0.5, 1899, 12, 30, 12, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const DateParts date = DecodeDate(c.value);
    const TimeParts time = DecodeTime(c.value);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(time.hour, c.hour);
    EXPECT_EQ(time.minute, c.minute);
    EXPECT_EQ(time.second, c.second);
    EXPECT_EQ(time.millisecond, c.ms);
  }
  // DateOf and TimeOf round the same way as the decoders, so a value a fraction of a millisecond
  // short of midnight counts as the next day with time 0.
  EXPECT_EQ(DateOf(day + 86'399'999.6 * kMs), day + 1);
  EXPECT_EQ(TimeOf(day + 86'399'999.6 * kMs), 0);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  // DayOfWeek gives 1 for Sunday through 7 for Saturday; value 0 is a Saturday, so it gives 7, and
  // the time fraction (as in 39144.75) plays no part.
  const std::pair<double, int> cases[] = {
      {0, 7},          // Sat 30 Dec 1899
      {1, 1},          // Sun 31 Dec 1899
      {39144.75, 7},   // Sat 3 Mar 2007
      {46370, 2},      // Mon 14 Dec 2026
      {-1.25, 6},      // Fri 29 Dec 1899
      {-693593, 2},    // Mon 1 Jan 0001
      {2958465, 6},    // Fri 31 Dec 9999
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(DayOfWeek(value), expected) << value;
}

TEST(DateTime, ComparisonToleratesLessThanOneMillisecond) {
  const double t = 39144.5;
  struct Case {
    double a, b;
    int expected;
  };
  // Two values are equal when they are less than one millisecond apart; even 0.6 ms, which would
  // round to a different millisecond, is still equal, while exactly one ms differs. -1.25 is 29
  // Dec 06:00 and -1.5 is 29 Dec 12:00, so -1.25 is earlier although it is larger; -0.25 and 0.25
  // are both 30 Dec 06:00.
  const Case cases[] = {
      {t, t, 0},
      {t, t + 0.4 * kMs, 0},
      {t, t + 0.6 * kMs, 0},
      {t + 0.9 * kMs, t, 0},
      {t, t + 1.1 * kMs, -1},
      {t, t + kMs, -1},
      {t + 1.1 * kMs, t, 1},
      {t, t + 1, -1},
      // Before 1899 a larger fraction is a later time although the number is smaller.
      {-1.25, -1.5, -1},
      {-1.5, -0.5, -1},
      {-1.5, -1.5 + 0.9 * kMs, 0},
      {-1.5, -1.5 + 1.1 * kMs, 1},
      {-0.25, 0.25, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareDateTime(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // SameDateTime must agree with a CompareDateTime result of zero.
    EXPECT_EQ(SameDateTime(c.a, c.b), c.expected == 0);
  }
}

TEST(DateTime, ComposeKeepsTheDayAndTakesTheTime) {
  // The whole day comes from the first argument and the time from the second argument's absolute
  // fraction; on a negative day the time lies further from zero, so -2 with 0.25 gives -2.25, and
  // -2.5 with -1.75 (time 0.75) gives -2.75.
  EXPECT_DOUBLE_EQ(ComposeDateTime(39144.9, 0.25), 39144.25);
  EXPECT_DOUBLE_EQ(ComposeDateTime(-2, 0.25), -2.25);
  EXPECT_DOUBLE_EQ(ComposeDateTime(-2.5, -1.75), -2.75);
}

TEST(DateTime, NowIsTheLocalClock) {
  const time_t seconds = time(nullptr);
  tm local{};
  localtime_r(&seconds, &local);
  // tm_sec can reach 60 during a leap second, and EncodeTime refuses 60, so it is capped at 59;
  // milliseconds are left at 0.
  const TDateTime expected =
      EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, std::min(local.tm_sec, 59), 0);
  // Generous: only a wrong zone, epoch or unit could be this far off.
  EXPECT_NEAR(Now(), expected, 60.0 / 86400);
}

// A copy, so a test may change its fields; the module settings hold the C-locale values checked by
// ModuleSettingsComeFromTheCLocaleInTests.
FormatSettings CSettings() { return ModuleFormatSettings(); }

TEST(DateTime, FormatTokens) {
  // 4 Mar 2007 09:05:07.045, a Sunday.
  const double value = EncodeDateTime(2007, 3, 4, 9, 5, 7, 45);
  // Year 99, not 1999, so yyyy must pad it to 0099.
  const double early = EncodeDateTime(99, 1, 2, 0, 0, 0, 0);
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  // Single-letter tokens are unpadded, so z gives 45, not 045. mm is the month unless it follows
  // an hour token ("mm hh mm" gives 03 09 05). Quoted runs are copied, so 'o''clock' is two runs,
  // "oclock". ddddd, t and tt follow the settings' formats. c drops the time only at exactly
  // midnight: 1 ms later it still prints 00:00. -1.25 prints as 29 Dec 06:00.
  const Case cases[] = {
      {"dd/mm/yyyy hh:nn:ss.zzz", value, "04/03/2007 09:05:07.045"},
      {"d/m/yy h:n:s.z", value, "4/3/07 9:5:7.45"},
      {"dddd d mmmm yyyy", value, "Sunday 4 March 2007"},
      {"ddd mmm", value, "Sun Mar"},
      {"dd/MM/yyyy HH:mm", value, "04/03/2007 09:05"},  // mm after an hour means minutes
      {"h:m", value, "9:5"},
      {"hh 'o''clock' mm", value, "09 oclock 05"},
      {"mm hh mm", value, "03 09 05"},
      {"yyyymmdd", value, "20070304"},
      {"yyyymmdd", early, "00990102"},
      {"\"day\" d, 'm' m", value, "day 4, m 3"},
      {"dd-mm x", value, "04-03 x"},
      {"ddddd t tt", value, "04/03/2007 09:05 09:05"},
      {"c", value, "04/03/2007 09:05"},
      {"c", EncodeDate(2007, 3, 4), "04/03/2007"},
      {"c", EncodeDateTime(2007, 3, 4, 0, 0, 0, 1), "04/03/2007 00:00"},
      {"dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},
  };
  const FormatSettings settings = CSettings();
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, c.value, settings), c.expected) << c.format;
  }
}

TEST(DateTime, FormatUsesTheSeparatorsAndNamesOfItsSettings) {
  FormatSettings settings = CSettings();
  // In a format, / and : stand for the settings' separators, and day and month names come from its
  // arrays, with index 0 for Sunday and index 2 for March.
  settings.dateSeparator = '.';
  settings.timeSeparator = '-';
  settings.longDayNames[0] = "Sonntag";
  settings.longMonthNames[2] = "März";
  const double value = EncodeDateTime(2007, 3, 4, 9, 5, 0, 0);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", value, settings), "04.03.2007 09-05");
  EXPECT_EQ(FormatDateTime("dddd, d. mmmm", value, settings), "Sonntag, 4. März");
}

TEST(DateTime, ModuleSettingsComeFromTheCLocaleInTests) {
  // Pins the settings the other tests rely on: the day arrays start at Sunday, the month arrays at
  // January.
  const FormatSettings& settings = ModuleFormatSettings();
  EXPECT_EQ(settings.shortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(settings.longTimeFormat, "HH:mm");
  EXPECT_EQ(settings.dateSeparator, '/');
  EXPECT_EQ(settings.timeSeparator, ':');
  EXPECT_EQ(settings.longDayNames[0], "Sunday");
  EXPECT_EQ(settings.longDayNames[6], "Saturday");
  EXPECT_EQ(settings.shortDayNames[1], "Mon");
  EXPECT_EQ(settings.longMonthNames[11], "December");
  EXPECT_EQ(settings.shortMonthNames[0], "Jan");
}

TEST(DateTime, RegionalText) {
  struct Case {
    double value;
    const char* text;
    double readBack;  // the text keeps whole seconds
  };
  const double day = EncodeDate(2026, 12, 14);
  // The text keeps whole seconds and truncates: 600 ms still prints as 07, not 08. A value with no
  // time prints as the date alone, and -1.25 reads back as -1.25.
  const Case cases[] = {
      {day + EncodeTime(9, 5, 7, 0), "14/12/2026 09:05:07", day + EncodeTime(9, 5, 7, 0)},
      {day + EncodeTime(9, 5, 7, 600), "14/12/2026 09:05:07", day + EncodeTime(9, 5, 7, 0)},
      {day, "14/12/2026", day},
      {0.0, "30/12/1899", 0.0},
      {0.75, "30/12/1899 18:00:00", 0.75},
      {-1.25, "29/12/1899 06:00:00", -1.25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToRegionalText(c.value), c.text);
    TDateTime back = -99;
    ASSERT_TRUE(TryRegionalTextToDateTime(c.text, back)) << c.text;
    // Compared with the one-millisecond tolerance rather than exactly, since the read value is a
    // sum of a date and a time.
    EXPECT_TRUE(SameDateTime(back, c.readBack)) << c.text;
  }
  TDateTime unchanged = 5;
  // Trailing text makes the whole read fail, and the output keeps its value.
  EXPECT_FALSE(TryRegionalTextToDateTime("14/12/2026 09:05:07 x", unchanged));
  EXPECT_EQ(unchanged, 5);
}

TEST(DateTime, ReadingText) {
  const int year = DecodeDate(Now()).year;
  const int window = year - 50;  // two-digit years fall in [window, window + 99]
  // Example with a current year of 2030: the window is 1980, 07 gives 1907, which is below it, so
  // 2007; 75 gives 1975, so 2075; 99 gives 1999.
  auto twoDigit = [&](int yy) {
    int y = window / 100 * 100 + yy;
    return y < window ? y + 100 : y;
  };
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Blanks around the parts and one-digit day or month are accepted. Two parts take the current
  // year. Year 0, a five-digit year, another separator, a time, trailing text, a missing day and a
  // number too large to hold are all refused.
  const Case dates[] = {
      {"03/03/2007", true, EncodeDate(2007, 3, 3)},
      {"3/3/2007", true, EncodeDate(2007, 3, 3)},
      {" 03 / 03 / 2007 ", true, EncodeDate(2007, 3, 3)},
      {"29/02/2000", true, EncodeDate(2000, 2, 29)},
      {"01/01/0001", true, EncodeDate(1, 1, 1)},
      {"15/06/1850", true, EncodeDate(1850, 6, 15)},
      {"03/03/07", true, EncodeDate(twoDigit(7), 3, 3)},
      {"03/03/75", true, EncodeDate(twoDigit(75), 3, 3)},
      {"03/03/99", true, EncodeDate(twoDigit(99), 3, 3)},
      {"03/03", true, EncodeDate(year, 3, 3)},
      {"29/02/2001", false, 0},
      {"31/04/2007", false, 0},
      {"03/13/2007", false, 0},
      {"00/03/2007", false, 0},
      {"03/03/0000", false, 0},
      {"03/03/20071", false, 0},
      {"03-03-2007", false, 0},
      {"03/03/2007 14:05", false, 0},
      {"03/03/2007x", false, 0},
      {"2007", false, 0},
      {"", false, 0},
      {"/03/2007", false, 0},
      {"99999999999999999999/1/2007", false, 0},
  };
  // The regional settings read with / and : as separators, as the final test shows by swapping
  // them.
  const FormatSettings& settings = RegionalFormatSettings();
  for (const auto& c : dates) {
    TDateTime result = -99;
    EXPECT_EQ(TryTextToDate(c.text, settings, result), c.ok) << '"' << c.text << '"';
    // A refused text must leave the -99 in place.
    EXPECT_DOUBLE_EQ(result, c.ok ? c.value : -99) << '"' << c.text << '"';
  }

  const double day = EncodeDate(2007, 3, 3);
  // An hour alone is accepted, but an hour with a trailing separator is not. 12 am is hour 0 and
  // 13 PM is refused. A time alone yields the value on day 0. The 1850 row is built with
  // ComposeDateTime because adding a positive time to a negative day would move it back toward
  // zero.
  const Case dateTimes[] = {
      {"03/03/2007 14:05", true, day + EncodeTime(14, 5, 0, 0)},
      {"03/03/2007 14:05:09", true, day + EncodeTime(14, 5, 9, 0)},
      {"03/03/2007 14:05:09.250", true, day + EncodeTime(14, 5, 9, 250)},
      {"03/03/2007 14", true, day + EncodeTime(14, 0, 0, 0)},
      {"03/03/2007 2:05 PM", true, day + EncodeTime(14, 5, 0, 0)},
      {"03/03/2007 12:05 am", true, day + EncodeTime(0, 5, 0, 0)},
      {"03/03/2007", true, day},
      {"15/06/1850 12:30", true, ComposeDateTime(EncodeDate(1850, 6, 15), EncodeTime(12, 30, 0, 0))},
      {"14:05", true, EncodeTime(14, 5, 0, 0)},
      {"14:05:09", true, EncodeTime(14, 5, 9, 0)},
      {"03/03/2007 24:00", false, 0},
      {"03/03/2007 14:60", false, 0},
      {"03/03/2007 13:05 PM", false, 0},
      {"03/03/2007 14:", false, 0},
      {"03/03/2007 14:05 x", false, 0},
      {"32/03/2007 14:05", false, 0},
      {"14.05", false, 0},
      {"hello", false, 0},
      {"", false, 0},
  };
  for (const auto& c : dateTimes) {
    TDateTime result = -99;
    EXPECT_EQ(TryTextToDateTime(c.text, settings, result), c.ok) << '"' << c.text << '"';
    EXPECT_NEAR(result, c.ok ? c.value : -99, 1e-9) << '"' << c.text << '"';
  }
}

TEST(DateTime, ReadingUsesTheSeparatorsOfItsSettings) {
  FormatSettings settings = RegionalFormatSettings();
  settings.dateSeparator = '.';
  settings.timeSeparator = '-';
  TDateTime result = 0;
  ASSERT_TRUE(TryTextToDateTime("03.03.2007 14-05", settings, result));
  EXPECT_NEAR(result, EncodeDateTime(2007, 3, 3, 14, 5, 0, 0), 1e-9);
  // Once the settings use '.' and '-', the usual '/' and ':' no longer read, so the separators
  // come only from the settings.
  EXPECT_FALSE(TryTextToDateTime("03/03/2007 14:05", settings, result));
}

}  // namespace
}  // namespace z5::platform
