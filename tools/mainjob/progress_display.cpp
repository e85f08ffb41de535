#include "tools/mainjob/progress_display.h"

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
  Clear();
  std::fprintf(out_, "  %c %s (%llds)", kFrames[frame_++ % 4], what.c_str(), static_cast<long long>(seconds));
  std::fflush(out_);
  spinnerShown_ = true;
}

void TProgressDisplay::Done() {
  Clear();
  std::fflush(out_);
}

}  // namespace z5::mainjob
