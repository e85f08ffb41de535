/*
 * Checks the text form of a week of periods. PeriodsText prints one padded line per day, Monday
 * first, with full times. ParsePeriodsText reads that form back, and looser typed text too, and on
 * bad text throws EPeriodsText with a message that names the line. FirstTimeClash answers the
 * lowest day number whose end comes before its start, or 0 when there is none.
 */
#include "client/settings/week_periods_text.h"

#include <gtest/gtest.h>

#include <string>

namespace z5 {
namespace {

// The exact expected print: Monday leads although Day(1) is Sunday, and columns are padded to a
// fixed width.
const char kDefaults[] =
    "Monday     02:00:00  07:00:00\n"
    "Tuesday    02:00:00  07:00:00\n"
    "Wednesday  02:00:00  07:00:00\n"
    "Thursday   02:00:00  07:00:00\n"
    "Friday     02:00:00  07:00:00\n"
    "Saturday   02:00:00  07:00:00\n"
    "Sunday     09:00:00  19:00:00\n";

// Fills all seven days from TWeekPeriods' own defaults, so printing it must equal kDefaults.
TWeekPeriods Defaults() {
  TWeekPeriods periods;
  for (int day = 1; day <= 7; ++day) {
    periods.Day(day).StartTime = TWeekPeriods::DefaultStart(day);
    periods.Day(day).EndTime = TWeekPeriods::DefaultEnd(day);
  }
  return periods;
}

TEST(WeekPeriodsText, PrintsOneDayALineMondayFirstAndReadsItBack) {
  EXPECT_EQ(PeriodsText(Defaults()), kDefaults);
  // Reading the print and printing it again must give back the same text.
  EXPECT_EQ(PeriodsText(ParsePeriodsText(kDefaults)), kDefaults);
  // What a person types: any case, short times, tabs, comments, Windows line ends, any order.
  const TWeekPeriods typed = ParsePeriodsText(
      "# practice hours\r\nsunday 9:00 19:00\r\n\nMONDAY\t02:00\t07:00\nTuesday 2:00 7:00\nWednesday 02:00 07:00\n"
      "Thursday 02:00 07:00:00\nFriday 02:00 07:00\nSaturday 02:00 07:00");
  // A comment line, a blank line, CR LF line ends, tabs, mixed case, one-digit hours, a mix of
  // HH:MM and HH:MM:SS, Sunday first and no final line end all print as the defaults.
  EXPECT_EQ(PeriodsText(typed), kDefaults);
}

TEST(WeekPeriodsText, TextThatDoesNotReadNamesItsLine) {
  const std::string rest = "Tuesday 02:00 07:00\nWednesday 02:00 07:00\nThursday 02:00 07:00\nFriday 02:00 07:00\n"
                           "Saturday 02:00 07:00\nSunday 09:00 19:00\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"Monday 02:00\n" + rest, "Line 1: expected a day, its start and its end (Monday 02:00 07:00)"},
      {"Monday 02:00 07:00 extra\n" + rest, "Line 1: expected a day, its start and its end (Monday 02:00 07:00)"},
      {"Mon 02:00 07:00\n" + rest, "Line 1: \"Mon\" is not a day of the week"},
      {"Monday 24:00 07:00\n" + rest, "Line 1: \"24:00\" is not a time of day (HH:MM or HH:MM:SS)"},
      {"Monday 02:00 7:60\n" + rest, "Line 1: \"7:60\" is not a time of day (HH:MM or HH:MM:SS)"},
      {"Monday 02:00 -7:00\n" + rest, "Line 1: \"-7:00\" is not a time of day (HH:MM or HH:MM:SS)"},
      {"Monday 2 7\n" + rest, "Line 1: \"2\" is not a time of day (HH:MM or HH:MM:SS)"},
      {"Monday 02:00 07:00\n" + rest + "monday 01:00 02:00\n", "Line 8: Monday is given twice (first on line 1)"},
      {rest, "Monday is missing: every day needs a line"},
      {"", "Monday is missing: every day needs a line"},
  };
  for (const auto& c : cases) {
    try {
      ParsePeriodsText(c.text);
      // Reached only when nothing was thrown; an exception of any other type is not caught here
      // and fails the test too.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const EPeriodsText& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(WeekPeriodsText, TheFirstClashInDayOrderIsFound) {
  TWeekPeriods periods = Defaults();
  EXPECT_EQ(FirstTimeClash(periods), 0);
  // The first 29 characters of kDefaults are exactly Monday's line, so this parses a Monday of
  // 22:00 to 02:00 and copies it into Saturday, day 7.
  periods.Day(7) = ParsePeriodsText(std::string(kDefaults).replace(0, 29, "Monday 22:00 02:00")).Day(2);
  EXPECT_EQ(FirstTimeClash(periods), 7);
  periods.Day(3).StartTime = periods.Day(3).EndTime;  // equal: inactive all day, no clash
  EXPECT_EQ(FirstTimeClash(periods), 7);
  // Sunday, day 1, now ends one millisecond before it starts and is answered ahead of Saturday.
  periods.Day(1).EndTime = periods.Day(1).StartTime - 1.0 / 86400000;  // one millisecond before
  EXPECT_EQ(FirstTimeClash(periods), 1);
}

}  // namespace
}  // namespace z5
