/*
 * Runs one job on a query-suite runner object on a worker thread. It makes the runner through
 * CreateRunner or by its class identifier and logs in. It then runs a query and archives its
 * output, updates a repository, or stops after the login test. Nested try blocks make sure the
 * runner is logged out even after a failed job and released before the thread ends. Fail keeps
 * only the first error text.
 */
#include "client/workers/sql_thread.h"

#include <strings.h>

#include <utility>

#include "client/service/deployment_settings.h"
#include "client/workers/query_parameters.h"
#include "client/workers/result_archive.h"
#include "platform/bstr.h"
#include "platform/inproc_component.h"
#include "platform/ole_error.h"
#include "platform/variant.h"

namespace z5 {
namespace {

using interfaces::IQKRunner;
using platform::OleCheck;
using platform::TBStr;

constexpr const char* kRepositoryParam = "REPOSITORY";

// The runner logs at 1 (errors) to 4; the client's quieter levels all map to 1.
std::int32_t RunnerLogLevel(std::int32_t level) { return level >= 2 && level <= 4 ? level : 1; }

// The value of the first "name=value" line whose name is `name` (letter case aside); empty when
// there is none.
std::string ParamValue(const std::vector<std::string>& params, const std::string& name) {
  for (const auto& line : params) {
    const auto equals = line.find('=');
    // The name must be exactly as long as `name`, so "REPOSITORYX=1" is skipped, and so is a line
    // without "=". strncasecmp then compares only those characters, so "repository=Main" answers
    // "Main".
    if (equals == std::string::npos || equals != name.size()) continue;
    if (strncasecmp(line.c_str(), name.c_str(), equals) == 0) return line.substr(equals + 1);
  }
  return {};
}

}  // namespace

// The deployment settings are read when the thread object is made, not when it runs.
TSQLThread::TSQLThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher)
    : TWorkerThread(std::move(dispatcher)), RunnerPassword(ReadDeploymentSettings().RunnerPassword) {}

void TSQLThread::Execute() {
  ErrorText.clear();
  // A thread terminated before its body began returns before Params is cleared.
  if (Terminated()) return;
  try {
    platform::TComPtr<IQKRunner> runner =
        CreateRunner ? CreateRunner() : platform::CreateComObject<IQKRunner>(interfaces::CLSID_QKRunner);
    // A null runner, from the factory or from creation, becomes an E_POINTER failure, caught by
    // the outer block.
    if (!runner) OleCheck(platform::E_POINTER);
    try {
      RunJob(*runner.Get());
    } catch (const std::exception& e) {
      Fail(e);
    }
    // Every runner object is logged out, also after a failure, and released here, on its thread.
    try {
      // Logout runs even when RunJob threw. Its own failure is recorded only if no earlier one
      // was.
      OleCheck(runner->Logout(), runner.Get());
    } catch (const std::exception& e) {
      Fail(e);
    }
  } catch (const std::exception& e) {
    Fail(e);
  }
  Params.clear();
}

void TSQLThread::Fail(const std::exception& e) {
  // Login, repository and query failures set ErrorText directly, without this prefix. Because
  // ErrorText is then non-empty, a later Logout failure cannot overwrite it.
  if (ErrorText.empty()) ErrorText = "(TSQLThread.Execute) " + std::string(e.what());
}

void TSQLThread::RunJob(IQKRunner& runner) {
  // RunnerLogLevel maps 0 or 5 to 1 and keeps 3 as 3.
  OleCheck(runner.SetLogLevel(RunnerLogLevel(LogLevel)), &runner);

  TBStr errorText;
  std::int32_t errorCode = 0;
  platform::VARIANT_BOOL loggedIn = platform::VARIANT_FALSE;
  OleCheck(runner.Login(Alias.c_str(), RunnerPassword.c_str(), errorText.Put(), &errorCode, &loggedIn), &runner);
  // A refused login is not an exception: it sets ErrorText and returns, and Execute still logs
  // out.
  if (!platform::FromVariantBool(loggedIn)) {
    ErrorText = "QKRunner login (" + Alias + ")failed ([" + std::to_string(errorCode) + "] " + errorText.Text() + ")";
    return;
  }
  switch (Action) {
    case kLoginTest:
      return;
    case kUpdateRepository:
      UpdateRepository(runner);
      return;
    // Any Action other than 1 or 2 runs a query.
    default:
      RunQuery(runner);
      return;
  }
}

void TSQLThread::UpdateRepository(IQKRunner& runner) {
  const std::string repository = ParamValue(Params, kRepositoryParam);
  TBStr errorText;
  std::int32_t errorCode = 0;
  platform::VARIANT_BOOL upToDate = platform::VARIANT_FALSE;
  OleCheck(runner.UpdateRepository(QueryName.c_str(), repository.c_str(), errorText.Put(), &errorCode, &upToDate),
           &runner);
  if (!platform::FromVariantBool(upToDate)) {
    ErrorText =
        "SQLRunner repository error [" + std::to_string(errorCode) + "] " + errorText.Text() + " (" + repository + ")";
  }
}

void TSQLThread::RunQuery(IQKRunner& runner) {
  // The archive's name comes from the service: it is checked before a query runs for nothing.
  const std::string archivePath = NoResult ? std::string() : ResultArchivePath(OutputFolder, OutputName);

  const platform::TVariant parameters = QueryParameterArray(Params);
  platform::VARIANT_BOOL ran = platform::VARIANT_FALSE;
  OleCheck(runner.RunQuery(QueryGUID.c_str(), parameters.Get(), &ran), &runner);
  if (!platform::FromVariantBool(ran)) {
    ErrorText = "Query did not run (" + QueryName + ")";
    return;
  }
  if (NoResult) return;

  TBStr outputFile;
  OleCheck(runner.GetOutputFile(QueryGUID.c_str(), outputFile.Put()), &runner);
  // WriteResultArchive answers false for an empty or missing output file. ResultFile then stays
  // empty, and the next line reports it. Its other failures throw into Execute's handlers.
  if (WriteResultArchive(outputFile.Text(), archivePath, ZipPassword)) ResultFile = archivePath;
  if (ResultFile.empty()) ErrorText = "QueryKit did not return an output file (" + QueryName + ")";
}

}  // namespace z5
