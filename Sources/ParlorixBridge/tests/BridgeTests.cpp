/*
 * Runs the bridge against a fake engine on a real Unix socket and checks what the engine hears,
 * what the app reads, the error text and the exit status. BridgeRun plays the app: it runs the
 * bridge on a thread with pipes as its streams, and its getters join that thread before they
 * return a result. A test writes the first line before it expects a connection, because the bridge
 * connects only after reading one, and must bring about an end before it asks for the status.
 */
#include "ParlorixBridge/Bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeFixtures.hpp"
#include "HubletJSON/JSON.hpp"
#include "ParlorixTransport/Handoff.hpp"
#include "ParlorixTransport/Handshake.hpp"

using namespace parlorix;
using namespace parlorix::testing;
using hublet::JSON;

namespace {

// Bridge.cpp keeps its messages in an unnamed namespace, so the expected texts are repeated here
// and must change together with those.
const std::string notRunning =
    "Parlorix is not running. Start Parlorix, then restart the MCP client.";

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"Claude","version":"1.2"}}})";

// The id is JSON text, put in as it stands: 1 stays a number, while a string id brings its own
// quotes. Answers are compared byte for byte, so key order and the final LF count.
std::string errorLine(const std::string& id, const std::string& message) {
  std::string quoted;
  JSON::quote(message, quoted);
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":)" + quoted +
         "}}\n";
}

// The bridge on a thread of its own, its standard streams being pipes.
class BridgeRun {
 public:
  // Without collectOutput nobody reads the output pipe and output_ stays null, so output() must
  // not be called then.
  explicit BridgeRun(Bridge::Options options, bool collectOutput = true) {
    if (collectOutput) output_ = std::make_unique<Collector>(out_.read);
    error_ = std::make_unique<Collector>(err_.read);
    thread_ = std::thread([this, options = std::move(options)] {
      status_ = Bridge(in_.read, out_.write, err_.write, options).run();
      // A collector stops only at the end of its pipe, which needs the write ends closed;
      // otherwise text() would wait forever.
      closeQuietly(out_.write);
      closeQuietly(err_.write);
    });
  }
  ~BridgeRun() {
    endInput();
    if (thread_.joinable()) thread_.join();
  }

  bool write(std::string_view bytes) { return writeAll(in_.write, bytes); }
  void endInput() { closeQuietly(in_.write); }
  // The app stops reading the helper's output.
  void closeOutput() { closeQuietly(out_.read); }

  // Waits for the bridge to end.
  int status() {
    // Blocks until run() has returned. The join also puts the bridge thread's write of status_
    // before the read below, so no lock is needed, and later calls skip it.
    if (thread_.joinable()) thread_.join();
    return status_;
  }
  const std::string& output() {
    status();
    return output_->text();
  }
  const std::string& error() {
    status();
    return error_->text();
  }

 private:
  // Declared before the collectors and the thread, so that the pipes outlive every thread that
  // uses their descriptors.
  Pipe in_, out_, err_;
  std::unique_ptr<Collector> output_;
  std::unique_ptr<Collector> error_;
  int status_ = -1;
  std::thread thread_;
};

class BridgeTest : public ::testing::Test {
 protected:
  Bridge::Options options() {
    Bridge::Options o;
    o.socket = socket;
    return o;
  }
  // Accepts the helper, checks its hello and welcomes it.
  void welcome(FakeEngine& engine) {
    ASSERT_TRUE(engine.accept());
    auto hello = engine.readLine();
    ASSERT_TRUE(hello);
    // The version is the default from Options, so a new ParlorixVersion::string needs a change
    // here too.
    EXPECT_EQ(Handshake::parse(*hello),
              Handshake::Message(Handshake::Hello{"0.1.0", "Claude 1.2", std::nullopt}));
    // This welcome carries no handoff offer, so the bridge relays even if its hello made one.
    ASSERT_TRUE(engine.send(Handshake::welcome()));
  }

  TemporaryFolder folder;
  std::string socket = (folder.path / "engine.sock").string();
};

