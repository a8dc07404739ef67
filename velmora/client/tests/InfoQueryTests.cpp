/*
 * Checks how an info query ends: with an answer, a typed error, a timeout or a lost connection.
 * Each test installs a handler for the namespace and type that testQuery uses, sends the query
 * through run and looks at the node or the exception that comes back. A handler that returns a
 * node without a tag sends nothing, which is how silence and dropped connections are staged. The
 * retry tests then count how often the query reached the server, and over which connection.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

// The namespace and type must match the key {"test", "get"} under which the tests install their
// handlers. Otherwise the fake server would not give the staged answer.
InfoQuery testQuery() {
  InfoQuery query;
  query.Namespace = "test";
  query.Type = "get";
  query.To = types::ServerJID;
  query.Content = binary::NodeList{Node("probe")};
  return query;
}

// Runs one query and returns its answer or its failure.
awaitable<std::pair<std::optional<Node>, std::exception_ptr>> run(ClientWorld& w, InfoQuery q) {
  // One half of the pair is filled: the node on success, the exception on failure. Keeping the
  // failure as a value lets a test go on and inspect it after the coroutine has returned.
  std::pair<std::optional<Node>, std::exception_ptr> out;
  try {
    out.first = co_await w.client->infoQueries().sendIQ(Context(), std::move(q));
  } catch (...) {
    out.second = std::current_exception();
  }
  co_return out;
}

// Three answers over one connection, with the handler replaced before each query: an error, a
// result and a reply of a type that fits neither.
TEST(InfoQueries, AnswersBecomeNodesOrTypedErrors) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());

    w.server.answers[{"test", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return (FakeServer::error(iq, 404, "item-not-found"));
    };
    auto [none, notFound] = co_await run(w, testQuery());
    CO_REQUIRE(notFound);
    // The match goes by the status code, 404, so the error for another status must not match the
    // same failure.
    EXPECT_TRUE(isError(notFound, ErrIQNotFound));
    EXPECT_FALSE(isError(notFound, ErrIQForbidden));
    EXPECT_EQ(errorText(notFound), "info query returned status 404: item-not-found");
    const auto* iqError = asError<IQError>(notFound);
    CO_REQUIRE(iqError);
    // Both the error child and the whole reply are kept, so a caller can read details the error
    // text leaves out.
    EXPECT_TRUE(iqError->ErrorNode.has_value());
    EXPECT_TRUE(iqError->RawNode.has_value());

    w.server.answers[{"test", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return (FakeServer::result(iq, {WireNode("probe", {{"ok", "yes"}})}));
    };
    auto [answer, noError] = co_await run(w, testQuery());
    EXPECT_FALSE(noError);
    CO_REQUIRE(answer);
    EXPECT_EQ(answer->GetChildByTag("probe").AttrGetter().OptionalString("ok"), "yes");

    w.server.answers[{"test", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      WireNode odd = FakeServer::result(iq);
      // A reply marked "get" is neither a result nor an error. It must end the query as unexpected
      // and not pass for an empty answer.
      odd.attrs["type"] = "get";
      return (odd);
    };
    auto [raw, unexpected] = co_await run(w, testQuery());
    CO_REQUIRE(unexpected);
    EXPECT_TRUE(raw == std::nullopt);
    // rfind with position 0 tests for a prefix. What follows is the reply printed out, which holds
    // a varying id.
    EXPECT_EQ(errorText(unexpected).rfind("info query returned unexpected response: <iq", 0), 0u);
    EXPECT_TRUE(asError<IQError>(unexpected)->RawNode.has_value());
    EXPECT_FALSE(isError(unexpected, ErrIQNotFound));
    co_await w.shutdown();
  });
}

TEST(InfoQueries, UnansweredQueryTimesOutAfterTheDefault) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"test", "get"}] = [](const WireNode&, FakeServer::Connection&) {
      return WireNode();
    };
    // Drops the waits recorded during the login, so that the 75 seconds looked for below belong to
    // the query.
    w.clock.delays.clear();
    auto [answer, failure] = co_await run(w, testQuery());
    EXPECT_TRUE(isError(failure, ErrIQTimedOut));
    const auto& delays = w.clock.delays;
    // Looks for the wait anywhere in the list, since other parts of a connected client may have
    // recorded waits of their own.
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::seconds(75)), delays.end());
    co_await w.shutdown();
  });
}

TEST(InfoQueries, NotConnectedFailsAtOnce) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // There was no login, so no connection exists. The query fails without a byte reaching the
    // server.
    auto [answer, failure] = co_await run(w, testQuery());
    EXPECT_TRUE(isError(failure, ErrNotConnected));
    EXPECT_TRUE(w.server.received.empty());
    co_await w.shutdown();
  });
}

// The server drops the connection instead of answering, `drops` times.
void dropOnQuery(ClientWorld& w, int drops) {
  // The count is shared because the handler lives on in the server after this function has
  // returned. With drops at 1, the first query finds 1 and loses its connection, and the second
  // finds 0 and is answered.
  auto left = std::make_shared<int>(drops);
  w.server.answers[{"test", "get"}] = [left, &w](const WireNode& iq, FakeServer::Connection&) {
    if ((*left)-- > 0) {
      // Posted rather than called, so the connection is closed after this handler has returned and
      // not while the server is still using it.
      asio::post(w.executor, [&w] { w.server.closeConnection(); });
      return WireNode();
    }
    return (FakeServer::result(iq));
  };
}

// The caller sees a plain answer. That the connection was lost in between shows only in what the
// server received.
TEST(InfoQueries, InterruptedQueryIsSentOnceMoreAfterTheReconnect) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    // Slower protocol time: the reconnect has to fit the 5 s wait.
    ClientWorld w(ex, DefaultTestDeviceID, 20);
    CO_REQUIRE(co_await w.login());
    dropOnQuery(w, 1);
    auto [answer, failure] = co_await run(w, testQuery());
    EXPECT_FALSE(failure) << errorText(failure);
    EXPECT_TRUE(answer.has_value());
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& r : w.server.received)
      if (r.node.attr("xmlns") == "test") seen.emplace_back(r.connection, r.node.attr("id"));
    CO_REQUIRE(seen.size() == 2);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[1].first, 2);
    // The resend keeps the id of the first attempt and goes over the second connection.
    EXPECT_EQ(seen[0].second, seen[1].second);
    co_await w.shutdown();
  });
}

// Both attempts are cut off. The second failure has its own text and is not an ErrIQDisconnected,
// so code that tests for that error does not match it, and no third attempt follows.
TEST(InfoQueries, SecondInterruptionEndsTheRetry) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, DefaultTestDeviceID, 20);
    CO_REQUIRE(co_await w.login());
    dropOnQuery(w, 2);
    auto [answer, failure] = co_await run(w, testQuery());
    CO_REQUIRE(failure);
    EXPECT_EQ(errorText(failure),
              "websocket disconnected before info query (retry) returned response");
    EXPECT_FALSE(isError(failure, ErrIQDisconnected));
    EXPECT_EQ(w.server.sent("iq", "test").size(), 2u);
    co_await w.shutdown();
  });
}

// Four ways to end a query that must not lead to a resend: the caller forbids it, or the stream
// ends for a reason that a reconnect does not cure. In the last case the reason is on the stream
// error itself and not in a child.
TEST(InfoQueries, NoRetryAndAuthEndsAreNotResent) {
  struct Case {
    const char* name;
    bool noRetry;
    WireNode end;  // sent instead of the answer; no tag: the server drops the connection
  };
  const std::vector<Case> cases{
      {"no retry", true, WireNode()},
      {"logged out", false, WireNode("stream:error", {{"code", "401"}})},
      {"replaced", false,
       WireNode("stream:error", {},
                std::vector<WireNode>{WireNode("conflict", {{"type", "replaced"}})})},
      {"device removed on the node itself", false,
       WireNode("stream:error", {{"type", "device_removed"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex, DefaultTestDeviceID, 100);
      CO_REQUIRE(co_await w.login());
      // A case without a tag has nothing to send, so the connection is dropped instead. That would
      // normally cause a resend, and NoRetry is what prevents it.
      if (!c.end.tag.empty()) {
        auto end = c.end;
        w.server.answers[{"test", "get"}] = [end](const WireNode&, FakeServer::Connection&) {
          return (end);
        };
      } else {
        dropOnQuery(w, 1);
      }
      InfoQuery query = testQuery();
      query.NoRetry = c.noRetry;
      auto [answer, failure] = co_await run(w, std::move(query));
      CO_REQUIRE(failure);
      EXPECT_TRUE(isError(failure, ErrIQDisconnected)) << errorText(failure);
      const auto* disconnected = asError<DisconnectedError>(failure);
      CO_REQUIRE(disconnected);
      EXPECT_EQ(disconnected->Action, "info query");
      // Six seconds outlast the 5 s a query waits for a reconnect. A resend would have reached the
      // server by then and made the count 2.
      co_await w.pass(std::chrono::seconds(6));
      EXPECT_EQ(w.server.sent("iq", "test").size(), 1u);
      co_await w.shutdown();
    });
  }
}

// Three queries wait at the same time and are ended together by one call, without the connection
// going down.
TEST(InfoQueries, ClearingWaitersWakesEveryPendingQuery) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"test", "get"}] = [](const WireNode&, FakeServer::Connection&) {
      return WireNode();
    };
    int ended = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          ex,
          [&]() -> awaitable<void> {
            InfoQuery query = testQuery();
            // With a retry allowed, a woken query could wait for a reconnect instead of ending.
            query.NoRetry = true;
            auto [answer, failure] = co_await run(w, std::move(query));
            texts.push_back(errorText(failure));
            ++ended;
          },
          asio::detached);
    }
    // The waiters must be in place before they are cleared. A query sent afterwards would not be
    // woken by that call.
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("iq", "test").size() == 3; }));
    w.client->infoQueries().responseWaiters().answerAll(xmlStreamEndNode());
    CO_REQUIRE(co_await w.until([&] { return ended == 3; }, std::chrono::milliseconds(200)));
    // The text tells a wake-up apart from a timeout, which would also have ended the queries.
    for (const auto& text : texts)
      EXPECT_EQ(text, "websocket disconnected before info query returned response");
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
