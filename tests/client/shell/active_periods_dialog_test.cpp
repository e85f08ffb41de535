/*
 * Drives the active periods dialog on screen. Its links fill every day's editors, and
 * StoreToPeriods copies the editors into a TWeekPeriods. Accept, reject and the close box each
 * refuse to close while some day ends before it starts, say so through OnClash when it is set or
 * else through a message box, and put focus on that day's start editor. ShowActivePeriods is run
 * on a config of one practice to see OK save every day to the client file and Cancel change
 * nothing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "client/settings/data_client_config.h"
#include "client/shell/frm_active_periods.h"
#include "platform/ini_profile.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

// A dialog on screen whose clash messages are recorded instead of shown.
class ActivePeriodsDialogTest : public ::testing::Test {
 protected:
  // OnClash is set first so that no clash opens a modal box; the no-restrictions link then gives
  // every day a valid 00:00 to 23:59 to start from.
  ActivePeriodsDialogTest() {
    dialog_.OnClash = [this](const QString& text) { clashes_ << text; };
    dialog_.NoRestrictionsLabelClick();
    // Shown, so that isVisible and the focus checks say something.
    dialog_.show();
  }

  TfrmActivePeriods dialog_;
  // Each clash message in the order it was told.
  QStringList clashes_;
};

TEST_F(ActivePeriodsDialogTest, LinksSetEveryDaySundayIncluded) {
  // The defaults link sets 02:00 to 07:00 on Sunday as well, though TWeekPeriods' own Sunday
  // default is 09:00 to 19:00.
  dialog_.DefaultLabelClick();
  TWeekPeriods periods;
  dialog_.StoreToPeriods(periods);
  for (int day = 1; day <= 7; ++day) {
    EXPECT_EQ(SettingsTimeText(periods.Day(day).StartTime), "02:00:00") << day;
    EXPECT_EQ(SettingsTimeText(periods.Day(day).EndTime), "07:00:00") << day;
  }
  // Emitting the label's signal goes through its connection, as a click on the link would, rather
  // than calling the handler.
  emit dialog_.NoRestrictionsLabel().linkActivated(QStringLiteral("#"));
  dialog_.StoreToPeriods(periods);
  for (int day = 1; day <= 7; ++day) {
    EXPECT_EQ(SettingsTimeText(periods.Day(day).StartTime), "00:00:00") << day;
    // No restrictions ends each day at 23:59, not midnight.
    EXPECT_EQ(SettingsTimeText(periods.Day(day).EndTime), "23:59:00") << day;
  }
}

TEST_F(ActivePeriodsDialogTest, EditorsCarryTheNamesOfTheirDays) {
  // Editors are numbered as TWeekPeriods numbers its days, 1 for Sunday through 7 for Saturday.
  EXPECT_EQ(dialog_.StartEdit(1).objectName(), "SunStartEdit");
  EXPECT_EQ(dialog_.EndEdit(7).objectName(), "SatEndEdit");
  EXPECT_EQ(dialog_.StartEdit(2).objectName(), "MonStartEdit");
  EXPECT_EQ(dialog_.windowTitle(), "Z5 SQL Schedule");
}

TEST_F(ActivePeriodsDialogTest, NoWayOfClosingGetsPastAnEndBeforeItsStart) {
  struct Case {
    int day;
    QTime start, end;
    bool cancel;
    bool closes;
  } cases[] = {
      {2, QTime(22, 0), QTime(2, 0), false, false},
      {2, QTime(8, 0), QTime(8, 0), false, true},
      {7, QTime(10, 0), QTime(9, 59), false, false},
      {1, QTime(10, 0), QTime(9, 0), true, false},
      {4, QTime(0, 0), QTime(23, 59), true, true},
  };
  for (const auto& c : cases) {
    // Every case starts from a valid week and a shown dialog, since the case before may have
    // closed it.
    dialog_.NoRestrictionsLabelClick();
    dialog_.show();
    clashes_.clear();
    dialog_.StartEdit(c.day).setTime(c.start);
    dialog_.EndEdit(c.day).setTime(c.end);
    // Focus is moved to some other day's editor, so the check below shows that the dialog moved it
    // back.
    dialog_.StartEdit(c.day == 1 ? 2 : 1).setFocus();
    c.cancel ? dialog_.reject() : dialog_.accept();
    EXPECT_EQ(dialog_.isVisible(), !c.closes) << c.day << " " << c.start.toString().toStdString();
    if (c.closes) {
      EXPECT_TRUE(clashes_.isEmpty());
      continue;
    }
    ASSERT_EQ(clashes_.size(), 1);
    EXPECT_EQ(clashes_[0], "Time clash\n\rThe activity start time must be before the end time");
    EXPECT_EQ(dialog_.focusWidget(), &dialog_.StartEdit(c.day));
  }
}

// close() answers false when refused, and the clash is told once.
TEST_F(ActivePeriodsDialogTest, CloseBoxIsRefusedToo) {
  dialog_.StartEdit(3).setTime(QTime(12, 0));
  dialog_.EndEdit(3).setTime(QTime(11, 0));
  EXPECT_FALSE(dialog_.close());
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(clashes_.size(), 1);
}

TEST(ActivePeriodsClashBoxTest, TheClashIsAPlainMessageBox) {
  TfrmActivePeriods dialog;  // its own way of telling the clash
  dialog.NoRestrictionsLabelClick();
  dialog.StartEdit(6).setTime(QTime(18, 0));
  dialog.EndEdit(6).setTime(QTime(17, 0));
  dialog.show();
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString title, text;
  int buttons = 0;
  // The box is modal, so accept() below does not return until it closes; the zero-delay timer runs
  // inside the box's own loop, records it and accepts it.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    title = box->windowTitle();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    box->accept();
  });
  dialog.accept();
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(title, "Z5 Data Client");  // the program's, as every plain message of it
  EXPECT_EQ(text, "Time clash\n\rThe activity start time must be before the end time");
  EXPECT_EQ(buttons, 1);
  // Accepting the box does not close the dialog; the clash still keeps it open.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.focusWidget(), &dialog.StartEdit(6));
}

// The settings of one practice in a Windows folder of the test's own.
class ShowActivePeriodsTest : public ::testing::Test {
 protected:
  // The hosts file names one practice whose program folder, with its practice folder, exists
  // before the config is made.
  ShowActivePeriodsTest() {
    const std::string z5 = windows_.path() + "/z5/";
    std::ofstream(windows_.path() + "/QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" << z5
                                                   << "\nPractice_Code=P1\n";
    std::filesystem::create_directories(z5 + "Practice1");
    config_ = std::make_unique<TDataClientConfig>();
  }

  // Opens the dialog as the menu does and lets `act` close it.
  void Show(std::function<void(TfrmActivePeriods&)> act) {
    // The timer fires once the dialog's modal loop runs; ShowActivePeriods returns only after
    // `act` closes it.
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<TfrmActivePeriods*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(*dialog);
    });
    TfrmActivePeriods::ShowActivePeriods(*config_);
  }

  std::string Stored(const std::string& key) {
    // Answers "" when the key is absent, which is how the Cancel test sees that nothing was
    // written.
    return platform::IniFile(config_->IniFileName()).ReadString("ActivePeriods", key, "");
  }

  // Declared before config_, so the folder is made before the config and removed after it.
  testing::ScopedWindowsFolder windows_;
  std::unique_ptr<TDataClientConfig> config_;
};

TEST_F(ShowActivePeriodsTest, OkStoresAndSavesEveryDay) {
  Show([](TfrmActivePeriods& dialog) {
    dialog.DefaultLabelClick();
    dialog.accept();
  });
  for (const char* day : {"Sunday", "Monday", "Saturday"}) {
    // Each day is stored under "<day> start" and "<day> end" as HH:MM:SS.
    EXPECT_EQ(Stored(std::string(day) + " start"), "02:00:00") << day;
    EXPECT_EQ(Stored(std::string(day) + " end"), "07:00:00") << day;
  }
  // OK also updates the config's periods in memory, not only the file.
  EXPECT_EQ(SettingsTimeText(config_->Periods().Day(1).StartTime), "02:00:00");
}

TEST_F(ShowActivePeriodsTest, CancelLeavesThePeriodsAsTheyWere) {
  const TDateTime sundayStart = config_->Periods().Day(1).StartTime;
  Show([](TfrmActivePeriods& dialog) {
    dialog.NoRestrictionsLabelClick();
    dialog.reject();
  });
  EXPECT_EQ(config_->Periods().Day(1).StartTime, sundayStart);
  // Cancel writes nothing, so even the key is still absent.
  EXPECT_EQ(Stored("Sunday end"), "");
}

}  // namespace
}  // namespace z5
