#pragma once

namespace z5::ctl {

// What z5ctl's exit status says.
enum TCtlExit : int {
  kDone = 0,          // the command was carried out (or printed what was asked)
  kRefused = 1,       // the data client refused: busy, stopping, manual mode, a time clash
  kUsage = 2,         // the command line does not read
  kUnreachable = 3,   // no session bus, no data client on it, or no answer
  kBadPeriods = 4,    // the periods file cannot be read or does not read
};

// z5ctl from its command line to its exit status: finds the data client on the session bus (never
// starts it), calls its control interface, prints the answer (human-readable, or JSON with --json)
// and says on standard error why a command was not carried out.
int RunCtl(int argc, char** argv);

}  // namespace z5::ctl
