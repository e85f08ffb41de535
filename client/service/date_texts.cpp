/*
 * Converts between TDateTime values and texts under the module's format settings, with zero
 * standing for no date: each formatter answers an empty text for zero, and each parser answers
 * zero for a text it cannot read.
 */
#include "client/service/date_texts.h"

#include "platform/date_time.h"

namespace z5 {

using platform::FormatDateTime;
using platform::ModuleFormatSettings;

std::string DateTimeToText(TDateTime value) {
  if (value == 0) return {};
  // "c": the short date, then a blank and the long time unless the time is exactly midnight.
  return FormatDateTime("c", value, ModuleFormatSettings());
}

std::string DateToText(TDateTime value) {
  if (value == 0) return {};
  const auto& settings = ModuleFormatSettings();
  return FormatDateTime(settings.shortDateFormat, value, settings);
}

std::string DateToYMD(TDateTime value) {
  if (value == 0) return {};
  return FormatDateTime("yyyymmdd", value, ModuleFormatSettings());
}

TDateTime TextToDate(const std::string& text) {
  TDateTime result = 0;
  return platform::TryTextToDate(text, ModuleFormatSettings(), result) ? result : 0;
}

TDateTime TextToDateTime(const std::string& text) {
  TDateTime result = 0;
  return platform::TryTextToDateTime(text, ModuleFormatSettings(), result) ? result : 0;
}

// Takes n from 1 to 7 and reads longDayNames at n - 1; any other n gives an empty text.
std::string DayName(int n) {
  if (n < 1 || n > 7) return {};
  return ModuleFormatSettings().longDayNames[n - 1];
}

}  // namespace z5
