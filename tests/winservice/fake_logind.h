#pragma once

#include <QDBusConnection>
#include <QObject>

namespace z5::testing {

// Stands in for logind on a bus that plays the system bus: the PreparingForShutdown property and the
// PrepareForShutdown signal of org.freedesktop.login1.Manager.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  Q_PROPERTY(bool PreparingForShutdown READ PreparingForShutdown)

 public:
  explicit FakeLogind(QDBusConnection bus);
  ~FakeLogind() override;

  bool PreparingForShutdown() const { return preparing_; }
  // Sets the property and announces the shutdown.
  void StartShutdown(bool announce);

 signals:
  void PrepareForShutdown(bool start);

 private:
  QDBusConnection bus_;
  bool preparing_ = false;
};

}  // namespace z5::testing
