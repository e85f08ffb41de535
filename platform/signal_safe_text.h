#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace z5::platform {

// A text of fixed capacity that never allocates, for code that runs in a signal handler. Text
// beyond the capacity is dropped and Truncated tells. Large: keep one per purpose, on an alternate
// signal stack or in static storage.
class SignalSafeText {
 public:
  static constexpr std::size_t kCapacity = PATH_MAX + 512;

  SignalSafeText& Append(std::string_view text) {
    for (char c : text) Put(c);
    return *this;
  }
  // In decimal, with leading zeros up to `minDigits`.
  SignalSafeText& AppendDecimal(std::uintmax_t value, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 24);
    while (n < minDigits && n < 24) digits[n++] = '0';
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  SignalSafeText& AppendSigned(std::intmax_t value) {
    if (value < 0) {
      Put('-');
      return AppendDecimal(static_cast<std::uintmax_t>(0) - static_cast<std::uintmax_t>(value));
    }
    return AppendDecimal(static_cast<std::uintmax_t>(value));
  }
  // "0x" and lower-case hexadecimal digits.
  SignalSafeText& AppendHex(std::uintptr_t value) {
    Append("0x");
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n > 0) Put(digits[--n]);
    return *this;
  }

  void Clear() {
    size_ = 0;
    truncated_ = false;
    text_[0] = '\0';
  }
  // Always terminated.
  const char* c_str() const { return text_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_, size_}; }
  bool Truncated() const { return truncated_; }

 private:
  void Put(char c) {
    if (size_ + 1 < kCapacity) {
      text_[size_++] = c;
      text_[size_] = '\0';
    } else {
      truncated_ = true;
    }
  }

  char text_[kCapacity] = {};
  std::size_t size_ = 0;
  bool truncated_ = false;
};

}  // namespace z5::platform
