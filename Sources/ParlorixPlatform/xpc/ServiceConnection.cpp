#include "ParlorixPlatform/xpc/ServiceConnection.hpp"

#include "ParlorixPlatform/async/Spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace parlorix::platform::xpc {

namespace asio = boost::asio;

namespace {

// The descriptor number the service finds its connection under.
constexpr int serviceDescriptor = 3;

struct Outcome {
  Bytes payload;
  bool failed = false;
  std::string failure;
};

std::string errnoText(int error) {
  return std::strerror(error);
}

// Closes a descriptor unless released.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

struct ServiceConnection::Process {
  pid_t pid = -1;
  std::shared_ptr<FramedStream> stream;
  // Set once the connection has given up on this process.
  bool gone = false;
  // Set once the child has been reaped; its pid may belong to another
  // process after that.
  bool exited = false;
};

struct ServiceConnection::Pending {
  explicit Pending(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
  asio::experimental::channel<void(boost::system::error_code, Outcome)> channel;
};

std::shared_ptr<ServiceConnection> ServiceConnection::make(asio::any_io_executor executor,
                                                           ServiceLaunch launch) {
  return std::shared_ptr<ServiceConnection>(
      new ServiceConnection(std::move(executor), std::move(launch)));
}

ServiceConnection::ServiceConnection(asio::any_io_executor executor, ServiceLaunch launch)
    : strand_(asio::make_strand(std::move(executor))), launch_(std::move(launch)) {}

ServiceConnection::~ServiceConnection() = default;

void ServiceConnection::setHandlers(Handlers handlers) {
  if (!resumed_) handlers_ = std::move(handlers);
}

void ServiceConnection::resume() {
  resumed_ = true;
}

asio::awaitable<Bytes> ServiceConnection::request(ServiceMessage message) {
  auto self = shared_from_this();
  auto operation = requestOnStrand(std::move(message));
  co_return co_await asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

asio::awaitable<Bytes> ServiceConnection::requestOnStrand(ServiceMessage message) {
  if (!resumed_) throw ConnectionError("the connection was used before it was resumed");
  if (invalidated_) throw ConnectionError("the connection was invalidated");
  if (!process_) {
    try {
      process_ = spawn();
    } catch (const ConnectionError& error) {
      // A service that cannot be started leaves the connection unusable, as
      // one that cannot be looked up would.
      invalidateOnStrand(error.description());
      throw;
    }
  }
  message.replyId = nextReplyId_++;
  const std::uint64_t id = message.replyId;
  auto pending = std::make_shared<Pending>(strand_);
  try {
    process_->stream->send(message);
  } catch (const FrameError& error) {
    throw ConnectionError(error.description());
  }
  pending_.emplace(id, pending);
  Outcome outcome = co_await pending->channel.async_receive(asio::use_awaitable);
  if (outcome.failed) throw ConnectionError(outcome.failure);
  co_return std::move(outcome.payload);
}

std::shared_ptr<ServiceConnection::Process> ServiceConnection::spawn() {
  const std::string path = launch_.executable.string();
  auto launchFailure = [&](int error) {
    return ConnectionError("could not start " + path + ": " + errnoText(error));
  };

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw launchFailure(errno);
  Descriptor ours(ends[0]);
  Descriptor theirs(ends[1]);
  // dup2 onto the same number would leave close-on-exec set, so the child's
  // end must not already sit where the service expects it.
  if (theirs.fd == serviceDescriptor) {
    int moved = ::fcntl(theirs.fd, F_DUPFD_CLOEXEC, serviceDescriptor + 1);
    if (moved < 0) throw launchFailure(errno);
    ::close(theirs.release());
    theirs.fd = moved;
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.fd, serviceDescriptor);
  // Whatever else this process has open, even without close-on-exec, stays
  // out of the service.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, serviceDescriptor + 1);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> environment;
  const std::string variablePrefix = std::string(connectionDescriptorVariable) + "=";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, variablePrefix.c_str(), variablePrefix.size()) != 0) {
      environment.emplace_back(*entry);
    }
  }
  environment.push_back(variablePrefix + std::to_string(serviceDescriptor));

