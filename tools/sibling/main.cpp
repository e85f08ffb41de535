// W6Client: a stand-in for the sibling client of the same maker. It serves the automation object
// IW6ClientAuto on the session bus, registered in the registry file like a COM local server, records
// the calls it gets and answers them as told. Started by class identifier it ends with its last
// holder; started by hand it ends on SIGTERM or SIGINT.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "dbus/local_server_host.h"
#include "dbus/local_server_registration.h"
#include "platform/registry_file.h"
#include "platform/signal_pipe.h"
#include "tools/sibling/w6_client_auto.h"

namespace {

constexpr char kBusName[] = "com.corvidsoft.W6Client";
constexpr char kObjectPath[] = "/W6ClientAuto";

z5::localserver::TLocalServerClass SiblingClass() {
  return {z5::CLASS_W6ClientAuto, "W6Client.W6ClientAuto", "W6ClientAuto Object", kBusName, kObjectPath};
}

enum class TMode { Serve, Embedding, Register, Unregister };

// The COM switches, matched in any case with "/" or "-" ("-Embedding" exactly, as COM passes it).
TMode TakeMode(std::vector<std::string>& args) {
  TMode mode = TMode::Serve;
  std::vector<std::string> rest;
  for (const auto& arg : args) {
    std::string word = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? arg.substr(1) : std::string();
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (arg == "-Embedding") {
      mode = TMode::Embedding;
    } else if (word == "regserver") {
      mode = TMode::Register;
    } else if (word == "unregserver") {
      mode = TMode::Unregister;
    } else {
      rest.push_back(arg);
    }
  }
  args = rest;
  return mode;
}

int Serve(int argc, char** argv, TMode mode, const z5::sibling::TSiblingBehaviour& behaviour) {
  QCoreApplication app(argc, argv);
  z5::platform::TSignalPipe stops({SIGTERM, SIGINT});
  QSocketNotifier notifier(stops.ReadFd(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&stops] {
    if (!stops.TakePending().empty()) QCoreApplication::quit();
  });

  z5::sibling::TW6ClientAuto automation(behaviour);
  z5::localserver::TLocalServerHost host(QDBusConnection::sessionBus(), QString::fromLatin1(kBusName),
                                         QString::fromLatin1(kObjectPath));
  if (!host.Serve(&automation)) {
    std::fprintf(stderr, "W6Client: %s\n", host.Error().toLocal8Bit().constData());
    return 1;
  }
  if (mode == TMode::Embedding) {
    QObject::connect(&host, &z5::localserver::TLocalServerHost::LastHolderGone, &app, &QCoreApplication::quit);
  }
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const TMode mode = TakeMode(args);

  CLI::App cli{"W6Client: the sibling client stand-in, serving IW6ClientAuto on the session bus.\n"
               "/regserver [options] registers it (with these options) in the registry file; "
               "/unregserver removes it"};
  std::string callsFile;
  int stopFalse = 0;
  std::vector<std::string> fails;
  cli.add_option("--calls", callsFile, "Append every call to this file, one line each");
  cli.add_option("--stop-false", stopFalse, "Answer Stop false so many times first")->check(CLI::NonNegativeNumber);
  cli.add_option("--fail", fails, "Answer this method (Start, Stop, Pause, Continue) with an error")
      ->check(CLI::IsMember({"Start", "Stop", "Pause", "Continue"}));
  const std::vector<std::string> options = args;  // what a registration passes on to each start
  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes its arguments last first
    cli.parse(args);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }

  try {
    if (mode == TMode::Register || mode == TMode::Unregister) {
      z5::platform::TRegistryFile registry;
      if (mode == TMode::Register) {
        z5::localserver::RegisterLocalServer(registry, SiblingClass(), {}, z5::localserver::OwnCommandLine(options));
      } else {
        z5::localserver::UnregisterLocalServer(registry, SiblingClass(), {});
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "W6Client: %s\n", e.what());
    return 1;
  }

  z5::sibling::TSiblingBehaviour behaviour;
  behaviour.callsFile = QString::fromStdString(callsFile);
  behaviour.stopFalse = stopFalse;
  for (const auto& method : fails) behaviour.fails.insert(QString::fromStdString(method));
  return Serve(argc, argv, mode, behaviour);
}
