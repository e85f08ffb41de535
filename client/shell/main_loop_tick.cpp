/*
 * Chooses the main loop interval: the deployment's milliseconds first, then the host's seconds if
 * they are in range, and otherwise the default with a problem text.
 */
#include "client/shell/main_loop_tick.h"

namespace z5 {

TMainLoopTick MainLoopTick(int deploymentMilliseconds, long long seconds) {
  if (deploymentMilliseconds > 0) return {deploymentMilliseconds, {}};
  // Example: (0, 30) gives 30000 ms, and (0, 0) or (0, 90000) gives 60000 ms with a problem. Any
  // positive deployment value, such as 500, is used unchecked.
  if (seconds >= 1 && seconds <= kMainLoopTimerSecondsMax) return {static_cast<int>(seconds * 1000), {}};
  return {kMainLoopTimerSecondsDefault * 1000,
          "MainLoopTimerSeconds=" + std::to_string(seconds) + " is out of range (1 to " +
              std::to_string(kMainLoopTimerSecondsMax) + "): the main loop ticks every " +
              std::to_string(kMainLoopTimerSecondsDefault) + " seconds"};
}

}  // namespace z5
