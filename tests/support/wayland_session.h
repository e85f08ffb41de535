#pragma once
// A Wayland desktop for tests: Debian's weston compositor on its headless backend (pixman, so that
// pictures can be taken) with a socket of its own in the caller's runtime folder. Programs started
// with WAYLAND_DISPLAY set to Socket() (and that XDG_RUNTIME_DIR) show up there.
//
//   WestonDisplay weston(runtimeFolder);
//   ::setenv("WAYLAND_DISPLAY", weston.Socket().c_str(), 1);
//   weston.Screenshot(folder);  // the PNG file's path, or "" when none was taken

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/shell_run.h"

namespace z5::testing {

class WestonDisplay {
 public:
  explicit WestonDisplay(const std::string& runtime)
      : runtime_(runtime), socket_("wayland-z5test-" + std::to_string(::getpid())) {
    // --debug lets weston-screenshooter take pictures.
    weston_ = std::make_unique<ChildProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_, "/usr/bin/weston", "--backend=headless-backend.so",
                                 "--use-pixman", "--width=640", "--height=400", "--idle-time=0", "--debug",
                                 "--socket=" + socket_},
        runtime_ + "/weston.out");
    if (!WaitUntil([&] { return std::filesystem::exists(runtime_ + "/" + socket_); }, std::chrono::seconds(30))) {
      throw std::runtime_error("weston did not come up: " + ReadWholeFile(runtime_ + "/weston.out"));
    }
  }
  ~WestonDisplay() {
    ::kill(weston_->pid(), SIGTERM);
    weston_->Wait();
  }
  WestonDisplay(const WestonDisplay&) = delete;
  WestonDisplay& operator=(const WestonDisplay&) = delete;

  const std::string& Socket() const { return socket_; }

  // A picture of the whole output, saved by weston-screenshooter into `folder`.
  std::string Screenshot(const std::string& folder) const {
    RunShell("cd " + ShellQuote(folder) + " && rm -f wayland-screenshot-*.png && XDG_RUNTIME_DIR=" +
             ShellQuote(runtime_) + " WAYLAND_DISPLAY=" + socket_ + " /usr/bin/weston-screenshooter >/dev/null 2>&1");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("wayland-screenshot-", 0) == 0) return entry.path().string();
    }
    return {};
  }

 private:
  std::string runtime_;
  std::string socket_;
  std::unique_ptr<ChildProcess> weston_;
};

}  // namespace z5::testing
