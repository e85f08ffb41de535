#include "platform/clock_steps.h"

#include <time.h>

#include <utility>

namespace z5::platform {
namespace {

// Two readings a tick apart differ by a few microseconds between the clocks; an NTP slew moves both
// alike. A second is far above that and far below any step that would matter to a schedule.
constexpr double kToleranceSeconds = 1.0;

double SecondsOf(clockid_t clock) {
  timespec value{};
  clock_gettime(clock, &value);
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

}  // namespace

TClockSteps::TClockSteps(Source source) : source_(std::move(source)), last_(source_()) {}

double TClockSteps::Back() {
  const Reading now = source_();
  const double step = (now.wallSeconds - last_.wallSeconds) - (now.steadySeconds - last_.steadySeconds);
  if (step < -kToleranceSeconds) back_ -= step;
  last_ = now;
  return back_;
}

TClockSteps::Reading TClockSteps::ReadClocks() { return {SecondsOf(CLOCK_REALTIME), SecondsOf(CLOCK_BOOTTIME)}; }

}  // namespace z5::platform
