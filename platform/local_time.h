#pragma once

#include "platform/date_time.h"

namespace z5::platform {

// Local date-times against seconds since the Unix epoch, by the rules of the process's time zone
// (TZ, else /etc/localtime): what lies between two local times in real seconds, across a change to
// or from summer time. A local time that a change skips is read as the clock shows it after the
// change; one that a change repeats as either of its two instants.
//
//   const double ahead = UnixTimeOf(next) - UnixTimeOf(Now());  // 7 hours from 00:30 BST to 06:30 GMT
double UnixTimeOf(TDateTime local);
TDateTime LocalTimeOf(double unixSeconds);

}  // namespace z5::platform
