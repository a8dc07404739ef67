#include "Background.hpp"
#include "HubletTransport/SessionLink.hpp"
#include "HubletTransport/SocketServer.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <thread>

namespace hublet {
namespace {

using namespace std::chrono_literals;

// A session server whose answers the test writes: each request line goes to
// `answer`, which returns the lines to send back.
struct LinkTest : ::testing::Test {
  void SetUp() override {
    SocketServer::Handlers handlers;
    handlers.line = [this](const std::string& client, const std::string& line) {
      JSON request = JSON::parse(line);
      requests.push_back(request);
      for (const auto& reply : answer(request))
        server->send(client, reply);
    };
    server =
        SocketServer::make(background.context.get_executor(), handlers,
                           SocketServer::defaultMaxLineBytes, SocketServer::defaultMaxQueuedBytes);
    server->start(path);
  }
  void TearDown() override { server->stop(); }

  std::shared_ptr<SessionLink> link(SessionLink::Seconds timeout = 2s) {
    return SessionLink::make(background.context.get_executor(), path, timeout, "tester",
                             "atelier server");
  }
  template <class Work>
  LinkError failure(Work work) {
    try {
      work();
    } catch (const LinkError& error) {
      return error;
    }
    ADD_FAILURE() << "did not fail";
    return LinkError("", "", "");
  }
  static std::string result(const JSON& request, const std::string& value) {
    return "{\"id\":" + request["id"]->stringified() + ",\"result\":" + value + "}";
  }

  testing::TemporaryFolder folder;
  std::string path = folder.path() + "/s.sock";
  testing::Background background;
  std::shared_ptr<SocketServer> server;
  std::vector<JSON> requests;
  std::function<std::vector<std::string>(const JSON&)> answer = [](const JSON& request) {
    return std::vector{result(request, "null")};
  };
};

TEST_F(LinkTest, NumbersRequestsFromTheHelloOn) {
  auto link = this->link();
  auto before = failure([&] { background.await(link->catalogue()); });
  EXPECT_EQ(before, LinkError("not connected to a server", "E_SERVER_GONE",
                              "connect() first; a link that has closed is not reused"));
  answer = [](const JSON& request) {
    if (request["catalogue"]) return std::vector<std::string>{result(request, R"({"tools":[]})")};
    if (request["call"]) {
      return std::vector<std::string>{R"({"updated":{"uri":"doc://1"},"id":99})",
                                      R"({"id":)" + request["id"]->stringified() +
                                          R"(,"error":{"code":"E_NOPE","error":"no","hint":"h"}})"};
    }
    if (request["read"]) {
      return std::vector<std::string>{R"({"id":)" + request["id"]->stringified() +
                                      R"(,"error":"x"})"};
    }
    return std::vector<std::string>{result(request, "null")};
  };
  background.await(link->connect());
  EXPECT_TRUE(background.await(link->isConnected()));
  EXPECT_EQ(background.await(link->catalogue()), JSON::parse(R"({"tools":[]})"));
  EXPECT_EQ(background.await(link->call("t", JSON::object({{"a", 1}}))),
            JSON::parse(R"({"ok":false,"code":"E_NOPE","error":"no","hint":"h"})"));
  EXPECT_EQ(failure([&] { background.await(link->read("doc://1")); }),
            LinkError("the call failed", "E_UNKNOWN_ID", ""));
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].stringified(), R"({"id":2,"hello":{"client":"tester"}})");
  EXPECT_EQ(requests[1].stringified(), R"({"id":3,"catalogue":{}})");
  EXPECT_EQ(requests[2].stringified(), R"({"id":4,"call":{"name":"t","args":{"a":1}}})");
  EXPECT_EQ(background.await(link->events()->next()),
            (SessionLink::Event{SessionLink::Event::Kind::updated, "doc://1"}));

  EXPECT_EQ(failure([&] { background.await(link->connect()); }).error,
            "a session link connects once");
  background.await(link->disconnect());
  background.await(link->disconnect());
  EXPECT_EQ(background.await(link->events()->next()),
            (SessionLink::Event{SessionLink::Event::Kind::closed, "disconnected"}));
  EXPECT_EQ(background.await(link->events()->next()), std::nullopt);
  EXPECT_EQ(failure([&] { background.await(link->catalogue()); }).error,
            "not connected to a server: disconnected");
}

