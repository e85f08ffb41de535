/*
 * Creates and holds objects that another program serves on the bus, found by class identifier in
 * the registry file. Create looks the class up, starts the program when nobody owns its bus name,
 * then sends Hold on the holder interface and waits for the answer. Only after that answer does
 * the object count as held. Call checks the hold before each call, and Release clears it before
 * sending Release without waiting.
 */
#include "dbus/local_server_client.h"

#include <signal.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <cerrno>

#include "dbus/local_server_registration.h"
#include "platform/command_line.h"
#include "platform/registry_file.h"

namespace z5::localserver {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool NameOwned(const QDBusConnection& bus, const QString& name) {
  return bus.interface() != nullptr && bus.interface()->isServiceRegistered(name).value();
}

// Starts the server as COM does, with "-Embedding" after its own parameters, and waits until it owns
// its name. A server that ends before that fails the creation at once.
void StartServer(const QDBusConnection& bus, const TLocalServerEntry& entry, std::chrono::milliseconds timeout) {
  // args[0] is the program; the other arguments, then "-Embedding", become its parameters. An
  // empty command line fails just as a failed start does.
  const auto args = platform::SplitCommandLine(entry.commandLine);
  if (args.empty()) throw ELocalServerError("Server execution failed");
  QStringList parameters;
  for (std::size_t i = 1; i < args.size(); ++i) parameters << QString::fromStdString(args[i]);
  parameters << QStringLiteral("-Embedding");
  qint64 pid = 0;
  if (!QProcess::startDetached(QString::fromStdString(args[0]), parameters, QString(), &pid)) {
    throw ELocalServerError("Server execution failed");
  }
  const QString name = QString::fromStdString(entry.busName);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!NameOwned(bus, name)) {
    // The detached server is not our child: once it ends, its process id is gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH && !NameOwned(bus, name)) {
      // The name is looked at once more after the process test, so a server that took its name
      // just before it ended is not counted as failed here.
      throw ELocalServerError("Server execution failed");
    }
    // The deadline is checked only after the name test, so a server that appears on the last look
    // still counts; the steady clock ignores changes of the wall clock.
    if (std::chrono::steady_clock::now() > deadline) throw ELocalServerError("Server execution failed");
    QThread::msleep(kPollInterval.count());
  }
}

}  // namespace

std::unique_ptr<TLocalServerObject> TLocalServerObject::Create(const platform::TGUID& clsid,
                                                               const QString& interfaceName,
                                                               QDBusConnection bus,
                                                               std::chrono::milliseconds timeout) {
  // Without a connected bus nothing is looked up; the bus's last error text becomes the message.
  if (!bus.isConnected()) throw ELocalServerError(bus.lastError().message().toStdString());
  const auto entry = FindLocalServer(platform::TRegistryFile(), clsid);
  if (!entry) throw EClassNotRegistered("Class not registered: " + clsid.ToString());
  // An owned name means the server already runs, and it is used as it is; the command line is then
  // neither split nor started.
  if (!NameOwned(bus, QString::fromStdString(entry->busName))) StartServer(bus, *entry, timeout);

  std::unique_ptr<TLocalServerObject> object(
      new TLocalServerObject(bus, QString::fromStdString(entry->busName),
                             QString::fromStdString(entry->objectPath), interfaceName));
  // If Hold answers with an error, the exception destroys the new object; held_ is still false
  // then, so its Release sends nothing.
  const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
      object->busName_, object->path_, QString::fromLatin1(kHolderInterface), QStringLiteral("Hold")));
  if (reply.type() == QDBusMessage::ErrorMessage) throw ELocalServerError(reply.errorMessage().toStdString());
  object->held_ = true;
  return object;
}

TLocalServerObject::TLocalServerObject(QDBusConnection bus, QString busName, QString path, QString interfaceName)
    : bus_(std::move(bus)), busName_(std::move(busName)), path_(std::move(path)), interface_(std::move(interfaceName)) {}

TLocalServerObject::~TLocalServerObject() { Release(); }

QDBusMessage TLocalServerObject::Call(const QString& method, const QList<QVariant>& arguments) {
  if (!held_) throw ELocalServerError("The object has been released");
  QDBusMessage call = QDBusMessage::createMethodCall(busName_, path_, interface_, method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus_.call(call);
  // Error replies become exceptions; any other reply is returned whole, its results in
  // arguments().
  if (reply.type() == QDBusMessage::ErrorMessage) throw ELocalServerError(reply.errorMessage().toStdString());
  return reply;
}

void TLocalServerObject::Release() noexcept {
  if (!held_) return;
  // Cleared before sending, so later Calls throw and a second Release returns at once even when
  // the send fails.
  held_ = false;
  try {
    // No answer is awaited: a server that ends on this very release may not send one.
    bus_.call(QDBusMessage::createMethodCall(busName_, path_, QString::fromLatin1(kHolderInterface),
                                             QStringLiteral("Release")),
              QDBus::NoBlock);
  } catch (...) {
  }
}

}  // namespace z5::localserver
