#pragma once

#include <string>

namespace z5 {

// Values fixed per deployment rather than per practice. They live in "Z5Deploy.INI" in the Windows
// folder, section "Deployment"; each key absent from the file, or empty there, keeps its shipped
// default.
struct TDeploymentSettings {
  std::string ServerURL = "http://localhost:8099/z5/z5dataclientservice.dll/soap";
  std::string ServicePasswordDefault = "tulip7box";
  std::string RunnerPassword = "MAPLEORCHARD";
  std::string ResultArchivePassword = "TANGO";
  std::string ChannelKey = "7D0C94E2B5F81C36C2E907D4F1B6385C";  // 32 hexadecimal digits
  std::string MessageToken = "{6F1C2A9E-3B7D-4E58-9A21-C4D0E7B3F815}";
  // For test and demonstration deployments, 0 when unset: the main loop's tick and the step between
  // regular polls in milliseconds, in place of the practice's MainLoopTimerSeconds and
  // PollServerMinutes, which go no finer than a second and a minute.
  int MainLoopTimerMilliseconds = 0;
  int PollServerMilliseconds = 0;
};

inline constexpr const char* kDeploymentFileName = "Z5Deploy.INI";
inline constexpr const char* kDeploymentSection = "Deployment";

// Reads the file afresh on every call, so a changed deployment file takes effect without a restart.
TDeploymentSettings ReadDeploymentSettings();

}  // namespace z5
