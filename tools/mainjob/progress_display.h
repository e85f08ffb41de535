#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace z5::mainjob {

// Progress on standard output while answers come back. On a terminal a spinner line shows what is
// awaited and for how long, and each finished step prints a line above it; elsewhere (a pipe, a log)
// only the lines appear, so the output reads the same in a file.
//
// Threads: one thread uses an object.
//
//   TProgressDisplay progress(stdout);
//   while (waiting) { progress.Waiting("3 answers to come"); ... progress.Line("SYSINFO answered"); }
//   progress.Done();
class TProgressDisplay {
 public:
  explicit TProgressDisplay(std::FILE* out);
  ~TProgressDisplay() { Done(); }

  bool OnTerminal() const { return terminal_; }
  // A line that stays.
  void Line(const std::string& text);
  // Redraws the spinner line with `what` and the seconds since the display began (terminal only).
  void Waiting(const std::string& what);
  // Takes the spinner line away.
  void Done();

 private:
  void Clear();

  std::FILE* out_;
  bool terminal_;
  bool spinnerShown_ = false;
  unsigned frame_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace z5::mainjob
