#pragma once
// A real HTTP proxy for tests: Debian's tinyproxy on a free loopback port, with a configuration and
// a log of its own in a fresh temporary folder, killed when the object ends. It forwards plain
// http requests and tunnels https with CONNECT; with a user and password it asks for Basic
// authentication (407 without them).
//
//   if (!TinyproxyProcess::Installed()) GTEST_SKIP() << TinyproxyProcess::kMissing;
//   TinyproxyProcess proxy;
//   ScopedEnvironment http("http_proxy", proxy.Url());
//   ... EXPECT_EQ(proxy.Requests("POST http://127.0.0.1"), 1);

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

class TinyproxyProcess {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";
  static constexpr const char* kMissing =
      "tinyproxy is not installed (scripts/install-deps.sh installs it; the package cannot be had here)";
  static bool Installed() { return access(kProgram, X_OK) == 0; }

  explicit TinyproxyProcess(std::string user = "", std::string password = "")
      : user_(std::move(user)), password_(std::move(password)) {
    // The port is free when taken; tinyproxy binds it a moment later.
    {
      const int fd = BindLoopback(port_);
      close(fd);
    }
    std::ofstream config(folder_ / "tinyproxy.conf");
    config << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Connect\n";
    if (!user_.empty()) config << "BasicAuth " << user_ << ' ' << password_ << '\n';
    config.close();
    process_ = std::make_unique<ChildProcess>(kProgram, std::vector<std::string>{"-d", "-c", folder_ / "tinyproxy.conf"},
                                              Log());
    if (!WaitUntil([&] { return LoopbackAccepts(port_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("tinyproxy did not start on port " + std::to_string(port_));
    }
  }
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT", with the credentials when it asks for them and `withCredentials`.
  std::string Url(bool withCredentials = true) const {
    const std::string credentials = withCredentials && !user_.empty() ? user_ + ":" + password_ + "@" : "";
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
  }
  std::string Log() const { return folder_ / "tinyproxy.log"; }

  // How many requests it has logged whose line holds `part` ("POST http://", "CONNECT 127.0.0.1:").
  int Requests(const std::string& part) const {
    std::ifstream log(Log());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("Request (file descriptor") != std::string::npos && line.find(part) != std::string::npos) ++count;
    }
    return count;
  }

 private:
  TempFolder folder_;
  std::string user_, password_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace z5::testing
