/*
 * Formats TDateTime values as text from token patterns and builds the two sets of format settings.
 * FromLocale reads separators and day and month names from the C locale's langinfo.
 * ModuleFormatSettings caches that once, and RegionalFormatSettings copies it and fixes the
 * patterns and separators. FormatDateTime decodes the value once into a Formatter; Append walks
 * the pattern, groups each run of one letter (in either case) into a token, and AppendToken writes
 * it. Tokens that stand for whole patterns recurse through Nested up to a depth limit. The
 * regional text helpers pair the "c" token and the regional settings with the text scanner.
 */
#include <langinfo.h>

#include <cctype>
#include <string>

#include "platform/date_time.h"
#include "platform/date_time_internal.h"

namespace z5::platform {
namespace {

// The first separator character of a locale pattern such as "%d/%m/%y", or `fallback`.
char SeparatorOf(const char* pattern, char fallback) {
  // A null pattern gives the fallback. The character after each '%' is skipped: '%' is itself
  // punctuation, and in "%d/%m/%y" the answer must be '/'.
  for (const char* p = pattern; p != nullptr && *p != '\0'; ++p) {
    if (*p == '%') {
      // A lone '%' at the end stops the scan.
      if (p[1] == '\0') break;
      ++p;
      continue;
    }
    if (std::ispunct(static_cast<unsigned char>(*p)) != 0) return *p;
  }
  return fallback;
}

// The patterns keep their FormatSettings defaults; only the separators and names come from the
// locale.
FormatSettings FromLocale() {
  static constexpr nl_item kLongDays[] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static constexpr nl_item kShortDays[] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                           ABDAY_5, ABDAY_6, ABDAY_7};
  static constexpr nl_item kLongMonths[] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                            MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static constexpr nl_item kShortMonths[] = {ABMON_1, ABMON_2, ABMON_3,  ABMON_4,
                                             ABMON_5, ABMON_6, ABMON_7,  ABMON_8,
                                             ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  FormatSettings settings;
  settings.dateSeparator = SeparatorOf(nl_langinfo(D_FMT), '/');
  settings.timeSeparator = SeparatorOf(nl_langinfo(T_FMT), ':');
  for (int i = 0; i < 7; ++i) {
    settings.longDayNames[i] = nl_langinfo(kLongDays[i]);
    settings.shortDayNames[i] = nl_langinfo(kShortDays[i]);
  }
  for (int i = 0; i < 12; ++i) {
    settings.longMonthNames[i] = nl_langinfo(kLongMonths[i]);
    settings.shortMonthNames[i] = nl_langinfo(kShortMonths[i]);
  }
  return settings;
}

void AppendNumber(std::string& out, long long number, int digits) {
  std::string text = std::to_string(number < 0 ? -number : number);
  // The padding goes after the sign; e.g. -5 with 2 digits gives "-05".
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  if (number < 0) out += '-';
  out += text;
}

class Formatter {
 public:
  Formatter(TDateTime value, const FormatSettings& settings)
      : settings_(settings),
        date_(DecodeDate(value)),
        time_(DecodeTime(value)),
        dayOfWeek_(DayOfWeek(value)) {}

  void Append(std::string& out, const std::string& format, int depth) const {
    // The previous letter token. Separators and quoted text between tokens do not reset it, so
    // "hh:mm" still reads "mm" as minutes.
    char lastToken = ' ';
    std::size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      if (c == '"' || c == '\'') {
        const std::size_t end = format.find(c, i + 1);
        // A quote that is never closed takes the rest of the pattern literally.
        const std::size_t stop = end == std::string::npos ? format.size() : end;
        out.append(format, i + 1, stop - i - 1);
        i = stop == format.size() ? stop : stop + 1;
        continue;
      }
      if (c == '/') {
        out += settings_.dateSeparator;
        ++i;
        continue;
      }
      if (c == ':') {
        out += settings_.timeSeparator;
        ++i;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) == 0) {
        out += c;
        ++i;
        continue;
      }
      // Runs are counted regardless of case, so "Dd" counts as a two-letter day token.
      char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::size_t count = 1;
      while (i + count < format.size() &&
             std::toupper(static_cast<unsigned char>(format[i + count])) == token) {
        ++count;
      }
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
      // The raw text is passed so that letters which are not tokens can be copied exactly as
      // written.
      AppendToken(out, token, count, format.substr(i, count), depth);
      i += count;
    }
  }

