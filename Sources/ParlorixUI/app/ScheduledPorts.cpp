/*
 * Connects scheduled sends to the Linux desktop: it registers the wake helper's systemd units as
 * root, sends the helper its wake times over a Unix socket, and takes an idle inhibitor from
 * logind. Registration runs pkexec as a QProcess and answers through Qt's event loop, while a
 * socket exchange answers on the asio executor it was given, so the two kinds of completion arrive
 * in different places. In both, a deadline, an error and a normal end may compete, and the first
 * of them gives the answer. SystemdWakeDaemon::status() and LogindHolds::begin() instead wait for
 * theirs on the calling thread.
 */
#include "ParlorixUI/app/ScheduledPorts.hpp"

#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTimer>

#include <chrono>

#include "ParlorixWakeKit/WakeHelper.hpp"
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

namespace parlorix {

namespace {

namespace asio = boost::asio;

// `systemctl is-enabled` answers at once; its output is one word.
std::string quickOutput(const QString& program, const QStringList& arguments) {
  QProcess process;
  // Error text is merged in because status() searches the result for messages about a missing unit
  // as well as for the state word.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // The waits add up to about 11 s at worst: 5 to start, 5 to finish and 1 after a kill. A failure
  // gives an empty string, which status() reads as not registered.
  if (!process.waitForStarted(5000)) return {};
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(1000);
    return {};
  }
  return process.readAll().left(4096).trimmed().toStdString();
}

// The person answers the authorisation prompt meanwhile.
constexpr int elevatedLimit = 120'000;

}  // namespace

SystemdWakeDaemon::SystemdWakeDaemon(std::filesystem::path appFolder, Commands commands)
    : appFolder_(std::move(appFolder)),
      commands_(std::move(commands)),
      processes_(std::make_unique<QObject>()) {}

SystemdWakeDaemon::~SystemdWakeDaemon() {
  // A registration still waiting for its prompt ends with the application;
  // nobody is left to hear its answer.
  for (auto* process : processes_->findChildren<QProcess*>())
    process->disconnect();
}

WakeDaemon::Status SystemdWakeDaemon::status() {
  // With an error_code exists() doesn't throw; a path that can't be examined counts as missing,
  // and systemctl isn't asked.
  std::error_code error;
  if (!std::filesystem::exists(appFolder_ / std::string(WakeHelper::helperPath), error))
    return Status::notFound;
  auto state =
      quickOutput(QString::fromStdString(commands_.systemctl),
                  {QStringLiteral("is-enabled"), QString::fromUtf8(WakeHelper::socketUnit.data())});
  // The "-runtime" states last only until the next boot but count the same here.
  if (state == "enabled" || state == "enabled-runtime") return Status::enabled;
  // A masked unit can't be started until somebody unmasks it, so it is kept apart from one that is
  // merely not registered.
  if (state == "masked" || state == "masked-runtime") return Status::requiresApproval;
  if (state == "disabled" || state.empty() || state.find("not-found") != std::string::npos ||
      state.find("No such file") != std::string::npos)
    return Status::notRegistered;
  // Any other word, such as "static", ends up here.
  return Status::unknown;
}

// Returns at once; the outcome comes from the deadline, the end of the process or a failed start.
// Each handler has its own copy of finish, but they share one ended flag, so the first to fire
// calls done and the rest return. After a timeout, for example, kill() makes finished fire too,
// but done has already had its -1.
void SystemdWakeDaemon::elevated(QStringList arguments,
                                 std::function<void(int, std::string)> done) {
  auto* process = new QProcess(processes_.get());
  process->setProcessChannelMode(QProcess::MergedChannels);
  auto* deadline = new QTimer(process);
  deadline->setSingleShot(true);
  auto ended = std::make_shared<bool>(false);
  auto finish = [process, ended, done = std::move(done)](int exit, std::string output) {
    if (*ended) return;
    *ended = true;
    // Not a plain delete: this runs inside a signal of the process or its timer, and the timeout
    // handler still calls kill() afterwards.
    process->deleteLater();
    done(exit, std::move(output));
  };
  QObject::connect(deadline, &QTimer::timeout, process, [process, finish] {
    finish(-1, "it did not finish in time");
    process->kill();
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, finish](int code, QProcess::ExitStatus how) {
                     // After a crash the code means nothing, so it becomes -1.
                     finish(how == QProcess::NormalExit ? code : -1,
                            process->readAll().left(4096).trimmed().toStdString());
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [finish](QProcess::ProcessError error) {
                     // Other errors are passed over here; a crash, for one, also emits finished,
                     // which gives the answer.
                     if (error == QProcess::FailedToStart)
                       finish(-1, "pkexec could not be started; is it installed?");
                   });
  // The command line becomes pkexec, the registrar's path, then the verb.
  arguments.prepend(QString::fromStdString(commands_.registrar));
  process->start(QString::fromStdString(commands_.pkexec), arguments);
  deadline->start(elevatedLimit);
}

void SystemdWakeDaemon::registerDaemon(std::function<void(std::optional<std::string>)> done) {
  std::error_code error;
  const std::filesystem::path registrar(commands_.registrar);
  // The helper is looked for beside the registrar under its own file name: a registrar /opt/x/tool
  // and a helper path a/b/helper give /opt/x/helper.
  const auto installed =
      registrar.parent_path() / std::filesystem::path(WakeHelper::helperPath).filename();
  if (!std::filesystem::is_regular_file(registrar, error) ||
      !std::filesystem::is_regular_file(installed, error)) {
    // Still answered later, on the interface thread, as every answer is.
    QTimer::singleShot(0, processes_.get(), [done = std::move(done)] {
      done(
          std::string("the wake helper isn’t installed on this computer (an administrator "
                      "installs it with scripts/install)"));
    });
    return;
  }
  // The tool registers the helper an administrator installed beside it; no
  // word of this application's folder is passed to root.
  elevated({QStringLiteral("register")}, [done = std::move(done)](int exit, std::string output) {
    if (exit == 0) return done(std::nullopt);
    // 126 and 127 are pkexec's own codes; otherwise it passes on the exit status of the tool. The
    // -1 from elevated() falls through to the last line, where its text becomes the reason.
    if (exit == 126) return done(std::string("the authorisation was dismissed"));
    if (exit == 127) return done(std::string("the authorisation was refused"));
    done(output.empty() ? std::string("the installation failed") : output);
  });
}

void SystemdWakeDaemon::unregisterDaemon(std::function<void()> done) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(commands_.registrar, error)) {
    QTimer::singleShot(0, processes_.get(), [done = std::move(done)] {
      if (done) done();
    });
    return;
  }
  // Exit status and output are dropped, so done says that the attempt has ended, not that it
  // succeeded.
  elevated({QStringLiteral("unregister")}, [done = std::move(done)](int, std::string) {
    if (done) done();
  });
}

