/*
 * Polls a check, Qt's tray availability by default, at every interval and reports only changes of
 * the verdict. Start stamps the time the grace counts from and makes a first look at once.
 */
#include "client/shell/desktop/tray_presence.h"

#include <QSystemTrayIcon>

namespace z5 {

TTrayPresence::TTrayPresence(std::chrono::milliseconds interval, std::chrono::milliseconds grace,
                             ChangeHandler onChange, Check check, QObject* parent)
    : QObject(parent),
      check_(check ? std::move(check) : Check([] { return QSystemTrayIcon::isSystemTrayAvailable(); })),
      onChange_(std::move(onChange)),
      grace_(grace) {
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void TTrayPresence::Start() {
  started_ = std::chrono::steady_clock::now();
  Look();
  timer_.start();
}

void TTrayPresence::Look() {
  const bool available = check_();
  if (verdict_ == available) return;
  // Not there yet at the start of the session: its panel may still be coming up.
  if (!verdict_ && !available && std::chrono::steady_clock::now() - started_ < grace_) return;
  verdict_ = available;
  if (onChange_) onChange_(available);
}

}  // namespace z5
