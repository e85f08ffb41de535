/*
 * Tests TMessageBoxThread, a worker that shows one box through a message-box service, reports
 * progress and leaves its result in ErrorText and Answer. A ManualDispatcher carries the worker's
 * progress calls to the test thread, which pumps it. A ScriptedMessageBoxService replays queued
 * choices and records each request. RunAndRead starts a thread, pumps until it ends and reads the
 * Outcome fields.
 */
#include "client/workers/message_box_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/client/workers/worker_run.h"
#include "tests/support/scripted_message_box.h"

namespace z5 {
namespace {

using namespace std::chrono_literals;
using platform::ManualDispatcher;
using testing::RunAndRead;
using testing::ScriptedMessageBoxService;

// What the thread left in its ErrorText and Answer fields once it had finished.
struct Outcome {
  std::string errorText;
  std::string answer;
};

class MessageBoxThreadTest : public ::testing::Test {
 protected:
  // The thread takes boxes_ as it is at this call, so a test that replaces boxes_ must do so
  // before calling MakeThread.
  std::unique_ptr<TMessageBoxThread> MakeThread(const std::string& text, bool askQuestion) {
    auto thread = std::make_unique<TMessageBoxThread>(dispatcher_, boxes_);
    thread->MessageText = text;
    thread->AskQuestion = askQuestion;
    thread->OwnerWindow = 0x5150;
    // Each progress record is copied into progress_, which the tests clear or count.
    thread->OnProgress = [this](TProgressMessageRec& p) { progress_.push_back(p); };
    return thread;
  }
  Outcome Run(std::unique_ptr<TMessageBoxThread> thread) {
    return RunAndRead(*dispatcher_, std::move(thread), [](TMessageBoxThread& t) {
      return Outcome{t.ErrorText, t.Answer};
    });
  }

  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::shared_ptr<ScriptedMessageBoxService> boxes_ = std::make_shared<ScriptedMessageBoxService>();
  std::vector<TProgressMessageRec> progress_;
};

TEST_F(MessageBoxThreadTest, AnswersFollowTheChoiceAndTheKindOfBox) {
  struct Case {
    const char* name;
    bool askQuestion;
    TMessageBoxChoice choice;
    const char* answer;
  };
  // A question closed without a choice answers "No"; a notice leaves the answer empty whatever the
  // choice.
  const Case cases[] = {
      {"question answered Yes", true, TMessageBoxChoice::Yes, "Yes"},
      {"question answered No", true, TMessageBoxChoice::No, "No"},
      {"question closed without a choice", true, TMessageBoxChoice::None, "No"},
      {"notice closed with OK", false, TMessageBoxChoice::Ok, ""},
      {"notice closed otherwise", false, TMessageBoxChoice::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service per case, scripted with the one choice, so Requests() holds only this case's
    // box.
    boxes_ = std::make_shared<ScriptedMessageBoxService>(std::deque{c.choice});
    progress_.clear();
    const Outcome outcome = Run(MakeThread("Server restart tonight", c.askQuestion));
    EXPECT_EQ(outcome.errorText, "");
    EXPECT_EQ(outcome.answer, c.answer);

    const auto shown = boxes_->Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, "Corvid Z5 Client");
    EXPECT_EQ(shown[0].Kind, c.askQuestion ? TMessageBoxKind::Question : TMessageBoxKind::Notice);
    // The owner window set in MakeThread is passed on to the service unchanged.
    EXPECT_EQ(shown[0].OwnerWindow, 0x5150u);

    // Exactly two reports: 0 % "Start" and 100 % "Complete".
    ASSERT_EQ(progress_.size(), 2u);
    // Both reports use a total of 1, so Done moves from 0 to 1.
    EXPECT_EQ(progress_[0].Total, 1);
    EXPECT_EQ(progress_[0].Done, 0);
    EXPECT_EQ(progress_[0].Text, "Start");
    EXPECT_EQ(progress_[1].Total, 1);
    EXPECT_EQ(progress_[1].Done, 1);
    EXPECT_EQ(progress_[1].Text, "Complete");
  }
}

// The box text is the message, a blank line, the sender line, a blank line and the support footer.
// With an empty message it starts directly with the blank line.
TEST_F(MessageBoxThreadTest, TextCarriesTheSenderAndSupportLinesEvenWhenTheMessageIsEmpty) {
  Run(MakeThread("", false));
  const auto shown = boxes_->Requests();
  ASSERT_EQ(shown.size(), 1u);
  const std::string& text = shown[0].Text;
  EXPECT_EQ(text, TMessageBoxThread::MessageBoxText(""));
  EXPECT_EQ(text.rfind("\r\n\r\nThis message has been sent by Corvid Z5.\r\n\r\n", 0), 0u) << text;
  // Two lines of support contact after the sender line.
  const std::string footer = text.substr(text.find("Z5.\r\n\r\n") + 7);
  EXPECT_FALSE(footer.empty());
  // Equal first and last positions mean the footer holds at most one CRLF.
  EXPECT_EQ(footer.find("\r\n"), footer.rfind("\r\n")) << footer;

  EXPECT_EQ(TMessageBoxThread::MessageBoxText("Hello").rfind("Hello\r\n\r\nThis message", 0), 0u);
}

TEST_F(MessageBoxThreadTest, TheMainThreadRunsOnWhileTheBoxIsOpen) {
  // Hold keeps the scripted box open until Release, so the worker stays blocked in ShowMessageBox.
  boxes_->Hold();
  auto thread = MakeThread("Please call the surgery", true);
  bool ended = false;
  thread->SetOnTerminate([&](platform::TWorkerThread&) { ended = true; });
  const auto handle = platform::TWorkerThread::Start(std::move(thread));

  // One progress record ("Start") arrives before the box is shown.
  ASSERT_TRUE(dispatcher_->PumpUntil([&] { return progress_.size() == 1; }, 10s));
  ASSERT_TRUE(boxes_->WaitShown(1));
  // Other work of the main thread is done while the worker waits for the box.
  bool polled = false;
  dispatcher_->Post([&] { polled = true; });
  // A task posted now still runs, so the dispatcher is free while the worker waits.
  EXPECT_TRUE(dispatcher_->PumpUntil([&] { return polled; }, 10s));
  EXPECT_FALSE(ended);
  EXPECT_EQ(progress_.size(), 1u);

  boxes_->Release();
  // Release lets the worker finish; the "Complete" report and the terminate callback follow.
  ASSERT_TRUE(dispatcher_->PumpUntil([&] { return handle.Finished(); }, 10s));
  EXPECT_TRUE(ended);
  EXPECT_EQ(progress_.size(), 2u);
}

TEST_F(MessageBoxThreadTest, WithoutADisplayAQuestionIsAnsweredNoAtOnce) {
  // With no display, a question gets "No" straight away and no error text.
  auto thread = std::make_unique<TMessageBoxThread>(dispatcher_, std::make_shared<THeadlessMessageBoxService>());
  thread->AskQuestion = true;
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.answer, "No");
}

TEST_F(MessageBoxThreadTest, AFailingBoxEndsInErrorTextWithNoAnswer) {
  boxes_ = std::make_shared<ScriptedMessageBoxService>(std::deque{TMessageBoxChoice::Yes});
  // FailWith makes the service fail with that text; the thread records it with a
  // "(TMessageBoxThread.Execute) " prefix and leaves Answer empty.
  boxes_->FailWith("no session bus");
  const Outcome outcome = Run(MakeThread("text", true));
  EXPECT_EQ(outcome.errorText, "(TMessageBoxThread.Execute) no session bus");
  EXPECT_EQ(outcome.answer, "");
}

// Both progress calls throw, yet the thread still finishes normally with its answer and no error
// text.
TEST_F(MessageBoxThreadTest, AnErrorInTheProgressHandlerIsSwallowed) {
  boxes_ = std::make_shared<ScriptedMessageBoxService>(std::deque{TMessageBoxChoice::Yes});
  auto thread = MakeThread("text", true);
  int calls = 0;
  thread->OnProgress = [&](TProgressMessageRec&) {
    ++calls;
    throw std::runtime_error("status bar gone");
  };
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.answer, "Yes");
}

}  // namespace
}  // namespace z5
