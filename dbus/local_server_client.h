#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>

#include "platform/exception.h"
#include "platform/guid.h"

namespace z5::localserver {

// Creating, holding or calling a local-server object failed; the message says why ("Class not
// registered", "Server execution failed", or the bus's own error text).
Z5_DECLARE_EXCEPTION(ELocalServerError, platform::Exception);
// The class has no LocalServer32 entry in the registry file: "Class not registered: {clsid}".
Z5_DECLARE_EXCEPTION(EClassNotRegistered, ELocalServerError);

// The D-Bus interface through which holders are counted; every local-server object serves it.
inline constexpr char kHolderInterface[] = "com.corvidsoft.LocalServer";

// A held reference to an object that a program serves on the session bus, created by class
// identifier as COM creates a local-server object: the class's LocalServer32 entry in the registry
// file names the program's command line and its bus name; when no one owns that name, the program
// is started with "-Embedding" and waited for. The object is held from creation until Release or
// destruction; a server started with "-Embedding" ends once its last holder has let go (or left the
// bus).
//
// Threads: create, call and release on one thread (the guardian's main thread); calls block that
// thread until the server answers. Not copyable; moving the unique_ptr moves the hold.
//
//   auto client = TLocalServerObject::Create(kClsid, "com.corvidsoft.Z5DataClient.IZ5DataClientAuto");
//   client->Call("Start");
//   bool stopped = client->Call("Stop", {false}).arguments().value(0).toBool();
class TLocalServerObject {
 public:
  // Throws EClassNotRegistered when the class is not registered, ELocalServerError when the program
  // cannot be started, its name does not appear within `timeout`, or the hold is refused.
  static std::unique_ptr<TLocalServerObject> Create(
      const platform::TGUID& clsid, const QString& interfaceName,
      QDBusConnection bus = QDBusConnection::sessionBus(),
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~TLocalServerObject();
  TLocalServerObject(const TLocalServerObject&) = delete;
  TLocalServerObject& operator=(const TLocalServerObject&) = delete;

  // Calls `method` of the object's interface and answers the reply. Throws ELocalServerError when
  // the call fails (the server has gone, the method is unknown, no answer in time).
  QDBusMessage Call(const QString& method, const QList<QVariant>& arguments = {});
  // Lets go of the object; later calls throw. Idempotent; never throws.
  void Release() noexcept;

  bool Held() const { return held_; }
  const QString& BusName() const { return busName_; }
  const QString& ObjectPath() const { return path_; }

 private:
  TLocalServerObject(QDBusConnection bus, QString busName, QString path, QString interfaceName);

  QDBusConnection bus_;
  QString busName_;
  QString path_;
  QString interface_;
  bool held_ = false;
};

}  // namespace z5::localserver
