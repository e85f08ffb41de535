#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/shell/desktop/display_probe.h"

namespace z5 {

// How the data client moves between headless and a desktop: it runs its own program again in the
// same process (exec in place), so the process, its single-instance lock and its place under the
// guardian stay what they were. The queue is saved on the way out as at any end and read again on
// the way in; what only lives in memory crosses in this record, through the environment:
// the lock's descriptor, the guardian's COM mode and service status (or a pause by z5ctl), the bus
// clients that hold the automation object (so the guardian's hold and its Stop, Pause and Continue
// carry on), and the decisions taken and not yet carried out: a QUIT already answered as done ends
// the program after the move as it would have before it, and the retry set after a failed login
// still comes when it was due.
//
//   THandOverState state{lock.KeepAcrossExec(), form.COMMode(), status, holders};
//   ReExec(arguments, desktop, state);          // does not come back unless exec fails
//   ...  in the new image:  auto state = TakeHandOverState();
struct THandOverState {
  int LockFd = -1;
  bool COMMode = false;
  int ServiceStatus = 0;
  std::vector<std::string> Holders;  // unique bus names
  bool QuitRequest = false;           // the program ends once nothing is busy
  double RetryConnection = 0;         // the next call after a failed login (a TDateTime), 0: none

  std::string Encode() const;
  // Empty for a text this program did not write.
  static std::optional<THandOverState> Decode(const std::string& text);
};

inline constexpr char kHandOverVariable[] = "Z5_DATA_CLIENT_HANDOVER";

// The record the image before this one left, taken out of the environment so that programs the
// client starts never see it.
std::optional<THandOverState> TakeHandOverState();

// Runs this program again with `arguments` (argv[0] first), or `program` in its place (the desktop
// program the headless one hands over to): on `desktop` when given (its variables replace those of
// the process), headless otherwise (the display variables removed). Answers only when exec fails,
// with the system's message.
inline constexpr char kThisProgram[] = "/proc/self/exe";
std::string ReExec(const std::vector<std::string>& arguments, const std::optional<TDisplayEnvironment>& desktop,
                   const THandOverState& state, const std::string& program = kThisProgram);

}  // namespace z5
