#pragma once
// Calls that only the program's own user may make. A bus may admit other users (a bus reached over
// TCP, a daemon whose policy allows them): the bus daemon names the user behind each connection, and
// a caller it cannot name (an anonymous connection) counts as another user.
//
// Main thread: the check asks the bus daemon and waits for its answer.
//
//   void TObject::Pause(const QDBusMessage& message) {
//     if (localserver::RefuseOtherUsers(bus_, message)) return;
//     ...
//   }

#include <QDBusConnection>
#include <QDBusMessage>

namespace z5::localserver {

// The D-Bus error that answers another user's call.
inline constexpr char kAccessDeniedError[] = "org.freedesktop.DBus.Error.AccessDenied";

// Whether the sender of `message` on `bus` runs as this process's effective user.
bool FromOwnUser(const QDBusConnection& bus, const QDBusMessage& message);

// When the sender is another user: answers `message` with kAccessDeniedError (the call then does
// nothing) and returns true. Otherwise false.
bool RefuseOtherUsers(const QDBusConnection& bus, const QDBusMessage& message);

}  // namespace z5::localserver