namespace {

// One exchange with the helper: connect, write the request, read one line,
// all on one strand of the application's io_context, with a deadline that
// closes the socket. The completion runs exactly once.
struct Exchange : std::enable_shared_from_this<Exchange> {
  using Completion = std::function<void(std::optional<std::string>)>;
  // The socket and the timer are built on this strand, so their handlers never overlap even if
  // several threads run the io_context. It is declared first because both are initialised from it.
  asio::strand<asio::any_io_executor> strand;
  asio::local::stream_protocol::socket socket;
  asio::steady_timer deadline;
  // asio::buffer() refers to this string without copying it, so it has to live until the write
  // ends; the handlers' shared pointers keep it alive.
  std::string request;
  std::string reply;
  Completion completion;

  Exchange(const asio::any_io_executor& executor, std::string line, Completion done)
      : strand(asio::make_strand(executor)),
        socket(strand),
        deadline(strand),
        request(std::move(line)),
        completion(std::move(done)) {}

  static std::optional<std::string> failed(const std::string& why) {
    return "The wake helper didn’t answer: " + why;
  }
  // Every outcome ends here. The completion is emptied before the timer and the socket are closed,
  // because their cancelled handlers still run; they come back here, find it empty and return.
  void finish(std::optional<std::string> outcome) {
    if (!completion) return;
    auto done = std::move(completion);
    completion = nullptr;
    deadline.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    done(std::move(outcome));
  }

  void start(const std::string& path, double seconds) {
    auto self = shared_from_this();
    asio::dispatch(strand, [self, path, seconds] {
      self->deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds)));
      self->deadline.async_wait([self](boost::system::error_code error) {
        // The cancel() in finish() arrives here as an error and must not be taken for a timeout.
        if (!error) self->finish(failed("it took too long"));
      });
      self->socket.async_connect(asio::local::stream_protocol::endpoint(path),
                                 [self](boost::system::error_code error) {
                                   if (error) return self->finish(failed(error.message()));
                                   self->write();
                                 });
    });
  }
  void write() {
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(request),
                      [self](boost::system::error_code error, std::size_t) {
                        if (error) return self->finish(failed(error.message()));
                        self->read();
                      });
  }
  void read() {
    auto self = shared_from_this();
    // The limit counts the newline, so a line of maximumLine bytes with its newline still fits. A
    // full buffer without a newline is reported as not_found.
    asio::async_read_until(socket, asio::dynamic_buffer(reply, WakeHelperXPC::maximumLine + 1),
                           '\n', [self](boost::system::error_code error, std::size_t length) {
                             if (error == asio::error::not_found)
                               return self->finish(failed("its answer was too long"));
                             if (error == asio::error::eof)
                               return self->finish(failed("it closed the connection"));
                             if (error) return self->finish(failed(error.message()));
                             try {
                               // The length includes the newline: for "abc" and a newline it is 4,
                               // and 3 characters are decoded.
                               self->finish(WakeHelperXPC::decodeSetWakesReply(
                                   std::string_view(self->reply).substr(0, length - 1)));
                             } catch (const WakeHelperXPC::ProtocolError&) {
                               self->finish(failed("its answer could not be read"));
                             }
                           });
  }
};

}  // namespace

SocketWakeLink::SocketWakeLink(asio::any_io_executor executor, std::string socketPath,
                               double deadline)
    : executor_(std::move(executor)), socketPath_(std::move(socketPath)), deadline_(deadline) {}

void SocketWakeLink::send(std::vector<double> wakes,
                          std::function<void(std::optional<std::string>)> completion) {
  // sun_path also needs room for a closing zero byte: where it has 108 bytes, 107 characters fit
  // and 108 are refused. Asio's endpoint would throw on such a path, so the failure is posted as
  // an ordinary answer.
  if (socketPath_.size() >= sizeof(sockaddr_un::sun_path)) {
    asio::post(executor_, [completion = std::move(completion)] {
      completion(std::string("The wake helper couldn’t be reached."));
    });
    return;
  }
  // The local pointer ends with this call; the copies of self in the pending handlers keep the
  // exchange alive.
  auto exchange = std::make_shared<Exchange>(
      executor_, WakeHelperXPC::encode(WakeHelperXPC::SetWakes{std::move(wakes)}) + "\n",
      std::move(completion));
  exchange->start(socketPath_, deadline_);
}

namespace {

// Owns its descriptor, and closing it gives the inhibitor up. A descriptor of -1 is a hold with
// nothing behind it.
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
  // An empty hold rather than null, since null is what the failures below return.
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
