#pragma once

#include <QIcon>
#include <array>

#include "client/shell/tray_status.h"

namespace z5 {

// The five tray pictures (main thread only), drawn here at every size a tray asks for: a round badge whose colour and
// sign tell the state (green tick normal, grey moon inactive, amber bars paused, blue dots working,
// red mark error).
QIcon TrayIcon(TTrayPicture picture);

// The five pictures drawn once, for a tray that changes its picture after every tick. Make it after
// the application object and drop it before.
class TTrayIcons {
 public:
  TTrayIcons();
  const QIcon& operator[](TTrayPicture picture) const { return icons_.at(static_cast<std::size_t>(picture)); }

 private:
  std::array<QIcon, 5> icons_;
};

}  // namespace z5
