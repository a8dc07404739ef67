// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Where there is no
// service, nothing is shown.
#pragma once

#include <QObject>
#include <QVariantList>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

class DesktopNotifier final : public QObject, public NotifierPort {
  Q_OBJECT

 public:
  DesktopNotifier();
  void install(std::function<void(std::string)> cancel,
               std::function<void(std::optional<std::string>)> open) override;
  void post(const std::string& title, const std::string& body, std::optional<std::string> scheduled,
            bool cancellable) override;

  // The arguments of the service's Notify call for one notice.
  // The body is escaped where the service reads markup in it.
  static QVariantList notifyArguments(const std::string& title, const std::string& body,
                                      bool cancellable, bool markup);

  // The service showed `notice` about the send `scheduled`.
  void shown(std::uint32_t notice, std::optional<std::string> scheduled);
  // What the service's answer means, given the action's key.
  void answered(std::uint32_t notice, const std::string& action);

 private slots:
  void actionInvoked(uint id, const QString& action);
  void closed(uint id, uint reason);

 private:
  std::function<void(std::string)> cancel_;
  std::function<void(std::optional<std::string>)> open_;
  // The scheduled send of each notice the service showed, by its id.
  std::map<uint, std::optional<std::string>> shown_;
  // Until the service says otherwise, it is taken to read markup.
  bool markup_ = true;
};

}  // namespace parlorix
