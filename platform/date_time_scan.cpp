// Reading dates and times from text, leniently in the way users type them: blanks around the parts,
// a date without its year, a two-digit year, a time without seconds.
#include <cctype>
#include <string>

#include "platform/date_time.h"

namespace z5::platform {
namespace {

// A year of one or two digits lands in the 100 years that start this many years ago.
constexpr int kTwoDigitYearWindow = 50;

// A cursor over the text. Each reader skips blanks first and advances pos_ even when it fails, so
// a fresh Scanner is needed to try another reading.
class Scanner {
 public:
  Scanner(const std::string& text, const FormatSettings& settings)
      : text_(text), settings_(settings) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

  bool Date(TDateTime& result) {
    int first = 0;
    int second = 0;
    int year = 0;
    int yearDigits = 0;
    int digits = 0;
    // The first number is the day and the second the month; digit counts are kept only for the
    // year.
    if (!Number(first, digits) || !Char(settings_.dateSeparator) || !Number(second, digits)) {
      return false;
    }
    if (Char(settings_.dateSeparator)) {
      if (!Number(year, yearDigits)) return false;
      if (yearDigits <= 2) {
        const int windowStart = DecodeDate(Now()).year - kTwoDigitYearWindow;
        // E.g. in 2024 the window starts at 1974: "30" becomes 1930, which is below 1974 and so
        // becomes 2030, while "80" stays 1980.
        year += windowStart / 100 * 100;
        if (year < windowStart) year += 100;
      }
    } else {
      year = DecodeDate(Now()).year;
    }
    // The month and day ranges, such as 31/02, are checked here.
    return TryEncodeDate(year, second, first, result);
  }

  bool Time(TDateTime& result) {
    int baseHour = Meridiem();
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int digits = 0;
    if (!Number(hour, digits)) return false;
    if (Char(settings_.timeSeparator)) {
      if (!Number(minute, digits)) return false;
      if (Char(settings_.timeSeparator)) {
        if (!Number(second, digits)) return false;
        if (Char('.') && !Number(millisecond, digits)) return false;
      }
    }
    if (baseHour < 0) baseHour = Meridiem();
    if (baseHour >= 0) {
      // With AM or PM the hour must be 1..12; 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
      if (hour == 0 || hour > 12) return false;
      hour = hour % 12 + baseHour;
    }
    return TryEncodeTime(hour, minute, second, millisecond, result);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool Char(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A run of decimal digits. Longer runs than any part needs are refused rather than overflowed.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    const std::size_t start = pos_;
    long long n = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0) {
      n = n * 10 + (text_[pos_] - '0');
      ++pos_;
      // Nine digits at most, so the value always fits an int.
      if (pos_ - start > 9) return false;
    }
    if (pos_ == start) return false;
    value = static_cast<int>(n);
    digits = static_cast<int>(pos_ - start);
    return true;
  }

  // "AM" gives 0, "PM" 12, anything else -1 (and reads nothing).
  int Meridiem() {
    SkipBlanks();
    // Two characters are needed, the second being 'M' in either case.
    if (pos_ + 1 < text_.size() && std::toupper(static_cast<unsigned char>(text_[pos_ + 1])) == 'M') {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
      if (c == 'A' || c == 'P') {
        pos_ += 2;
        return c == 'A' ? 0 : 12;
      }
    }
    return -1;
  }

  const std::string& text_;
  const FormatSettings& settings_;
  std::size_t pos_ = 0;
};

}  // namespace

bool TryTextToDate(const std::string& text, const FormatSettings& settings, TDateTime& result) {
  Scanner scanner(text, settings);
  TDateTime date = 0;
  if (!scanner.Date(date) || !scanner.AtEnd()) return false;
  result = date;
  return true;
}

bool TryTextToTime(const std::string& text, const FormatSettings& settings, TDateTime& result) {
  Scanner scanner(text, settings);
  TDateTime time = 0;
  if (!scanner.Time(time) || !scanner.AtEnd()) return false;
  result = time;
  return true;
}

bool TryTextToDateTime(const std::string& text, const FormatSettings& settings,
                       TDateTime& result) {
  Scanner scanner(text, settings);
  TDateTime date = 0;
  TDateTime time = 0;
  // A date alone leaves `time` at 0, so the result is that day at midnight.
  if (scanner.Date(date) && (scanner.AtEnd() || (scanner.Time(time) && scanner.AtEnd()))) {
    result = ComposeDateTime(date, time);
    return true;
  }
  // The failed date reading moved the cursor, so the time-only attempt starts over on the whole
  // text.
  return TryTextToTime(text, settings, result);
}

}  // namespace z5::platform
