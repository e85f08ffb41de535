#pragma once

#include <QObject>
#include <QPointer>

#include "platform/main_thread_queue.h"

namespace z5 {

// The main-thread dispatcher of the Qt programs: each posted task wakes the Qt event loop of the
// thread that made the dispatcher, which then runs that one task. A task that throws leaves through
// the event loop (and so reaches the crash reporter) without holding up the tasks queued after it.
// Make it on the main thread after the application object; shut it down before the program waits
// for workers or ends.
//
//   auto dispatcher = std::make_shared<TQtMainThreadDispatcher>();
//   worker->SetOnTerminate(...);  // runs through the Qt event loop
//   dispatcher->Shutdown();       // before app.exec() returns to main's clean-up
class TQtMainThreadDispatcher : public platform::MainThreadQueue {
 public:
  TQtMainThreadDispatcher();
  ~TQtMainThreadDispatcher() override;

 private:
  void Wake();

  QObject receiver_;  // lives on the main thread; posted wake-ups die with it
};

}  // namespace z5
