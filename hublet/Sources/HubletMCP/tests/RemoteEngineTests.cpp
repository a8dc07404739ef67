/*
 * Drives a RemoteEngine client against a scripted socket server and compares both the results it
 * gives and the exact lines it sent. The server runs its own io_context on its own thread, while
 * the client's coroutines are run to completion on the fixture's context in the test thread. A
 * received line passes through the test's script, which decides the replies, and is kept with its
 * client id in a list that the two threads share under a mutex. Errors thrown by the client are
 * caught and compared as values.
 */
#include "HubletMCP/RemoteEngine.hpp"
#include "HubletTransport/SocketServer.hpp"
#include "HubletTransport/tests/Await.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace hublet {
namespace {

const Product product{"Atelier", "atelier", "ATELIER"};

// An engine process: a socket server whose answers the test scripts.
struct EngineProcess {
  // The thread is already running when this body starts, since members are built first. It has
  // nothing to do until start() opens the path.
  EngineProcess(const std::string& path) {
    SocketServer::Handlers handlers;
    handlers.line = [this](const std::string& client, const std::string& line) {
      JSON request = JSON::parse(line);
      std::vector<std::string> replies;
      {
        // The lock covers the list and the script call, and is released before the replies are
        // sent.
        std::lock_guard lock(mutex);
        // The client id goes in front, so a test can tell the first connection, "c1", from the
        // next, "c2".
        seen.push_back(client + " " + line);
        replies = script(request);
      }
      for (const auto& reply : replies)
        server->send(client, reply);
    };
    server = SocketServer::make(context.get_executor(), handlers, SocketServer::defaultMaxLineBytes,
                                SocketServer::defaultMaxQueuedBytes);
    server->start(path);
  }
  // The order matters: the server stops while the loop still runs, then dropping the guard lets
  // run() return. Joining before the reset would wait for ever.
  ~EngineProcess() {
    server->stop();
    guard.reset();
    thread.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Echoes the request's id, so that the reply matches it, and appends the rest as raw text, which
  // must bring its own leading comma or be empty.
  static std::string answer(const JSON& request, const std::string& rest) {
    return "{\"id\":" + request["id"]->stringified() + rest + "}";
  }

  boost::asio::io_context context;
  // Keeps run() from returning while the context has no work yet, as before the server is started.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  // Must stay below the context and the guard: members are built in declaration order, and the
  // thread uses the context at once.
  std::thread thread{[this] { context.run(); }};
  std::shared_ptr<SocketServer> server;
  std::mutex mutex;
  std::vector<std::string> seen;
  std::function<std::vector<std::string>(const JSON&)> script = [](const JSON& request) {
    return std::vector{answer(request, ",\"result\":{}")};
  };
};

struct RemoteTest : ::testing::Test {
  // An empty path stands for the fixture's own socket path.
  std::shared_ptr<RemoteEngine> engine(double timeout = 2, std::string at = "") {
    return std::make_shared<RemoteEngine>(at.empty() ? path : at, timeout, "tester", std::nullopt,
                                          "atelier engine", "start Atelier");
  }
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return testing::await(context, std::move(work));
  }
  // Turns the expected exception into a value to compare. If nothing is thrown, the test is marked
  // failed and a blank error is returned so that the caller can go on.
  template <class Work>
  EngineError failure(Work work) {
    try {
      work();
    } catch (const EngineError& error) {
      return error;
    }
    ADD_FAILURE() << "did not fail";
    return EngineError("", "", "");
  }

