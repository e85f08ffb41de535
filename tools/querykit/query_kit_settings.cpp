/*
 * Reads the suite's settings from the registry file and the suite folder's INI files. A
 * TQueryKitSettings holds only the suite folder; every getter opens the INI file anew, so each
 * call sees the current files. Paths read from the files are resolved against the suite folder,
 * and WriteDefaults fills only values that are missing.
 */
#include "tools/querykit/query_kit_settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ini_profile.h"
#include "platform/registry_file.h"
#include "platform/shared_folder.h"
#include "platform/windows_folder.h"
#include "tools/dataservice/password_hash.h"

namespace cvqk {

const char kQueryKitAppPathsKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CvProQueryKit.exe";
const char kDefaultRunnerPassword[] = "MAPLEORCHARD";

namespace {

constexpr char kIniName[] = "cvProQueryKit.INI";
constexpr char kDatabaseTypeFile[] = "cvDBType.INI";
constexpr char kDatabaseTypeName[] = "SQLite";

std::string WithSlash(std::string folder) {
  // An empty folder stays empty, so the paths built from it stay relative to the working
  // directory.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string TQueryKitSettings::RegisteredFolder() {
  return z5::platform::TRegistryFile().ReadString(kQueryKitAppPathsKey, "Path");
}

std::string TQueryKitSettings::DefaultFolder() {
  const char* windir = std::getenv("windir");
  // Without a usable windir the folder is the one fixed at build time; otherwise it is a fixed
  // subfolder of the Windows folder.
  if (windir == nullptr || *windir == '\0') return CVQK_INSTALLED_SUITE_FOLDER;
  return z5::platform::WindowsFolder() + "CvProQueryKit/";
}

std::string TQueryKitSettings::FolderName(const std::string& folder) {
  // Relative input is made absolute against the working directory: "suite/../x" run in /srv gives
  // "/srv/x/".
  return WithSlash(std::filesystem::absolute(folder).lexically_normal().string());
}

TQueryKitSettings TQueryKitSettings::FromRegistry() {
  const std::string folder = RegisteredFolder();
  // No registered folder is a settings error, which Login reports as kNotSetUp.
  if (folder.empty()) throw EQueryKitSettingsError("The query suite is not registered (no App Paths Path)");
  return TQueryKitSettings(folder);
}

TQueryKitSettings::TQueryKitSettings(std::string suiteFolder) : suiteFolder_(WithSlash(std::move(suiteFolder))) {}

std::string TQueryKitSettings::Resolve(const std::string& path) const {
  // Only a leading '/' counts as absolute; "Output/" in suite /srv/x/ becomes "/srv/x/Output/".
  return path.empty() || path.front() == '/' ? path : suiteFolder_ + path;
}

std::string TQueryKitSettings::IniFileName() const { return suiteFolder_ + kIniName; }

std::string TQueryKitSettings::DatabaseTypeFile() const {
  // With no MappedIniFile the main INI file itself is read for [DBType].
  return Resolve(z5::platform::IniFile(IniFileName()).ReadString("DB", "MappedIniFile", IniFileName()));
}

std::string TQueryKitSettings::DatabaseTypeName() const {
  return z5::platform::IniFile(DatabaseTypeFile()).ReadString("DBType", "Name", "");
}

std::optional<std::string> TQueryKitSettings::PracticeDatabase(const std::string& alias) const {
  if (alias.empty()) return std::nullopt;
  const z5::platform::IniFile ini(IniFileName());
  // Checking that the key exists tells an absent alias apart from one listed with an empty path.
  if (!ini.ValueExists("Practices", alias)) return std::nullopt;
  return Resolve(ini.ReadString("Practices", alias, ""));
}

bool TQueryKitSettings::CheckPassword(const std::string& password) const {
  const std::string stored = z5::platform::IniFile(IniFileName()).ReadString("Runner", "PasswordHash", "");
  // With no hash stored, only the shipped default password is accepted.
  if (stored.empty()) return password == kDefaultRunnerPassword;
  return z5::dataservice::VerifyPassword(password, stored);
}

std::string TQueryKitSettings::OutputFolder() const {
  // The slash is added after resolving, so a configured folder written without one still joins
  // with a file name.
  return WithSlash(Resolve(z5::platform::IniFile(IniFileName()).ReadString("Runner", "OutputFolder", "Output/")));
}

std::string TQueryKitSettings::RepositoryDatabase() const {
  return Resolve(z5::platform::IniFile(IniFileName()).ReadString("Runner", "RepositoryDatabase", "Repository.db"));
}

std::string TQueryKitSettings::LogFile() const {
  return Resolve(z5::platform::IniFile(IniFileName()).ReadString("Runner", "LogFile", "Logs/CvQKRunner.log"));
}

int TQueryKitSettings::LogLevel() const {
  return z5::platform::IniFile(IniFileName()).ReadInteger("Runner", "LogLevel", 1);
}

void TQueryKitSettings::SetPractice(const std::string& alias, const std::string& databasePath) const {
  z5::platform::IniFile(IniFileName()).WriteString("Practices", alias, databasePath);
}

void TQueryKitSettings::SetPassword(const std::string& password) const {
  z5::platform::IniFile(IniFileName()).WriteString("Runner", "PasswordHash", z5::dataservice::HashPassword(password));
}

void TQueryKitSettings::WriteDefaults() const {
  std::error_code error;
  z5::platform::MakeFolders(suiteFolder_, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", suiteFolder_, error);
  z5::platform::IniFile ini(IniFileName());
  // MappedIniFile is written before the type file is opened, because DatabaseTypeFile reads it to
  // find that file.
  if (!ini.ValueExists("DB", "MappedIniFile")) ini.WriteString("DB", "MappedIniFile", suiteFolder_ + kDatabaseTypeFile);
  z5::platform::IniFile types(DatabaseTypeFile());
  if (!types.ValueExists("DBType", "Name")) types.WriteString("DBType", "Name", kDatabaseTypeName);
  // The default password is stored as a hash, so CheckPassword afterwards always goes through
  // verification.
  if (!ini.ValueExists("Runner", "PasswordHash")) SetPassword(kDefaultRunnerPassword);
}

}  // namespace cvqk
