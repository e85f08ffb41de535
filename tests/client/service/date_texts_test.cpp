/*
 * Checks the date text helpers against value tables. A value is a day count with the time of day
 * as its fraction, as the 0.5 and -1.25 rows show. Writing covers a day/month/year form with hours
 * and minutes, the date alone and a compact year-month-day form. Reading covers TextToDate and
 * TextToDateTime, which give 0 for any text they refuse. A round trip through text drops the
 * seconds, and DayName gives empty text outside 1 to 7.
 */
#include "client/service/date_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace z5 {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;
using platform::EncodeTime;

TEST(DateTexts, Writing) {
  struct Case {
    double value;
    const char* dateTime;
    const char* date;
    const char* ymd;
  };
  // A value of exactly 0 writes as empty text in all three forms. For -1.25 the whole part picks
  // the day before 30/12/1899 and the fraction's size gives 06:00, not 28/12 18:00.
  const Case cases[] = {
      {EncodeDateTime(2007, 3, 3, 14, 5, 0, 0), "03/03/2007 14:05", "03/03/2007", "20070303"},
      // Seconds are not written.
      {EncodeDateTime(2007, 3, 3, 14, 5, 59, 999), "03/03/2007 14:05", "03/03/2007", "20070303"},
      {EncodeDate(2007, 3, 3), "03/03/2007", "03/03/2007", "20070303"},
      // Not exactly midnight, so the time shows although it reads 00:00.
      {EncodeDateTime(2007, 3, 3, 0, 0, 1, 0), "03/03/2007 00:00", "03/03/2007", "20070303"},
      {EncodeDateTime(2026, 12, 31, 23, 59, 0, 0), "31/12/2026 23:59", "31/12/2026", "20261231"},
      {0.0, "", "", ""},
      {0.5, "30/12/1899 12:00", "30/12/1899", "18991230"},
      {-1.25, "29/12/1899 06:00", "29/12/1899", "18991229"},
      {EncodeDate(1, 1, 1), "01/01/0001", "01/01/0001", "00010101"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToText(c.value), c.dateTime) << c.value;
    EXPECT_EQ(DateToText(c.value), c.date) << c.value;
    EXPECT_EQ(DateToYMD(c.value), c.ymd) << c.value;
  }
}

TEST(DateTexts, Reading) {
  // The plain date value of 03/03/2007, reused as the expected result of the date-only rows.
  const double day = EncodeDate(2007, 3, 3);
  struct Case {
    const char* text;
    double date;      // TextToDate
    double dateTime;  // TextToDateTime
  };
  // TextToDate takes only a date and gives 0 once a time follows. TextToDateTime also takes a time
  // with no date and an optional seconds field. An impossible day, a dashed form, hour 25,
  // trailing words and empty text give 0 from both.
  const Case cases[] = {
      {"03/03/2007", day, day},
      {"3/3/2007", day, day},
      {"03/03/2007 14:05", 0, day + EncodeTime(14, 5, 0, 0)},
      {"03/03/2007 14:05:30", 0, day + EncodeTime(14, 5, 30, 0)},
      {"14:05", 0, EncodeTime(14, 5, 0, 0)},
      {"31/02/2007", 0, 0},
      {"2007-03-03", 0, 0},
      {"03/03/2007 25:00", 0, 0},
      {"03/03/2007 14:05 tomorrow", 0, 0},
      {"yesterday", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(TextToDate(c.text), c.date, 1e-9) << '"' << c.text << '"';
    EXPECT_NEAR(TextToDateTime(c.text), c.dateTime, 1e-9) << '"' << c.text << '"';
  }
}

TEST(DateTexts, RoundTripTruncatesToTheMinute) {
  const double value = EncodeDateTime(2007, 3, 3, 14, 5, 42, 500);
  // 14:05:42.500 writes as "03/03/2007 14:05" and reads back as 14:05:00. The zero value writes as
  // empty text and reads back as 0.
  EXPECT_NEAR(TextToDateTime(DateTimeToText(value)), EncodeDateTime(2007, 3, 3, 14, 5, 0, 0), 1e-9);
  EXPECT_EQ(TextToDateTime(DateTimeToText(0)), 0);
}

TEST(DateTexts, DayNames) {
  const char* expected[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday", ""};
  // Indexes 0 and 8 lie outside 1 to 7 and give empty text, like -1 below.
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(DayName(n), expected[n]) << n;
  EXPECT_EQ(DayName(-1), "");
}

}  // namespace
}  // namespace z5
