#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/network_drives.h"

namespace z5::platform {

// Test double of the network drives: records every call in order and answers from a script of
// failures keyed by device name.
class TFakeNetworkDrives : public INetworkDrives {
 public:
  std::vector<std::string> calls;  // "cancel X:" and "add \\server\share X:"
  std::map<std::string, NetworkDriveResult> cancelAnswers;
  std::map<std::string, NetworkDriveResult> addAnswers;

  NetworkDriveResult CancelConnection(const std::string& device) override {
    calls.push_back("cancel " + device);
    const auto it = cancelAnswers.find(device);
    return it == cancelAnswers.end() ? NetworkDriveResult{} : it->second;
  }
  NetworkDriveResult AddConnection(const std::string& remote, const std::string& device) override {
    calls.push_back("add " + remote + " " + device);
    const auto it = addAnswers.find(device);
    return it == addAnswers.end() ? NetworkDriveResult{} : it->second;
  }
};

}  // namespace z5::platform
