// Carrying out commands and configuration events, and queuing the answers.
#include <exception>

#include "client/manager/answer_status.h"
#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "client/policy/practice_policy.h"
#include "client/service/deployment_settings.h"
#include "client/service/download_url.h"
#include "client/service/process_utils.h"
#include "client/service/shell_open.h"
#include "client/service/z5_errors.h"
#include "client/workers/message_box_service.h"
#include "platform/file_name.h"
#include "platform/shell_execute.h"
#include "platform/transfer_security.h"

namespace z5 {
namespace {

// Throws the practice policy's refusal unless it allows `path` under `key`.
void Require(TPolicyKey key, const std::string& path, const std::string& what, bool clientFile = false) {
  ReadPracticePolicy().Check(key, path, what, clientFile);
}

// A refusal is the practice's own decision, which its staff read in the log.
void LogRefusal(const std::exception& e) {
  if (dynamic_cast<const EZ5PolicyRefusal*>(&e)) manager_log::Error(e.what());
}

// The program SHELL starts: the file the shell would open, once the policy allows it, so that what
// runs is what was checked.
std::string AllowedProgram(const std::string& file) {
  const TPracticePolicy policy = ReadPracticePolicy();
  if (!policy.Bounds(TPolicyKey::RunPrograms) || file.empty()) return file;
  const std::optional<std::string> target = platform::ShellOpenTarget(file);
  if (!policy.Allows(TPolicyKey::RunPrograms, target.value_or(file))) {
    throw policy.Refusal(TPolicyKey::RunPrograms, file, "The program");
  }
  return target.value_or(file);
}

}  // namespace

void TDataClientManager::RunCommand(TServiceEvent& event) {
  if (event.Category != TEventCategory::Command) return;
  manager_log::Event(kLogDetail, "TDataClientManager.RunCommand ", event);
  int status = kStatusDone;
  bool resetDone = false;
  const TCommandKind kind = event.CommandKind();
  try {
    switch (kind) {
      case TCommandKind::Shell: ShellExecute(AllowedProgram(event.Data), event.GetParam(0)); break;
      case TCommandKind::Repository: doRepository(event); break;
      case TCommandKind::Upgrade: doUpgrade(event); break;
      case TCommandKind::Download:
      case TCommandKind::Upload: TurnAroundEvent(event); break;
      case TCommandKind::Quit: FQuitRequest = true; break;
      case TCommandKind::Restart: break;
      case TCommandKind::Clear: resetDone = FConfig.ResetIni(true); break;
      case TCommandKind::Reset: resetDone = FConfig.ResetIni(false); break;
      case TCommandKind::EndProcess: EndProcess(event.Data); break;
      case TCommandKind::GetFile: HttpDownload(event.Data, event.GetParam(0)); break;
      case TCommandKind::SysInfo: doSysInfo(event); break;
      case TCommandKind::DisplayMessage: doDisplayMessage(event); break;
      case TCommandKind::GetRepository: doGetRepository(event); break;
      case TCommandKind::None: status = kStatusUnknown; break;
    }
    if (resetDone) ClearEvents(true, true, &event);
    // The information commands queue answers of their own.
    if (event.State != kStateInProgress && kind != TCommandKind::SysInfo &&
        kind != TCommandKind::GetRepository && kind != TCommandKind::DisplayMessage) {
      CommandResponse(event.ID, status, event.Title);
    }
    if (kind == TCommandKind::Upgrade && event.State == kStateDone && !event.SetupFile.empty()) {
      // Only a setup program that the utility server's verified download put into the installer
      // folder is started: a bare name there, nothing else.
      if (!platform::IsBareFileName(event.SetupFile)) {
        throw EZ5ClientError("The setup file " + event.SetupFile + " is not a bare file name");
      }
      ShellExecute(FConfig.GetInstallerDir() + event.SetupFile, "/S");
    }
  } catch (const std::exception& e) {
    LogRefusal(e);
    event.State = kStateNew;
    CommandResponse(event.ID, kStatusFailed, e.what());
    throw;
  }
}

void TDataClientManager::ShellExecute(const std::string& file, const std::string& parameters) {
  manager_log::Debug("TDataClientManager.RunCommand ShellExecute");
  if (!ShellOpen(FApplication.Handle(), file, parameters)) {
    throw EZ5ClientError("ShellExecute failed (" + file + ")");
  }
}

// The two-pass commands: the first pass starts the work, a later one fails with the work's
// failure text or does nothing, so that the command is answered.
void TDataClientManager::doRepository(TServiceEvent& event) {
  manager_log::Debug("TDataClientManager.RunCommand doRepository");
  if (event.State == kStateNew) {
    RunQuery(event);
  } else if (event.State == kStateDone && !event.ResultText.empty()) {
    throw EZ5ClientError(event.ResultText);
  }
}

void TDataClientManager::doUpgrade(TServiceEvent& event) {
  manager_log::Debug("TDataClientManager.RunCommand doUpgrade");
  if (event.State == kStateNew) {
    StartUpgrade(event);
  } else if (event.State == kStateDone && !event.ResultText.empty()) {
    throw EZ5ClientError(event.ResultText);
  }
}

// The transfer itself is the next poll's: it sets the command done and inbound again.
void TDataClientManager::TurnAroundEvent(TServiceEvent& event) {
  manager_log::Debug("TDataClientManager.RunCommand TurnAroundEvent");
  if (event.State == kStateNew) {
    // The poll checks again as it moves the file; a refusal here is answered at once.
    if (event.CommandKind() == TCommandKind::Download) {
      Require(TPolicyKey::WriteFolders, event.Data, "The file");
      Require(TPolicyKey::WriteFolders, FConfig.TrashFolder() + platform::BareFileName(event.Data), "The download file");
    } else {
      Require(TPolicyKey::ReadFolders, event.Data, "The file");
    }
    event.Outbound = true;
    event.State = kStateInProgress;
  } else if (event.State == kStateDone && !event.ResultText.empty()) {
    throw EZ5ClientError(event.ResultText);
  }
}

void TDataClientManager::EndProcess(const std::string& program) {
  manager_log::Debug("TDataClientManager.RunCommand EndProcess");
  const std::vector<platform::ProcessEntry> processes = ProcessesNamed(program);
  const TPracticePolicy policy = ReadPracticePolicy();
  // All or none: a process the policy does not cover keeps every instance running.
  for (const auto& process : processes) {
    if (!policy.Allows(TPolicyKey::EndProcesses, process.ExePath)) {
      throw policy.Refusal(TPolicyKey::EndProcesses,
                           process.ExePath.empty() ? program + " (process " + std::to_string(process.ProcessID) + ")"
                                                   : process.ExePath,
                           "The program");
    }
  }
  const TKillCount count = KillProcesses(processes);
  if (count.Killed != count.Found) {
    throw EZ5ClientError("Terminate process " + program + " failed: found " +
                         std::to_string(count.Found) + " instances, killed " +
                         std::to_string(count.Killed));
  }
}

void TDataClientManager::HttpDownload(const std::string& file, const std::string& url) {
  manager_log::Debug("TDataClientManager.RunCommand HttpDownload");
  Require(TPolicyKey::WriteFolders, file, "The file");
  const auto failed = [&] { return EZ5ClientError("Failed to download " + file + " from " + url); };
  try {
    FetchURL(file, url, FConfig.PracticePath(""));
  } catch (const platform::ETransferRefused&) {
    // Its text names the scheme and the setting that would allow it; no URL at all is a plain failure.
    if (url.empty()) throw failed();
    throw;
  } catch (const std::exception&) {
    throw failed();
  }
}

// A box is shown wherever a person sees it: on a desktop, whether the guardian started the client or
// the person did. Headless nobody could answer it, so the message comes straight back rather than
// as a choice nobody made.
void TDataClientManager::doDisplayMessage(TServiceEvent& event) {
  if (MessageBoxes && MessageBoxes->OnScreen()) {
    StartShowMessageBox(event);
    return;
  }
  auto answer = NewAnswer(event.ID, kStatusInformation);
  answer->State = kStateDone;
  answer->Title = event.Title;
  answer->Data = event.Data;
  Answer(std::move(answer), true);
}

void TDataClientManager::Configure(TServiceEvent& event) {
  if (event.Category != TEventCategory::Config) return;
  manager_log::Event(kLogDetail, "TDataClientManager.Configure ", event);
  try {
    int status = kStatusUnknown;
    if (!event.Title.empty()) {
      const TDataClientConfig::TConfigTarget target = FConfig.ConfigTarget(event.Title);
      Require(TPolicyKey::ConfigFiles, target.FileName, "The INI file", target.ClientFile);
      bool eventsChanged = false;
      bool outputsChanged = false;
      FConfig.ApplyIniChanges(event, eventsChanged, outputsChanged);
      status = kStatusDone;
      // The queue of a rewritten pending section is dropped, so the section is written from it.
      if (eventsChanged || outputsChanged) ClearEvents(eventsChanged, outputsChanged, &event);
    }
    CommandResponse(event.ID, status, event.Title);
  } catch (const std::exception& e) {
    LogRefusal(e);
    CommandResponse(event.ID, kStatusFailed, e.what());
    throw;
  }
}

// ---- Answers ----------------------------------------------------------------------------------

std::unique_ptr<TServiceEvent> TDataClientManager::NewAnswer(std::int32_t id, int status) const {
  auto answer = std::make_unique<TServiceEvent>();
  answer->EventTime = FConfig.Now();
  answer->Category = TEventCategory::Response;
  answer->Outbound = true;
  answer->ID = id;
  answer->Mode = status;
  return answer;
}

// Queued with the list's locking add; `publish` saves and shows the queue at once, otherwise the
// caller's next update does.
void TDataClientManager::Answer(std::unique_ptr<TServiceEvent> answer, bool publish) {
  FEvents->Add(std::move(answer));
  if (publish) EventListUpdated(false);
}

void TDataClientManager::QueryResponse(int status, const std::string& text,
                                       const TServiceEvent* source) {
  if (FConfig.ManualMode()) return;
  manager_log::Detail("TDataClientManager.QueryResponse (" + std::to_string(status) + ", " + text + ")");
  if (!source) source = FQueryEvent;
  auto answer = NewAnswer(source ? source->ID : 0, status);
  if (source) {
    answer->Title = source->Title;
    answer->Data = source->Data;
  }
  if (status == 4 && !text.empty()) answer->Title = text;
  Answer(std::move(answer), false);
}

void TDataClientManager::CommandResponse(std::int32_t eventID, int status, const std::string& text) {
  if (FConfig.ManualMode()) return;
  manager_log::Detail("TDataClientManager.CommandResponse (" + std::to_string(eventID) + ", " +
                      std::to_string(status) + ", " + text + ")");
  auto answer = NewAnswer(eventID, status);
  answer->Title = text;
  Answer(std::move(answer), false);
}

}  // namespace z5