TEST_F(BridgeTest, RelaysLinesBothWaysUnchangedAfterTheWelcome) {
  FakeEngine engine(socket);
  BridgeRun run(options());
  ASSERT_TRUE(run.write(initialize + "\n"));
  welcome(engine);
  EXPECT_EQ(engine.readLine(), initialize);

  const std::string result =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25"}})";
  ASSERT_TRUE(engine.send(result));
  // Two lines in one write, then one split over two writes, with what the
  // framer keeps as it stands: a CR and a blank line.
  ASSERT_TRUE(run.write("{\"id\":2}\n{\"id\":3}\r\n\n{\"id\""));
  ASSERT_TRUE(run.write(":4}\n"));
  EXPECT_EQ(engine.readLine(), "{\"id\":2}");
  EXPECT_EQ(engine.readLine(), "{\"id\":3}\r");
  EXPECT_EQ(engine.readLine(), "");
  EXPECT_EQ(engine.readLine(), "{\"id\":4}");

  // Far longer than any one read.
  const std::string large =
      R"({"jsonrpc":"2.0","id":2,"result":")" + std::string(3'000'000, 'x') + "\"}";
  // The bridge forwards and the collector empties the output pipe while this call is still
  // writing; with nobody draining that pipe, the relay would stall.
  ASSERT_TRUE(engine.send(large));

  // A last message that the app ends by closing is not lost; then the
  // helper closes its sending side and the engine closes.
  ASSERT_TRUE(run.write("{\"id\":5}"));
  run.endInput();
  EXPECT_EQ(engine.readLine(), "{\"id\":5}");
  // At the end of input the bridge shuts down only its sending side, so answers could still
  // arrive. It returns once the engine closes.
  EXPECT_TRUE(engine.atEnd());
  engine.close();

  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.output(), result + "\n" + large + "\n");
  EXPECT_EQ(run.error(), "");
}

// An engine that offers the handoff and then declines what it got: the
// helper relays, and the bytes it had read ahead, sent with its request, are
// the start of what the engine reads, the last of them half a line.
TEST_F(BridgeTest, ADeclinedHandoffRelaysAfterTheBytesReadAhead) {
  FakeEngine engine(socket);
  BridgeRun run(options());
  // Written in one go, so that the bridge's first read takes all three parts and takeBuffered()
  // returns the last two.
  ASSERT_TRUE(run.write(initialize + "\n{\"id\":2}\n{\"id\""));
  ASSERT_TRUE(engine.accept());
  auto hello = engine.readLine();
  ASSERT_TRUE(hello);
  EXPECT_TRUE(Handoff::offers(*hello));
  ASSERT_TRUE(engine.send(Handoff::offering(Handshake::welcome())));
  auto request = engine.readLine();
  ASSERT_TRUE(request);
  // The first request and its LF, then 9 bytes for {"id":2} with its LF and 5 for the half line
  // {"id".
  EXPECT_EQ(Handoff::requested(*request), initialize.size() + 1 + 9 + 5);
  EXPECT_EQ(engine.readLine(), initialize);
  EXPECT_EQ(engine.readLine(), "{\"id\":2}");
  ASSERT_TRUE(engine.send(Handoff::answer(false)));
  ASSERT_TRUE(run.write(":3}\n"));
  // The half line came with the early bytes and the relay sends only the rest, :3}, which
  // completes it. That this line comes next also shows that the first request was not sent twice,
  // which requestSent prevents.
  EXPECT_EQ(engine.readLine(), "{\"id\":3}");
  ASSERT_TRUE(engine.send("{\"id\":1,\"result\":{}}"));
  run.endInput();
  EXPECT_TRUE(engine.atEnd());
  engine.close();
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.output(), "{\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(run.error(), "");
}

// When the engine's side ends, Ending writes to the wake pipe, which frees the upward thread from
// its poll() on the app's input.
TEST_F(BridgeTest, EndsWhenTheEngineClosesWhileTheAppWaits) {
  FakeEngine engine(socket);
  BridgeRun run(options());
  ASSERT_TRUE(run.write(initialize + "\n"));
  welcome(engine);
  EXPECT_EQ(engine.readLine(), initialize);
  ASSERT_TRUE(engine.send("{\"last\":true}"));
  engine.close();
  // The app's input stays open; the bridge must not wait for it.
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.output(), "{\"last\":true}\n");
  EXPECT_EQ(run.error(), "");
}

TEST_F(BridgeTest, EndsWhenTheAppStopsReading) {
  FakeEngine engine(socket);
  BridgeRun run(options(), /*collectOutput=*/false);
  ASSERT_TRUE(run.write(initialize + "\n"));
  welcome(engine);
  EXPECT_EQ(engine.readLine(), initialize);
  // Closed before the engine sends, so that the bridge's write finds no reader and fails. That
  // breaks the relay loop, and run() still returns 0.
  run.closeOutput();
  ASSERT_TRUE(engine.send("{\"id\":1,\"result\":{}}"));
  EXPECT_EQ(run.status(), 0);
  EXPECT_TRUE(engine.atEnd());
}

