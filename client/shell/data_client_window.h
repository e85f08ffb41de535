#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>

#include "client/settings/data_client_config.h"
#include "client/shell/data_client_view.h"
#include "client/shell/tray_icons.h"

namespace z5 {

class TfrmDataClient;
class TDesktopNotices;

// The data client on a desktop: the notification-area icon with its menu, and the window, hidden
// until the person opens it, that lists the queue under its header (ID, Direction, Desc, Info) in
// groups by category, below a bar with the tray menu's items (on a desktop without a notification
// area the window is the way in). Closing the window hides it again; the program lives in the tray.
// The status goes to the desktop notices too, when set.
//
// Ownership: the program makes it after the form and clears the form's view before it goes. The icon
// stays hidden until the first status. Main thread only.
//
//   TDataClientWindow window(form, config);
//   form.SetView(&window);
//   ...  form.SetView(nullptr);
class TDataClientWindow : public QWidget, public IDataClientView {
  Q_OBJECT

 public:
  TDataClientWindow(TfrmDataClient& form, TDataClientConfig& config);
  ~TDataClientWindow() override;

  // IDataClientView
  void ShowStatus(const TTrayStatus& status) override;
  void ShowEventList(const std::vector<std::string>& lines) override;
  void SetCaption(const std::string& caption) override;
  void ShowMsg(const std::string& text) override;
  void ShowActivePeriods() override;
  TWindowHandle Handle() const override { return static_cast<TWindowHandle>(winId()); }

  QSystemTrayIcon& TrayIcon() { return RzTrayIcon; }
  QMenu& TrayMenu() { return SystemTrayPopupMenu; }
  QTreeWidget& EventList() { return ListBox; }
  QToolBar& ActionBar() { return ActionBar_; }
  void SetNotices(TDesktopNotices* notices) { notices_ = notices; }

  // Shows the window from the tray.
  void RzTrayIconRestoreApp();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddItem(const char* name, const char* caption, void (TfrmDataClient::*handler)());

  TfrmDataClient& form_;
  TDataClientConfig& config_;
  TTrayIcons SysTrayImageList;
  QToolBar ActionBar_;
  QTreeWidget ListBox;
  QSystemTrayIcon RzTrayIcon;
  QMenu SystemTrayPopupMenu;
  TDesktopNotices* notices_ = nullptr;
};

}  // namespace z5
