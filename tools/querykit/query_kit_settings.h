#pragma once

#include <optional>
#include <string>

#include "platform/exception.h"

namespace cvqk {

// Raised when the suite's own settings are missing or unusable.
Z5_DECLARE_EXCEPTION(EQueryKitSettingsError, z5::platform::Exception);

// Where the query suite keeps everything, and the settings the runner reads. All of it hangs off one
// folder, the suite folder, found as Windows programs find the suite: the registry value
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\CvProQueryKit.exe  Path
// In that folder "cvProQueryKit.INI" holds:
//   [DB]        MappedIniFile = the database type file, whose [DBType] Name names the kind of
//                               database (the data client logs in with that name to ask about the
//                               repository)
//   [Practices] <alias> = the practice database file of each practice the suite serves
//   [Runner]    PasswordHash = the login password as a salted PBKDF2 hash (when absent, the shipped
//                              default password applies)
//               OutputFolder, RepositoryDatabase, LogFile = where output, the installed repositories
//                              and the runner's log go; LogLevel = 1..4, the log's starting level
// Relative paths are taken inside the suite folder. Every value is read from the files at each call,
// so a change takes effect at the next login.
class TQueryKitSettings {
 public:
  // The suite folder registered in the registry file; raises EQueryKitSettingsError when there is none.
  static TQueryKitSettings FromRegistry();
  // The folder registered, or "" when no suite is.
  static std::string RegisteredFolder();
  // Where registration lays a suite out when none is registered: the installation's data folder for
  // the system's Windows folder (so that registering again finds the package's suite and its data),
  // else the folder CvProQueryKit/ of the Windows folder that `windir` names.
  static std::string DefaultFolder();
  // `folder` as the registry holds it: absolute, normalised, ending with '/'.
  static std::string FolderName(const std::string& folder);
  explicit TQueryKitSettings(std::string suiteFolder);

  const std::string& SuiteFolder() const { return suiteFolder_; }  // ends with '/'
  std::string IniFileName() const;
  std::string DatabaseTypeFile() const;
  std::string DatabaseTypeName() const;
  // The practice database of `alias` (case-insensitive), or nullopt for an alias it does not serve.
  std::optional<std::string> PracticeDatabase(const std::string& alias) const;
  bool CheckPassword(const std::string& password) const;
  std::string OutputFolder() const;  // ends with '/'
  std::string RepositoryDatabase() const;
  std::string LogFile() const;
  int LogLevel() const;

  // Adds (or moves) a practice: `alias` = `databasePath`.
  void SetPractice(const std::string& alias, const std::string& databasePath) const;
  void SetPassword(const std::string& password) const;

  // Lays the suite out when it registers: the folder, its settings file with the database type file
  // and the password hash, each only where missing, so a deployment's own values stay.
  void WriteDefaults() const;

 private:
  std::string Resolve(const std::string& path) const;

  std::string suiteFolder_;
};

// The registry key through which programs find the suite.
extern const char kQueryKitAppPathsKey[];
// The password a suite ships with; deployments set their own with `cvqk-practice --set-password`.
extern const char kDefaultRunnerPassword[];

}  // namespace cvqk
