#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/qk_runner.h"
#include "platform/com_ptr.h"
#include "platform/worker_thread.h"

namespace z5 {

// Drives one job on the practice's query suite runner: run one audit query and pack its output
// into the result archive, bring the suite's query repository up to date, or only test the login.
//
// Life cycle: made suspended; the job manager sets the inputs (copies; the thread owns Params) and
// the end handler, then starts it. The body makes one runner object by its class identifier, logs
// in, does the one job, logs out and releases the runner before the thread ends, whatever failed
// on the way; a thread terminated before it began does nothing. The end handler reads ErrorText
// and ResultFile. No error escapes the body: every failure ends in ErrorText. The body touches only
// this object's fields and writes nothing to the client log.
//
//   auto thread = std::make_unique<TSQLThread>(dispatcher);
//   thread->Alias = "A81001"; thread->QueryGUID = "{...}"; thread->OutputName = "R123";
//   thread->SetOnTerminate(onFinished); platform::TWorkerThread::Start(std::move(thread));
class TSQLThread : public platform::TWorkerThread {
 public:
  using RunnerFactory = std::function<platform::TComPtr<interfaces::IQKRunner>()>;

  // Values of Action.
  static constexpr std::uint8_t kRunQuery = 0;  // and any value but the two below
  static constexpr std::uint8_t kUpdateRepository = 1;
  static constexpr std::uint8_t kLoginTest = 2;

  explicit TSQLThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher);

  // Inputs.
  std::uint8_t Action = kRunQuery;
  std::string Alias;                // the practice's login name for the runner
  std::vector<std::string> Params;  // "name=value" lines
  std::string QueryGUID;            // "{...}", empty for the null GUID
  std::string QueryName;            // a query's title for messages; the repository's name to update
  std::string OutputName;           // base name of the result archive: a bare file name
  std::string OutputFolder;         // folder of the result archive, ending with a separator
  std::string ZipPassword;          // password of the result archive; empty: not encrypted
  std::int32_t LogLevel = 0;        // the client log's level, passed on to the runner
  bool NoResult = false;            // the query runs, but no output is expected
  // The runner's login password; the deployment's when the thread is made.
  std::string RunnerPassword;
  // Makes the runner; by default the registered query suite runner, by its class identifier.
  RunnerFactory CreateRunner;

  // Outputs.
  std::string ErrorText;
  std::string ResultFile;  // full path of the result archive; empty when none was made

 protected:
  void Execute() override;

 private:
  void RunJob(interfaces::IQKRunner& runner);
  void UpdateRepository(interfaces::IQKRunner& runner);
  void RunQuery(interfaces::IQKRunner& runner);
  // Keeps the first failure: the one that ended the work.
  void Fail(const std::exception& e);
};

}  // namespace z5
