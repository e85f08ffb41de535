#pragma once

#include <string>

namespace z5::mainjob {

// Where one run of the main job keeps everything: a folder of the user's data directory
// ($XDG_DATA_HOME, else ~/.local/share) with the run's Windows folder, program folder, data service
// store, runtime folder and the logs of the programs it starts. Every folder name ends with '/'.
struct TMainJobFolders {
  static TMainJobFolders InDataHome();
  explicit TMainJobFolders(std::string root);

  std::string Root;
  std::string Windows() const { return Root + "windows/"; }
  std::string Programs() const { return Root + "z5/"; }
  std::string Practice() const { return Programs() + "Practice1/"; }
  std::string ClientFile() const { return Practice() + "Z5DataClient.INI"; }
  std::string ClientLog() const { return Practice() + "LogFiles/Z5DataClient.LOG"; }
  std::string Store() const { return Root + "dataservice/"; }
  std::string Runtime() const { return Root + "runtime/"; }
  std::string ServiceLog() const { return Root + "z5-dataservice.log"; }
  std::string ClientOutput() const { return Root + "Z5DataClient.out"; }
  std::string BusLog() const { return Root + "dbus-daemon.log"; }
  // The processes a run left running (--keep), one "<pid> <program>" line each.
  std::string KeptFile() const { return Root + "kept"; }
};

}  // namespace z5::mainjob
