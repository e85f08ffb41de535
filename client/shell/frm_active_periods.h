#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimeEdit>
#include <array>
#include <functional>

#include "client/settings/data_client_config.h"
#include "client/settings/week_periods.h"

namespace z5 {

// The "Z5 SQL Schedule" dialog: a start and an end time per weekday, two links that fill in every
// day ("Default" 02:00-07:00, "No restrictions" 00:00-23:59), OK and Cancel. It works on its editors
// only; ShowActivePeriods writes the settings' periods, and saves them, on OK alone. No way of
// closing (OK, Cancel, Escape, the close box) gets past a day whose end is before its start.
//
// Ownership: a modal dialog that lives while it is shown. Main thread only.
//
//   TfrmActivePeriods::ShowActivePeriods(ClientConfig(), parentWindow);
class TfrmActivePeriods : public QDialog {
  Q_OBJECT

 public:
  // Shows "Time clash" and its explanation; a plain message box unless a test sets another.
  using ClashMessage = std::function<void(const QString& text)>;

  explicit TfrmActivePeriods(QWidget* parent = nullptr);

  static void ShowActivePeriods(TDataClientConfig& config, QWidget* parent = nullptr);

  void LoadFromPeriods(const TWeekPeriods& periods);
  void StoreToPeriods(TWeekPeriods& periods) const;

  // By day number, 1 Sunday .. 7 Saturday.
  QTimeEdit& StartEdit(int day) { return *FStartEdits.at(day - 1); }
  QTimeEdit& EndEdit(int day) { return *FEndEdits.at(day - 1); }
  QLabel& DefaultLabel() { return *DefaultLabel_; }
  QLabel& NoRestrictionsLabel() { return *NoRestrictionsLabel_; }

  void DefaultLabelClick();
  void NoRestrictionsLabelClick();
  // Answers whether the dialog may close; otherwise shows the clash and focuses the day's start.
  bool FormCloseQuery();

  ClashMessage OnClash;

  void done(int result) override;

 private:
  void SetAll(QTime start, QTime end);

  std::array<QTimeEdit*, 7> FStartEdits{};
  std::array<QTimeEdit*, 7> FEndEdits{};
  QLabel* DefaultLabel_ = nullptr;
  QLabel* NoRestrictionsLabel_ = nullptr;
};

}  // namespace z5
