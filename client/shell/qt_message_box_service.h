#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "client/workers/message_box_service.h"
#include "platform/main_thread_dispatcher.h"

namespace z5 {

// Message boxes on the desktop. A worker's request is handed to the main thread, where the box opens
// without a nested event loop (stays on top, question or notice) while the worker waits for the
// choice; the main thread keeps running meanwhile. A box that never opens (the dispatcher shut down
// first) and a box still open at CloseAll answer None, so no worker stays blocked.
//
// Threads: ShowMessageBox on any thread but the main one (there it answers None at once, as blocking
// the main thread would freeze the box itself); CloseAll on the main thread.
//
//   auto boxes = std::make_shared<TQtMessageBoxService>(dispatcher);
//   manager.MessageBoxes = boxes;
//   ...  boxes->CloseAll();  // on the way out, before the dispatcher shuts down
class TQtMessageBoxService : public IMessageBoxService {
 public:
  explicit TQtMessageBoxService(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher);
  ~TQtMessageBoxService() override;

  TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest& request) override;
  void CloseAll();
  // Called on the main thread as each box opens, with the box (which goes when it closes): a desktop
  // without a notification area tells it.
  using OpenedHandler = std::function<void(const TMessageBoxRequest&, QObject* box)>;
  void SetOnOpened(OpenedHandler handler);

 private:
  struct Pending;
  struct Boxes;
  std::shared_ptr<platform::IMainThreadDispatcher> dispatcher_;
  std::shared_ptr<Boxes> boxes_;
};

}  // namespace z5
