/*
 * Starts a private D-Bus session daemon, reads the address it prints, then starts the client
 * program with that address and the runtime folder in its environment. It drives the client by
 * running dbus-send against the client's automation interface. Start must come first, because Call
 * and PollWhenIdle use busAddress_, which Start fills in. PollWhenIdle judges whether the client
 * is idle from its settings file and, when it is, pulls the next connection time back to now
 * before calling Continue. Stop ends the client before the bus it talks over.
 */
#include "tools/mainjob/data_client_driver.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "client/settings/data_client_config.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"

namespace z5::mainjob {
namespace {

using namespace std::chrono_literals;

// These paths are fixed, and main.cpp writes the same daemon path into the kept-processes list, so
// the two must stay equal for a later --stop to recognise the bus process.
constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kBusSend = "/usr/bin/dbus-send";
constexpr const char* kClientBusName = "com.corvidsoft.Z5DataClient";
constexpr const char* kClientObjectPath = "/Z5DataClientAuto";
constexpr const char* kClientInterface = "com.corvidsoft.Z5DataClient.IZ5DataClientAuto";
// A poll asked for lets the client's timer tick at least once before the next one is asked for.
constexpr auto kPollSpacing = 1500ms;

// Any of these three variables set to a non-empty value counts as a display, so headless_ is true
// only when all three are unset or empty.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

TDataClientDriver::TDataClientDriver(TMainJobFolders folders, std::string clientProgram)
    : folders_(std::move(folders)), clientProgram_(std::move(clientProgram)), headless_(!HasDisplay()) {}

void TDataClientDriver::Start(std::chrono::milliseconds timeout) {
  bus_ = std::make_unique<TChildProgram>(
      kBusDaemon,
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:path=" + folders_.Runtime() + "bus"},
      TChildProgram::Environment{}, folders_.BusLog());
  // With --print-address=1 the daemon prints its address on standard output, and that is the first
  // line read here. An empty line means the daemon ended or stayed silent past `timeout`.
  busAddress_ = bus_->StartAndReadFirstLine(timeout);
  if (busAddress_.empty()) {
    throw std::runtime_error("the session bus (" + std::string(kBusDaemon) + ") did not start; see " + folders_.BusLog());
  }

  client_ = std::make_unique<TChildProgram>(
      clientProgram_, std::vector<std::string>{},
      TChildProgram::Environment{{"XDG_RUNTIME_DIR", folders_.Runtime()}, {"DBUS_SESSION_BUS_ADDRESS", busAddress_}},
      folders_.ClientOutput());
  client_->Start();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Calling Start succeeds only once the client has registered on the bus, so the call is retried
  // every 50 ms until it works, the client exits, or `timeout` passes. That deadline is counted
  // afresh from here, so the whole Start can take up to twice `timeout`.
  while (!Call("Start")) {
    if (!client_->Running()) {
      throw std::runtime_error("the data client ended at start (exit status " +
                               std::to_string(client_->ExitStatus().value_or(-1)) + "); see " + folders_.ClientLog());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the data client's automation object did not appear on the bus; see " +
                               folders_.ClientLog());
    }
    std::this_thread::sleep_for(50ms);
  }
}

bool TDataClientDriver::PollWhenIdle() {
  // lastPoll_ starts at the clock's epoch, so the first call is never held back by the spacing.
  if (std::chrono::steady_clock::now() - lastPoll_ < kPollSpacing) return false;
  platform::IniFile settings(folders_.ClientFile());
  // A poll is due or under way until the client schedules the next one into the future; and while
  // received work waits in the queue, a poll would only delay it.
  const platform::TDateTime next = ReadSettingsDateTime(settings.ReadString("Service", "NextConnection", ""), 0);
  const platform::TDateTime now = platform::Now();
  // Example: with NextConnection at 10:00:05, now at 10:00:00 and an empty PendingEvents section,
  // the poll goes ahead. With NextConnection at 09:59:00, or with any pending event, this answers
  // false and writes nothing.
  if (next <= now || !settings.ReadSection("PendingEvents").empty()) return false;
  settings.WriteString("Service", "NextConnection", SettingsDateTimeText(now));
  lastPoll_ = std::chrono::steady_clock::now();
  return Call("Continue");
}

bool TDataClientDriver::Call(const std::string& method) {
  // Success means dbus-send exited with 0. With --print-reply it waits up to 5000 ms for the
  // reply, so an error reply or a timeout counts as failure.
  return RunProgram(kBusSend,
                    {"--bus=" + busAddress_, "--print-reply", "--reply-timeout=5000",
                     std::string("--dest=") + kClientBusName, kClientObjectPath,
                     std::string(kClientInterface) + "." + method},
                    {}) == 0;
}

bool TDataClientDriver::Stop() {
  bool clean = true;
  // Each Stop runs before the `&& clean`, so the bus is still stopped when the client had to be
  // killed.
  if (client_) clean = client_->Stop(15s) && clean;
  if (bus_) clean = bus_->Stop(5s) && clean;
  return clean;
}

void TDataClientDriver::LetGo() {
  if (client_) client_->LetGo();
  if (bus_) bus_->LetGo();
}

}  // namespace z5::mainjob