// How the first request is answered when the helper cannot get through.
struct FirstLineCase {
  std::string line;
  // The id as the answer carries it; none when no answer is due.
  std::optional<std::string> id;
};

// The first three are owed an answer, since an id of null is still an id. A notification and a
// line that is not JSON get none, and the failure goes to the error stream alone.
const FirstLineCase firstLines[] = {
    {initialize, "1"},
    {R"({"jsonrpc":"2.0","id":"a-7","method":"tools/list"})", R"("a-7")"},
    {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null"},
    {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
    {"not json", std::nullopt},
};

TEST_F(BridgeTest, ARefusedHelloAnswersTheFirstRequestAndFails) {
  const std::string error =
      "The Engine does not accept this helper: it is not the bridge helper signed by the maker of "
      "this application.";
  const std::string hint = "Restart the MCP client; if it persists, reinstall Parlorix.";
  for (const auto& c : firstLines) {
    SCOPED_TRACE(c.line);
    // Each round needs its own folder: FakeEngine leaves its socket file behind, and a second bind
    // on that path would fail.
    TemporaryFolder place;
    std::string path = (place.path / "engine.sock").string();
    FakeEngine engine(path);
    Bridge::Options o;
    o.socket = path;
    BridgeRun run(o);
    ASSERT_TRUE(run.write(c.line + "\n"));
    ASSERT_TRUE(engine.accept());
    ASSERT_TRUE(engine.readLine());
    // refusal() joins error and hint with a space and uses the code only when both are empty, so
    // E_PEER does not appear below.
    ASSERT_TRUE(engine.send(Handshake::refused("E_PEER", error, hint)));
    engine.close();
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), c.id ? errorLine(*c.id, error + " " + hint) : "");
    EXPECT_EQ(run.error(), error + " " + hint + "\n");
  }
}

TEST_F(BridgeTest, NoEngineListeningSaysParlorixIsNotRunning) {
  for (const auto& c : firstLines) {
    SCOPED_TRACE(c.line);
    BridgeRun run(options());
    ASSERT_TRUE(run.write(c.line + "\n"));
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), c.id ? errorLine(*c.id, notRunning) : "");
    EXPECT_EQ(run.error(), notRunning + "\n");
  }
}

TEST_F(BridgeTest, ASocketThatCannotBeReachedIsReportedPlainly) {
  struct Case {
    std::string name;
    std::function<std::string()> prepare;
    std::string message;
  };
  // 5 + 120 + 12 = 137 bytes, more than the 108 that sun_path holds on Linux. The error is neither
  // ENOENT nor ECONNREFUSED, so unreachable() reports its description.
  const std::string tooLongPath = "/tmp/" + std::string(120, 'p') + "/engine.sock";
  std::vector<Case> cases = {
      // Left behind by an engine that ended without removing it.
      {"stale socket file",
       [&] {
         { FakeEngine gone(socket); }
         return socket;
       },
       notRunning},
      {"path too long", [&] { return tooLongPath; },
       "Parlorix cannot be reached (Socket path too long: " + tooLongPath +
           "). Start Parlorix as this user, then restart the MCP client."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge::Options o;
    o.socket = c.prepare();
    BridgeRun run(o);
    ASSERT_TRUE(run.write(initialize + "\n"));
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), errorLine("1", c.message));
    EXPECT_EQ(run.error(), c.message + "\n");
  }
}

TEST_F(BridgeTest, AnEngineOfAnotherUserHearsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // Another user got to the socket's folder first, as anyone can under /tmp.
  ::chmod(folder.path.c_str(), 0777);
  sockaddr_un address = LineSocketServer::address(socket);
  Pipe ready;
  pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork; the exit status is the
    // answer: 0 when the helper closed without sending a byte.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The child now has uid 65534, which SO_PEERCRED reports to the bridge; servedByThisUser()
    // finds that it differs from root's 0.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
      ::_exit(3);
    // Tells the parent that the listener is up; a bridge started sooner could find no socket and
    // report that Parlorix is not running.
    if (::write(ready.write, "!", 1) != 1) ::_exit(3);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(patience.count())) != 1) ::_exit(5);
    int connection = ::accept(listener, nullptr, nullptr);
    pollfd reading{connection, POLLIN, 0};
    // A closed connection counts as readable too, so a silent close ends this wait and the read
    // then returns 0.
    if (::poll(&reading, 1, static_cast<int>(patience.count())) != 1) ::_exit(5);
    char byte;
    ::_exit(::read(connection, &byte, 1) == 0 ? 0 : 4);
  }
  char byte;
  ASSERT_EQ(::read(ready.read, &byte, 1), 1);

  Bridge::Options o = options();
  o.handshakeLimit = 0.5;
  BridgeRun run(o);
  ASSERT_TRUE(run.write(initialize + "\n"));
  const std::string message =
      "The socket at " + socket +
      " belongs to another user's program, not to Parlorix. Start Parlorix as this user, then "
      "restart the MCP client.";
  EXPECT_EQ(run.status(), 1);
  EXPECT_EQ(run.output(), errorLine("1", message));
  EXPECT_EQ(run.error(), message + "\n");
  int status = 0;
  // 4 means that a byte arrived, 5 that a wait ran out, 2 or 3 that the child's setup failed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's program heard the helper";
}

