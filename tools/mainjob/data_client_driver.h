#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tools/mainjob/child_program.h"
#include "tools/mainjob/main_job_folders.h"

namespace z5::mainjob {

// Runs the data client of a run and drives it as the guardian service does, through its automation
// object, on a session bus of the run's own in the run's runtime folder (laid out with the
// deployment), so a data client that already runs for this user, its lock and its bus name are left
// alone. Under this control the client runs as under the guardian: it answers a DISPLAYMESSAGE
// without showing it.
//
// A real client polls the data service on a schedule of minutes. A run asks for the next poll as soon
// as the client has carried out everything it received: it moves the client's next connection time
// to now and tells the client to continue, which makes it read its settings again.
//
// Life cycle: Start, then PollWhenIdle as often as wanted, then Stop (or LetGo to leave the client
// and its bus running). Threads: one thread uses an object.
//
//   TDataClientDriver client(folders, "/path/Z5DataClient");
//   client.Start(std::chrono::seconds(20));
//   while (...) client.PollWhenIdle();
//   client.Stop();
class TDataClientDriver {
 public:
  TDataClientDriver(TMainJobFolders folders, std::string clientProgram);

  // Starts the bus and the client and puts the client under the run's control (its Start method).
  // Raises std::runtime_error when either does not come up within `timeout`.
  void Start(std::chrono::milliseconds timeout);
  // When the client is idle (its last poll is over and nothing it received waits to be carried out),
  // asks it to poll now and answers true.
  bool PollWhenIdle();
  bool ClientRunning() { return client_ && client_->Running(); }

  bool Headless() const { return headless_; }
  pid_t ClientPid() const { return client_ ? client_->Pid() : -1; }
  pid_t BusPid() const { return bus_ ? bus_->Pid() : -1; }
  const std::string& BusAddress() const { return busAddress_; }

  // Ends the client (SIGTERM: it saves its queue and leaves), then the bus; answers whether both
  // ended by themselves.
  bool Stop();
  void LetGo();

 private:
  bool Call(const std::string& method);

  TMainJobFolders folders_;
  std::string clientProgram_;
  bool headless_;
  std::string busAddress_;
  std::unique_ptr<TChildProgram> bus_;
  std::unique_ptr<TChildProgram> client_;
  std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace z5::mainjob
