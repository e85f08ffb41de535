/*
 * Builds a data client form that has no manager running, attaches a window to it as its view, and
 * checks the tray menu, the window's action bar and the event list the window draws from handed-in
 * lines. When Z5_SCREENSHOT_DIR is set, the window, the menu, the active periods dialog and the
 * tray icons are also saved as pictures.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/shell/data_client_window.h"
#include "client/shell/frm_active_periods.h"
#include "client/shell/frm_data_client.h"
#include "client/shell/qt_main_thread_dispatcher.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

// The window of a form that has not started (no manager): what it shows is what it is handed.
// With Z5_SCREENSHOT_DIR set, the window and the dialog are saved there as pictures to look at.
class DataClientWindowTest : public ::testing::Test {
 protected:
  DataClientWindowTest() {
    // The hosts file is written into the scoped Windows folder before the config is made, and
    // names one practice whose Z5Dir lies inside that folder.
    std::ofstream(windows_.path() + "/QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir="
                                                   << windows_.path() << "/z5/\nPractice_Code=P1\n";
    config_ = std::make_unique<TDataClientConfig>();
    form_ = std::make_unique<TfrmDataClient>(*config_, dispatcher_, reporter_, [] {});
    window_ = std::make_unique<TDataClientWindow>(*form_, *config_);
    // The form reaches its window only through this view pointer, which is set once both exist.
    form_->SetView(window_.get());
  }
  ~DataClientWindowTest() override {
    // The view is cleared before the window is destroyed, so the form keeps no pointer to a window
    // that is gone. The dispatcher is shut down after that.
    form_->SetView(nullptr);
    window_.reset();
    dispatcher_->Shutdown();
  }

  static void Save(QWidget& widget, const char* name) {
    const char* folder = std::getenv("Z5_SCREENSHOT_DIR");
    if (folder == nullptr) return;
    // Pending events are handled first, so layout and painting are done before the grab. Without
    // the variable, nothing is saved.
    QApplication::processEvents();
    widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
  }

  testing::ScopedWindowsFolder windows_;
  // Declared before form_, the dispatcher is made before the form that is handed it and outlives
  // it.
  std::shared_ptr<TQtMainThreadDispatcher> dispatcher_ = std::make_shared<TQtMainThreadDispatcher>();
  platform::TCrashReporter reporter_{"test_shell"};
  std::unique_ptr<TDataClientConfig> config_;
  std::unique_ptr<TfrmDataClient> form_;
  std::unique_ptr<TDataClientWindow> window_;
};

TEST_F(DataClientWindowTest, MenuHoldsTheItemsInOrderWithTheDefaultFirst) {
  QStringList items;
  for (QAction* action : window_->TrayMenu().actions()) {
    // Separators are written as "-", so the list shows where the menu is divided.
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  EXPECT_EQ(items, (QStringList{"Z5 Data Client", "-", "Test host login", "View log file", "Active SQL periods",
                                "Poll web service now", "-", "Exit"}));
  EXPECT_EQ(window_->TrayMenu().defaultAction()->objectName(), "mnuOpen");
}

// Without a notification area the window is the way in: its bar offers the menu's items, the very
// same actions, but the one that opens the window itself.
TEST_F(DataClientWindowTest, TheWindowsBarOffersWhatTheTrayMenuOffers) {
  QStringList items;
  for (QAction* action : window_->ActionBar().actions()) {
    items << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    if (!action->isSeparator()) {
      EXPECT_TRUE(window_->TrayMenu().actions().contains(action)) << action->text().toStdString();
    }
  }
  // The bar uses object names and leaves out the action that opens the window. The check above
  // requires each action to be the very object found in the tray menu.
  EXPECT_EQ(items, (QStringList{"mnuThreadTest", "mnuViewLog", "mnuActivePeriods", "mnuPollService", "-", "mnuExit"}));
}

TEST_F(DataClientWindowTest, QueueShowsInGroupsUnderTheHeader) {
  // A line starting with "//" becomes a group row spanning all columns. Other lines split at tabs
  // into ID, Direction, Desc and Info. Eight lines give eight top-level rows, because group rows
  // hold no children.
  window_->ShowEventList({"//Error", "12\tOutbound\tEZ5ClientError: The login failed\t", "//Command",
                          "4\tInbound\tSYSINFO\t", "5\tInbound\tGETFILE\thttp://data.example/z5/forms.zip",
                          "//Report", "7\tInbound\tDiabetes audit (QOF DM017)\tA81001_7.zip",
                          "8\tOutbound\tAsthma register\tA81001_8.zip"});
  QTreeWidget& list = window_->EventList();
  ASSERT_EQ(list.topLevelItemCount(), 8);
  EXPECT_EQ(list.topLevelItem(0)->text(0), "Error");
  EXPECT_TRUE(list.topLevelItem(0)->isFirstColumnSpanned());
  EXPECT_EQ(list.topLevelItem(4)->text(3), "http://data.example/z5/forms.zip");
  EXPECT_FALSE(list.topLevelItem(4)->isFirstColumnSpanned());
  QStringList header;
  for (int i = 0; i < 3; ++i) header << list.headerItem()->text(i) + ":" + QString::number(list.columnWidth(i));
  EXPECT_EQ(header, (QStringList{"ID:50", "Direction:70", "Desc:200"}));
  EXPECT_EQ(list.headerItem()->text(3), "Info");
  EXPECT_GE(list.columnWidth(3), 150);  // the rest of the window

  window_->SetCaption("Host 1/2: Practice 1 (A81001)");
  window_->ShowStatus({TTrayPicture::Working, "Z5 Data Client (Running query)"});
  EXPECT_EQ(window_->TrayIcon().toolTip(), "Z5 Data Client (Running query)");
  window_->show();
  Save(*window_, "event_list");

  // Closing only hides: the program lives on in the tray.
  EXPECT_FALSE(window_->close());
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(DataClientWindowTest, PicturesToLookAt) {
  if (std::getenv("Z5_SCREENSHOT_DIR") == nullptr) GTEST_SKIP() << "Z5_SCREENSHOT_DIR not set";
  TfrmActivePeriods dialog;
  dialog.LoadFromPeriods(config_->Periods());
  dialog.show();
  Save(dialog, "active_periods");
  dialog.EndEdit(2).setTime(QTime(1, 0));  // Monday ends before it starts
  // The zero-delay timer fires once the message box's modal loop runs. It saves the box and closes
  // it, so accept can return.
  QTimer::singleShot(0, [] {
    if (auto* box = QApplication::activeModalWidget()) {
      Save(*box, "time_clash");
      box->close();
    }
  });
  dialog.accept();
  window_->TrayMenu().popup(QPoint(10, 10));
  Save(window_->TrayMenu(), "tray_menu");
  QWidget strip;
  // Five slots 72 pixels wide each hold one 64-pixel icon with a 4-pixel margin, one for each
  // TTrayPicture value from 0 to 4.
  strip.resize(5 * 72, 72);
  strip.setStyleSheet("background: #d8d8d8");
  strip.show();
  QApplication::processEvents();
  QPixmap pictures = strip.grab();
  QPainter painter(&pictures);
  for (int i = 0; i < 5; ++i) painter.drawPixmap(i * 72 + 4, 4, TrayIcon(static_cast<TTrayPicture>(i)).pixmap(64, 64));
  painter.end();
  pictures.save(QString::fromLocal8Bit(std::getenv("Z5_SCREENSHOT_DIR")) + "/tray_icons.png");
}

}  // namespace
}  // namespace z5
