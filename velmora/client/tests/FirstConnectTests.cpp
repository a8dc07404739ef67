// A linked device whose very first connection fails: it keeps trying in the
// background with the back-off it uses after a drop, and gets on as soon as
// the server is back.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// A port in front of the fake server that is closed (bound, not listening:
// connecting is refused), resets every connection, or passes bytes through.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  enum class Mode { Refuse, Reset, Pass };

  Gate(asio::any_io_executor executor, std::uint16_t serverPort)
      : acceptor_(executor), serverPort_(serverPort) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws/chat";
  }
  void set(Mode mode) {
    mode_ = mode;
    if (mode != Mode::Refuse && !listening_) {
      listening_ = true;
      acceptor_.listen();
      asio::co_spawn(acceptor_.get_executor(), acceptLoop(shared_from_this()), [](auto) {});
    }
  }
  void close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  static awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buffer;
    for (;;) {
      auto [error, n] =
          co_await from->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (error) break;
      auto [failed, written] = co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                                                          asio::as_tuple(asio::use_awaitable));
      if (failed) break;
    }
    boost::system::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }

  static awaitable<void> acceptLoop(std::shared_ptr<Gate> self) {
    for (;;) {
      auto [error, socket] =
          co_await self->acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      auto client = std::make_shared<tcp::socket>(std::move(socket));
      if (self->mode_ != Mode::Pass) {
        client->set_option(asio::socket_base::linger(true, 0));
        client->close();
        continue;
      }
      auto server = std::make_shared<tcp::socket>(self->acceptor_.get_executor());
      auto [refused] = co_await server->async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), self->serverPort_),
          asio::as_tuple(asio::use_awaitable));
      if (refused) continue;
      asio::co_spawn(
          self->acceptor_.get_executor(),
          [client, server]() -> awaitable<void> {
            co_await (pump(client, server) && pump(server, client));
          },
          [](auto) {});
    }
  }

  tcp::acceptor acceptor_;
  std::uint16_t serverPort_;
  Mode mode_ = Mode::Refuse;
  bool listening_ = false;
};

std::uint16_t portOf(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

TEST(ClientFirstConnection, FailureAtStartIsRetriedWithTheBackoffAndStatusFollows) {
  struct Case {
    const char* name;
    // Breaks the way to the server, then mends it.
    std::function<void(Gate&, FakeServer&)> spoil;
    std::function<void(Gate&, FakeServer&)> mend;
  };
  const std::vector<Case> cases{
      {"refused", [](Gate& g, FakeServer&) { g.set(Gate::Mode::Refuse); },
       [](Gate& g, FakeServer&) { g.set(Gate::Mode::Pass); }},
      {"reset", [](Gate& g, FakeServer&) { g.set(Gate::Mode::Reset); },
       [](Gate& g, FakeServer&) { g.set(Gate::Mode::Pass); }},
      {"malformed server hello",
       [](Gate& g, FakeServer& s) {
         g.set(Gate::Mode::Pass);
         s.staticLength = 31;
       },
       [](Gate&, FakeServer& s) { s.staticLength = 32; }},
      {"silent server",
       [](Gate& g, FakeServer& s) {
         g.set(Gate::Mode::Pass);
         s.silent = true;
       },
       [](Gate&, FakeServer& s) { s.silent = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      w.server.preKeyCount = 100;
      auto gate = std::make_shared<Gate>(ex, portOf(w.server.url()));
      c.spoil(*gate, w.server);
      w.client->URL = gate->url();
      w.client->EnableAutoReconnect = true;
      w.client->InitialAutoReconnect = true;

      // The first failure is not the caller's: the account is reported
      // offline and the attempts go on in the background.
      co_await w.client->ConnectContext(Context());
      EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Disconnected>() == 1; }));
      const auto failedAttempts = [&] {
        return w.log->containing("Error reconnecting after autoreconnect sleep");
      };
      CO_REQUIRE(co_await w.until([&] { return failedAttempts() >= 3; }));

      // Growing by one step per failure, as after a drop.
      std::vector<Duration> backoff;
      for (auto d : w.clock.delays)
        if (d % AutoReconnectStep == Duration::zero() && d <= 3 * AutoReconnectStep)
          backoff.push_back(d);
      CO_REQUIRE(backoff.size() >= 3);
      EXPECT_EQ(backoff[0], Duration::zero());
      EXPECT_EQ(backoff[1], AutoReconnectStep);
      EXPECT_EQ(backoff[2], 2 * AutoReconnectStep);

      // Once the server is back, the attempt of the next step gets on: at
      // most the one under way when it came back still fails.
      const std::size_t failedBefore = failedAttempts();
      c.mend(*gate, w.server);
      CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
      EXPECT_LE(failedAttempts(), failedBefore + 1);
      EXPECT_TRUE(w.client->IsConnected());
      EXPECT_EQ(w.client->AutoReconnectErrors, 0);
      EXPECT_EQ(w.events.count<events::Disconnected>(), 1u);
      co_await w.shutdown();
      gate->close();
    });
  }
}

TEST(ClientFirstConnection, DeviceStillToBeLinkedGetsTheFailure) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    auto gate = std::make_shared<Gate>(ex, portOf(w.server.url()));
    w.client->URL = gate->url();
    w.client->EnableAutoReconnect = true;
    w.client->InitialAutoReconnect = true;
    std::exception_ptr failure;
    try {
      co_await w.client->ConnectContext(Context());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, socket::ErrDialFailed));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 0u);
    co_await w.shutdown();
    gate->close();
  });
}

}  // namespace
}  // namespace velmora
