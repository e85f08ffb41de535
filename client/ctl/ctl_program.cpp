/*
 * Turns z5ctl's command line into one call on the running data client's control interface over the
 * session bus, and into an exit status. RunCtl parses the words with CLI11 into a TCtlCommand.
 * Carry then checks that the bus and the client are there, picks the method and its arguments
 * (reading a periods file when one is named), calls it through TDataClientLink and prints the
 * answer through the ctl_report functions. Every failure goes through Fail, so its reason goes to
 * standard error and its status becomes the program's.
 */
#include "client/ctl/ctl_program.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QList>
#include <QVariantMap>
#include <cstdio>
#include <algorithm>
#include <map>
#include <string>

#include "client/ctl/ctl_report.h"
#include "dbus/z5_data_client_ids.h"

namespace z5::ctl {
namespace {

// A periods file longer than this is not one.
constexpr qint64 kMaxPeriodsFile = 64 * 1024;

// Writes the text as UTF-8 to standard output as it stands; the report functions supply their own
// line feeds.
void Print(const QString& text) { std::fputs(text.toUtf8().constData(), stdout); }

// Returns the status it is given, so a caller can report and end in one statement, as in return
// Fail(kUsage, ...).
int Fail(int status, const QString& text) {
  std::fprintf(stderr, "z5ctl: %s\n", text.toUtf8().constData());
  return status;
}

// What an error answer of the bus means for the exit status.
int StatusOfError(const QString& name) {
  if (name == QLatin1String(kZ5ErrorInvalidPeriods)) return kBadPeriods;
  if (name == QLatin1String(kZ5ErrorBusy) || name == QLatin1String(kZ5ErrorRefused) ||
      name == QLatin1String(kZ5ErrorTimeClash)) {
    return kRefused;
  }
  // Any other name counts as no answer, the bus's own errors included (a call that got no reply
  // within its timeout, for one); for example, an unknown error name gives 3.
  return kUnreachable;
}

QString ReasonOfError(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  // These three names mean the client was reached but its object, interface or method is not
  // there, so the message points at the running version rather than at the bus.
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) {
    return QStringLiteral("the running data client has no command-line control (an older version?): ") +
           reply.errorMessage();
  }
  if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error."))) {
    return QStringLiteral("no answer from the data client: ") + reply.errorMessage();
  }
  return reply.errorMessage();
}

// The CLI11 bindings fill this in during parsing, except name, which RunCtl sets afterwards from
// the command that was given.
struct TCtlCommand {
  std::string name;         // status, queue, poll, pause, continue, periods
  std::string periodsFile;  // periods set FILE ("-": standard input)
  std::string practice;     // periods [set FILE] --practice CODE
  bool json = false;
};

// Holds the session connection and sends every call to the data client's fixed bus name, object
// path and control interface.
class TDataClientLink {
 public:
  explicit TDataClientLink(QDBusConnection bus) : bus_(std::move(bus)) {}

  // Answers the reply, or the exit status when the call failed (its reason printed).
  QDBusMessage Call(const char* method, const QList<QVariant>& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kZ5DataClientBusName),
                                                       QString::fromLatin1(kZ5DataClientObjectPath),
                                                       QString::fromLatin1(kZ5DataClientControlInterface),
                                                       QString::fromLatin1(method));
    call.setArguments(arguments);
    // No auto-start: z5ctl reaches a running client, it never starts one.
    call.setAutoStartService(false);
    // Blocks until the reply comes; a failure, a timeout included, comes back as a message of type
    // ErrorMessage rather than as an exception.
    return bus_.call(call);
  }

 private:
  QDBusConnection bus_;
};

