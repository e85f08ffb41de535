// z5-mainjob: the system's main job on an embedded default, for real (what `./z5 run` runs). It lays
// out a private deployment of one practice, starts the reference data service and queues a batch of
// work there, starts the data client against it, shows the answers as they come back and ends with
// a summary that opens the report's uploaded result archive.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "client/service/deployment_settings.h"
#include "tools/dataservice/data_store.h"
#include "tools/dataservice/local_certificate_authority.h"
#include "tools/mainjob/archive_preview.h"
#include "tools/mainjob/child_program.h"
#include "tools/mainjob/data_client_driver.h"
#include "tools/mainjob/kept_processes.h"
#include "tools/mainjob/main_job_batch.h"
#include "tools/mainjob/main_job_folders.h"
#include "tools/mainjob/practice_deployment.h"
#include "tools/mainjob/progress_display.h"

namespace mj = z5::mainjob;
using namespace std::chrono_literals;

namespace {

// The number of lines of the report's result archive that ShowReport prints.
constexpr std::size_t kPreviewRows = 8;

// These program and library paths come from build-time definitions and are handed to
// LayOutDeployment.
const mj::TDeploymentParts kParts = {Z5_DATA_CLIENT_PROGRAM, CVQK_RUNNER_LIBRARY, CV_UTILITY_SERVER_LIBRARY,
                                     W6_SECURITY_LIBRARY};

// The flush after each line makes it appear at once, even when stdout is a pipe and not a
// terminal.
void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Prints one decimal, right-aligned in `width` characters. For example, 12.34 s with width 5 gives
// " 12.3 s".
std::string Seconds(std::chrono::steady_clock::duration d, int width = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%*.1f s", width, std::chrono::duration<double>(d).count());
  return text;
}

std::string JobName(const mj::TBatchJob& job) { return "#" + std::to_string(job.ID) + " " + job.Label; }
// Keeps the label up to its first blank, so "DISPLAYMESSAGE (a notice for the practice)" becomes
// "#<id> DISPLAYMESSAGE". A label without a blank is kept whole, because find then answers npos.
std::string ShortName(const mj::TBatchJob& job) {
  return "#" + std::to_string(job.ID) + " " + job.Label.substr(0, job.Label.find(' '));
}

// Names every job still without an answer. With one missing it reads "waiting for 1 answer: ...".
std::string Waiting(const mj::TMainJobBatch& batch) {
  std::string names;
  int missing = 0;
  for (const mj::TBatchJob& job : batch.Jobs()) {
    if (job.Answer) continue;
    ++missing;
    names += (names.empty() ? "" : ", ") + ShortName(job);
  }
  return "waiting for " + std::to_string(missing) + (missing == 1 ? " answer: " : " answers: ") + names;
}

// Acts only on entries whose process still runs the listed program. The kept file is removed only
// when every one of them ended, so a further --stop can try the rest again. Exit status 1 means at
// least one would not end.
int StopKept(const mj::TMainJobFolders& folders) {
  const auto running = mj::RunningKeptProcesses(folders.KeptFile());
  if (running.empty()) {
    Say("z5 run: nothing kept from an earlier run is running.");
    return 0;
  }
  const auto stubborn = mj::StopKeptProcesses(running);
  for (const mj::TKeptProcess& p : running) {
    // A process counts as stopped when its id is absent from the list of those that would not end.
    const bool stopped = std::none_of(stubborn.begin(), stubborn.end(), [&](const auto& s) { return s.Pid == p.Pid; });
    Say(std::string("z5 run: ") + (stopped ? "stopped " : "could not stop ") +
        std::filesystem::path(p.Program).filename().string() + " (pid " + std::to_string(p.Pid) + ")");
  }
  if (stubborn.empty()) std::filesystem::remove(folders.KeptFile());
  return stubborn.empty() ? 0 : 1;
}

// Shows each answer as it arrives and asks the client to call the service whenever it has carried
// out what it received, until every job is answered, `limit` has passed or the client has ended.
void WaitForAnswers(mj::TMainJobBatch& batch, mj::TDataClientDriver& client, std::chrono::seconds limit) {
  mj::TProgressDisplay progress(stdout);
  progress.Line("Answers as they come back:");
  // The limit counts from here, after the jobs were queued, and not from the start of the run.
  const auto queued = std::chrono::steady_clock::now();
  // The loop also ends once the client process has gone, since no more answers can arrive.
  while (std::chrono::steady_clock::now() < queued + limit && client.ClientRunning()) {
    for (const mj::TBatchJob* job : batch.CollectAnswers()) {
      progress.Line("  " + Seconds(std::chrono::steady_clock::now() - queued, 5) + "  " +
                    (job->Succeeded() ? "ok      " : "FAILED  ") + JobName(*job));
    }
    // This is checked before PollWhenIdle, so no poll is asked for once every job is answered.
    if (batch.AllAnswered()) break;
    // Its answer is ignored. PollWhenIdle holds itself back by its own spacing, so calling it on
    // every 100 ms pass asks for at most one poll per spacing.
    client.PollWhenIdle();
    progress.Waiting(Waiting(batch));
    std::this_thread::sleep_for(100ms);
  }
}

void ShowSummary(const mj::TMainJobBatch& batch, std::chrono::steady_clock::duration took) {
  int answered = 0;
  for (const mj::TBatchJob& job : batch.Jobs()) answered += job.Answer ? 1 : 0;
  Say("");
  Say("Summary: " + std::to_string(answered) + " of " + std::to_string(batch.Jobs().size()) +
      " jobs answered; the whole run took " + Seconds(took));
  for (const mj::TBatchJob& job : batch.Jobs()) {
    // There are three cases: the job succeeded, it was answered without success, or it has no
    // answer at all.
    const char* mark = job.Succeeded() ? "ok     " : (job.Answer ? "FAILED " : "MISSING");
    Say("  " + std::string(mark) + " " + JobName(job) + ": " + job.AnswerText());
  }
}

void ShowReport(const mj::TMainJobBatch& batch, const mj::TMainJobFolders& folders) {
  const std::string password = z5::ReadDeploymentSettings().ResultArchivePassword;
  Say("");
  // substr drops the run's root folder so the path is shown relative to it, which requires
  // ReportArchive to begin with folders.Root.
  Say("The report's result, as the data service received it (" + batch.ReportArchive().substr(folders.Root.size()) +
      ", opened with the result-archive password):");
  // A failure to open or read the archive is printed in place of its rows, and the run goes on.
  try {
    for (const std::string& row : mj::FirstLinesInArchive(batch.ReportArchive(), password, kPreviewRows)) {
      Say("  " + row);
    }
  } catch (const std::exception& e) {
    Say("  " + std::string(e.what()));
  }
}

void ShowWhereToLook(const mj::TMainJobBatch& batch, const mj::TMainJobFolders& folders,
                     std::chrono::seconds limit, bool clientEnded) {
  std::string missing;
  for (const mj::TBatchJob& job : batch.Jobs()) {
    if (!job.Answer) missing += (missing.empty() ? "" : ", ") + ShortName(job);
  }
  Say("");
  if (!missing.empty()) Say("z5 run: no answer within " + std::to_string(limit.count()) + " s to " + missing + ".");
  if (clientEnded) Say("z5 run: the data client ended before the round trip was complete.");
  Say("  the data client's log:    " + folders.ClientLog());
  Say("  the data client's output: " + folders.ClientOutput());
  Say("  the data service's log:   " + folders.ServiceLog());
}

int Run(const mj::TMainJobFolders& folders, bool keep, std::chrono::seconds limit) {
  // The run refuses to start while processes from an earlier --keep still run. kept.front() is the
  // data client because Run writes it first in the kept list.
  if (const auto kept = mj::RunningKeptProcesses(folders.KeptFile()); !kept.empty()) {
    Say("z5 run: the run kept earlier is still going (data client pid " + std::to_string(kept.front().Pid) +
        "). Stop it first with: ./z5 run --stop");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  // The whole run folder is wiped, so each run lays out its deployment from empty. This comes
  // after the kept check, so a kept run's files are never removed while it still runs.
  std::filesystem::remove_all(folders.Root);
  std::filesystem::create_directories(folders.Root);

  const mj::TRunPractice practice;
  // Paths inside the run's folder are shown relative to it.
  const auto inRun = [&](const std::string& path) { return path.substr(folders.Root.size()); };
  Say("z5 run: the data client's main job, on a private deployment in " + folders.Root);
  mj::LayOutDeployment(folders, kParts, practice);
  Say("  practice      " + practice.Code + " \"" + practice.Name + "\", " + std::to_string(practice.Patients) +
      " generated patients");
  Say("  components    data client, query suite, utility server and security library, registered in " +
      inRun(folders.Windows()) + "registry.ini");

  // https, as at a practice: a certificate made for this run, whose CA the deployment pins.
  const z5::dataservice::TLocalCertificateAuthority authority(folders.Root + "tls");
  const auto certificate = authority.Issue("z5-dataservice", {"IP:127.0.0.1"});
  // With --port 0 the system picks the port. The service's first line of standard output, read
  // below, is its URL.
  mj::TChildProgram service(Z5_DATASERVICE_PROGRAM,
                            {"serve", "--store", folders.Store(), "--port", "0", "--tls-cert",
                             certificate.Certificate, "--tls-key", certificate.Key},
                            {}, folders.ServiceLog());
  const std::string url = service.StartAndReadFirstLine(10s);
  if (url.rfind("https://", 0) != 0) {
    Say("z5 run: the data service did not start; see " + folders.ServiceLog());
    return 1;
  }
  const std::string origin = url.substr(0, url.find('/', std::string("https://").size()));
  Say("  data service  " + url + " (log: " + inRun(folders.ServiceLog()) + ")");
  Say("  https         certificate made for this run (" + inRun(certificate.Certificate) + "), its CA pinned by " +
      inRun(folders.Windows()) + "Z5Deploy.INI ServiceCAFile");
  // This is written only after the service started, because the files need the URL it printed.
  mj::WriteDeploymentFiles(folders, practice, url, authority.CertificateFile());

  mj::TDataClientDriver client(folders, Z5_DATA_CLIENT_PROGRAM);
  // Start throws when the bus or client fails to come up. Unwinding then destroys client and
  // service, and their destructors stop the programs, before main reports the error.
  client.Start(20s);
  Say("  data client   " + std::string(client.Headless() ? "headless" : "on the desktop") +
      ", ticking every second (log: " + inRun(folders.ClientLog()) + ")");

  // The store is opened on the same folder the service was given with --store, so the batch queues
  // work straight into what the service hands out.
  z5::dataservice::TDataStore store(folders.Store());
  mj::TMainJobBatch batch(store, {practice.Code, origin, folders.Practice(), folders.ClientLog()});
  batch.Queue();
  Say("Queued for " + practice.Code + " at the data service:");
  for (const mj::TBatchJob& job : batch.Jobs()) Say("  " + JobName(job));

  WaitForAnswers(batch, client, limit);
  // Read right after the wait, to tell whether the wait ended because the client had gone.
  const bool clientEnded = !client.ClientRunning();

  ShowSummary(batch, std::chrono::steady_clock::now() - started);
  // front() is the report job, because Queue adds it first, and its archive is shown only when
  // that job succeeded.
  if (batch.Jobs().front().Succeeded()) ShowReport(batch, folders);
  const bool completed = batch.AllSucceeded();
  if (!completed) ShowWhereToLook(batch, folders, limit, clientEnded);

  Say("");
  Say("What this run laid out stays in " + folders.Root + " until the next run.");
  if (keep) {
    // Letting go forgets the processes, so their ids are taken first.
    const pid_t clientPid = client.ClientPid();
    const pid_t servicePid = service.Pid();
    // The client comes first because the next Run names kept.front() as the data client. The bus
    // daemon comes last, so StopKeptProcesses ends the client before the service and the bus.
    mj::WriteKeptProcesses(folders.KeptFile(), {{clientPid, Z5_DATA_CLIENT_PROGRAM},
                                                {servicePid, Z5_DATASERVICE_PROGRAM},
                                                {client.BusPid(), "/usr/bin/dbus-daemon"}});
    client.LetGo();
    service.LetGo();
    Say("Kept running: the data client (pid " + std::to_string(clientPid) +
        "; it calls the data service every minute) and the data service (pid " + std::to_string(servicePid) + ").");
    Say("  queue more work:  " + std::string(Z5_DATASERVICE_PROGRAM) + " enqueue --store " + folders.Store() +
        " --practice " + practice.Code + " --category 2 --title SYSINFO");
    Say("  see the answers:  " + std::string(Z5_DATASERVICE_PROGRAM) + " received --store " + folders.Store());
    Say("  follow the log:   tail -f " + folders.ClientLog());
    Say("  stop them:        ./z5 run --stop");
  } else {
    // Both stops always run, and the client with its bus is stopped before the service.
    const bool clean = client.Stop();
    const bool serviceClean = service.Stop(10s);
    Say(clean && serviceClean ? "Stopped the data client and the data service."
                              : "Stopped the data client and the data service (one of them had to be killed).");
  }
  // The exit status reflects only whether every job succeeded, not whether a stop had to kill a
  // program.
  return completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Z5 data client's main job on a private deployment and shows the round trip."};
  bool keep = false, stop = false;
  // --limit defaults to 120 seconds, and the check below rejects zero or a negative value.
  int limit = 120;
  app.add_flag("--keep", keep, "Leave the data client and the data service running afterwards");
  // --stop and --keep cannot be given together.
  app.add_flag("--stop", stop, "Stop what an earlier --keep left running")->excludes("--keep");
  app.add_option("--limit", limit, "Seconds to wait for all answers")->capture_default_str()->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    const mj::TMainJobFolders folders = mj::TMainJobFolders::InDataHome();
    // An exception from laying out, starting or waiting ends here with status 1. The objects Run
    // built are destroyed during unwinding, before this handler runs.
    return stop ? StopKept(folders) : Run(folders, keep, std::chrono::seconds(limit));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "z5 run: %s\n", e.what());
    return 1;
  }
}
