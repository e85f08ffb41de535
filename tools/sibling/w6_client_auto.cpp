#include "tools/sibling/w6_client_auto.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>

namespace z5::sibling {
namespace {

QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

TW6ClientAuto::TW6ClientAuto(TSiblingBehaviour behaviour, QObject* parent)
    : QObject(parent), behaviour_(std::move(behaviour)), stopFalseLeft_(behaviour_.stopFalse) {}

bool TW6ClientAuto::Answer(const QString& method, const QString& call) {
  if (!behaviour_.callsFile.isEmpty()) {
    QFile file(behaviour_.callsFile);
    if (file.open(QIODevice::Append | QIODevice::Text)) file.write((call + QLatin1Char('\n')).toUtf8());
  }
  if (!behaviour_.fails.contains(method)) return true;
  if (calledFromDBus()) {
    sendErrorReply(QStringLiteral("com.corvidsoft.W6Client.Error.Failed"),
                   QStringLiteral("W6ClientAuto.%1 failed").arg(method));
  }
  return false;
}

void TW6ClientAuto::Start() { Answer(QStringLiteral("Start"), QStringLiteral("Start")); }

bool TW6ClientAuto::Stop(bool Immediate) {
  // With stopFalse 2, the first two Stop calls answer false and every later one answers true.
  const bool stopped = stopFalseLeft_ <= 0;
  if (!stopped) --stopFalseLeft_;
  const QString call = QStringLiteral("Stop(%1) -> %2").arg(Flag(Immediate), Flag(stopped));
  return Answer(QStringLiteral("Stop"), call) && stopped;
}

void TW6ClientAuto::Pause() { Answer(QStringLiteral("Pause"), QStringLiteral("Pause")); }

void TW6ClientAuto::Continue() { Answer(QStringLiteral("Continue"), QStringLiteral("Continue")); }

}  // namespace z5::sibling