TEST_F(BridgeTest, AHandshakeWithoutAWelcomeFails) {
  struct Case {
    std::string name;
    // What the engine does after reading the hello.
    std::function<void(FakeEngine&)> answer;
    std::string message;
    // Only the silent engine is meant to run out the time.
    double limit = 5;
  };
  std::vector<Case> cases = {
      {"closed", [](FakeEngine& e) { e.close(); },
       "Parlorix closed the connection without answering the helper. Make sure Parlorix runs as "
       "this user, then restart the MCP client."},
      {"not a handshake line", [](FakeEngine& e) { e.send(R"({"jsonrpc":"2.0","id":1})"); },
       "Parlorix answered the helper with a line it does not understand. Reinstall Parlorix so "
       "that the helper matches the application."},
      {"silent", [](FakeEngine&) {},
       "Parlorix did not answer the helper within 0.2 seconds. Restart Parlorix, then restart the "
       "MCP client.",
       0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder place;
    std::string path = (place.path / "engine.sock").string();
    FakeEngine engine(path);
    Bridge::Options o;
    o.socket = path;
    // awaitLine() tells a close from silence by the time waited: a close seen before the 5 seconds
    // are over gives the closed text, while 0.2 seconds without a line give the other. Too small a
    // limit could turn the first into the second.
    o.handshakeLimit = c.limit;
    BridgeRun run(o);
    ASSERT_TRUE(run.write(initialize + "\n"));
    ASSERT_TRUE(engine.accept());
    ASSERT_TRUE(engine.readLine());
    c.answer(engine);
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), errorLine("1", c.message));
    EXPECT_EQ(run.error(), c.message + "\n");
  }
}

TEST_F(BridgeTest, ALineLongerThanTheEngineTakesEndsTheBridge) {
  const std::string message =
      "The MCP client sent a message longer than 16 bytes, more than Parlorix takes.";
  Bridge::Options o = options();
  o.maxLine = 16;
  {
    SCOPED_TRACE("first line, before any connection");
    BridgeRun run(o);
    // 17 bytes without an LF already exceed 16, so the bridge fails without waiting for the line's
    // end. No request was parsed, hence no answer on the output.
    ASSERT_TRUE(run.write(std::string(17, 'a')));
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(run.error(), message + "\n");
  }
  {
    SCOPED_TRACE("a later line");
    FakeEngine engine(socket);
    BridgeRun run(o);
    // Exactly the limit passes.
    const std::string first = "0123456789abcdef";
    ASSERT_TRUE(run.write(first + "\n"));
    ASSERT_TRUE(engine.accept());
    auto hello = engine.readLine();
    ASSERT_TRUE(hello);
    EXPECT_EQ(Handshake::parse(*hello),
              Handshake::Message(Handshake::Hello{"0.1.0", "unknown client", std::nullopt}));
    ASSERT_TRUE(engine.send(Handshake::welcome()));
    EXPECT_EQ(engine.readLine(), first);
    // The upward thread sets overlong and shuts the socket down both ways, which ends the relay
    // loop; run() then fails after the join. The welcome cleared the pending id, so only the error
    // stream gets the message.
    ASSERT_TRUE(run.write(std::string(17, 'b')));
    EXPECT_TRUE(engine.atEnd());
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(run.error(), message + "\n");
  }
}

// No engine is needed: an end before any line returns 0 ahead of the connect.
TEST_F(BridgeTest, InputThatEndsAtOnceEndsQuietly) {
  BridgeRun run(options());
  run.endInput();
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.output(), "");
  EXPECT_EQ(run.error(), "");
}

}  // namespace
