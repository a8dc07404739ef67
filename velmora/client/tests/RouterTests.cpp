#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <regex>
#include <set>

#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

struct Offline {
  asio::io_context io;
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<Client> client =
      Client::NewClient(io.get_executor(), makeDevice(memory, DefaultTestDeviceID), log);
};

TEST(ClientEventHandlers, FailingOrThrowingHandlerStopsTheDispatchAsNotHandled) {
  Offline o;
  std::vector<std::string> calls;
  o.client->AddEventHandlerWithSuccessStatus([&](const events::Event&) {
    calls.push_back("first");
    return false;
  });
  o.client->AddEventHandler([&](const events::Event&) { calls.push_back("second"); });
  EXPECT_TRUE(o.client->eventHandlers().dispatch(events::Connected{}, *o.client->Log));
  EXPECT_EQ(calls, std::vector<std::string>{"first"});

  // A handler that throws has not handled the event either, so a caller
  // keeps what it would otherwise acknowledge and drop.
  Offline t;
  calls.clear();
  t.client->AddEventHandler([&](const events::Event&) { throw std::runtime_error("boom"); });
  t.client->AddEventHandler([&](const events::Event&) { calls.push_back("after"); });
  EXPECT_TRUE(t.client->eventHandlers().dispatch(events::Connected{}, *t.client->Log));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(t.log->containing("Event handler panicked while handling a "
                              "velmora::types::events::Connected: boom"),
            1u);

  Offline none;
  EXPECT_FALSE(none.client->eventHandlers().dispatch(events::Connected{}, *none.client->Log));
}

TEST(ClientEventHandlers, RemovingKeepsTheOrderOfTheOthers) {
  for (int removed = 0; removed < 3; ++removed) {
    SCOPED_TRACE(removed);
    Offline o;
    std::vector<int> calls;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 3; ++i)
      ids.push_back(
          o.client->AddEventHandler([&calls, i](const events::Event&) { calls.push_back(i); }));
    EXPECT_TRUE(o.client->RemoveEventHandler(ids[removed]));
    EXPECT_FALSE(o.client->RemoveEventHandler(ids[removed]));
    o.client->eventHandlers().dispatch(events::Connected{}, *o.client->Log);
    std::vector<int> expected;
    for (int i = 0; i < 3; ++i)
      if (i != removed) expected.push_back(i);
    EXPECT_EQ(calls, expected);
  }
}

TEST(ClientEventHandlers, ADispatchGoesToTheHandlersThereWereWhenItBegan) {
  // The first handler removes itself and the second and adds a fourth, in
  // the middle of the first dispatch: that dispatch still reaches the three
  // it began with (each held alive, the first while it runs), the next one
  // the third and the fourth.
  Offline o;
  std::vector<std::string> calls;
  std::uint32_t first = 0, second = 0;
  first = o.client->AddEventHandler([&](const events::Event&) {
    calls.push_back("first");
    if (!o.client->RemoveEventHandler(first)) return;
    o.client->RemoveEventHandler(second);
    o.client->AddEventHandler([&](const events::Event&) { calls.push_back("fourth"); });
  });
  second = o.client->AddEventHandler([&](const events::Event&) { calls.push_back("second"); });
  o.client->AddEventHandler([&](const events::Event&) { calls.push_back("third"); });
  EXPECT_FALSE(o.client->eventHandlers().dispatch(events::Connected{}, *o.client->Log));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  calls.clear();
  EXPECT_FALSE(o.client->eventHandlers().dispatch(events::Connected{}, *o.client->Log));
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "fourth"}));
}

