/*
 * Lets a worker thread show a message box on the main thread and block until it is answered.
 * ShowMessageBox posts a task that builds and opens the box, then waits on a shared Pending. The
 * box's button, the box's destruction or the task being dropped unrun each finish the Pending.
 * CloseAll deletes every open box, which releases its waiter with None.
 */
#include "client/shell/qt_message_box_service.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace z5 {

// One request: the worker waits on it until the choice is in.
struct TQtMessageBoxService::Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  TMessageBoxChoice choice = TMessageBoxChoice::None;

  // The first answer wins. If finished gives Yes and the later destroyed signal gives None, Yes
  // stays.
  void Finish(TMessageBoxChoice answer) {
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      choice = answer;
    }
    done.notify_all();
  }
};

// The boxes open now, main thread only.
struct TQtMessageBoxService::Boxes {
  std::vector<QPointer<QMessageBox>> open;
  OpenedHandler opened;
};

namespace {

// Answers None when the task carrying it is dropped without having opened its box.
template <class Pending>
struct Unopened {
  std::shared_ptr<Pending> pending;
  bool opened = false;
  // The guard dies with the task. If the dispatcher drops the task without running it, the worker
  // gets None instead of waiting for ever.
  ~Unopened() {
    if (pending && !opened) pending->Finish(TMessageBoxChoice::None);
  }
};

QString BoxText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return shown;
}

}  // namespace

TQtMessageBoxService::TQtMessageBoxService(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), boxes_(std::make_shared<Boxes>()) {}

TQtMessageBoxService::~TQtMessageBoxService() = default;

TMessageBoxChoice TQtMessageBoxService::ShowMessageBox(const TMessageBoxRequest& request) {
  // Called from the main thread, the wait below could never end, since the task needs that thread,
  // so the answer is None at once.
  if (!dispatcher_ || dispatcher_->IsMainThread()) return TMessageBoxChoice::None;
  auto pending = std::make_shared<Pending>();
  auto guard = std::make_shared<Unopened<Pending>>();
  guard->pending = pending;
  const bool posted = dispatcher_->Post([guard, pending, request, boxes = boxes_]() {
    guard->opened = true;
    const bool question = request.Kind == TMessageBoxKind::Question;
    auto* box = new QMessageBox(question ? QMessageBox::Question : QMessageBox::Warning,
                                QString::fromStdString(request.Caption), BoxText(request.Text),
                                question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // A closed box frees itself, and its destroyed signal comes after finished has already set the
    // answer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QObject::connect(box, &QMessageBox::finished, box, [box, pending]() {
      switch (box->standardButton(box->clickedButton())) {
        case QMessageBox::Yes: pending->Finish(TMessageBoxChoice::Yes); break;
        case QMessageBox::No: pending->Finish(TMessageBoxChoice::No); break;
        case QMessageBox::Ok: pending->Finish(TMessageBoxChoice::Ok); break;
        default: pending->Finish(TMessageBoxChoice::None); break;
      }
    });
    QObject::connect(box, &QObject::destroyed, [pending]() { pending->Finish(TMessageBoxChoice::None); });
    // Pointers to boxes that are already gone are pruned before the new one is added.
    std::erase_if(boxes->open, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    boxes->open.emplace_back(box);
    box->open();
    box->raise();
    if (boxes->opened) boxes->opened(request, box);
  });
  guard.reset();  // from now on only the task holds it
  if (!posted) return TMessageBoxChoice::None;
  std::unique_lock lock(pending->mutex);
  // The wait has no time limit. It ends only through Finish.
  pending->done.wait(lock, [&] { return pending->finished; });
  return pending->choice;
}

void TQtMessageBoxService::SetOnOpened(OpenedHandler handler) {
  boxes_->opened = std::move(handler);
}

void TQtMessageBoxService::CloseAll() {
  for (auto& box : boxes_->open) {
    // Boxes already deleted hold a null pointer, and deleting null does nothing.
    delete box.data();  // its destroyed signal answers the waiting worker
  }
  boxes_->open.clear();
}

}  // namespace z5
