// The application's end of a connection to a service executable that it
// starts itself.
//
// The service runs as a child process holding one end of a socket pair as
// an inherited descriptor (number given in connectionDescriptorVariable);
// only this process holds the other end, so nothing else can reach the
// service. The process is started on the first request and again on the
// first request after it went away. Its exit is noticed through a pidfd
// (or, where the kernel has none, by polling), and the child is always
// reaped.
//
// Two ends of a connection, as the callers see them:
// - interrupted: the service process went away (it exited, crashed or broke
//   the framing) while the connection lives. Requests in flight fail; the
//   next request starts a new process.
// - invalidated: invalidate() closed the connection, or the service could
//   not be started. Requests in flight and every later request fail.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ParlorixPlatform/xpc/FramedStream.hpp"

namespace parlorix::platform::xpc {

// The environment variable that tells the service which descriptor is its
// connection.
inline constexpr const char* connectionDescriptorVariable = "PARLORIX_XPC_FD";

struct ServiceLaunch {
  std::filesystem::path executable;
  // Passed after the executable's own name.
  std::vector<std::string> arguments;
};

// A request that did not get its reply; the description says why.
class ConnectionError : public std::exception {
 public:
  explicit ConnectionError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
 public:
  // All three run on the connection's own strand, one at a time; events in
  // the order the service sent them. They must return promptly and must not
  // wait for a request of this connection.
  struct Handlers {
    std::function<void(Bytes)> event;
    std::function<void()> interrupted;
    std::function<void()> invalidated;
  };

  // Nothing is started yet.
  static std::shared_ptr<ServiceConnection> make(boost::asio::any_io_executor executor,
                                                 ServiceLaunch launch);

  // Before resume(); later calls are ignored.
  void setHandlers(Handlers handlers);
  // Allows requests. No process starts before the first one.
  void resume();

  // Sends a start, call or stop (the reply id is assigned here) and returns
  // the reply's payload. There is no time limit. Throws ConnectionError when
  // the service cannot be started, goes away before it replies, the
  // connection is invalidated, or the message exceeds the frame limit
  // (nothing is sent then).
  boost::asio::awaitable<Bytes> request(ServiceMessage message);

  // Closes the connection for good; the service sees its end close and
  // exits. Safe to call from any thread, more than once.
  void invalidate();

  ~ServiceConnection();

 private:
  struct Process;
  struct Pending;

  ServiceConnection(boost::asio::any_io_executor executor, ServiceLaunch launch);

  boost::asio::awaitable<Bytes> requestOnStrand(ServiceMessage message);
  std::shared_ptr<Process> spawn();
  boost::asio::awaitable<void> readLoop(std::shared_ptr<Process> process);
  boost::asio::awaitable<void> reap(std::shared_ptr<Process> process, int pidfd);
  void processGone(const std::shared_ptr<Process>& process, const std::string& reason);
  void invalidateOnStrand(const std::string& reason);
  void failPending(const std::string& reason);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  ServiceLaunch launch_;
  Handlers handlers_;
  // Everything below lives on strand_.
  bool resumed_ = false;
  bool invalidated_ = false;
  std::shared_ptr<Process> process_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t nextReplyId_ = 1;
};

}  // namespace parlorix::platform::xpc
