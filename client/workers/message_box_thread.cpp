/*
 * Builds the box's text from the service's message plus fixed sender and support lines, shows it
 * through the injected message-box service on this worker thread, and turns the choice into
 * Answer. Progress goes to the main thread through Synchronize, once before the box opens and once
 * after it closes. Any standard exception in the body ends as ErrorText, with Answer empty.
 */
#include "client/workers/message_box_thread.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace z5 {
namespace {

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kSenderLine = "This message has been sent by Corvid Z5.";
constexpr const char* kSupportLine =
    "If you have any questions about this message, please contact the Corvid support desk.";
constexpr const char* kSupportContact = "Telephone 01632 960 418, email support@corvidsoft.example";

}  // namespace

TMessageBoxThread::TMessageBoxThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher,
                                     std::shared_ptr<IMessageBoxService> messageBoxes)
    : TWorkerThread(std::move(dispatcher)), messageBoxes_(std::move(messageBoxes)) {
  // A null service is refused here, so Execute can call it without checking.
  if (!messageBoxes_) throw std::invalid_argument("TMessageBoxThread needs a message-box service");
}

// For "Restart" the text is "Restart", a blank line, the sender line, a blank line, then the
// support line and the contact line; every line ends in "\r\n" except the last.
std::string TMessageBoxThread::MessageBoxText(const std::string& messageText) {
  return messageText + kLineBreak + kLineBreak + kSenderLine + kLineBreak + kLineBreak + kSupportLine + kLineBreak +
         kSupportContact;
}

void TMessageBoxThread::Execute() {
  // Cleared first so that a notice, or a failure before the box closes, leaves Answer empty.
  Answer.clear();
  try {
    ReportProgress(1, 0, "Start");
    TMessageBoxRequest request;
    request.Caption = kCaption;
    request.Text = MessageBoxText(MessageText);
    request.Kind = AskQuestion ? TMessageBoxKind::Question : TMessageBoxKind::Notice;
    request.OwnerWindow = OwnerWindow;
    const TMessageBoxChoice choice = messageBoxes_->ShowMessageBox(request);
    // None (the box was closed otherwise, or could not be shown, as with the headless service)
    // counts as "No".
    if (AskQuestion) Answer = choice == TMessageBoxChoice::Yes ? "Yes" : "No";
    ReportProgress(1, 1, "Complete");
  } catch (const std::exception& e) {
    Answer.clear();
    ErrorText = "(TMessageBoxThread.Execute) " + std::string(e.what());
  }
}

void TMessageBoxThread::ReportProgress(std::int32_t total, std::int32_t done, const std::string& text) {
  progress_.Total = total;
  progress_.Done = done;
  progress_.Text = text;
  if (!OnProgress) return;
  try {
    // The catch-all below also stops exceptions that are not std::exception from ending the job.
    Synchronize([this] { OnProgress(progress_); });
  } catch (...) {
    // A failing progress display must not end the job.
  }
}

}  // namespace z5
