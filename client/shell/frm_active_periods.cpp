/*
 * A modal dialog for a week of daily start and end times, one row of time edits per day, held as
 * fractions of a day in TDateTime values. ShowActivePeriods loads the config's periods into the
 * edits, runs the dialog, and stores and saves them only on Ok. Every close goes through done,
 * which refuses it while two times clash and reports the clash through OnClash.
 */
#include "client/shell/frm_active_periods.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace z5 {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Rows top to bottom, as day numbers (1 Sunday .. 7 Saturday), with the name each row shows.
constexpr std::array<std::pair<int, const char*>, 7> kRows{
    {{2, "Mon"}, {3, "Tue"}, {4, "Wed"}, {5, "Thu"}, {6, "Fri"}, {7, "Sat"}, {1, "Sun"}}};
// Captions follow the rows' order, Monday first, whereas the edit arrays are indexed by day number
// minus one. Index 0 therefore holds Sunday's edits, which sit on the last row.
constexpr std::array<const char*, 7> kDayCaptions{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};

QTime TimeOf(TDateTime value) {
  // Only the time of day counts and the date part is dropped: 0.25 gives 21600000 ms, which is
  // 06:00:00. The clamp turns a fraction that rounds up to a full day into 23:59:59.999.
  const double fraction = value - std::floor(value);
  const int ms = std::clamp(static_cast<int>(std::lround(fraction * kMsPerDay)), 0, 86399999);
  return QTime::fromMSecsSinceStartOfDay(ms);
}

// The inverse, with no date part: 06:00 gives 0.25.
TDateTime ValueOf(QTime time) { return time.msecsSinceStartOfDay() / kMsPerDay; }

QLabel* Link(const char* name, const char* caption, QWidget* parent) {
  // A rich-text anchor, so a click or the keyboard fires linkActivated; its target is not used.
  auto* label = new QLabel(QStringLiteral("<a href=\"#\" style=\"color: navy;\">%1</a>").arg(QLatin1String(caption)), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

}  // namespace

TfrmActivePeriods::TfrmActivePeriods(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmActivePeriods"));
  setWindowTitle(QStringLiteral("Z5 SQL Schedule"));
  // A plain message, as every message of the program: no icon, the program's title.
  OnClash = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Z5 Data Client"), text, QMessageBox::Ok, this);
    box.exec();
  };

  auto* pages = new QTabWidget(this);
  auto* page = new QWidget;
  pages->addTab(page, QStringLiteral("Active time periods"));
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel(QStringLiteral("Start"), page), 0, 1, Qt::AlignHCenter);
  grid->addWidget(new QLabel(QStringLiteral("End"), page), 0, 2, Qt::AlignHCenter);
  for (std::size_t row = 0; row < kRows.size(); ++row) {
    const auto [day, prefix] = kRows[row];
    auto* start = new QTimeEdit(page);
    auto* end = new QTimeEdit(page);
    for (auto [edit, kind] : {std::pair{start, "StartEdit"}, std::pair{end, "EndEdit"}}) {
      // Names such as "MonStartEdit" are built from the row's prefix and the edit's kind.
      edit->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(kind));
      edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    }
    FStartEdits[day - 1] = start;
    FEndEdits[day - 1] = end;
    grid->addWidget(new QLabel(QString::fromLatin1(kDayCaptions[row]), page), static_cast<int>(row) + 1, 0);
    grid->addWidget(start, static_cast<int>(row) + 1, 1);
    grid->addWidget(end, static_cast<int>(row) + 1, 2);
  }
  NoRestrictionsLabel_ = Link("NoRestrictionsLabel", "No restrictions", page);
  DefaultLabel_ = Link("DefaultLabel", "Default", page);
  auto* links = new QHBoxLayout;
  links->addWidget(NoRestrictionsLabel_);
  links->addStretch();
  links->addWidget(DefaultLabel_);
  grid->addLayout(links, static_cast<int>(kRows.size()) + 1, 0, 1, 3);
  connect(NoRestrictionsLabel_, &QLabel::linkActivated, this, [this] { NoRestrictionsLabelClick(); });
  connect(DefaultLabel_, &QLabel::linkActivated, this, [this] { DefaultLabelClick(); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  layout->addWidget(buttons);
  // The dialog takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmActivePeriods::ShowActivePeriods(TDataClientConfig& config, QWidget* parent) {
  TfrmActivePeriods dialog(parent);
  dialog.LoadFromPeriods(config.Periods());
  // Cancel, or any result other than Accepted, leaves the config untouched.
  if (dialog.exec() != QDialog::Accepted) return;
  dialog.StoreToPeriods(config.Periods());
  config.SaveActivePeriods();
}

void TfrmActivePeriods::LoadFromPeriods(const TWeekPeriods& periods) {
  for (int day = 1; day <= 7; ++day) {
    StartEdit(day).setTime(TimeOf(periods.Day(day).StartTime));
    EndEdit(day).setTime(TimeOf(periods.Day(day).EndTime));
  }
}

void TfrmActivePeriods::StoreToPeriods(TWeekPeriods& periods) const {
  for (int day = 1; day <= 7; ++day) {
    periods.Day(day).StartTime = ValueOf(FStartEdits[day - 1]->time());
    periods.Day(day).EndTime = ValueOf(FEndEdits[day - 1]->time());
  }
}

void TfrmActivePeriods::SetAll(QTime start, QTime end) {
  for (int day = 1; day <= 7; ++day) {
    StartEdit(day).setTime(start);
    EndEdit(day).setTime(end);
  }
}

void TfrmActivePeriods::DefaultLabelClick() { SetAll(QTime(2, 0), QTime(7, 0)); }

// Ends at 23:59:00, with the seconds left at zero.
void TfrmActivePeriods::NoRestrictionsLabelClick() { SetAll(QTime(0, 0), QTime(23, 59)); }

bool TfrmActivePeriods::FormCloseQuery() {
  TWeekPeriods edited;
  // A fresh week is filled from the edits, so the check sees what is shown rather than the config.
  StoreToPeriods(edited);
  const int day = FirstTimeClash(edited);
  if (day == 0) return true;
  if (OnClash) OnClash(QString::fromLatin1(kTimeClashMessage));
  // FirstTimeClash answers 0 when nothing clashes; any other value is taken as the day whose start
  // edit gets the focus. Returning false keeps the dialog open.
  StartEdit(day).setFocus();
  return false;
}

void TfrmActivePeriods::done(int result) {
  // accept and reject both end here, so Cancel and Escape are also held back while a clash stands.
  if (FormCloseQuery()) QDialog::done(result);
}

}  // namespace z5
