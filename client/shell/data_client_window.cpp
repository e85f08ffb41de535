/*
 * Builds the desktop view of the data client: a window that stays hidden until opened, holding an
 * action bar over a four-column event list, plus a tray icon whose menu items call the form's
 * handlers. The bar shares the menu's actions, so a click in either place runs the same form
 * method. A status update changes the tray picture, the tip and the window icon, and is passed on
 * to the desktop notices when they are set. Event lines become list rows or headings, and closing
 * the window only hides it.
 */
#include "client/shell/data_client_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "client/shell/desktop/desktop_notices.h"
#include "client/shell/frm_active_periods.h"
#include "client/shell/frm_data_client.h"

namespace z5 {
namespace {

struct Column {
  const char* caption;
  int width;
};
constexpr Column kColumns[] = {{"ID", 50}, {"Direction", 70}, {"Desc", 200}, {"Info", 150}};

}  // namespace

TDataClientWindow::TDataClientWindow(TfrmDataClient& form, TDataClientConfig& config)
    : form_(form), config_(config) {
  setObjectName(QStringLiteral("frmDataClient"));
  setWindowTitle(QStringLiteral("Z5 Data Client"));
  // Wide enough for the bar with the menu's items.
  resize(600, 300);

  ListBox.setObjectName(QStringLiteral("ListBox"));
  ListBox.setColumnCount(4);
  ListBox.setRootIsDecorated(false);
  ListBox.setUniformRowHeights(true);
  ListBox.setFrameShape(QFrame::NoFrame);
  ListBox.setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QStringList captions;
  for (const auto& column : kColumns) captions << QString::fromLatin1(column.caption);
  ListBox.setHeaderLabels(captions);
  ListBox.header()->setObjectName(QStringLiteral("HeaderCtrl"));
  // Info, the last column, takes what room the window has beyond its own width.
  ListBox.header()->setStretchLastSection(true);
  for (int i = 0; i < 4; ++i) ListBox.setColumnWidth(i, kColumns[i].width);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ActionBar_.setObjectName(QStringLiteral("ActionBar"));
  ActionBar_.setToolButtonStyle(Qt::ToolButtonTextOnly);
  ActionBar_.setMovable(false);
  layout->addWidget(&ActionBar_);
  layout->addWidget(&ListBox);

  SystemTrayPopupMenu.setObjectName(QStringLiteral("SystemTrayPopupMenu"));
  // Created first so that it can be the menu's default action and so that the bar loop below can
  // skip it by pointer.
  QAction* open = AddItem("mnuOpen", "Z5 Data Client", &TfrmDataClient::mnuOpenClick);
  SystemTrayPopupMenu.setDefaultAction(open);
  // The default item is drawn bold in the menu of an XEmbed tray. A StatusNotifierItem's menu goes
  // over the bus (dbusmenu), which has no default item: there the client's own picture marks it,
  // for the hosts that draw menu pictures.
  open->setIcon(SysTrayImageList[TTrayPicture::Normal]);
  SystemTrayPopupMenu.addSeparator()->setObjectName(QStringLiteral("N1"));
  AddItem("mnuThreadTest", "Test host login", &TfrmDataClient::mnuTestClick);
  AddItem("mnuViewLog", "View log file", &TfrmDataClient::mnuViewLogClick);
  AddItem("mnuActivePeriods", "Active SQL periods", &TfrmDataClient::mnuActivePeriodsClick);
  AddItem("mnuPollService", "Poll web service now", &TfrmDataClient::mnuPollServiceClick);
  SystemTrayPopupMenu.addSeparator()->setObjectName(QStringLiteral("Exit1"));
  AddItem("mnuExit", "Exit", &TfrmDataClient::mnuExitClick);

  // The window offers what the menu offers, but the item that opens the window itself.
  for (QAction* action : SystemTrayPopupMenu.actions()) {
    // Traced over the menu: Open and both separators are skipped and the four work items are
    // added, with a separator after Poll, then Exit.
    if (action != open && !action->isSeparator()) ActionBar_.addAction(action);
    if (action->objectName() == QLatin1String("mnuPollService")) ActionBar_.addSeparator();
  }

  RzTrayIcon.setObjectName(QStringLiteral("RzTrayIcon"));
  RzTrayIcon.setContextMenu(&SystemTrayPopupMenu);
  // Starts with the error picture but stays hidden; ShowStatus shows it when the first status
  // arrives.
  RzTrayIcon.setIcon(SysTrayImageList[TTrayPicture::Error]);
  RzTrayIcon.setToolTip(QStringLiteral("Z5 Data Client"));
  connect(&RzTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a click or a double click opens the window; the context-menu activation is left to the
    // menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) RzTrayIconRestoreApp();
  });
  connect(&form_, &TfrmDataClient::RestoreRequested, this, &TDataClientWindow::RzTrayIconRestoreApp);
}

