// The GETREPOSITORY answer: what the query suite's runner says of its repository.
#include <unistd.h>

#include <filesystem>

#include "client/manager/answer_status.h"
#include "client/manager/data_client_manager.h"
#include "interfaces/qk_runner.h"
#include "platform/bstr.h"
#include "platform/inproc_component.h"
#include "platform/ini_profile.h"
#include "platform/registry_file.h"

namespace z5 {

namespace {

constexpr const char* kQueryKitIni = "cvProQueryKit.INI";
constexpr const char* kQueryKitAppPath =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CvProQueryKit.exe";

// The folder of this program, with a trailing separator; empty when it cannot be told.
std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().string() + "/";
}

}  // namespace

std::string TDataClientManager::GetQueryKitPath() {
  std::string path = platform::TRegistryFile().ReadString(kQueryKitAppPath, "Path");
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string TDataClientManager::QueryKitIniFile() {
  const std::string beside = ProgramFolder() + kQueryKitIni;
  std::error_code error;
  if (!ProgramFolder().empty() && std::filesystem::is_regular_file(beside, error)) return beside;
  return GetQueryKitPath() + kQueryKitIni;
}

void TDataClientManager::doGetRepository(const TServiceEvent& event) {
  // The runner works inside this program: a start that never ends is counted.
  RecordJobStarted(event);
  struct EndWhenDone {
    TDataClientManager& manager;
    const TServiceEvent& event;
    ~EndWhenDone() { manager.RecordJobEnded(&event); }
  } ended{*this, event};
  const std::string iniFile = QueryKitIniFile();
  const std::string mapped = platform::IniFile(iniFile).ReadString("DB", "MappedIniFile", iniFile);
  const std::string dbType = platform::IniFile(mapped).ReadString("DBType", "Name", "Unknown");

  auto runner = platform::CreateComObject<interfaces::IQKRunner>(interfaces::CLSID_QKRunner);
  if (!runner) return;
  // The session ends in every case once the runner exists.
  struct LogoutWhenDone {
    interfaces::IQKRunner* runner;
    ~LogoutWhenDone() { runner->Logout(); }
  } logout{runner.Get()};

  platform::TBStr errorText;
  std::int32_t errorCode = 0;
  platform::VARIANT_BOOL loggedIn = platform::VARIANT_FALSE;
  platform::OleCheck(runner->Login(dbType.c_str(), FConfig.RunnerPassword().c_str(), errorText.Put(),
                                   &errorCode, &loggedIn),
                     runner.Get());
  // A refused login goes unanswered.
  if (!platform::FromVariantBool(loggedIn)) return;
  platform::TBStr first, second;
  platform::OleCheck(runner->GetRepositoryInfo(event.Data.c_str(), first.Put(), second.Put()),
                     runner.Get());
  auto answer = NewAnswer(event.ID, kStatusInformation);
  answer->State = kStateDone;
  answer->Title = "Repository Info";
  answer->Data = first.Text().empty() ? second.Text() : first.Text();
  Answer(std::move(answer), true);
}

}  // namespace z5
