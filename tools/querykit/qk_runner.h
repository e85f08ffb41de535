#pragma once

#include <memory>
#include <optional>
#include <string>

#include "interfaces/qk_runner.h"
#include "platform/com_object.h"
#include "tools/querykit/query_kit_settings.h"
#include "tools/querykit/runner_log.h"
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {

using z5::platform::BSTR;
using z5::platform::HRESULT;
using z5::platform::VARIANT;
using z5::platform::VARIANT_BOOL;

// The query suite runner object ("libQKRunner.QKRunner"). One object is one session: Login opens
// it (as a practice, whose database it then holds open read-only, or as the database type, which
// only reaches the repository), the calls work inside it, Logout ends it. The object is used by one
// thread at a time, as an apartment object is; objects share nothing but files, so any number may
// live at once. Settings are read at Login (query_kit_settings.h).
//
// Refusals are answers, not failures: a refused login or repository is false with a code and a text,
// a query that did not run is false (the reason goes to the runner's log). A failed status is kept
// for null out-pointers and the like.
//
//   auto runner = CreateComObject<IQKRunner>(CLSID_QKRunner);
//   runner->Login("A81001", password, &text, &code, &ok);
//   runner->RunQuery("{...}", params.Get(), &ran); runner->GetOutputFile("{...}", &csvPath);
class TQKRunner final : public z5::platform::TAutoObject<z5::interfaces::IQKRunner> {
 public:
  // Login refusal codes.
  enum LoginCode : int32_t { kNotSetUp = 1, kUnknownAlias = 2, kBadPassword = 3, kNoDatabase = 4 };

  TQKRunner();

  HRESULT Login(const char* alias, const char* password, BSTR* errorText, int32_t* errorCode,
                VARIANT_BOOL* loggedIn) override;
  HRESULT RunQuery(const char* queryGuid, const VARIANT& parameters, VARIANT_BOOL* ran) override;
  HRESULT GetOutputFile(const char* queryGuid, BSTR* path) override;
  HRESULT Logout() override;
  HRESULT UpdateRepository(const char* name, const char* repository, BSTR* errorText, int32_t* errorCode,
                           VARIANT_BOOL* upToDate) override;
  HRESULT SetLogLevel(int32_t level) override;
  HRESULT GetRepositoryInfo(const char* name, BSTR* first, BSTR* second) override;

 private:
  // Runs the query and answers the output file; raises with the reason it did not run.
  std::string Run(const std::string& guid, const VARIANT& parameters);
  void EndSession();

  std::optional<TQueryKitSettings> settings_;  // set while logged in
  std::string alias_;
  std::unique_ptr<TSqliteConnection> practice_;  // null for a repository-only session
  std::string lastGuid_;
  std::string lastOutput_;
  TRunnerLog log_;
};

// Fills a module with the runner class and the libQKRunner type library, and the steps that lay out
// the query suite when the library registers.
void SetupQKRunnerModule(z5::platform::TComModule& module);

extern const char kQKRunnerProgID[];

}  // namespace cvqk
