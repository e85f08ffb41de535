#include "tools/mainjob/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace z5::mainjob {

TProgressDisplay::TProgressDisplay(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) == 1) {}

void TProgressDisplay::Clear() {
  if (!spinnerShown_) return;
  std::fputs("\r\033[K", out_);
  spinnerShown_ = false;
}

void TProgressDisplay::Line(const std::string& text) {
  Clear();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void TProgressDisplay::Waiting(const std::string& what) {
  if (!terminal_) return;
  static constexpr char kFrames[] = {'|', '/', '-', '\\'};
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
  std::string line = std::string("  ") + kFrames[frame_++ % 4] + " " + what;
  const std::string clock = " (" + std::to_string(seconds) + "s)";
  // A line longer than the terminal would wrap, and the next redraw could not take it away: the
  // text gives way, the clock stays.
  winsize size{};
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && line.size() + clock.size() >= size.ws_col &&
      size.ws_col > clock.size() + 8) {
    line = line.substr(0, size.ws_col - clock.size() - 4) + "...";
  }
  line += clock;
  Clear();
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  spinnerShown_ = true;
}

void TProgressDisplay::Done() {
  Clear();
  std::fflush(out_);
}

}  // namespace z5::mainjob
