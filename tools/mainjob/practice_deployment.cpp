/*
 * Sets up the private deployment a run needs. LayOutDeployment makes the folders, points this
 * process's environment at them, registers the client and libraries, and generates the practice's
 * database. WriteDeploymentFiles then writes the INI files that tie the practice to the data
 * service, into the Windows and practice folders that LayOutDeployment creates, so
 * LayOutDeployment goes first.
 */
#include "tools/mainjob/practice_deployment.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "client/service/date_texts.h"
#include "client/service/deployment_settings.h"
#include "client/settings/data_client_config.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "platform/inproc_component.h"
#include "tools/mainjob/child_program.h"
#include "tools/querykit/practice_generator.h"
#include "tools/querykit/query_kit_settings.h"

namespace z5::mainjob {

void LayOutDeployment(const TMainJobFolders& folders, const TDeploymentParts& parts,
                      const TRunPractice& practice) {
  for (const std::string& folder : {folders.Windows(), folders.Practice(), folders.Store(), folders.Runtime()}) {
    std::filesystem::create_directories(folder);
  }
  // perms::owner_all replaces the folder's permissions, leaving it to its owner alone (0700).
  std::filesystem::permissions(folders.Runtime(), std::filesystem::perms::owner_all);
  ::setenv("windir", folders.Windows().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", folders.Runtime().c_str(), 1);

  // The environment is set before this point, so the data client started here and the libraries
  // registered below see the run's folders. The client registers itself when run with /regserver,
  // and any non-zero exit stops the layout.
  if (RunProgram(parts.DataClient, {"/regserver"}, {}) != 0) {
    throw std::runtime_error(parts.DataClient + " /regserver failed");
  }
  for (const std::string& library : {parts.QueryRunner, parts.UtilityServer, parts.Security}) {
    platform::RegisterServerLibrary(library);
  }

  const cvqk::TQueryKitSettings suite = cvqk::TQueryKitSettings::FromRegistry();
  // The database is named after the practice code in the suite's folder, such as A81001.db. It is
  // given to the suite only after GeneratePractice has renamed it into place complete.
  const std::string database = suite.SuiteFolder() + practice.Code + ".db";
  cvqk::TPracticeRecipe recipe = cvqk::TPracticeRecipe::Of(practice.Patients, "");
  recipe.practiceCode = practice.Code;
  cvqk::GeneratePractice(database, recipe);
  suite.SetPractice(practice.Code, database);
}

void WriteDeploymentFiles(const TMainJobFolders& folders, const TRunPractice& practice,
                          const std::string& serviceUrl, const std::string& serviceCAFile) {
  platform::IniFile hosts(folders.Windows() + "QKHosts.INI");
  // There is one practice, Practice1, whose Z5Dir is the run's program folder; its code also
  // serves as its alias.
  hosts.WriteSections({{"Practices", {{"Count", "1"}}},
                       {"Practice1",
                        {{"Z5Dir", folders.Programs()},
                         {"Practice_Code", practice.Code},
                         {"PracticeName", practice.Name},
                         {"Alias", practice.Code}}}});

  platform::IniFile(folders.Windows() + kDeploymentFileName)
      .WriteSection(kDeploymentSection, {{"ServerURL", serviceUrl}, {"ServiceCAFile", serviceCAFile}});

  platform::IniValues periods;
  // Days 1 to 7 each get a period from 00:00:00 to 23:59:59, so queries may run at any hour.
  for (int day = 1; day <= 7; ++day) {
    periods.push_back({DayName(day) + " start", "00:00:00"});
    periods.push_back({DayName(day) + " end", "23:59:59"});
  }
  // Now() counts in days, so adding 1.0 / 24 puts the first connection one hour ahead.
  platform::IniFile(folders.ClientFile())
      .WriteSections({{"Main", {{"LoggingLevel", "3"}, {"MainLoopTimerSeconds", "1"}}},
                      {"Service",
                       {{"PollServerMinutes", "1"},
                        {"NextConnection", SettingsDateTimeText(platform::Now() + 1.0 / 24)}}},
                      {"ActivePeriods", periods}});
}

}  // namespace z5::mainjob
