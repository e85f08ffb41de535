#pragma once

#include <functional>

namespace z5::platform {

// How far the wall clock has been set back, told by reading it against a clock that is never set
// (CLOCK_BOOTTIME, which also counts a suspend, so a night asleep is no step). Forward steps are not
// counted: a schedule that a step forward overtakes simply comes due. A change to or from summer
// time is no step here: the wall clock counts seconds since the epoch, which such a change leaves
// alone.
//
// Life cycle: the first reading is taken when the object is made; each Back() reads both clocks
// again. Not thread-safe: one owner (the settings object, on the main thread).
//
//   TClockSteps steps;
//   const double before = steps.Back();
//   ... the clock is set back an hour ...
//   steps.Back() - before;  // 3600
class TClockSteps {
 public:
  struct Reading {
    double wallSeconds = 0;    // CLOCK_REALTIME
    double steadySeconds = 0;  // CLOCK_BOOTTIME
  };
  using Source = std::function<Reading()>;

  explicit TClockSteps(Source source = ReadClocks);

  // Seconds the wall clock went back in all since this object was made.
  double Back();

  static Reading ReadClocks();

 private:
  Source source_;
  Reading last_;
  double back_ = 0;
};

}  // namespace z5::platform
