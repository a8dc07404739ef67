// The desktop's side of scheduled sends: the wake helper's systemd units,
// one exchange with the helper over its socket, logind's sleep inhibitor and
// the desktop notification service.
#pragma once

#include <QObject>

#include <filesystem>
#include <map>
#include <string>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixUI/model/WakeController.hpp"

namespace parlorix {

// Installs copies of the helper and its units into root-owned places through
// the system's own authorisation (pkexec) and enables the socket unit.
class SystemdWakeDaemon final : public WakeDaemon {
 public:
  // `appFolder`: the running application's folder, holding the helper and
  // the units to install.
  explicit SystemdWakeDaemon(std::filesystem::path appFolder);
  Status status() override;
  std::optional<std::string> registerDaemon() override;
  void unregisterDaemon(std::function<void()> done) override;

  static constexpr const char* installedHelper = "/usr/local/libexec/parlorix/parlorix-wake-helper";
  static constexpr const char* unitFolder = "/etc/systemd/system";

 private:
  std::filesystem::path appFolder_;
};

// Each exchange on a thread of its own; the answer is read within a deadline
// and a bounded line.
class SocketWakeLink final : public WakeLink {
 public:
  explicit SocketWakeLink(std::string socketPath, double deadline = 10);
  void send(std::vector<double> wakes,
            std::function<void(std::optional<std::string>)> completion) override;

 private:
  std::string socketPath_;
  double deadline_;
};

// The sleep hold is a logind "idle" inhibitor kept as a file descriptor; the
// application's own activity needs no hold on this system, which never slows
// a background process down.
class LogindHolds final : public PowerHolds {
 public:
  std::unique_ptr<Hold> begin(Kind kind, const std::string& reason) override;
};

}  // namespace parlorix
