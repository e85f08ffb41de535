#pragma once

#include <string>
#include <vector>

#include "client/policy/practice_policy.h"
#include "platform/deployment_file.h"
#include "platform/exception.h"

namespace z5 {

// A deployment file that is there but cannot be read. The message names the file and the reason.
Z5_DECLARE_EXCEPTION(EDeploymentFileError, platform::Exception);

// Values fixed per deployment rather than per practice. They live in "Z5Deploy.INI" in the Windows
// folder, section "Deployment"; each key absent from the file, or empty there, keeps its shipped
// default.
struct TDeploymentSettings {
  // Its host is the deployment's; the scheme stays https unless AllowPlainHttp is set.
  std::string ServerURL = "https://localhost:8099/z5/z5dataclientservice.dll/soap";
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
  // Over plain http nothing authenticates the service and nothing protects what travels (the
  // channel key and the message token are the same for every practice), so the client calls an
  // http:// ServerURL only when the deployment says so with AllowPlainHttp=1.
  bool AllowPlainHttp = false;
  // A PEM file of the authorities that alone are trusted for the data service's certificate, for
  // sites that do not trust the machine's store for it; empty: the machine's store. Downloads trust
  // it beside the machine's store.
  std::string ServiceCAFile;
};

// The file, its section and its full name (platform/deployment_file.h).
using platform::DeploymentFileName;
using platform::kDeploymentFileName;
using platform::kDeploymentSection;

// Reads the file afresh on every call, so a changed deployment file takes effect without a restart.
// A missing file gives the shipped defaults; a file that is there but cannot be read (no read
// permission, a folder in its place) throws EDeploymentFileError, since running on the shipped
// defaults (passwords included) in its place would hide the fault.
TDeploymentSettings ReadDeploymentSettings();

// The practice policy, section [Policy] of the same file, read afresh on every call: no file, or no
// key, bounds nothing. A file that cannot be read throws EDeploymentFileError, so that what the
// policy would refuse is refused.
TPracticePolicy ReadPracticePolicy();

// What a client logs as warnings when it starts: the plain-http opt-in, or a deployment file it
// cannot read. Never throws.
std::vector<std::string> DeploymentStartWarnings();


}  // namespace z5
