#pragma once
// A wall clock that the test sets while the program runs: libfaketime preloaded into the programs
// started inside a FakeClock::Use scope, reading its offset from a file of the test's own at every
// call (FAKETIME_NO_CACHE), with the monotonic and boot clocks left real, as a real clock step
// leaves them. The programs read local time by the rules of Europe/London, and so does the test
// while the object lives, so that the summer time changes are there to be crossed.
//
//   FakeClock clock(temp.path() + "/faketime");
//   clock.Set(UtcSeconds(2026, 10, 25, 0, 30));
//   { auto use = clock.Use(); client = std::make_unique<ChildProcess>(program, args); }
//   clock.Shift(-3600);  // set back an hour

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"

#ifndef Z5_LIBFAKETIME
#error "Z5_LIBFAKETIME must name libfaketime.so.1"
#endif

namespace z5::testing {

// Seconds since the epoch of a UTC date and time.
inline double UtcSeconds(int year, int month, int day, int hour, int minute, int second = 0) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<double>(timegm(&parts));
}

class FakeClock {
 public:
  static constexpr const char* kZone = "Europe/London";

  explicit FakeClock(std::string file) : file_(std::move(file)), zone_("TZ", kZone) {
    if (!std::filesystem::exists(Z5_LIBFAKETIME)) {
      throw std::runtime_error(std::string(Z5_LIBFAKETIME) + " is missing: scripts/install-deps.sh installs libfaketime");
    }
    ::tzset();
    Write();
  }
  ~FakeClock() { ::tzset(); }  // the zone is put back by then: read it again
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // The clock of the programs shows `unixSeconds` now and runs on from there.
  void Set(double unixSeconds) {
    offset_ = std::llround(unixSeconds - Real());
    Write();
  }
  // Sets the clock of the programs forward (or, negative, back) by `seconds`.
  void Shift(long long seconds) {
    offset_ += seconds;
    Write();
  }
  // What the clock of the programs shows now.
  double Now() const { return Real() + static_cast<double>(offset_); }

  // The environment of a program started on this clock, while the scope lives.
  std::vector<std::unique_ptr<ScopedEnvironment>> Use() const {
    std::vector<std::unique_ptr<ScopedEnvironment>> scope;
    const auto set = [&](const char* name, const std::string& value) {
      scope.push_back(std::make_unique<ScopedEnvironment>(name, value));
    };
    set("LD_PRELOAD", Z5_LIBFAKETIME);
    set("FAKETIME_TIMESTAMP_FILE", file_);
    set("FAKETIME_NO_CACHE", "1");
    set("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // A sanitizer build wants its runtime first; the preloaded clock comes before it and is harmless.
    const char* asan = std::getenv("ASAN_OPTIONS");
    set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
    return scope;
  }

 private:
  static double Real() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  // Replaced whole, so that a program never reads half a line.
  void Write() const {
    const std::string temp = file_ + ".new";
    std::ofstream(temp) << (offset_ >= 0 ? "+" : "") << offset_ << '\n';
    std::filesystem::rename(temp, file_);
  }

  std::string file_;
  ScopedEnvironment zone_;
  long long offset_ = 0;
};

}  // namespace z5::testing
