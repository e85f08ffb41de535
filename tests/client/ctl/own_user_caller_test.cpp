// The data client answers only callers of its own user, on a bus that lets others connect: the real
// program on a bus with a socket every user may reach and a TCP port, called with dbus-send as its
// own user and as another (nobody), through the socket and over TCP (where the bus cannot name the
// caller's user). The control interface (z5ctl's) and the automation interface (the guardian's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dbus/z5_data_client_ids.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/multi_user_bus.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

constexpr const char* kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

struct Call {
  int status = -1;
  std::string output;  // standard output and error
};

class OwnUserCallerTest : public ::testing::Test {
 protected:
  OwnUserCallerTest() : practice_(temp_.path()), bus_(temp_ / "shared-bus") {
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "200"}});
    practice_.WriteClient(closed_.Origin() + "/soap");
    platform::IniFile(practice_.ClientFile())
        .WriteString("Service", "NextConnection", SettingsDateTimeText(platform::Now() + 1));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.SocketAddress().c_str(), 1);
    client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
    EXPECT_TRUE(WaitUntil([&] { return Send("", bus_.SocketAddress(), "Control", "Status").status == 0; }));
  }
  ~OwnUserCallerTest() override {
    ::kill(client_->pid(), SIGTERM);
    client_->Wait();
  }

  // dbus-send of `method` (of the "Control" or "Auto" interface) as `user` ("" or kNobody).
  static Call Send(const std::string& user, const std::string& address, const std::string& interface,
                   const std::string& method, const std::string& arguments = "") {
    const std::string name = interface == "Control" ? kZ5DataClientControlInterface : kZ5DataClientInterface;
    Call call;
    call.status = RunShell(user + "dbus-send --print-reply --reply-timeout=20000 --bus=" + ShellQuote(address) +
                               " --dest=" + kZ5DataClientBusName + " " + kZ5DataClientObjectPath + " " + name + "." +
                               method + " " + arguments + " 2>&1",
                           &call.output);
    return call;
  }
  bool StartedByGuardian() const {
    return Send("", bus_.SocketAddress(), "Control", "Status").output.find("\"StartedByGuardian\"\n         variant             boolean true") !=
           std::string::npos;
  }

  TempFolder temp_;
  DataClientDeployment practice_;
  MultiUserBus bus_;
  ClosedPort closed_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(OwnUserCallerTest, OnlyTheOwnUserIsAnswered) {
  struct Caller {
    const char* name;
    std::string user;
    std::string address;
  };
  std::vector<Caller> others = {{"own user over TCP", "", bus_.TcpAddress()}};
  if (::geteuid() == 0) {
    others.push_back({"nobody through the socket", kNobody, bus_.SocketAddress()});
    others.push_back({"nobody over TCP", kNobody, bus_.TcpAddress()});
  }
  const std::pair<const char*, const char*> calls[] = {
      {"Control", "Status"},  {"Control", "Queue"},          {"Control", "ActivePeriods string:"},
      {"Control", "PollNow"}, {"Control", "Pause"},          {"Control", "Continue"},
      {"Control", "SetActivePeriods string: string:"},
      {"Auto", "Start"},      {"Auto", "Stop boolean:false"}, {"Auto", "Pause"},
  };
  for (const Caller& caller : others) {
    SCOPED_TRACE(caller.name);
    for (const auto& [interface, call] : calls) {
      SCOPED_TRACE(call);
      const std::string text = call;
      const auto blank = text.find(' ');
      const Call refused = Send(caller.user, caller.address, interface, text.substr(0, blank),
                                blank == std::string::npos ? "" : text.substr(blank + 1));
      EXPECT_NE(refused.status, 0);
      EXPECT_NE(refused.output.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << refused.output;
    }
  }
  // None of it reached the program: not started by a guardian, not stopping, still answering.
  EXPECT_FALSE(StartedByGuardian());
  const Call own = Send("", bus_.SocketAddress(), "Control", "Status");
  EXPECT_EQ(own.status, 0) << own.output;
  EXPECT_NE(own.output.find("string \"running\""), std::string::npos) << own.output;
  EXPECT_EQ(Send("", bus_.SocketAddress(), "Auto", "Start").status, 0);
  EXPECT_TRUE(StartedByGuardian());
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no other user to call as, only the anonymous TCP caller was tried";
}

}  // namespace
}  // namespace z5::testing
