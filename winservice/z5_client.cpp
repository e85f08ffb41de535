#include "winservice/z5_client.h"

#include <QDBusConnectionInterface>
#include <exception>
#include <string>
#include <thread>

#include "dbus/z5_data_client_ids.h"
#include "platform/single_instance.h"
#include "winservice/w6_client_ids.h"

namespace z5 {
namespace {

// A client that keeps answering false is asked this often before it is stopped at once.
constexpr int kStopAttempts = 30;

// The data client moves onto a desktop (or off one) by running its program again in place: for that
// moment it holds its lock but not its bus name. A call that falls into it waits this long at most.
constexpr auto kMoveWait = std::chrono::seconds(20);

bool AnswerOf(const QDBusMessage& reply) { return reply.arguments().value(0).toBool(); }

// Creates a client's object; a class that is not registered is named in the error.
std::unique_ptr<localserver::TLocalServerObject> CreateClient(const platform::TGUID& clsid, const char* className,
                                                              const char* interfaceName, const QDBusConnection& bus) {
  try {
    return localserver::TLocalServerObject::Create(clsid, QString::fromLatin1(interfaceName), bus);
  } catch (const localserver::EClassNotRegistered&) {
    throw localserver::EClassNotRegistered(std::string("Class not registered: ") + className + " " + clsid.ToString());
  }
}

}  // namespace

TZ5Client::TZ5Client(TServiceTiming timing, TServiceEventLog& log, QObject* parent)
    : QObject(parent), timing_(timing), log_(log) {
  GuardianTimer.setInterval(timing_.guardianInterval);
  connect(&GuardianTimer, &QTimer::timeout, this, [this] {
    try {
      GuardianTimerTimer();
    } catch (const std::exception& e) {
      log_.Error(e.what());
    }
  });
}

TZ5Client::~TZ5Client() {
  ReleaseClients();
  CloseBus();
}

void TZ5Client::ServiceStart(bool& started) {
  StartClients();
  GuardianTimer.start();
  started = true;
}

void TZ5Client::ServiceStop(bool& stopped) {
  // Stopped whatever the clients answered, also when the sibling's Stop raised.
  stopped = true;
  StopSequence();
}

void TZ5Client::ServicePause(bool& paused) {
  PassOn(QStringLiteral("Pause"));
  paused = true;
}

void TZ5Client::ServiceContinue(bool& continued) {
  PassOn(QStringLiteral("Continue"));
  continued = true;
}

QDBusMessage TZ5Client::CallDataClient(const QString& method, const QList<QVariant>& arguments) {
  try {
    return FDataClient->Call(method, arguments);
  } catch (const localserver::ELocalServerError&) {
    if (!ClientIsRunning()) throw;
    if (!bus_.isConnected()) {
      // The session bus went away under both: once it is back and the data client serves its object
      // there again, the call goes to it on a connection of our own to the new bus.
      if (!ReconnectDataClient()) throw;
      return FDataClient->Call(method, arguments);
    }
    if (FDataClientUnreachable) throw;
    // Running but not answering: it is on its way onto or off a desktop. Once its name is back, the
    // call goes to it again (the guardian's calls all bear being made twice).
    const auto deadline = std::chrono::steady_clock::now() + kMoveWait;
    auto* bus = bus_.interface();
    while (bus != nullptr && !bus->isServiceRegistered(FDataClient->BusName()).value()) {
      if (!ClientIsRunning()) throw;
      if (std::chrono::steady_clock::now() > deadline) {
        FDataClientUnreachable = true;  // the next calls do not wait for it again
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return FDataClient->Call(method, arguments);
  }
}

bool TZ5Client::ReconnectDataClient() {
  if (FDataClientUnreachable) return false;
  const QString previous = busName_;
  busName_ = QStringLiteral("Z5Client-%1").arg(++connections_);
  bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName_);
  // The sibling's reference keeps its copy of the old connection, which stays dead.
  QDBusConnection::disconnectFromBus(previous);
  const QString name = QString::fromLatin1(kZ5DataClientBusName);
  const auto deadline = std::chrono::steady_clock::now() + kMoveWait;
  while (bus_.isConnected() && !bus_.interface()->isServiceRegistered(name).value()) {
    if (!ClientIsRunning() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(name).value()) {
    FDataClientUnreachable = true;
    return false;
  }
  FDataClient = CreateClient(CLASS_Z5DataClientAuto, "Z5DataClientAuto", kZ5DataClientInterface, bus_);
  log_.Info("The session bus went away and is there again: the data client is reached on it");
  return true;
}

void TZ5Client::PassOn(const QString& method) {
  FDataClientUnreachable = false;
  if (FDataClient) {
    try {
      CallDataClient(method);
    } catch (const localserver::ELocalServerError&) {
      // The data client's methods report nothing.
    }
  }
  if (FSiblingClient) FSiblingClient->Call(method);
}

void TZ5Client::ServiceShutdown() {
  FShutdownRequested = true;
  StopSequence();
}

void TZ5Client::GuardianTimerTimer() {
  if (ClientIsRunning()) {
    // Seen running: the guardian rests until the service is started again. The journal says so, as
    // a data client that ends later is not started again.
    GuardianTimer.stop();
    log_.Info(kGuardianRests);
    return;
  }
  StartClients();
}

void TZ5Client::StartClients() {
  ReleaseClients();
  CloseBus();
  FShutdownRequested = false;

  busName_ = QStringLiteral("Z5Client-%1").arg(++connections_);
  bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName_);
  FComInitialized = true;
  if (!bus_.isConnected()) {
    throw localserver::ELocalServerError("The session bus is not reachable: " +
                                         bus_.lastError().message().toStdString());
  }

  FDataClient = CreateClient(CLASS_Z5DataClientAuto, "Z5DataClientAuto", kZ5DataClientInterface, bus_);
  try {
    CallDataClient(QStringLiteral("Start"));
  } catch (const localserver::ELocalServerError&) {
    // Its Start answers nothing, so nothing of it can fail towards the service.
  }
  try {
    FSiblingClient = CreateClient(CLASS_W6ClientAuto, "W6ClientAuto", kW6ClientInterface, bus_);
  } catch (const localserver::EClassNotRegistered& e) {
    // The sibling belongs to another product that this computer may not have: absent, not a fault.
    // One that is registered and fails is a fault (below).
    if (!FSiblingAbsentReported) {
      log_.Warning(std::string("The sibling client is not installed (") + e.what() +
                   "): the data client is guarded without it");
      FSiblingAbsentReported = true;
    }
    return;
  }
  FSiblingClient->Call(QStringLiteral("Start"));
}

bool TZ5Client::ClientIsRunning() const { return platform::IsSingleInstanceRunning(platform::kDataClientMutexName); }

void TZ5Client::StopSequence() {
  GuardianTimer.stop();
  FDataClientUnreachable = false;

  if (FDataClient) {
    bool stopped = false;
    for (int attempt = 0; attempt < kStopAttempts && !stopped; ++attempt) {
      stopped = DataClientStop(FShutdownRequested);
      if (!stopped) std::this_thread::sleep_for(timing_.stopWait);
    }
    if (!stopped) stopped = DataClientStop(true);
    // Not said when it answered: a Stop(true) that was heard ends it with the release below.
    if (!stopped && !FDataClientAnswered && ClientIsRunning()) {
      FDataClientLeftRunning = true;
      log_.Error("The data client could not be reached on the session bus and is still running: "
                 "it was not stopped");
    }
    FDataClient.reset();
  }

  std::exception_ptr error;
  if (FSiblingClient) {
    try {
      bool stopped = false;
      for (int attempt = 0; attempt < kStopAttempts && !stopped; ++attempt) {
        stopped = SiblingClientStop(FShutdownRequested);
        if (!stopped) std::this_thread::sleep_for(timing_.stopWait);
      }
      if (!stopped) SiblingClientStop(true);
    } catch (...) {
      error = std::current_exception();
    }
    FSiblingClient.reset();
  }

  CloseBus();
  if (error) std::rethrow_exception(error);
}

bool TZ5Client::DataClientStop(bool immediate) {
  try {
    const bool stopped = AnswerOf(CallDataClient(QStringLiteral("Stop"), {immediate}));
    FDataClientAnswered = true;
    return stopped;
  } catch (const localserver::ELocalServerError&) {
    // No answer: a data client whose lock is free has ended; one that still holds it has not, on the
    // bus or off it.
    FDataClientAnswered = false;
    return !ClientIsRunning();
  }
}

bool TZ5Client::SiblingClientStop(bool immediate) {
  return AnswerOf(FSiblingClient->Call(QStringLiteral("Stop"), {immediate}));
}

void TZ5Client::ReleaseClients() noexcept {
  FDataClient.reset();
  FSiblingClient.reset();
}

void TZ5Client::CloseBus() noexcept {
  if (!FComInitialized) return;
  FComInitialized = false;
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(busName_);
}

}  // namespace z5