 private:
  void AppendToken(std::string& out, char token, std::size_t count, const std::string& text,
                   int depth) const {
    const int n = static_cast<int>(count);
    switch (token) {
      case 'Y':
        if (count <= 2) {
          // E.g. 2024 gives "24" for "y" and "yy", and year 5 gives "0005" for "yyyy".
          AppendNumber(out, date_.year % 100, 2);
        } else {
          AppendNumber(out, date_.year, 4);
        }
        return;
      case 'M':
        if (count <= 2) {
          AppendNumber(out, date_.month, n);
        } else {
          // "mmm" gives the short name; four or more letters give the long name.
          out += (count == 3 ? settings_.shortMonthNames : settings_.longMonthNames)[date_.month - 1];
        }
        return;
      case 'D':
        if (count <= 2) {
          AppendNumber(out, date_.day, n);
        } else if (count == 3) {
          out += settings_.shortDayNames[dayOfWeek_ - 1];
        } else if (count == 4) {
          out += settings_.longDayNames[dayOfWeek_ - 1];
        } else {
          // "ddddd" gives the short date; six or more letters give the long date.
          Nested(out, count == 5 ? settings_.shortDateFormat : settings_.longDateFormat, depth);
        }
        return;
      case 'H':
        AppendNumber(out, time_.hour, count >= 2 ? 2 : 1);
        return;
      case 'N':
        AppendNumber(out, time_.minute, count >= 2 ? 2 : 1);
        return;
      case 'S':
        AppendNumber(out, time_.second, count >= 2 ? 2 : 1);
        return;
      case 'Z':
        // "z" gives at least one digit; "zz" or longer pads to three.
        AppendNumber(out, time_.millisecond, count >= 2 ? 3 : 1);
        return;
      case 'C':
        Nested(out, settings_.shortDateFormat, depth);
        // E.g. with the regional settings, 0 gives "30/12/1899" and 0.5 gives "30/12/1899
        // 12:00:00".
        if (time_.hour != 0 || time_.minute != 0 || time_.second != 0 || time_.millisecond != 0) {
          out += ' ';
          Nested(out, settings_.longTimeFormat, depth);
        }
        return;
      case 'T':
        // "t" gives the short time; "tt" or longer gives the long time.
        Nested(out, count == 1 ? settings_.shortTimeFormat : settings_.longTimeFormat, depth);
        return;
      default:
        // Any other letter run is copied as written.
        out += text;
        return;
    }
  }

  // The patterns of the settings may use tokens too, but not themselves without end.
  void Nested(std::string& out, const std::string& format, int depth) const {
    // At most two nested levels are expanded: "c" at depth 0 expands the short date at depth 1,
    // and a composite token met at depth 2 writes nothing.
    if (depth < 2) Append(out, format, depth + 1);
  }

  // Held by reference; the Formatter lives only within FormatDateTime's call, while `settings` is
  // alive.
  const FormatSettings& settings_;
  DateParts date_;
  TimeParts time_;
  int dayOfWeek_;
};

}  // namespace

const FormatSettings& ModuleFormatSettings() {
  // Read once; later changes to the process locale are not seen.
  static const FormatSettings settings = FromLocale();
  return settings;
}

const FormatSettings& RegionalFormatSettings() {
  static const FormatSettings settings = [] {
    // The names stay those of the locale; only the separators and patterns are fixed.
    FormatSettings regional = ModuleFormatSettings();
    regional.dateSeparator = '/';
    regional.timeSeparator = ':';
    // "mm" follows a day token here, not an hour token, so it means the month.
    regional.shortDateFormat = "dd/mm/yyyy";
    regional.shortTimeFormat = "hh:nn";
    regional.longTimeFormat = "hh:nn:ss";
    return regional;
  }();
  return settings;
}

std::string FormatDateTime(const std::string& format, TDateTime value,
                           const FormatSettings& settings) {
  std::string out;
  Formatter(value, settings).Append(out, format, 0);
  return out;
}

std::string DateTimeToRegionalText(TDateTime value) {
  return FormatDateTime("c", value, RegionalFormatSettings());
}

bool TryRegionalTextToDateTime(const std::string& text, TDateTime& result) {
  return TryTextToDateTime(text, RegionalFormatSettings(), result);
}

}  // namespace z5::platform
