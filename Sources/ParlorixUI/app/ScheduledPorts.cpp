#include "ParlorixUI/app/ScheduledPorts.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ParlorixWakeKit/WakeHelper.hpp"
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

namespace parlorix {

namespace {

// Fixed scripts: every path reaches them as a positional argument, never as
// text of the script.
constexpr const char* installScript =
    "set -e\n"
    "install -D -o root -g root -m 0755 \"$1\" \"$4\"\n"
    "install -o root -g root -m 0644 \"$2\" \"$5/parlorix-wake.socket\"\n"
    "sed \"s|^ExecStart=[^ ]*|ExecStart=$4|\" \"$3\" > \"$5/parlorix-wake.service\"\n"
    "chmod 0644 \"$5/parlorix-wake.service\"\n"
    "systemctl daemon-reload\n"
    "systemctl enable --now parlorix-wake.socket\n";
constexpr const char* removeScript =
    "systemctl disable --now parlorix-wake.socket parlorix-wake.service || true\n"
    "rm -f \"$2/parlorix-wake.socket\" \"$2/parlorix-wake.service\" \"$1\"\n"
    "systemctl daemon-reload\n";

struct Run {
  int exit = -1;
  std::string output;
};

Run run(const QString& program, const QStringList& arguments, int milliseconds) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  Run result;
  if (!process.waitForStarted(milliseconds)) {
    result.output = "could not start " + program.toStdString();
    return result;
  }
  if (!process.waitForFinished(milliseconds)) {
    process.kill();
    process.waitForFinished(1000);
    result.output = "it did not finish in time";
    return result;
  }
  result.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.output = process.readAll().left(4096).trimmed().toStdString();
  return result;
}

}  // namespace

SystemdWakeDaemon::SystemdWakeDaemon(std::filesystem::path appFolder)
    : appFolder_(std::move(appFolder)) {}

WakeDaemon::Status SystemdWakeDaemon::status() {
  std::error_code error;
  auto units = appFolder_ / std::string(WakeHelper::unitsPath);
  if (!std::filesystem::exists(appFolder_ / std::string(WakeHelper::helperPath), error) ||
      !std::filesystem::exists(units / std::string(WakeHelper::socketUnit), error) ||
      !std::filesystem::exists(units / std::string(WakeHelper::serviceUnit), error))
    return Status::notFound;
  auto state =
      run(QStringLiteral("systemctl"),
          {QStringLiteral("is-enabled"), QString::fromUtf8(WakeHelper::socketUnit.data())}, 5000)
          .output;
  if (state == "enabled" || state == "enabled-runtime") return Status::enabled;
  if (state == "masked" || state == "masked-runtime") return Status::requiresApproval;
  if (state == "disabled" || state.empty() || state.find("not-found") != std::string::npos ||
      state.find("No such file") != std::string::npos)
    return Status::notRegistered;
  return Status::unknown;
}

std::optional<std::string> SystemdWakeDaemon::registerDaemon() {
  auto units = appFolder_ / std::string(WakeHelper::unitsPath);
  auto result =
      run(QStringLiteral("pkexec"),
          {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(installScript),
           QStringLiteral("sh"),
           QString::fromStdString((appFolder_ / std::string(WakeHelper::helperPath)).string()),
           QString::fromStdString((units / std::string(WakeHelper::socketUnit)).string()),
           QString::fromStdString((units / std::string(WakeHelper::serviceUnit)).string()),
           QString::fromUtf8(installedHelper), QString::fromUtf8(unitFolder)},
          // The person answers the authorisation prompt meanwhile.
          120'000);
  if (result.exit == 0) return std::nullopt;
  if (result.exit == 126 || result.exit == 127) return std::string("the authorisation was refused");
  return result.output.empty() ? std::string("the installation failed") : result.output;
}

void SystemdWakeDaemon::unregisterDaemon(std::function<void()> done) {
  run(QStringLiteral("pkexec"),
      {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(removeScript),
       QStringLiteral("sh"), QString::fromUtf8(installedHelper), QString::fromUtf8(unitFolder)},
      120'000);
  if (done) done();
}

SocketWakeLink::SocketWakeLink(std::string socketPath, double deadline)
    : socketPath_(std::move(socketPath)), deadline_(deadline) {}

void SocketWakeLink::send(std::vector<double> wakes,
                          std::function<void(std::optional<std::string>)> completion) {
  std::thread([path = socketPath_, deadline = deadline_, wakes = std::move(wakes),
               completion = std::move(completion)] {
    auto failed = [](const std::string& why) {
      return std::optional<std::string>("The wake helper didn’t answer: " + why);
    };
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return completion(failed(std::strerror(errno)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
      ::close(fd);
      return completion(std::string("The wake helper couldn’t be reached."));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return completion(failed(why));
    }
    std::string line = WakeHelperXPC::encode(WakeHelperXPC::SetWakes{wakes}) + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        return completion(failed(why));
      }
      sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline);
    std::optional<std::string> outcome;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        outcome = failed("it took too long");
        break;
      }
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        outcome = failed(n == 0 ? "it closed the connection" : std::strerror(errno));
        break;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
      if (auto end = reply.find('\n'); end != std::string::npos) {
        try {
          outcome = WakeHelperXPC::decodeSetWakesReply(std::string_view(reply).substr(0, end));
        } catch (const WakeHelperXPC::ProtocolError&) {
          outcome = failed("its answer could not be read");
        }
        break;
      }
      if (reply.size() > WakeHelperXPC::maximumLine) {
        outcome = failed("its answer was too long");
        break;
      }
    }
    ::close(fd);
    completion(std::move(outcome));
  }).detach();
}

namespace {

class FileHold final : public PowerHolds::Hold {
 public:
  explicit FileHold(int fd) : fd_(fd) {}
  ~FileHold() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<PowerHolds::Hold> LogindHolds::begin(Kind kind, const std::string& reason) {
  if (kind == Kind::activity) return std::make_unique<FileHold>(-1);
  QDBusInterface manager(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
  if (!manager.isValid()) return nullptr;
  QDBusReply<QDBusUnixFileDescriptor> reply =
      manager.call(QStringLiteral("Inhibit"), QStringLiteral("idle"), QStringLiteral("Parlorix"),
                   QString::fromStdString(reason), QStringLiteral("block"));
  if (!reply.isValid() || !reply.value().isValid()) return nullptr;
  // The reply's descriptor closes with it; the hold keeps a copy.
  return std::make_unique<FileHold>(::dup(reply.value().fileDescriptor()));
}

}  // namespace parlorix
