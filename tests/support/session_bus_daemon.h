#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

// A session bus of the test's own: a real dbus-daemon on a socket in a temporary folder, gone with
// the object. Programs started with DBUS_SESSION_BUS_ADDRESS set to Address() use it. Stop and
// Start end the daemon (its clients lose the bus) and run a new one at the same address, as a user
// bus that restarts.
//
//   SessionBusDaemon bus;
//   ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
class SessionBusDaemon {
 public:
  SessionBusDaemon() : address_("unix:path=" + folder_ / "bus") { Start(); }

  void Stop() {
    daemon_.reset();
    std::filesystem::remove(folder_ / "bus");
  }
  void Start() {
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address_});
    WaitUntil([&] { return std::filesystem::exists(folder_ / "bus"); });
  }

  const std::string& Address() const { return address_; }

 private:
  TempFolder folder_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace z5::testing
