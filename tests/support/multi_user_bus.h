#pragma once
// A session bus that lets others in, as a bus reached over TCP or a daemon with a loose policy
// would: a real dbus-daemon listening on a socket every user may reach (EXTERNAL: the daemon knows
// each caller's user) and on a loopback TCP port (ANONYMOUS: it knows none). Gone with the object.
//
//   MultiUserBus bus(temp / "bus");
//   ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.SocketAddress().c_str(), 1);
//   RunShell("dbus-send --bus=" + ShellQuote(bus.TcpAddress()) + " ...");

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

namespace z5::testing {

class MultiUserBus {
 public:
  explicit MultiUserBus(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    // Others must reach the socket: this folder and those above it (a test's temporary folder).
    for (std::filesystem::path p = folder_; p.has_relative_path() && p != "/tmp"; p = p.parent_path()) {
      ::chmod(p.c_str(), 0755);
    }
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
           "<listen>unix:path=" << folder_ << "/bus</listen>"
           "<listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>"
           "<auth>EXTERNAL</auth><auth>ANONYMOUS</auth><allow_anonymous/>"
           "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile", "--print-address"},
        folder_ + "/daemon.out");
    // One line names both addresses, ';' between them (the daemon's warnings may come on lines of
    // their own).
    WaitUntil([&] {
      std::string text = ReadWholeFile(folder_ + "/daemon.out");
      if (text.find('\n') == std::string::npos) return false;
      std::replace(text.begin(), text.end(), '\n', ';');
      std::istringstream words(text);
      for (std::string address; std::getline(words, address, ';');) {
        if (address.rfind("unix:", 0) == 0) socket_ = address;
        if (address.rfind("tcp:", 0) == 0) tcp_ = address;
      }
      return !socket_.empty() && !tcp_.empty();
    });
  }

  const std::string& SocketAddress() const { return socket_; }
  const std::string& TcpAddress() const { return tcp_; }

 private:
  std::string folder_;
  std::string socket_, tcp_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace z5::testing
