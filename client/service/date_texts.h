#pragma once

#include <string>

#include "platform/date_time.h"

namespace z5 {

using platform::TDateTime;

// Date texts in the module's fixed patterns (dd/MM/yyyy and HH:mm with the locale's separators).
// A value of exactly 0 gives empty text in the first three.
std::string DateTimeToText(TDateTime value);  // date, blank, time; the time left out at midnight
std::string DateToText(TDateTime value);
std::string DateToYMD(TDateTime value);  // "yyyymmdd" whatever the locale
// Readers give 0 for text that does not read.
TDateTime TextToDate(const std::string& text);
TDateTime TextToDateTime(const std::string& text);
// The locale's long weekday name, 1 = Sunday ... 7 = Saturday; empty text for any other n.
std::string DayName(int n);

}  // namespace z5
