// The helper's event loop: accepts connections on its socket, checks each
// peer before reading from it, answers one JSON line per request, and stops
// the loop once the service has been idle long enough. Requests are handled
// one at a time on the loop's thread; the peer checks, which read files, run
// one at a time on a thread of their own, so that no peer holds up the loop.
// Every connection ends at its deadline, however far it got.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>

#include "ParlorixWakeHelper/WakeService.hpp"

namespace parlorix {

class WakeDaemon {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;
  using Acceptor = boost::asio::local::stream_protocol::acceptor;

  // How long a connection may last from its accept: the application sends
  // one request per connection and closes it on the answer.
  static constexpr std::chrono::seconds connectionDeadline{15};
  // How many peer checks run at once; more wait for a thread, within their
  // deadline.
  static constexpr std::size_t checkThreads = 4;

  WakeDaemon(boost::asio::io_context& context, std::shared_ptr<WakeService> service,
             std::chrono::steady_clock::duration tick = WakeService::idleTick,
             std::chrono::steady_clock::duration deadline = connectionDeadline);
  // Waits for a peer check still running.
  ~WakeDaemon();
  WakeDaemon(const WakeDaemon&) = delete;
  WakeDaemon& operator=(const WakeDaemon&) = delete;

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
  // Whether the service admits the peer, decided on the checks' thread; false
  // when no verdict came by the deadline.
  boost::asio::awaitable<bool> admitted(const PeerCredentials& peer,
                                        std::chrono::steady_clock::time_point deadline);

  boost::asio::io_context& context_;
  std::shared_ptr<WakeService> service_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::duration deadline_;
  boost::asio::thread_pool checks_{checkThreads};
  bool idleExit_ = false;
};

}  // namespace parlorix
