#include "ParlorixWakeHelper/WakeDaemon.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The reply line to one request line, or nothing when the line is not a
// message of the protocol and the connection must end.
std::optional<std::string> answer(WakeService& service, const PeerCredentials& peer,
                                  std::string_view line) {
  WakeHelperXPC::Request request;
  try {
    request = WakeHelperXPC::decodeRequest(line);
  } catch (const WakeHelperXPC::ProtocolError&) {
    return std::nullopt;
  }
  if (const auto* set = std::get_if<WakeHelperXPC::SetWakes>(&request)) {
    return WakeHelperXPC::encodeSetWakesReply(service.setWakes(peer, set->wakes));
  }
  return WakeHelperXPC::encodeCurrentWakesReply(service.currentWakes(peer));
}

}  // namespace

WakeDaemon::WakeDaemon(asio::io_context& context, std::shared_ptr<WakeService> service,
                       std::chrono::steady_clock::duration tick,
                       std::chrono::steady_clock::duration deadline)
    : context_(context),
      service_(std::move(service)),
      timer_(context),
      interval_(tick),
      deadline_(deadline) {}

WakeDaemon::~WakeDaemon() {
  checks_.join();
}

void WakeDaemon::listen(Acceptor acceptor) {
  spawnLogged(context_.get_executor(), accept(std::move(acceptor)), "wake",
              "The wake helper stopped accepting");
}

void WakeDaemon::watchIdle() {
  spawnLogged(context_.get_executor(), tick(), "wake", "The wake helper's idle watch failed");
}

asio::awaitable<void> WakeDaemon::accept(Acceptor acceptor) {
  asio::steady_timer pause(context_);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // An error that lasts (out of descriptors, say) fails every accept at
      // once; retrying straight away would spin.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    std::optional<PeerCredentials> peer = WakePeer::of(socket.native_handle());
    spawnLogged(context_.get_executor(), serve(std::move(socket), peer), "wake",
                "A wake helper connection failed");
  }
}

asio::awaitable<void> WakeDaemon::tick() {
  for (;;) {
    timer_.expires_after(interval_);
    auto [error] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    if (service_->idle()) {
      idleExit_ = true;
      context_.stop();
      co_return;
    }
  }
}

asio::awaitable<bool> WakeDaemon::admitted(const PeerCredentials& peer,
                                           std::chrono::steady_clock::time_point deadline) {
  // Lives on the loop's thread; the check's thread only posts its verdict.
  struct Admission {
    explicit Admission(asio::io_context& context) : ready(context) {}
    asio::steady_timer ready;
    std::optional<bool> verdict;
    // Also read on the check's thread, so that a check still queued when
    // its connection was given up is not run at all.
    std::atomic<bool> abandoned = false;
  };
  auto admission = std::make_shared<Admission>(context_);
  admission->ready.expires_at(deadline);
  asio::post(checks_, [admission, service = service_, peer, &context = context_] {
    if (admission->abandoned) return;
    const bool admitted = service->admit(peer);
    asio::post(context, [admission, service, admitted] {
      // A connection given up at its deadline was still counted as open.
      if (admission->abandoned) {
        if (admitted) service->connectionEnded();
        return;
      }
      admission->verdict = admitted;
      // Ends the wait whether or not it has begun yet.
      admission->ready.expires_at(std::chrono::steady_clock::time_point::min());
    });
  });
  co_await admission->ready.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!admission->verdict) admission->abandoned = true;
  co_return admission->verdict.value_or(false);
}

asio::awaitable<void> WakeDaemon::serve(Socket socket, std::optional<PeerCredentials> peer) {
  if (!peer) co_return;
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  // No message is read from a connection before its peer is known to be the
  // application.
  if (!co_await admitted(*peer, deadline)) co_return;

  // At the deadline the socket closes, which ends whatever read or write is
  // waiting; the socket is shared so the closing never outlives it.
  auto connection = std::make_shared<Socket>(std::move(socket));
  asio::steady_timer expiry(context_, deadline);
  expiry.async_wait([connection](boost::system::error_code error) {
    if (!error) connection->close();
  });
  std::string buffer;
  for (;;) {
    auto [error, length] = co_await asio::async_read_until(
        *connection, asio::dynamic_buffer(buffer, WakeHelperXPC::maximumLine + 1), '\n',
        asio::as_tuple(asio::use_awaitable));
    if (error) break;
    std::optional<std::string> reply =
        answer(*service_, *peer, std::string_view(buffer).substr(0, length - 1));
    buffer.erase(0, length);
    if (!reply) break;
    *reply += '\n';
    auto [written, size] = co_await asio::async_write(*connection, asio::buffer(*reply),
                                                      asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (written) break;
  }
  expiry.cancel();
  service_->connectionEnded();
}

}  // namespace parlorix