TEST(ClientRouter, FramesGoToWaitersHandlersOrNowhere) {
  Offline o;
  auto queue = std::make_shared<NodeQueue>(o.io.get_executor(), 8);
  auto feed = [&](std::string frame) {
    asio::co_spawn(
        o.io,
        o.client->frames().handleFrame(Context(), socket::Bytes(frame.begin(), frame.end()), queue),
        asio::detached);
    o.io.restart();
    o.io.run();
  };
  auto queued = [&] {
    std::vector<std::string> tags;
    while (queue->try_receive(
        [&](boost::system::error_code, Node node) { tags.push_back(node.Tag); })) {
    }
    return tags;
  };

  // An answer reaches its waiter and never the handlers.
  auto waiter = o.client->infoQueries().responseWaiters().wait("abc");
  feed(encodeWireNode(WireNode("iq", {{"id", "abc"}, {"type", "result"}})));
  std::optional<Node> answer;
  waiter->try_receive([&](boost::system::error_code, Node node) { answer = node; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Tag, "iq");
  EXPECT_TRUE(queued().empty());

  // A stray ack is dropped without a word; an unknown tag is noted.
  const auto before = o.log->lines.size();
  feed(encodeWireNode(WireNode("ack", {{"id", "zzz"}, {"class", "message"}})));
  feed(encodeWireNode(WireNode("whatever")));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(o.log->count("Didn't handle WhatsApp node whatever"), 1u);
  EXPECT_EQ(o.log->containing("Didn't handle WhatsApp node ack"), 0u);
  EXPECT_GE(o.log->lines.size(), before);

  // Nodes with a handler queue up in arrival order.
  feed(encodeWireNode(WireNode("ib")));
  feed(encodeWireNode(WireNode("failure", {{"reason", "500"}})));
  EXPECT_EQ(queued(), (std::vector<std::string>{"ib", "failure"}));

  // The stream end marker is never routed; it is only worth a warning when
  // nobody expected the connection to end.
  feed(encodeWireNode(WireNode("xmlstreamend")));
  EXPECT_EQ(o.log->count("Received stream end frame"), 1u);
  EXPECT_TRUE(queued().empty());

  // Broken frames are dropped without dumping their bytes.
  feed("");
  feed(std::string("\x00\xF8\x05", 3));
  EXPECT_EQ(o.log->containing("Failed to decompress frame"), 1u);
  EXPECT_EQ(o.log->containing("Failed to decode node in frame"), 1u);
  EXPECT_EQ(o.log->containing("Errored frame hex"), 0u);
}

TEST(ClientRouter, HandlerQueueNeverBlocksTheReaderWhenFull) {
  Offline o;
  auto queue = std::make_shared<NodeQueue>(o.io.get_executor(), 1);
  for (int i = 0; i < 3; ++i) {
    std::string frame = encodeWireNode(WireNode("ib", {{"n", std::to_string(i)}}));
    asio::co_spawn(
        o.io,
        o.client->frames().handleFrame(Context(), socket::Bytes(frame.begin(), frame.end()), queue),
        asio::detached);
  }
  o.io.poll();
  EXPECT_EQ(o.log->count("Handler queue is full, message ordering is no longer guaranteed"), 2u);
  // Each overflowing node waits in a task of its own and still arrives
  // whole: the send that found no room left it as it was.
  std::multiset<std::string> received;
  for (int round = 0; round < 3; ++round) {
    queue->try_receive([&](boost::system::error_code ec, Node node) {
      if (!ec) received.insert(node.Tag + " " + node.AttrGetter().OptionalString("n"));
    });
    o.io.restart();
    o.io.poll();
  }
  EXPECT_EQ(received, (std::multiset<std::string>{"ib 0", "ib 1", "ib 2"}));
}

TEST(ClientRequests, IDsCountUpFromOneAfterARandomPrefix) {
  Offline o;
  const std::string first = o.client->infoQueries().generateRequestID();
  const std::string second = o.client->infoQueries().generateRequestID();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex(R"((\d{1,3}\.\d{1,3}-)1)")));
  EXPECT_EQ(second, match[1].str() + "2");
}

TEST(ClientRequests, SendingWithoutASocketFails) {
  Offline o;
  std::string text;
  asio::co_spawn(
      o.io,
      [&]() -> awaitable<void> {
        try {
          co_await o.client->infoQueries().sendNode(Context(), Node("presence"));
        } catch (const std::exception& e) {
          text = e.what();
        }
      },
      asio::detached);
  o.io.run();
  EXPECT_EQ(text, "websocket not connected");
}

