/*
 * Each wake queues a RunOne call on receiver_'s thread, so every posted task takes one pass of the
 * Qt event loop.
 */
#include "client/shell/qt_main_thread_dispatcher.h"

#include <QMetaObject>

namespace z5 {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : MainThreadQueue([this] { Wake(); }) {}

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() { Shutdown(); }

void TQtMainThreadDispatcher::Wake() {
  QMetaObject::invokeMethod(&receiver_, [this] { RunOne(); }, Qt::QueuedConnection);
}

}  // namespace z5