int Carry(const TCtlCommand& command) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return Fail(kUnreachable, QStringLiteral("no session bus (%1): run z5ctl in the data client's session, or with "
                                             "its DBUS_SESSION_BUS_ADDRESS")
                                  .arg(bus.lastError().message()));
  }
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kZ5DataClientBusName)).value()) {
    return Fail(kUnreachable, QStringLiteral("the data client is not running in this session (%1 is not on the "
                                             "session bus)")
                                  .arg(QString::fromLatin1(kZ5DataClientBusName)));
  }
  // Lets qdbus_cast read the queue answer, a list of maps, further down.
  qDBusRegisterMetaType<QList<QVariantMap>>();
  TDataClientLink link(bus);
  QList<QVariant> arguments;
  const char* method = nullptr;
  if (command.name == "status") method = "Status";
  if (command.name == "queue") method = "Queue";
  if (command.name == "poll") method = "PollNow";
  if (command.name == "pause") method = "Pause";
  if (command.name == "continue") method = "Continue";
  if (command.name == "periods") {
    method = "ActivePeriods";
    arguments << QString::fromStdString(command.practice);
  }
  // A periods file overrides the plain periods read: the method becomes SetActivePeriods, and the
  // text is sent before the practice code.
  if (!command.periodsFile.empty()) {
    QFile file(QString::fromStdString(command.periodsFile));
    // With "-" the QFile wraps standard input, so the size check below applies to a pipe as well.
    const bool opened = command.periodsFile == "-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
      return Fail(kBadPeriods, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
    // Reading one byte beyond the limit tells a file of exactly 65,536 bytes, which is accepted,
    // from a longer one: 65,537 bytes read means too long.
    const QByteArray text = file.read(kMaxPeriodsFile + 1);
    if (text.size() > kMaxPeriodsFile) return Fail(kBadPeriods, file.fileName() + QStringLiteral(": too long for a periods file"));
    method = "SetActivePeriods";
    arguments = {QString::fromUtf8(text), QString::fromStdString(command.practice)};
  }

  const QDBusMessage reply = link.Call(method, arguments);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    const int status = StatusOfError(reply.errorName());
    QString reason = ReasonOfError(reply);
    // An invalid-periods answer is prefixed with the file name, so it names the file as the read
    // errors above do.
    if (status == kBadPeriods) reason = QString::fromStdString(command.periodsFile) + QStringLiteral(": ") + reason;
    return Fail(status, reason);
  }
  // value(0) gives an invalid QVariant when the reply carries no argument, and the casts below
  // turn that into empty values.
  const QVariant answer = reply.arguments().value(0);
  if (command.name == "status") {
    QVariantMap status = qdbus_cast<QVariantMap>(answer);
    // A map inside the map comes as the bus wrote it.
    for (const QString& key : {QStringLiteral("Queue"), QStringLiteral("Policy")}) {
      const QVariant inner = status.value(key);
      // Nested maps arrive as QDBusArgument, which toMap() in the report functions could not read,
      // so they are unpacked in place.
      if (inner.canConvert<QDBusArgument>()) status[key] = qdbus_cast<QVariantMap>(inner);
    }
    Print(command.json ? StatusJson(status) : StatusText(status));
  } else if (command.name == "queue") {
    const QList<QVariantMap> records = qdbus_cast<QList<QVariantMap>>(answer);
    Print(command.json ? QueueJson(records) : QueueText(records));
  } else if (command.name == "periods" && command.periodsFile.empty()) {
    Print(command.json ? PeriodsJson(answer.toString()) : answer.toString());
  } else {
    // Its keys cover every name that reaches this branch, because status, queue and the plain
    // periods read are handled above.
    static const std::map<std::string, QString> kDone = {{"poll", QStringLiteral("polling")},
                                                         {"pause", QStringLiteral("paused")},
                                                         {"continue", QStringLiteral("running")},
                                                         {"periods", QStringLiteral("periods set")}};
    const QString result = kDone.at(command.name);
    Print(command.json ? ResultJson(result) : QStringLiteral("The data client is %1.\n").arg(
                                                  result == QLatin1String("periods set") ? QStringLiteral("using the new periods") : result));
  }
  // This kDone is the exit status; the map of the same name exists only inside the branch above.
  return kDone;
}

}  // namespace

// Parses first, and only then builds the QCoreApplication and uses the bus, so help, version and
// usage errors never need a session bus.
int RunCtl(int argc, char** argv) {
  CLI::App app{"z5ctl: reaches the running Z5 data client over the session bus, for hosts without a desktop.\n"
               "Exit status: 0 done; 1 refused by the data client (busy, stopping, manual mode, time clash);\n"
               "2 the command line does not read; 3 no session bus, no data client running, or no answer;\n"
               "4 the periods file cannot be read or does not read."};
  app.set_version_flag("--version", std::string("z5ctl ") + Z5_PROGRAM_VERSION);
  app.require_subcommand(1);
  TCtlCommand command;
  app.add_flag("--json", command.json, "Print JSON for scripts instead of text for a person");
  app.add_subcommand("status", "State (running, paused, busy), active host, last poll, next connection, queue by kind, practice policy");
  app.add_subcommand("queue", "The queue as the data client's window lists it, in groups by category");
  app.add_subcommand("poll", "Poll the data service now (\"Poll web service now\")");
  app.add_subcommand("pause", "Pause the data client: no polls and no jobs until continue");
  app.add_subcommand("continue", "Let a paused data client work again");
  auto* periods = app.add_subcommand(
      "periods", "Print the active periods (when reports run), one day a line; \"periods set FILE\" sets them. "
                 "Where the client serves several practices, --practice CODE names the one (required then)");
  periods->add_option("--practice", command.practice,
                      "The practice code of the host whose periods are meant (required with several hosts)");
  auto* set = periods->add_subcommand("set", "Set the active periods from FILE (\"-\": standard input), in the form "
                                             "periods prints; a day whose end is before its start is refused");
  set->add_option("FILE", command.periodsFile, "The periods file")->required();
  // fallthrough lets a parent's option follow a command, as in "z5ctl status --json" or "z5ctl
  // periods set FILE --practice CODE".
  for (auto* sub : app.get_subcommands({})) sub->fallthrough();
  set->fallthrough();
  // A word that names no command is said as such (the parser would only ask for a command).
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Only the first word that is not an option is checked; once it names a command the scan
    // stops, so later words such as FILE are left to the parser.
    if (word.empty() || word[0] == '-') continue;
    const auto commands = app.get_subcommands({});
    if (std::none_of(commands.begin(), commands.end(), [&](CLI::App* sub) { return sub->get_name() == word; })) {
      return Fail(kUsage, QStringLiteral("unknown command \"%1\" (z5ctl --help lists them)").arg(QString::fromStdString(word)));
    }
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help, the version or the error; --help and --version come back as 0 and end
    // with kDone, and any other parse error ends with kUsage.
    const int status = app.exit(e);
    return status == 0 ? kDone : kUsage;
  }
  // get_subcommands() lists only the top-level commands given, so "periods set" leaves the name
  // "periods"; the set part shows only through periodsFile.
  for (auto* sub : app.get_subcommands()) command.name = sub->get_name();

  QCoreApplication qt(argc, argv);
  return Carry(command);
}

}  // namespace z5::ctl
