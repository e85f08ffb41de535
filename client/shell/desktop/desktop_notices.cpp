/*
 * Mirrors the client's status and message boxes as freedesktop notifications on the session bus.
 * Each kind of notice keeps its server id in its own slot and sends that id back as the one to
 * replace, so a kind shows one notice at a time. Ids the server returns are collected in ours_, so
 * that its ActionInvoked and NotificationClosed signals are acted on only for these notices.
 * Nothing is sent until SetActive(true), which then replays the stored status and box.
 */
#include "client/shell/desktop/desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace z5 {
namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kOpenAction[] = "default";
constexpr char kOpenCaption[] = "Open Z5 Data Client";
// A notice stays until the person has seen it: the server's own rule for urgent ones, 0 for the rest.
constexpr int kNeverExpires = 0;

// Servers that take markup in the body (most do, and say so) would read a service's "<" as a tag.
QString PlainText(QString text) {
  // & is escaped first so the entities added after it are not escaped again: "a<b & c" becomes
  // "a&lt;b &amp; c".
  return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
      .replace(QLatin1Char('<'), QLatin1String("&lt;"))
      .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

// Other pictures are stored by ShowStatus but never told.
bool Worth(TTrayPicture picture) { return picture == TTrayPicture::Paused || picture == TTrayPicture::Error; }

// The first paragraph of a box's text: the service's own message, without the footer.
QString Message(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // E.g. "Login failed\r\n\r\nDetails in the log" gives "Login failed"; a text without a blank
  // line is kept whole.
  return shown.section(QLatin1String("\n\n"), 0, 0).trimmed();
}

}  // namespace

TDesktopNotices::TDesktopNotices(QDBusConnection bus, OpenHandler open, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), open_(std::move(open)) {
  const QString service = QString::fromLatin1(kNotificationsService), path = QString::fromLatin1(kNotificationsPath),
                interface = QString::fromLatin1(kInterface);
  bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
               SLOT(NotificationClosed(uint, uint)));
}

void TDesktopNotices::SetActive(bool active) {
  // A repeated call with the same value does nothing, so the running notice goes out once per
  // activation.
  if (active == active_) return;
  active_ = active;
  if (!active_) return;
  Notify(QStringLiteral("Z5 Data Client is running"),
         QStringLiteral("This desktop has no notification area, so notices and questions from the data service "
                        "are shown here. \"Z5 Data Client\" in the applications menu opens the client."),
         &runningSlot_, false);
  TellStatus();
  TellBox();
}

void TDesktopNotices::ShowStatus(const TTrayStatus& status) {
  // Only a change of picture is told again; a new tip alone is stored for the next telling.
  const bool changed = !status_ || status_->Picture != status.Picture;
  status_ = status;
  if (changed) TellStatus();
}

void TDesktopNotices::TellStatus() {
  if (!active_ || !status_ || !Worth(status_->Picture)) return;
  const bool error = status_->Picture == TTrayPicture::Error;
  Notify(QString::fromStdString(status_->Tip),
         error ? QStringLiteral("The data client has met an error; the log file tells what happened.")
               : QStringLiteral("The data client is paused: it takes no new work until it is continued."),
         &statusSlot_, error);
}

void TDesktopNotices::BoxOpened(const TMessageBoxRequest& request, QObject* box) {
  box_ = box;
  boxRequest_ = request;
  connect(box, &QObject::destroyed, this, [this] {
    if (!box_.isNull()) return;  // a newer box is the one told
    Withdraw(&boxSlot_);
  });
  TellBox();
}

void TDesktopNotices::TellBox() {
  if (!active_ || box_.isNull()) return;
  const bool question = boxRequest_.Kind == TMessageBoxKind::Question;
  Notify(question ? QStringLiteral("A question from the data service is waiting")
                  : QStringLiteral("A message from the data service"),
         Message(boxRequest_.Text), &boxSlot_, question);
}

void TDesktopNotices::Withdraw(quint32* slot) {
  if (*slot == 0) return;
  auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService),
                                             QString::fromLatin1(kNotificationsPath),
                                             QString::fromLatin1(kInterface), QStringLiteral("CloseNotification"));
  call << *slot;
  bus_.asyncCall(call);
  // With the slot cleared, the next notice of this kind is created fresh instead of replacing a
  // closed one.
  ours_.erase(*slot);
  *slot = 0;
}

void TDesktopNotices::Notify(const QString& summary, const QString& body, quint32* slot, bool urgent) {
  auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService),
                                             QString::fromLatin1(kNotificationsPath),
                                             QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kApplicationEntry));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
  // In Notify's order: app name, id to replace (0 for new), empty icon, summary, escaped body, the
  // default action with its caption, hints and timeout.
  call << QStringLiteral("Z5 Data Client") << *slot << QString() << summary << PlainText(body)
       << QStringList{QString::fromLatin1(kOpenAction), QString::fromLatin1(kOpenCaption)} << hints
       << kNeverExpires;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // The slot is a field of this object, and the watcher is its child, so replies are handled only
  // while the object lives.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, slot](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    if (reply.isError()) return;  // no notification server on this desktop: the log has it all
    *slot = reply.value();
    ours_.insert(*slot);
  });
}

void TDesktopNotices::ActionInvoked(uint id, const QString& action) {
  if (ours_.count(id) == 0 || action != QLatin1String(kOpenAction)) return;
  if (open_) open_();
}

void TDesktopNotices::NotificationClosed(uint id, uint) {
  if (ours_.erase(id) == 0) return;
  // The closed notice's slot is cleared so that the next notice of that kind starts anew.
  for (quint32* slot : {&runningSlot_, &statusSlot_, &boxSlot_}) {
    if (*slot == id) *slot = 0;
  }
}

}  // namespace z5
