#pragma once

#include <cstdint>

#include "platform/date_time.h"

// Shared by the date-time sources only.
namespace z5::platform::detail {

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// A TDateTime as a calendar day (days since 30 Dec 1899) and the time of day rounded to the
// millisecond; a time that rounds up to 24:00 carries into the next day.
struct DayAndTime {
  std::int64_t day = 0;
  std::int64_t ms = 0;
};
DayAndTime Split(TDateTime value);

// The calendar day of a date (no range check) and back.
std::int64_t DayFromCivil(int year, int month, int day);
DateParts CivilFromDay(std::int64_t day);

}  // namespace z5::platform::detail
