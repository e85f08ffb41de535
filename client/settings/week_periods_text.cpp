/*
 * Converts the weekly periods to text and back. PeriodsText writes one line per day in kLineOrder
 * (Monday to Saturday, then Sunday), with times formatted by PeriodsTimeText. ParsePeriodsText
 * accepts lines in any order and finds days with DayNumber and times with ParseTime. On the first
 * fault it throws EPeriodsText naming the line. Day n is kDayNames[n - 1], so 1 is Sunday.
 */
#include "client/settings/week_periods_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <strings.h>

namespace z5 {
namespace {

constexpr std::array<const char*, 7> kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
// Day numbers in the dialog's order.
constexpr std::array<int, 7> kLineOrder{2, 3, 4, 5, 6, 7, 1};
constexpr int kSecondsPerDay = 86400;

std::optional<int> DayNumber(const std::string& name) {
  for (int n = 1; n <= 7; ++n) {
    if (::strcasecmp(name.c_str(), kDayNames[n - 1]) == 0) return n;
  }
  return std::nullopt;
}

// "HH:MM" or "HH:MM:SS", two digits each but the hour, which may have one.
std::optional<TDateTime> ParseTime(const std::string& text) {
  int hours = 0, minutes = 0, seconds = 0, used = 0;
  // %n records how many characters were consumed, so comparing it with the length rejects trailing
  // text such as "02:00x". %2d also rejects a three-digit field.
  const bool withSeconds = std::sscanf(text.c_str(), "%2d:%2d:%2d%n", &hours, &minutes, &seconds, &used) == 3 &&
                           static_cast<std::size_t>(used) == text.size();
  if (!withSeconds) {
    // The failed three-field read may already have stored a seconds value, and the two-field read
    // below never overwrites it.
    seconds = 0;
    if (std::sscanf(text.c_str(), "%2d:%2d%n", &hours, &minutes, &used) != 2 ||
        static_cast<std::size_t>(used) != text.size()) {
      return std::nullopt;
    }
  }
  // Rejects signs and blanks that %d would skip or accept, such as "+2:00" or " 2:00".
  for (const char c : text) {
    if (c != ':' && (c < '0' || c > '9')) return std::nullopt;
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // "7:30" gives 27000 seconds, which is 0.3125 of a day.
  return static_cast<double>(hours * 3600 + minutes * 60 + seconds) / kSecondsPerDay;
}

}  // namespace

const char* PeriodsDayName(int n) {
  if (n < 1 || n > 7) throw std::out_of_range("No weekday " + std::to_string(n));
  return kDayNames[n - 1];
}

std::string PeriodsTimeText(TDateTime value) {
  // The fraction of the day is rounded to whole seconds. The clamp keeps 23:59:59.6 at 23:59:59
  // instead of 24:00:00.
  const int seconds = std::clamp(static_cast<int>(std::lround((value - std::floor(value)) * kSecondsPerDay)), 0,
                                 kSecondsPerDay - 1);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string PeriodsText(const TWeekPeriods& periods) {
  std::string text;
  for (const int n : kLineOrder) {
    char line[64];
    // %-10s pads the name to ten columns, so the times line up below "Wednesday".
    std::snprintf(line, sizeof line, "%-10s %s  %s\n", kDayNames[n - 1], PeriodsTimeText(periods.Day(n).StartTime).c_str(),
                  PeriodsTimeText(periods.Day(n).EndTime).c_str());
    text += line;
  }
  return text;
}

TWeekPeriods ParsePeriodsText(const std::string& text) {
  TWeekPeriods periods;
  // This records line numbers rather than flags, so a duplicate can name the line where the day
  // first appeared.
  std::array<int, 7> seenAt{};  // line of each day, 0 when not yet seen
  std::istringstream lines(text);
  int number = 0;
  // Skipped lines still advance `number`, so messages match the line a person sees.
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Strips a trailing CR, so text with CRLF line ends parses the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string day, start, end, extra;
    // day[0] exists here because >> only succeeds on a non-empty word.
    if (!(words >> day) || day[0] == '#') continue;
    const auto where = [&] { return "Line " + std::to_string(number) + ": "; };
    if (!(words >> start >> end) || (words >> extra)) {
      throw EPeriodsText(where() + "expected a day, its start and its end (Monday 02:00 07:00)");
    }
    const auto n = DayNumber(day);
    if (!n) throw EPeriodsText(where() + "\"" + day + "\" is not a day of the week");
    if (seenAt[*n - 1] != 0) {
      throw EPeriodsText(where() + kDayNames[*n - 1] + " is given twice (first on line " +
                         std::to_string(seenAt[*n - 1]) + ")");
    }
    const auto from = ParseTime(start), to = ParseTime(end);
    if (!from || !to) {
      throw EPeriodsText(where() + "\"" + (!from ? start : end) + "\" is not a time of day (HH:MM or HH:MM:SS)");
    }
    seenAt[*n - 1] = number;
    periods.Day(*n).StartTime = *from;
    periods.Day(*n).EndTime = *to;
  }
  for (const int n : kLineOrder) {
    // Missing days are reported in dialog order, Monday first.
    if (seenAt[n - 1] == 0) throw EPeriodsText(std::string(kDayNames[n - 1]) + " is missing: every day needs a line");
  }
  return periods;
}

}  // namespace z5
