/*
 * Sends notices to the desktop's service and brings the user's answers back to the callbacks given
 * to install(). The reply to post()'s asynchronous call carries an id, under which shown() files
 * the scheduled send. The service's signals later look that id up through answered() or drop it
 * through closed().
 */
#include "ParlorixUI/app/DesktopNotifier.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace parlorix {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotifier::DesktopNotifier() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
              SLOT(actionInvoked(uint, QString)));
  bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
              SLOT(closed(uint, uint)));
  // The notifier owns the watcher, so a reply that comes after its destruction calls nothing.
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(QDBusMessage::createMethodCall(
                                      service, path, service, QStringLiteral("GetCapabilities"))),
                                  this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    QDBusPendingReply<QStringList> reply = *done;
    // On an error markup_ stays true, so bodies go on being escaped.
    if (!reply.isError()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    done->deleteLater();
  });
}

void DesktopNotifier::install(std::function<void(std::string)> cancel,
                              std::function<void(std::optional<std::string>)> open) {
  cancel_ = std::move(cancel);
  open_ = std::move(open);
}

QVariantList DesktopNotifier::notifyArguments(const std::string& title, const std::string& body,
                                              bool cancellable, bool markup) {
  // The list alternates keys and labels; the keys are what answered() later compares.
  QStringList actions{QStringLiteral("default"), QString()};
  if (cancellable) actions << QStringLiteral("cancel") << QStringLiteral("Cancel Send");
  // Names and texts from agents are plain text, never markup.
  QString plain = QString::fromStdString(body);
  // With markup on, "a < b" is sent as "a &lt; b"; the title is passed on unescaped.
  if (markup) plain = plain.toHtmlEscaped();
  // Order and types follow the Notify signature: 0u must stay unsigned, as it replaces no earlier
  // notice, and -1 leaves the expiry to the service.
  return {QStringLiteral("Parlorix"),
          0u,
          QString(),
          QString::fromStdString(title),
          plain,
          actions,
          QVariantMap(),
          -1};
}

void DesktopNotifier::post(const std::string& title, const std::string& body,
                           std::optional<std::string> scheduled, bool cancellable) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
  // Cancel is offered only with a scheduled send, since answered() would have nothing to pass on
  // without one.
  call.setArguments(notifyArguments(title, body, cancellable && scheduled.has_value(), markup_));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, scheduled](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint> reply = *done;
            // Failures are ignored: a desktop without the service shows nothing.
            if (!reply.isError()) shown(reply.value(), scheduled);
            done->deleteLater();
          });
}

void DesktopNotifier::shown(std::uint32_t notice, std::optional<std::string> scheduled) {
  // A service that lives long enough reuses ids; bound what is remembered.
  if (shown_.size() >= 1000 && !shown_.contains(notice)) shown_.erase(shown_.begin());
  // An id already present is overwritten. A new one arriving at 1000 entries first pushes out the
  // smallest id, so the map never exceeds 1000.
  shown_[notice] = std::move(scheduled);
}

void DesktopNotifier::answered(std::uint32_t notice, const std::string& action) {
  auto found = shown_.find(notice);
  // Another application's notice, or one of an earlier run.
  if (found == shown_.end()) return;
  // A copy, so the value stays valid even if a callback leads to the entry's removal.
  auto scheduled = found->second;
  if (action == "cancel") {
    if (scheduled && cancel_) cancel_(*scheduled);
  } else if (action == "default") {
    if (open_) open_(scheduled);
  }
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  answered(id, action.toStdString());
}

void DesktopNotifier::closed(uint id, uint) {
  // Erasing an unknown id does nothing, so signals about other applications' notices are harmless
  // here.
  shown_.erase(id);
}

}  // namespace parlorix