TEST(ClientSession, UnifiedSessionIDStaysWithinAWeek) {
  using namespace std::chrono;
  // Three days on from the epoch's start is a week's start; before the
  // epoch the id still counts up from zero.
  const struct {
    milliseconds since;
    std::string id;
  } cases[] = {
      {-hours(72), "0"},
      {-hours(72) - milliseconds(1), "604799999"},
      {milliseconds(0), "259200000"},
      {hours(96) + milliseconds(5), "5"},
      {-hours(24 * 7 * 100) + milliseconds(7), "259200007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since.count());
    EXPECT_EQ(unifiedSessionID(Time(c.since)), c.id);
  }
  // The clock's own time gives one too.
  const auto id = std::stoll(unifiedSessionID(Timing::System()->wallNow()));
  EXPECT_GE(id, 0);
  EXPECT_LT(id, 604'800'000);
}

TEST(ClientSession, LIDMappingsAreStoredInEitherOrderAndOnlyForAPair) {
  Offline o;
  const types::JID lid{"777", 0, 0, 0, "lid"};
  const types::JID pn{"1555", 0, 0, 0, "s.whatsapp.net"};
  o.client->StoreLIDPNMapping(Context(), pn, lid);
  EXPECT_EQ(o.memory->GetPNForLID(Context(), lid), pn);
  o.memory->lidToPN.clear();
  o.client->StoreLIDPNMapping(Context(), lid, pn);
  EXPECT_EQ(o.memory->GetPNForLID(Context(), lid), pn);
  o.memory->lidToPN.clear();
  o.client->StoreLIDPNMapping(Context(), lid, lid);
  o.client->StoreLIDPNMapping(Context(), pn, pn);
  EXPECT_TRUE(o.memory->lidToPN.empty());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ClientHandlerLoop, NodesAreHandledOneAtATimeAndSlowOnesAreReported) {
  testsupport::runWorld([](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
    // A slower protocol clock than the default, so that the fast node's
    // handling stays far under the report's five protocol seconds (200 ms
    // here) however loaded the machine is.
    testsupport::ClientWorld w(ex, testsupport::DefaultTestDeviceID, 25);
    std::vector<std::string> trace;
    auto timing = w.client->timing();
    w.client->frames().nodeRouter().set(
        "ib", [&trace, timing](Context ctx, Node node) -> boost::asio::awaitable<void> {
          const std::string n = node.AttrGetter().OptionalString("n");
          trace.push_back("start " + n);
          if (n == "1") co_await sleepFor(timing->realDelay(std::chrono::seconds(31)), ctx);
          trace.push_back("end " + n);
        });
    CO_REQUIRE(co_await w.login());
    w.server.push(testsupport::WireNode("ib", {{"n", "1"}}));
    w.server.push(testsupport::WireNode("ib", {{"n", "2"}}));
    CO_REQUIRE(co_await w.until([&] { return trace.size() == 4; }, std::chrono::seconds(6)));
    EXPECT_EQ(trace, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    EXPECT_EQ(w.log->containing("Node handling is taking long for <ib n=\"1\"/>"), 1u);
    // Only the slow node is reported; how long it took in protocol time
    // drifts with the machine's load, so only its order is checked.
    EXPECT_EQ(w.log->containing("Node handling took 3"), 1u);
    EXPECT_EQ(w.log->containing("Node handling took "), 1u);
    co_await w.shutdown();
  });
}

TEST(ClientHandlerLoop, QueuedStreamErrorIsStillHandledWhenTheSocketCloses) {
  testsupport::runWorld([](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
    testsupport::ClientWorld w(ex);
    w.server.preKeyCount = 100;
    bool release = false;
    w.client->frames().nodeRouter().set("ib",
                                        [&release](Context, Node) -> boost::asio::awaitable<void> {
                                          auto executor = co_await boost::asio::this_coro::executor;
                                          boost::asio::steady_timer timer(executor);
                                          while (!release) {
                                            timer.expires_after(std::chrono::milliseconds(1));
                                            co_await timer.async_wait(boost::asio::use_awaitable);
                                          }
                                        });
    co_await w.connect();
    CO_REQUIRE(co_await w.until([&] { return w.events.count<types::events::Connected>() == 1; }));
    w.client->EnableAutoReconnect = false;
    // The first node keeps the loop busy while the others queue behind it.
    w.server.push(testsupport::WireNode("ib"));
    w.server.push(testsupport::WireNode("failure", {{"reason", "401"}}));
    w.server.push(testsupport::WireNode("stream:error", {{"code", "999"}}));
    co_await w.pass(std::chrono::seconds(1));
    w.server.closeConnection();
    CO_REQUIRE(co_await w.until([&] { return !w.client->IsConnected(); }));
    CO_REQUIRE(co_await w.until([&] { return w.events.count<types::events::StreamError>() == 1; }));
    // The queued failure is dropped with the connection.
    EXPECT_EQ(w.events.count<types::events::LoggedOut>(), 0u);
    EXPECT_FALSE(w.device->Deleted);
    release = true;
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
