#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/qk_runner.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace z5::testing {

// What a recording runner answers, and what it was asked; shared with the test, so that it can be
// read after the thread released the runner.
struct RunnerScript {
  bool loginAccepted = true;
  int32_t loginCode = 0;
  std::string loginText;
  bool repositoryUpToDate = true;
  int32_t repositoryCode = 0;
  std::string repositoryText;
  bool queryRan = true;
  std::string outputFile;
  // Calls by name ("RunQuery") that fail with E_FAIL and this description.
  std::map<std::string, std::string> failures;

  std::vector<std::string> calls;                      // "Login(alias,password)", ...
  std::optional<std::vector<std::string>> parameters;  // as RunQuery got them; nullopt: not an array
  bool parametersNull = false;
  bool released = false;
};

// A query suite runner that answers from a script and records each call, for checking what the
// query runner thread asks, in which order and with what.
class RecordingRunner : public platform::TAutoObject<interfaces::IQKRunner> {
 public:
  explicit RecordingRunner(std::shared_ptr<RunnerScript> script) : script_(std::move(script)) {}
  ~RecordingRunner() override { script_->released = true; }

  static platform::TComPtr<interfaces::IQKRunner> Make(std::shared_ptr<RunnerScript> script) {
    auto* runner = new RecordingRunner(std::move(script));
    runner->AddRef();
    return platform::TComPtr<interfaces::IQKRunner>::Attach(runner);
  }

  platform::HRESULT Login(const char* alias, const char* password, platform::BSTR* errorText, int32_t* errorCode,
                          platform::VARIANT_BOOL* loggedIn) override {
    return Call("Login", std::string(alias) + "," + password, [&] {
      *errorText = script_->loginAccepted ? nullptr : platform::SysAllocString(script_->loginText.c_str());
      *errorCode = script_->loginAccepted ? 0 : script_->loginCode;
      *loggedIn = platform::ToVariantBool(script_->loginAccepted);
    });
  }
  platform::HRESULT RunQuery(const char* queryGuid, const platform::VARIANT& parameters,
                             platform::VARIANT_BOOL* ran) override {
    script_->parameters = platform::ReadStringArray(parameters);
    script_->parametersNull = parameters.vt == platform::VT_NULL;
    return Call("RunQuery", queryGuid, [&] { *ran = platform::ToVariantBool(script_->queryRan); });
  }
  platform::HRESULT GetOutputFile(const char* queryGuid, platform::BSTR* path) override {
    return Call("GetOutputFile", queryGuid, [&] { *path = platform::SysAllocString(script_->outputFile.c_str()); });
  }
  platform::HRESULT Logout() override {
    return Call("Logout", "", [] {});
  }
  platform::HRESULT UpdateRepository(const char* name, const char* repository, platform::BSTR* errorText,
                                     int32_t* errorCode, platform::VARIANT_BOOL* upToDate) override {
    return Call("UpdateRepository", std::string(name) + "," + repository, [&] {
      *errorText = platform::SysAllocString(script_->repositoryText.c_str());
      *errorCode = script_->repositoryCode;
      *upToDate = platform::ToVariantBool(script_->repositoryUpToDate);
    });
  }
  platform::HRESULT SetLogLevel(int32_t level) override {
    return Call("SetLogLevel", std::to_string(level), [] {});
  }
  platform::HRESULT GetRepositoryInfo(const char* name, platform::BSTR* first, platform::BSTR* second) override {
    return Call("GetRepositoryInfo", name, [&] {
      *first = nullptr;
      *second = nullptr;
    });
  }

 private:
  template <class Body>
  platform::HRESULT Call(const std::string& method, const std::string& arguments, Body body) {
    script_->calls.push_back(method + "(" + arguments + ")");
    return SafeCall([&] {
      if (const auto failure = script_->failures.find(method); failure != script_->failures.end()) {
        throw platform::EOleSysError(failure->second, platform::E_FAIL);
      }
      body();
    });
  }

  std::shared_ptr<RunnerScript> script_;
};

}  // namespace z5::testing