TDataClientWindow::~TDataClientWindow() { RzTrayIcon.hide(); }

QAction* TDataClientWindow::AddItem(const char* name, const char* caption, void (TfrmDataClient::*handler)()) {
  QAction* action = SystemTrayPopupMenu.addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  // The form is the receiver, so the handler runs as a member of the form, and Qt drops the
  // connection when either object is destroyed.
  connect(action, &QAction::triggered, &form_, handler);
  return action;
}

void TDataClientWindow::ShowStatus(const TTrayStatus& status) {
  RzTrayIcon.setIcon(SysTrayImageList[status.Picture]);
  RzTrayIcon.setToolTip(QString::fromStdString(status.Tip));
  setWindowIcon(SysTrayImageList[status.Picture]);
  // The first status makes the icon visible; later ones only change its picture and tip.
  if (!RzTrayIcon.isVisible()) RzTrayIcon.show();
  if (notices_ != nullptr) notices_->ShowStatus(status);
}

void TDataClientWindow::ShowEventList(const std::vector<std::string>& lines) {
  ListBox.clear();
  QFont heading = ListBox.font();
  heading.setBold(true);
  for (const auto& line : lines) {
    auto* item = new QTreeWidgetItem(&ListBox);
    // A line starting with // is a category heading. Its rest becomes a bold row spanning all
    // columns that can't be selected, e.g. "//Outgoing" shows Outgoing.
    if (line.rfind("//", 0) == 0) {
      item->setText(0, QString::fromStdString(line.substr(2)));
      item->setFont(0, heading);
      item->setBackground(0, palette().alternateBase());
      item->setFlags(Qt::ItemIsEnabled);
      item->setFirstColumnSpanned(true);
      continue;
    }
    // Other lines are tab-separated, e.g. "12\tIn\tOrder\tsent" fills ID, Direction, Desc and Info
    // in order. Fields past the fourth are dropped, and a missing Info leaves an empty tooltip.
    const QStringList fields = QString::fromStdString(line).split(QLatin1Char('\t'));
    for (int i = 0; i < fields.size() && i < 4; ++i) item->setText(i, fields[i]);
    item->setToolTip(3, fields.value(3));
  }
  // A fresh list has no current row: the first heading would look selected.
  ListBox.setCurrentItem(nullptr);
}

void TDataClientWindow::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TDataClientWindow::ShowMsg(const std::string& text) {
  // Parented to the window only while it is visible. open() returns at once and the box deletes
  // itself when closed, so the main thread never waits on it.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Z5 Data Client"), QString::fromStdString(text),
                              QMessageBox::Ok, isVisible() ? this : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TDataClientWindow::ShowActivePeriods() { TfrmActivePeriods::ShowActivePeriods(config_, isVisible() ? this : nullptr); }

void TDataClientWindow::RzTrayIconRestoreApp() {
  // showNormal also undoes a minimized state before the window is raised and given focus.
  showNormal();
  raise();
  activateWindow();
}

void TDataClientWindow::closeEvent(QCloseEvent* event) {
  // The close is refused and the widget only hidden, so the tray icon or a restore request can
  // show it again.
  event->ignore();
  hide();
}

}  // namespace z5
