#pragma once

#include "client/service/shell_open.h"

namespace z5 {

// What the job manager needs of the program that hosts it: a way to end it, and the window that
// programs and boxes it opens are shown for. The tray program quits its event loop; tests record
// the request.
//
//   class TTrayApplication : public IClientApplication {
//     void Terminate() override { QCoreApplication::quit(); }
//   };
class IClientApplication {
 public:
  virtual ~IClientApplication() = default;

  // Asks the program to end once the current handler has returned. Main thread.
  virtual void Terminate() = 0;
  // The program's main window; 0 when it has none.
  virtual TWindowHandle Handle() const { return 0; }
};

}  // namespace z5
