#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/workers/message_box_service.h"
#include "client/workers/progress_rec.h"
#include "platform/worker_thread.h"

namespace z5 {

// Shows one message from the data service to whoever sits at the practice machine, as a notice or
// as a yes/no question, and records the answer. The box may stay open for hours, so it is shown
// from this worker while the main thread carries on.
//
// Life cycle: made suspended; the job manager sets the inputs, OnProgress and the end handler,
// then starts it. The body reports 0 of 1 "Start", shows the box through the message-box service
// and waits for it, then reports 1 of 1 "Complete". The end handler reads ErrorText and Answer. The
// worker shares nothing with the main thread but the progress record, and only during the
// synchronized progress call while the worker waits.
//
//   auto thread = std::make_unique<TMessageBoxThread>(dispatcher, messageBoxes);
//   thread->MessageText = "Please restart the server tonight"; thread->AskQuestion = true;
//   platform::TWorkerThread::Start(std::move(thread));
class TMessageBoxThread : public platform::TWorkerThread {
 public:
  // Runs on the main thread while the worker waits; an exception it throws is swallowed.
  using ProgressHandler = std::function<void(TProgressMessageRec& progress)>;

  static constexpr const char* kCaption = "Corvid Z5 Client";

  TMessageBoxThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher,
                    std::shared_ptr<IMessageBoxService> messageBoxes);

  // Inputs.
  std::string MessageText;
  bool AskQuestion = false;
  TWindowHandle OwnerWindow = 0;
  ProgressHandler OnProgress;

  // Outputs.
  std::string ErrorText;
  std::string Answer;  // "Yes" or "No" for a question; empty for a notice or after a failure

  // The text of the box: the message, then the sender line and the support desk's contact lines.
  static std::string MessageBoxText(const std::string& messageText);

 protected:
  void Execute() override;

 private:
  void ReportProgress(std::int32_t total, std::int32_t done, const std::string& text);

  std::shared_ptr<IMessageBoxService> messageBoxes_;
  TProgressMessageRec progress_;
};

}  // namespace z5