  // mkdtemp overwrites the X's in place, hence the mutable string. The path below is built from
  // this folder, so it has to be declared after it.
  std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "hublet-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  std::string path = folder + "/engine.sock";
  boost::asio::io_context context;
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST(RemoteEngineNames, DefaultSocketPathAndClient) {
  EXPECT_EQ(RemoteEngine::defaultSocketPath(product, {{"ATELIER_SOCKET", ""}}), "");
  EXPECT_EQ(RemoteEngine::defaultSocketPath(product, {{"ATELIER_SUPPORT_DIR", "/s"}}),
            "/s/channel.sock");
  ::setenv("ATELIER_CLIENT", "from-env", 1);
  // A name given to the constructor wins over the environment variable, and without either the
  // program's own short name is used.
  EXPECT_EQ(RemoteEngine("/x", 1, std::nullopt, product, "e", "h").client(), "from-env");
  EXPECT_EQ(RemoteEngine("/x", 1, "given", product, "e", "h").client(), "given");
  ::unsetenv("ATELIER_CLIENT");
  EXPECT_EQ(RemoteEngine("/x", 1, std::nullopt, product, "e", "h").client(),
            program_invocation_short_name);
}

TEST_F(RemoteTest, SaysHelloFirstAndSkipsWhatIsNotTheAnswer) {
  EngineProcess process(path);
  process.script = [](const JSON& request) -> std::vector<std::string> {
    if (request["hello"]) return {EngineProcess::answer(request, R"(,"error":{"code":"E_NO"})")};
    if (request["catalogue"]) {
      // Five lines come before the real answer: a foreign id, an array, broken JSON, an update and
      // a log entry. The update even carries id 2, the id of this request, and still must not be
      // taken for its answer.
      return {R"({"id":77,"result":"stale"})",
              "[1]",
              "not json",
              R"({"updated":{"uri":"u1"},"id":2})",
              R"({"log":{"message":"hi"}})",
              EngineProcess::answer(request, R"(,"result":{"tools":[]})")};
    }
    if (request["call"]) return {EngineProcess::answer(request, R"(,"error":"nope")")};
    if (request["read"])
      return {
          EngineProcess::answer(request, R"(,"error":{"code":"E_NF","error":"gone","hint":"h"})")};
    return {EngineProcess::answer(request, "")};
  };
  auto remote = engine();
  EXPECT_EQ(run(remote->catalogue()), JSON::parse(R"({"tools":[]})"));
  // A failed call comes back as a value with ok false, whereas a failed read throws. The error
  // here is a plain string with no code, so the default code and message appear.
  EXPECT_EQ(
      run(remote->call("t", JSON::object({{"a", 1}}))),
      JSON::parse(R"({"ok":false,"code":"E_UNKNOWN_ID","error":"the call failed","hint":""})"));
  EXPECT_EQ(failure([&] { run(remote->read("r")); }), EngineError("gone", "E_NF", "h"));
  // A reply with neither result nor error gives an empty JSON value and no failure.
  EXPECT_EQ(run(remote->prompt("p", JSONObject())), JSON());
  // The hello takes id 1 and is sent once, though its answer was an error. The four requests
  // follow on the same connection with ids 2 to 5.
  EXPECT_EQ(process.lines(), (std::vector<std::string>{
                                 R"(c1 {"id":1,"hello":{"client":"tester"}})",
                                 R"(c1 {"id":2,"catalogue":{}})",
                                 R"(c1 {"id":3,"call":{"name":"t","args":{"a":1}}})",
                                 R"(c1 {"id":4,"read":{"uri":"r"}})",
                                 R"(c1 {"id":5,"prompt":{"name":"p","args":{}}})",
                             }));
  // The update skipped during the catalogue request was kept. Draining hands it over once, so the
  // second drain is empty.
  EXPECT_EQ(run(remote->drainUpdates()), std::vector<std::string>{"u1"});
  EXPECT_TRUE(run(remote->drainUpdates()).empty());
}

TEST_F(RemoteTest, ATimeoutDisconnectsAndTheNextRequestSaysHelloAgain) {
  EngineProcess process(path);
  process.script = [](const JSON& request) -> std::vector<std::string> {
    if (request["hello"]) return {EngineProcess::answer(request, ",\"result\":null")};
    // No reply at all, so the call can end only by its time limit.
    if (request["call"]) return {};
    return {EngineProcess::answer(request, ",\"result\":1")};
  };
  auto remote = engine(0);
  EngineError timedOut("the server did not answer within 0 seconds", "E_SERVER_GONE",
                       "it may still be working; ask again, or look at what it is doing");
  EXPECT_EQ(failure([&] { run(remote->call("slow", JSONObject())); }), timedOut);
  EXPECT_FALSE(run(remote->isConnected()));
  // The first timeout left the engine disconnected, so this call has to open a second connection.
  EXPECT_EQ(failure([&] { run(remote->call("slow", JSONObject())); }), timedOut);
  auto secondConnection = [&] {
    auto lines = process.lines();
    return std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
             return line.rfind("c2 ", 0) == 0;
           }) != lines.end();
  };
  // The server's thread may record the line after the client has given up, so this waits up to 100
  // times 5 ms, half a second, for it to appear.
  for (int i = 0; i < 100 && !secondConnection(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // With no time at all to answer, the hello itself may time out or be
  // answered just before the call goes out: either way each connection
  // begins with a hello.
  auto lines = process.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), R"(c1 {"id":1,"hello":{"client":"tester"}})");
  auto second = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("c2 ", 0) == 0; });
  ASSERT_NE(second, lines.end());
  // The match starts after the id, so the number of the second hello is left open.
  EXPECT_NE(second->find(R"(,"hello":{"client":"tester"}})"), std::string::npos) << *second;
}

TEST_F(RemoteTest, NoticesAClosedConnectionBeforeSending) {
  auto remote = engine();
  {
    EngineProcess process(path);
    EXPECT_EQ(run(remote->catalogue()), JSONObject());
    process.server->close("c1");
    // Let the close reach the socket before the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run(remote->catalogue()), JSONObject());
    // Ids run on across connections: 1 and 2 went over c1, the new hello took 3, and this
    // catalogue is 4 on c2.
    EXPECT_EQ(process.lines().back(), R"(c2 {"id":4,"catalogue":{}})");
  }
  // The server was destroyed with the block above, so reconnecting finds no listener and the error
  // carries the hint given to the engine.
  EXPECT_EQ(
      failure([&] { run(remote->catalogue()); }),
      EngineError("no atelier engine is listening at " + path, "E_SERVER_GONE", "start Atelier"));
}

TEST_F(RemoteTest, RefusesAPathTooLongBeforeConnecting) {
  // The slash and 103 letters make 104 characters, which is refused. Dropping the slash leaves
  // 103, which passes the length check and fails later, because nothing listens there.
  std::string longPath = "/" + std::string(103, 'x');
  EXPECT_EQ(failure([&] { run(engine(1, longPath)->catalogue()); }),
            EngineError("socket path is too long: " + longPath, "E_SERVER_GONE", ""));
  EXPECT_EQ(failure([&] { run(engine(1, longPath.substr(1))->catalogue()); }).error.substr(0, 3),
            "no ");
  // Draining an engine that never connected gives an empty list and does not throw.
  EXPECT_TRUE(run(engine()->drainUpdates()).empty());
}

}  // namespace
}  // namespace hublet
