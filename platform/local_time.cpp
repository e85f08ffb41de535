#include "platform/local_time.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace z5::platform {

double UnixTimeOf(TDateTime local) {
  const DateParts date = DecodeDate(local);
  const TimeParts time = DecodeTime(local);
  tm parts{};
  parts.tm_year = date.year - 1900;
  parts.tm_mon = date.month - 1;
  parts.tm_mday = date.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  parts.tm_isdst = -1;  // the zone's rules decide
  const time_t seconds = mktime(&parts);
  return static_cast<double>(seconds) + time.millisecond / 1000.0;
}

TDateTime LocalTimeOf(double unixSeconds) {
  const double whole = std::floor(unixSeconds);
  const time_t seconds = static_cast<time_t>(whole);
  tm parts{};
  localtime_r(&seconds, &parts);
  const int ms = std::min(static_cast<int>(std::lround((unixSeconds - whole) * 1000)), 999);
  return EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                        std::min(parts.tm_sec, 59), ms);
}

}  // namespace z5::platform
