#pragma once

#include <string>

#include "tools/mainjob/main_job_folders.h"

namespace z5::mainjob {

// The one practice a run serves, with a generated database of made-up patients.
struct TRunPractice {
  std::string Code = "A81001";  // practice code at the data service, and the query suite's alias
  std::string Name = "Maple Surgery (sample data)";
  int Patients = 2000;
};

// The built programs and components a deployment is made of.
struct TDeploymentParts {
  std::string DataClient;     // Z5DataClient
  std::string QueryRunner;    // libCvQKRunner.so
  std::string UtilityServer;  // libCvUtilityServer.so
  std::string Security;       // libW6SecurityLib.so
};

// Lays out a private deployment in `folders` as an installer would at a practice: points `windir`
// and `XDG_RUNTIME_DIR` of this process (and so of every program it starts) at the run's Windows and
// runtime folders (a data client already running for this user keeps its own), registers the
// data client, the query suite runner, the utility server and the security library in its registry
// file, and adds the practice with a freshly generated database to the query suite.
void LayOutDeployment(const TMainJobFolders& folders, const TDeploymentParts& parts,
                      const TRunPractice& practice);

// Writes the hosts file, the deployment file and the practice's client file, all pointing at the
// data service at `serviceUrl`, whose certificate `serviceCAFile` signed (the deployment pins it).
// The client ticks every second, polls every minute and may run queries all day; its first poll is
// left an hour away, for whoever drives it to bring forward.
void WriteDeploymentFiles(const TMainJobFolders& folders, const TRunPractice& practice,
                          const std::string& serviceUrl, const std::string& serviceCAFile);

}  // namespace z5::mainjob
