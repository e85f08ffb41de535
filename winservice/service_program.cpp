/*
 * Reads the parameters and branches. A parameter error prints the message and usage with status 2,
 * and help prints the usage. Install and uninstall run against the session bus; otherwise the
 * service runs in the foreground. Status 1 marks a failed install, uninstall or start.
 */
#include "winservice/service_program.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "winservice/service_application.h"
#include "winservice/service_command_line.h"
#include "winservice/service_event_log.h"
#include "winservice/service_installer.h"
#include "winservice/service_timing.h"
#include "winservice/z5_client.h"

namespace z5 {
namespace {

constexpr char kServiceName[] = "Z5Client";

int InstallOrUninstall(int argc, char** argv, const TServiceCommandLine& line) {
  // The installer's Qt D-Bus calls need a QCoreApplication to exist.
  QCoreApplication app(argc, argv);
  const bool install = line.action == TServiceCommandLine::Action::Install;
  try {
    if (install) {
      InstallService();
    } else {
      UninstallService();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service \"%s\" failed to %s with error: \"%s\"\n", kServiceName,
                 install ? "install" : "uninstall", e.what());
    return 1;
  }
  if (!line.silent) std::printf("%s\n", install ? "Service installed successfully" : "Service uninstalled successfully");
  return 0;
}

int Serve(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Z5 Data Client Service"));
  // Declared before the service and the application that hold references to it, so it is destroyed
  // after them.
  TServiceEventLog log;
  TServiceTiming timing;
  try {
    timing = ReadServiceTiming();
  } catch (const std::exception& e) {
    // Uses the same message form as the application's failed start; the service is never built.
    log.Error(std::string("Service failed on start: ") + e.what());
    return 1;
  }
  TZ5Client service(timing, log);
  TServiceApplication application(service, log, QDBusConnection::systemBus());
  return application.Run();
}

}  // namespace

int RunServiceProgram(int argc, char** argv) {
  TServiceCommandLine line;
  try {
    // The program name in argv[0] is left out.
    line = ParseServiceCommandLine({argv + 1, argv + argc});
  } catch (const EServiceCommandLine& e) {
    std::fprintf(stderr, "%s: %s\n\n%s", kServiceProgramName, e.what(), ServiceUsage().c_str());
    return 2;
  }
  switch (line.action) {
    case TServiceCommandLine::Action::Help:
      std::fputs(ServiceUsage().c_str(), stdout);
      return 0;
    case TServiceCommandLine::Action::Install:
    case TServiceCommandLine::Action::Uninstall:
      return InstallOrUninstall(argc, argv, line);
    case TServiceCommandLine::Action::Serve:
      break;
  }
  return Serve(argc, argv);
}

}  // namespace z5
