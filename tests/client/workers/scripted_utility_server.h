/*
 * Provides test doubles for the utility server (ICVSLib) and the application objects it hands out
 * (ICorvidApplication), both answering from one shared ServerScript. ScriptedUtilityServer::Make
 * gives the test a server, and GetApplication creates a ScriptedApplication that shares that
 * server's script. Each call is appended to `calls` before the failure check, so a failing call is
 * still recorded. Constructors and destructors keep live-object counters in the script, so a test
 * can check that all objects were released. GetDownloadStatus walks through `steps` and switches
 * to the `cancelled` answer after a cancel.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/cvs_lib.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace z5::testing {

// One answer of GetDownloadStatus.
struct DownloadStep {
  int32_t status;
  int32_t total;
  int32_t done;
  std::string errorText;
  std::string stageText;
};

// What a scripted utility server answers, and what it was asked; shared with the test, so that it
// can be read after the thread released the objects.
struct ServerScript {
  bool knowsApplication = true;
  std::string currentVersion = "5.2.0.118";
  std::string latestVersion = "5.2.1.3";
  std::string setupFile = "Z5DataClientSetup.run";
  // Answered in turn; the last one again once they are used up. A cancel makes the server answer
  // `cancelled` from then on, after `pollsAfterCancel` more running answers.
  std::vector<DownloadStep> steps;
  // The answer given once a cancel has taken effect.
  DownloadStep cancelled{4, 100, 40, "", "Downloading"};
  // How many more scripted step answers follow a CancelDownload before `cancelled` is returned.
  int pollsAfterCancel = 0;
  // Compared with the recorded call string, so for Install and StartDownload it must include the
  // argument, for example "StartDownload(2)"; GetApplication and Prepare are matched by bare name.
  std::string failingCall;  // a call by name that fails with E_FAIL and description "<name> failed"

  std::vector<std::string> calls;
  // Raised in the constructor and lowered in the destructor, so it is zero once every server has
  // been released.
  int serverObjects = 0;  // alive
  int applicationObjects = 0;
};

// A utility server double whose every answer comes from a script and every call is recorded.
class ScriptedApplication : public platform::TAutoObject<interfaces::ICorvidApplication> {
 public:
  explicit ScriptedApplication(std::shared_ptr<ServerScript> script) : script_(std::move(script)) {
    ++script_->applicationObjects;
  }
  ~ScriptedApplication() override { --script_->applicationObjects; }

  platform::HRESULT SetupFileName(platform::BSTR* fileName) override {
    return Call("SetupFileName", [&] { *fileName = platform::SysAllocString(script_->setupFile.c_str()); });
  }
  platform::HRESULT CurrentVersion(platform::BSTR* version) override {
    return Call("CurrentVersion", [&] { *version = platform::SysAllocString(script_->currentVersion.c_str()); });
  }
  platform::HRESULT LatestVersion(platform::BSTR* version) override {
    return Call("LatestVersion", [&] { *version = platform::SysAllocString(script_->latestVersion.c_str()); });
  }
  platform::HRESULT Install(platform::VARIANT_BOOL install) override {
    // The argument is part of the recorded string, so the test sees which value was passed.
    return Call("Install(" + std::to_string(install) + ")", [] {});
  }
  platform::HRESULT StartDownload(int32_t selection) override {
    return Call("StartDownload(" + std::to_string(selection) + ")", [] {});
  }
  platform::HRESULT GetDownloadStatus(int32_t* status, int32_t* total, int32_t* done, platform::BSTR* errorText,
                                      platform::BSTR* stageText) override {
    return Call("GetDownloadStatus", [&] {
      // With no steps, every poll gets the default {3, 0, 0}. Otherwise next_ is clamped to the
      // last step: with two steps, polls 0, 1 and 2 return steps[0], steps[1] and steps[1].
      DownloadStep step = script_->steps.empty() ? DownloadStep{3, 0, 0, "", ""}
                                                 : script_->steps[std::min(next_, script_->steps.size() - 1)];
      ++next_;
      // The post-increment counts polls after the cancel. With pollsAfterCancel 1, the first poll
      // after a cancel still gets its step (0 >= 1 is false) and the second gets `cancelled`; with
      // 0, the first poll already does. next_ keeps advancing either way.
      if (cancelRequested_ && pollsSinceCancel_++ >= script_->pollsAfterCancel) step = script_->cancelled;
      *status = step.status;
      *total = step.total;
      *done = step.done;
      *errorText = platform::SysAllocString(step.errorText.c_str());
      *stageText = platform::SysAllocString(step.stageText.c_str());
    });
  }
  platform::HRESULT CancelDownload() override {
    // Only sets the flag; the change shows up in later GetDownloadStatus answers.
    return Call("CancelDownload", [&] { cancelRequested_ = true; });
  }
  platform::HRESULT FinishDownload() override {
    return Call("FinishDownload", [] {});
  }

 private:
  template <class Body>
  platform::HRESULT Call(const std::string& call, Body body) {
    script_->calls.push_back(call);
    return SafeCall([&] {
      if (call == script_->failingCall) throw platform::EOleSysError(call + " failed", platform::E_FAIL);
      body();
    });
  }

  std::shared_ptr<ServerScript> script_;
  // Kept per application object, so each object from GetApplication starts again from the first
  // step.
  std::size_t next_ = 0;
  bool cancelRequested_ = false;
  int pollsSinceCancel_ = 0;
};

class ScriptedUtilityServer : public platform::TAutoObject<interfaces::ICVSLib> {
 public:
  explicit ScriptedUtilityServer(std::shared_ptr<ServerScript> script) : script_(std::move(script)) {
    ++script_->serverObjects;
  }
  ~ScriptedUtilityServer() override { --script_->serverObjects; }

  static platform::TComPtr<interfaces::ICVSLib> Make(std::shared_ptr<ServerScript> script) {
    auto* server = new ScriptedUtilityServer(std::move(script));
    server->AddRef();
    return platform::TComPtr<interfaces::ICVSLib>::Attach(server);
  }

  platform::HRESULT GetApplication(const char* appFileName, interfaces::ICorvidApplication** application) override {
    // The file name is recorded, but the failure check below compares only the bare name, so
    // "GetApplication" fails whatever file is asked for.
    script_->calls.push_back("GetApplication(" + std::string(appFileName) + ")");
    return SafeCall([&] {
      if (script_->failingCall == "GetApplication")
        throw platform::EOleSysError("GetApplication failed", platform::E_FAIL);
      *application = nullptr;
      if (!script_->knowsApplication) return;
      // The new object shares the server's script, so its calls and its applicationObjects count
      // land where the test reads them.
      auto* app = new ScriptedApplication(script_);
      app->AddRef();
      *application = app;
    });
  }
  platform::HRESULT Prepare(int32_t selection) override {
    script_->calls.push_back("Prepare(" + std::to_string(selection) + ")");
    return SafeCall([&] {
      if (script_->failingCall == "Prepare") throw platform::EOleSysError("Prepare failed", platform::E_FAIL);
    });
  }

 private:
  std::shared_ptr<ServerScript> script_;
};

}  // namespace z5::testing
