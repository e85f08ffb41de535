#pragma once

#include <exception>

#include "platform/crash_reporter.h"

namespace z5 {

// The program's application object (QApplication on a desktop, QCoreApplication without a display)
// with the crash reporter in its event loop: an exception that escapes any handler (a timer tick, a
// menu item, a worker's end handler) is handed to the reporter, which saves a crash log and tells
// the program, and the loop goes on with the next event.
//
// The reporter must outlive the application object.
//
//   TCrashReporter reporter("Z5DataClient");
//   TCrashGuardedApplication<QApplication> app(argc, argv, reporter);
template <class Application>
class TCrashGuardedApplication : public Application {
 public:
  TCrashGuardedApplication(int& argc, char** argv, platform::TCrashReporter& reporter)
      : Application(argc, argv), reporter_(reporter) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return Application::notify(receiver, event);
    } catch (...) {
      reporter_.HandleException(std::current_exception());
      return false;
    }
  }

 private:
  platform::TCrashReporter& reporter_;
};

}  // namespace z5
