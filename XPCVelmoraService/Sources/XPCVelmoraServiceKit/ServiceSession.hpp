// One session per connection to the service, and the rule that exactly one
// session owns the running bridge: the latest whose start succeeded. Only
// the owner's stop, or the loss of its connection, stops the bridge.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "XPCVelmoraServiceKit/VelmoraLibrary.hpp"

namespace parlorix::velmoraservice {

// Who owns the bridge, by identity only, and whether the process holds its
// keep-alive. The service process lives exactly as long as its connection,
// so the keep-alive is kept as state for the owner's rules, not as a lock
// on the process.
struct Ownership {
  std::mutex lock;
  const void* owner = nullptr;
  bool transactionOpen = false;
  static Ownership& shared();
};

class ServiceSession : public std::enable_shared_from_this<ServiceSession> {
 public:
  using Reply = std::function<void(std::string)>;
  // Sends one event to this session's peer, one way, without waiting.
  using EventSender = std::function<void(std::string)>;

  ServiceSession(VelmoraLibrary& library, Ownership& ownership, EventSender events,
                 boost::asio::any_io_executor calls);

  // On the connection's own queue; the reply before it returns.
  void start(const std::string& options, const Reply& reply);
  // Runs on the calls executor; the reply comes from there.
  void call(std::string method, std::string arguments, Reply reply);
  void stop(const Reply& reply);
  // Gives up ownership, stopping the bridge, when this session holds it.
  void release();

 private:
  VelmoraLibrary& library_;
  Ownership& ownership_;
  EventSender events_;
  boost::asio::any_io_executor calls_;
};

// The service's entry: serves the connection its parent started it with
// until the parent closes it, then stops the bridge. Returns the exit code.
int runService();

}  // namespace parlorix::velmoraservice
