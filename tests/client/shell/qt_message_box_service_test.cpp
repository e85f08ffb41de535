/*
 * Checks that a message-box request made on a worker thread is shown as a QMessageBox on the
 * thread running the Qt event loop, and that the clicked button comes back to the worker. Ask
 * sends the request from a std::async worker, OpenBox pumps events until a box appears, and Result
 * keeps pumping while the worker's future is pending. The destructor closes any open box before
 * shutting the dispatcher down.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <future>
#include <thread>

#include "client/shell/qt_main_thread_dispatcher.h"
#include "client/shell/qt_message_box_service.h"

namespace z5 {
namespace {

using namespace std::chrono_literals;

// A worker asks for a box while this thread runs the Qt event loop, as the program's main thread does.
class QtMessageBoxServiceTest : public ::testing::Test {
 protected:
  // Boxes are closed before the dispatcher stops, so a worker still waiting gets its None answer
  // rather than being left blocked.
  ~QtMessageBoxServiceTest() override {
    boxes_->CloseAll();
    dispatcher_->Shutdown();
  }

  std::future<TMessageBoxChoice> Ask(TMessageBoxKind kind) {
    return std::async(std::launch::async, [this, kind] {
      // The text uses CRLF line ends; the box is expected to show plain LF (see the text check in
      // the first test).
      return boxes_->ShowMessageBox({"Corvid Z5 Client", "Back up now?\r\n\r\nThis message has been sent", kind, 0});
    });
  }

  // Runs the event loop until a box is open; answers it.
  QMessageBox* OpenBox() {
    // The 20-second deadline makes a box that never appears fail the ASSERT_NE instead of hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
      }
    }
    return nullptr;
  }

  // A plain get() would block the only thread that can run the box's events, so the future is
  // polled in 10 ms steps with events pumped between them.
  TMessageBoxChoice Result(std::future<TMessageBoxChoice>& answer) {
    while (answer.wait_for(10ms) != std::future_status::ready) QApplication::processEvents();
    return answer.get();
  }

  // dispatcher_ is declared first because boxes_ is built from it in member order.
  std::shared_ptr<TQtMainThreadDispatcher> dispatcher_ = std::make_shared<TQtMainThreadDispatcher>();
  std::shared_ptr<TQtMessageBoxService> boxes_ = std::make_shared<TQtMessageBoxService>(dispatcher_);
};

TEST_F(QtMessageBoxServiceTest, TheChoiceReachesTheWaitingWorker) {
  struct Case {
    TMessageBoxKind kind;
    QMessageBox::StandardButton click;
    TMessageBoxChoice expected;
  } cases[] = {
      {TMessageBoxKind::Question, QMessageBox::Yes, TMessageBoxChoice::Yes},
      {TMessageBoxKind::Question, QMessageBox::No, TMessageBoxChoice::No},
      {TMessageBoxKind::Notice, QMessageBox::Ok, TMessageBoxChoice::Ok},
  };
  for (const auto& c : cases) {
    auto answer = Ask(c.kind);
    QMessageBox* box = OpenBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Corvid Z5 Client");
    EXPECT_EQ(box->text(), "Back up now?\n\nThis message has been sent");
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    // A Notice is expected to carry the Warning icon.
    EXPECT_EQ(box->icon(), c.kind == TMessageBoxKind::Question ? QMessageBox::Question : QMessageBox::Warning);
    // The main thread is free while the worker waits.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    // Clicking the button for the case's StandardButton is what releases the worker; before this,
    // the 50 ms wait above must time out.
    box->button(c.click)->click();
    EXPECT_EQ(Result(answer), c.expected);
  }
}

// CloseAll on a box still open makes the waiting worker's answer None.
TEST_F(QtMessageBoxServiceTest, BoxesStillOpenAtTheEndAnswerNone) {
  auto answer = Ask(TMessageBoxKind::Question);
  ASSERT_NE(OpenBox(), nullptr);
  boxes_->CloseAll();
  EXPECT_EQ(Result(answer), TMessageBoxChoice::None);
}

TEST_F(QtMessageBoxServiceTest, ABoxThatNeverOpensAnswersNone) {
  // After Shutdown a worker's request cannot reach the main thread, so it answers None without
  // showing a box.
  dispatcher_->Shutdown();
  EXPECT_EQ(Ask(TMessageBoxKind::Question).get(), TMessageBoxChoice::None);
  // Asked on the main thread, which the box itself needs: no box, no wait.
  EXPECT_EQ(boxes_->ShowMessageBox({"Corvid Z5 Client", "x", TMessageBoxKind::Notice, 0}), TMessageBoxChoice::None);
}

}  // namespace
}  // namespace z5
