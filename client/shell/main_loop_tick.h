#pragma once

#include <string>

namespace z5 {

// The main loop timer's interval: the deployment's MainLoopTimerMilliseconds when it is set (above
// 0), otherwise the host's MainLoopTimerSeconds. Seconds outside 1 to 86400 (0 would tick on every
// pass of the event loop, a huge value overflows the milliseconds) give the default tick of 60
// seconds, and `problem` says so for the log.
//
//   const TMainLoopTick tick = MainLoopTick(deployment.MainLoopTimerMilliseconds, config.MainLoopTimerSeconds());
//   if (!tick.problem.empty()) log.Error(tick.problem);
//   timer.setInterval(tick.milliseconds);
struct TMainLoopTick {
  int milliseconds = 60000;
  std::string problem;  // empty when the setting was used as it stands
};

inline constexpr int kMainLoopTimerSecondsMax = 86400;
inline constexpr int kMainLoopTimerSecondsDefault = 60;

TMainLoopTick MainLoopTick(int deploymentMilliseconds, long long seconds);

}  // namespace z5
