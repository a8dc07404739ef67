// The desktop's side of scheduled sends: the wake helper's systemd units,
// one exchange with the helper over its socket, logind's sleep inhibitor and
// the desktop notification service.
#pragma once

#include <QObject>
#include <QStringList>

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixUI/model/WakeController.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

namespace parlorix {

// Registers the helper through the root-owned registration tool, run with
// pkexec under the tool's own polkit action; the tool registers the helper
// an administrator installed beside it (scripts/install), with units of its
// own, and takes nothing from this application's folder. Status comes from
// systemctl. Interface thread only: pkexec runs as a QProcess of
// that thread, and every answer comes back there.
class SystemdWakeDaemon final : public WakeDaemon {
 public:
  struct Commands {
    std::string pkexec = "pkexec";
    std::string registrar = std::string(WakeHelper::registrarPath);
    std::string systemctl = "systemctl";
  };
  // `appFolder`: the running application's folder; its copy of the helper
  // is the one scripts/install installs.
  SystemdWakeDaemon(std::filesystem::path appFolder, Commands commands);
  explicit SystemdWakeDaemon(std::filesystem::path appFolder)
      : SystemdWakeDaemon(std::move(appFolder), Commands()) {}
  ~SystemdWakeDaemon() override;
  Status status() override;
  void registerDaemon(std::function<void(std::optional<std::string>)> done) override;
  void unregisterDaemon(std::function<void()> done) override;

 private:
  // Runs the tool as root; `done` gets its exit status (-1 when it did not
  // end by itself) and the start of what it wrote.
  void elevated(QStringList arguments, std::function<void(int, std::string)> done);

  std::filesystem::path appFolder_;
  Commands commands_;
  // Parent of the running pkexec processes, which end with it.
  std::unique_ptr<QObject> processes_;
};

// Each exchange is asynchronous on the given executor (the application's
// io_context): the answer is read within a deadline and a bounded line, and
// the completion runs there.
class SocketWakeLink final : public WakeLink {
 public:
  SocketWakeLink(boost::asio::any_io_executor executor, std::string socketPath,
                 double deadline = 10);
  void send(std::vector<double> wakes,
            std::function<void(std::optional<std::string>)> completion) override;

 private:
  boost::asio::any_io_executor executor_;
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
