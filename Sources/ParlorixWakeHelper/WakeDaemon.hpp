// The helper's event loop: accepts connections on its socket, checks each
// peer before reading from it, answers one JSON line per request, and stops
// the loop once the service has been idle long enough. Everything runs on one
// thread, so requests are handled one at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "ParlorixWakeHelper/WakeService.hpp"

namespace parlorix {

class WakeDaemon {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;
  using Acceptor = boost::asio::local::stream_protocol::acceptor;

  WakeDaemon(boost::asio::io_context& context, std::shared_ptr<WakeService> service,
             std::chrono::steady_clock::duration tick = WakeService::idleTick);

  // Accepts connections until the loop stops.
  void listen(Acceptor acceptor);
  // Runs the idle check every tick; when it holds, stops the loop.
  void watchIdle();
  // Serves one connection whose peer has the given credentials (nothing when
  // the system gave none).
  boost::asio::awaitable<void> serve(Socket socket, std::optional<PeerCredentials> peer);

  bool idleExit() const { return idleExit_; }

 private:
  boost::asio::awaitable<void> accept(Acceptor acceptor);
  boost::asio::awaitable<void> tick();

  boost::asio::io_context& context_;
  std::shared_ptr<WakeService> service_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_;
  bool idleExit_ = false;
};

}  // namespace parlorix
