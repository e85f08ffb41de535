#pragma once

#include <cstdint>
#include <string>

namespace z5 {

// An opaque handle of the window that owns a message box (0: none).
using TWindowHandle = std::uintptr_t;

enum class TMessageBoxKind {
  Notice,    // warning icon, one OK button
  Question,  // question-mark icon, Yes and No
};

// How the person closed the box. None: closed otherwise, or no box could be shown at all.
enum class TMessageBoxChoice { None, Ok, Yes, No };

struct TMessageBoxRequest {
  std::string Caption;
  std::string Text;  // lines end in "\r\n"
  TMessageBoxKind Kind = TMessageBoxKind::Notice;
  TWindowHandle OwnerWindow = 0;
};

// The seam through which a worker shows one system-modal message box and waits for the choice.
//
// ShowMessageBox is called on a worker thread and blocks that thread until the box is closed,
// possibly for hours; it never throws for a box that cannot be shown, it answers None at once.
// Implementations must leave the main thread running meanwhile. A desktop form (Qt widgets live
// on the main thread) therefore posts the box to the main thread, opens it there without a nested
// wait (QMessageBox::open with a stays-on-top hint, not exec), and releases the waiting worker from
// the box's finished signal; when the program ends with the box still open, it closes the box and
// answers None, so no worker stays blocked. Implementations are shared between threads and must
// be safe to call from any thread.
//
//   auto boxes = std::make_shared<THeadlessMessageBoxService>();
//   TMessageBoxRequest request{"Caption", "Text", TMessageBoxKind::Question};
//   bool yes = boxes->ShowMessageBox(request) == TMessageBoxChoice::Yes;
class IMessageBoxService {
 public:
  virtual ~IMessageBoxService() = default;
  virtual TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest& request) = 0;
  // Whether a box shown here reaches a person: false where nobody could see it (no display).
  virtual bool OnScreen() const { return true; }
};

// No display: every box returns at once without a choice, so a question is answered "No".
class THeadlessMessageBoxService : public IMessageBoxService {
 public:
  TMessageBoxChoice ShowMessageBox(const TMessageBoxRequest&) override { return TMessageBoxChoice::None; }
  bool OnScreen() const override { return false; }
};

}  // namespace z5
