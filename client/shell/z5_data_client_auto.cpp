/*
 * Exposes the guardian's start, stop, pause and continue commands on the bus, each one setting the
 * form's service status. Every slot first drops calls from another user. Except Stop, each runs
 * its body inside Guarded, which logs and swallows failures.
 */
#include "client/shell/z5_data_client_auto.h"

#include <exception>

#include "client/settings/data_client_log.h"
#include "client/shell/frm_data_client.h"
#include "dbus/own_user_caller.h"

namespace z5 {
namespace {

// No failure crosses the bus: it is logged with the method's name and the caller sees success.
template <class Body>
void Guarded(const char* method, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Without a client log the failure is dropped unlogged; non-standard exceptions are always
    // dropped unlogged.
    if (auto* log = ClientLog()) log->ErrorIn("TZ5DataClientAuto", method, e);
  } catch (...) {
  }
}

}  // namespace

TZ5DataClientAuto::TZ5DataClientAuto(TfrmDataClient& form, QObject* parent) : QObject(parent), form_(form) {}

bool TZ5DataClientAuto::FromOtherUser() {
  // A direct call, not made over the bus, is never treated as coming from another user.
  return calledFromDBus() && localserver::RefuseOtherUsers(connection(), message());
}

void TZ5DataClientAuto::Start() {
  if (FromOtherUser()) return;
  Guarded("Start", [&] {
    form_.SetCOMMode(true);
    form_.SetServiceStatus(TServiceStatus::Started);
  });
}

bool TZ5DataClientAuto::Stop(bool Immediate) {
  if (FromOtherUser()) return false;
  try {
    form_.SetServiceStatus(Immediate ? TServiceStatus::Terminated : TServiceStatus::Stopping);
    // Stop reads the status back after setting it, so a stop the form leaves at Stopping answers
    // false.
    return form_.ServiceStatus() == TServiceStatus::Stopped || form_.ServiceStatus() == TServiceStatus::Terminated;
  } catch (...) {
    // Stop catches failures here rather than through Guarded because it must return a value; these
    // failures are not logged.
    return false;
  }
}

void TZ5DataClientAuto::Pause() {
  if (FromOtherUser()) return;
  Guarded("Pause", [&] { form_.SetServiceStatus(TServiceStatus::Paused); });
}

void TZ5DataClientAuto::Continue() {
  if (FromOtherUser()) return;
  Guarded("Continue", [&] { form_.SetServiceStatus(TServiceStatus::Started); });
}

}  // namespace z5