  std::vector<std::string> arguments{path};
  arguments.insert(arguments.end(), launch_.arguments.begin(), launch_.arguments.end());
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts)
      list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto argv = pointers(arguments);
  auto envp = pointers(environment);

  // The child inherits the signal mask of whichever thread spawns it (a pool
  // thread blocks every signal) and whatever this process ignores; the
  // service must start as any program does, or a plain kill would not stop
  // it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw launchFailure(spawned);

  auto process = std::make_shared<Process>();
  process->pid = pid;
  FramedStream::Socket socket(strand_);
  boost::system::error_code error;
  socket.assign(asio::local::stream_protocol(), ours.fd, error);
  if (!error) ours.release();
  process->stream = FramedStream::make(std::move(socket));
  // Called directly: glibc 2.36 declares its wrapper without C linkage.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  spawnLogged(strand_, reap(process, pidfd), "service", "Waiting for the service to end failed");
  if (error) {
    // Without our end there is no connection; the child sees its peer gone.
    process->gone = true;
    throw ConnectionError("could not use the connection to " + path + ": " + error.message());
  }
  spawnLogged(strand_, readLoop(process), "service", "Reading from the service failed");
  return process;
}

asio::awaitable<void> ServiceConnection::readLoop(std::shared_ptr<Process> process) {
  auto self = shared_from_this();
  std::string reason = "the service process ended";
  try {
    while (auto message = co_await process->stream->read()) {
      if (process->gone) break;
      if (message->kind == ServiceMessage::Kind::reply) {
        auto found = pending_.find(message->replyId);
        // A reply to nothing (its request already failed) is dropped.
        if (found == pending_.end()) continue;
        auto pending = found->second;
        pending_.erase(found);
        Outcome outcome{std::move(message->payload), false, {}};
        pending->channel.try_send(boost::system::error_code{}, std::move(outcome));
      } else if (message->kind == ServiceMessage::Kind::event) {
        if (handlers_.event) handlers_.event(std::move(message->payload));
      }
      // Requests from the service side mean nothing here and are ignored.
    }
  } catch (const FrameError& error) {
    reason = "the service broke the framing: " + error.description();
    // The stream cannot be trusted any more, so neither can the process.
    if (!process->exited) ::kill(process->pid, SIGKILL);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::eof) {
      reason = "the connection to the service failed: " + error.code().message();
    }
  }
  processGone(process, reason);
}

asio::awaitable<void> ServiceConnection::reap(std::shared_ptr<Process> process, int pidfd) {
  auto self = shared_from_this();
  if (pidfd >= 0) {
    asio::posix::stream_descriptor exit(strand_, pidfd);
    boost::system::error_code error;
    co_await exit.async_wait(asio::posix::stream_descriptor::wait_read,
                             asio::redirect_error(asio::use_awaitable, error));
  }
  // After the pidfd reports the exit, or without one, poll: waitpid must not
  // block the strand.
  asio::steady_timer timer(strand_);
  for (;;) {
    int status = 0;
    pid_t reaped = ::waitpid(process->pid, &status, WNOHANG);
    if (reaped == process->pid || (reaped < 0 && errno != EINTR)) break;
    timer.expires_after(std::chrono::milliseconds(50));
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  process->exited = true;
  // The child's end normally closes with it. A descendant that inherited the
  // end would keep it open, so the reader gets a moment to drain what the
  // service sent before it died, and then the service counts as gone.
  if (!process->gone) {
    timer.expires_after(std::chrono::seconds(1));
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    processGone(process, "the service process ended");
  }
}

void ServiceConnection::processGone(const std::shared_ptr<Process>& process,
                                    const std::string& reason) {
  if (process->gone) return;
  process->gone = true;
  process->stream->close();
  if (process_ == process) process_.reset();
  failPending(reason);
  if (!invalidated_ && handlers_.interrupted) handlers_.interrupted();
}

void ServiceConnection::invalidate() {
  asio::post(strand_, [self = shared_from_this()] {
    self->invalidateOnStrand("the connection was invalidated");
  });
}

void ServiceConnection::invalidateOnStrand(const std::string& reason) {
  if (invalidated_) return;
  invalidated_ = true;
  if (auto process = std::exchange(process_, nullptr)) {
    process->gone = true;
    // The service exits when its end closes; the reaper collects it.
    process->stream->close();
  }
  failPending(reason);
  if (handlers_.invalidated) handlers_.invalidated();
}

void ServiceConnection::failPending(const std::string& reason) {
  auto pending = std::exchange(pending_, {});
  for (auto& [id, request] : pending) {
    Outcome outcome{{}, true, reason};
    request->channel.try_send(boost::system::error_code{}, std::move(outcome));
  }
}

}  // namespace parlorix::platform::xpc
