#pragma once

#include <chrono>

namespace z5 {

// The guardian's interval and the stop loop's wait between two Stop calls.
struct TServiceTiming {
  std::chrono::milliseconds guardianInterval{60000};
  std::chrono::milliseconds stopWait{1000};
};

// The environment variable through which tests shorten both: "<guardian ms>,<stop wait ms>". The
// systemd unit never sets it.
inline constexpr char kServiceTestTiming[] = "Z5_SERVICE_TEST_TIMING";

// The timing in force: the defaults, or the test option when it is set. Throws std::invalid_argument
// when the option is set but is not two positive whole numbers.
TServiceTiming ReadServiceTiming();

}  // namespace z5
