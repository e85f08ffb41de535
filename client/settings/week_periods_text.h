#pragma once

#include <string>

#include "client/settings/week_periods.h"
#include "platform/exception.h"

namespace z5 {

// A text of active periods that does not read; the message names the line and what is wrong.
Z5_DECLARE_EXCEPTION(EPeriodsText, platform::Exception);

// The weekly active periods as a person reads and writes them: one line a day in the dialog's order,
// Monday first, the day's English name, its start and its end:
//   Monday     02:00:00  07:00:00
// ParsePeriodsText reads that form back: day names in any case, times as HH:MM or HH:MM:SS (00:00 to
// 23:59:59), blanks or tabs between, blank lines and lines starting with '#' skipped, each of the
// seven days exactly once. It checks the form only; FirstTimeClash is the dialog's rule on top.
std::string PeriodsText(const TWeekPeriods& periods);
TWeekPeriods ParsePeriodsText(const std::string& text);

// The English name of day `n` (1 Sunday .. 7 Saturday) and a time of day as HH:MM:SS.
const char* PeriodsDayName(int n);
std::string PeriodsTimeText(TDateTime value);

}  // namespace z5