TEST_F(LinkTest, ARefusedHelloEndsTheLink) {
  answer = [](const JSON& request) {
    return std::vector<std::string>{R"({"id":)" + request["id"]->stringified() +
                                    R"(,"error":{"code":"E_BUSY","error":"busy","hint":"later"}})"};
  };
  auto link = this->link();
  EXPECT_EQ(failure([&] { background.await(link->connect()); }),
            LinkError("busy", "E_BUSY", "later"));
  EXPECT_EQ(
      background.await(link->events()->next()),
      (SessionLink::Event{SessionLink::Event::Kind::closed, "the server did not answer hello"}));
}

TEST_F(LinkTest, ATimedOutCallLeavesTheLinkUp) {
  answer = [](const JSON& request) -> std::vector<std::string> {
    if (request["call"] && *request["call"]->operator[]("name") == JSON("slow")) return {};
    // Answers with odd numbers are ignored.
    return {R"({"id":1.5,"result":1})", R"({"id":9223372036854775808,"result":1})",
            result(request, "\"fine\"")};
  };
  auto link = this->link();
  background.await(link->connect());
  EXPECT_EQ(
      failure([&] { background.await(link->call("slow", JSON(), SessionLink::Seconds(0.05))); }),
      LinkError("the server did not answer within 0.05 seconds", "E_TIMED_OUT",
                "it may still be working; the link is still up, and a long call can be given a "
                "longer timeout"));
  EXPECT_EQ(background.await(link->call("quick", JSON())), JSON("fine"));
}

TEST_F(LinkTest, TheServerGoingFailsEveryWaiter) {
  answer = [this](const JSON& request) -> std::vector<std::string> {
    if (request["hello"]) return {result(request, "null")};
    if (requests.size() == 3) server->close("c1");
    return {};
  };
  auto link = this->link();
  background.await(link->connect());
  auto first =
      boost::asio::co_spawn(background.context, link->call("a", JSON()), boost::asio::use_future);
  auto second =
      boost::asio::co_spawn(background.context, link->call("b", JSON()), boost::asio::use_future);
  LinkError expected(
      "the server closed the connection", "E_SERVER_GONE",
      "the document autosaves, so nothing is lost; attach again when a server has the "
      "project open");
  EXPECT_EQ(failure([&] { first.get(); }), expected);
  EXPECT_EQ(failure([&] { second.get(); }), expected);
  EXPECT_EQ(
      background.await(link->events()->next()),
      (SessionLink::Event{SessionLink::Event::Kind::closed, "the server closed the connection"}));
}

TEST_F(LinkTest, ACancelledCallerIsReleasedAndTheLateAnswerIgnored) {
  std::atomic<int> seen = 0;
  answer = [&](const JSON& request) -> std::vector<std::string> {
    ++seen;
    if (request["hello"]) return {result(request, "null")};
    if (request["call"] && *request["call"]->operator[]("name") == JSON("slow")) return {};
    // The late answer to the slow call (number 2) comes with this one.
    return {R"({"id":2,"result":"late"})", result(request, "\"now\"")};
  };
  auto link = this->link();
  background.await(link->connect());
  boost::asio::cancellation_signal signal;
  auto slow = boost::asio::co_spawn(
      background.context, link->call("slow", JSON()),
      boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  while (seen < 2)
    std::this_thread::yield();
  boost::asio::post(background.context,
                    [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  try {
    slow.get();
    ADD_FAILURE() << "not cancelled";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
  }
  EXPECT_EQ(background.await(link->call("quick", JSON())), JSON("now"));
}

TEST_F(LinkTest, NobodyListeningLeavesTheLinkNew) {
  auto link = SessionLink::make(background.context.get_executor(), folder.path() + "/none.sock", 1s,
                                "tester", "atelier server");
  auto error = failure([&] { background.await(link->connect()); });
  EXPECT_EQ(error.error, "no atelier server is listening at " + folder.path() +
                             "/none.sock (No such file or directory)");
  EXPECT_EQ(error.hint, "it may have exited; the session list says which servers are running");
  EXPECT_FALSE(background.await(link->isConnected()));
}

}  // namespace
}  // namespace hublet
