// The wrapper around the bridge's C interface, the ownership of the bridge
// between sessions, and the service executable over a real connection.
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "HubletJSON/JSON.hpp"
#include "ParlorixPlatform/xpc/ServiceConnection.hpp"
#include "XPCVelmoraServiceKit/ServiceSession.hpp"

namespace parlorix::velmoraservice {
namespace {

// A bridge that answers from fields and counts what it was asked.
struct FakeBridge {
  int starts = 0;
  int stops = 0;
  std::string startReply = R"({"result":{"accounts":[]}})";
  bool nullReplies = false;
  std::string lastOptions;
  wa_event_callback callback = nullptr;
  void* context = nullptr;
  bool running = false;

  // Events pass only between a successful start and a stop. fakeStop leaves callback and context
  // set, so it is the running flag that silences a stopped bridge.
  void fire(const char* json) {
    if (running && callback) callback(context, json);
  }
};
// The bridge functions are plain C function pointers, and call, stop and free get no context, so
// they find the current test's bridge here. It is null outside a fixture, and only one fixture can
// use it at a time.
FakeBridge* fake = nullptr;

// The reply is allocated with strdup because the receiver hands it back to fakeFree, which calls
// free. Null stands for a bridge that gives no reply.
char* copy(const std::string& text) {
  if (fake->nullReplies) return nullptr;
  return ::strdup(text.c_str());
}
char* fakeStart(const char* options, wa_event_callback callback, void* context) {
  ++fake->starts;
  fake->lastOptions = options;
  // Success is judged by the reply's text: any reply holding "error" in quotes keeps the callback
  // from being stored and leaves running as it was. The start is counted and its options are
  // recorded either way.
  if (fake->startReply.find("\"error\"") == std::string::npos) {
    fake->callback = callback;
    fake->context = context;
    fake->running = true;
  }
  return copy(fake->startReply);
}
// The arguments are pasted in unescaped, so they must already be JSON: "accounts" with {} gives
// {"result":{"method":"accounts","arguments":{}}}.
char* fakeCall(const char* method, const char* arguments) {
  if (!fake->running) return copy(R"({"error":{"code":"not_started","message":"x"}})");
  return copy(std::string(R"({"result":{"method":")") + method + R"(","arguments":)" + arguments +
              "}}");
}
// Counts each call, even when nothing runs, so a test can tell whether the wrapper passed a
// needless stop on.
void fakeStop() {
  ++fake->stops;
  fake->running = false;
}
void fakeFree(char* text) {
  std::free(text);
}

// fake is set in the constructor's body, after library is built, so a bridge call during library's
// construction would dereference null.
struct KitFixture : ::testing::Test {
  FakeBridge bridge;
  VelmoraLibrary library{BridgeFunctions{&fakeStart, &fakeCall, &fakeStop, &fakeFree}};
  KitFixture() { fake = &bridge; }
  ~KitFixture() override { fake = nullptr; }
};

TEST_F(KitFixture, LibraryStartsOnceAndMovesTheEvents) {
  std::vector<std::string> first, second;
  EXPECT_EQ(
      library.start("{\"databasePath\":\"a\xff\"}", [&](std::string e) { first.push_back(e); }),
      R"({"result":{"accounts":[]}})");
  // The lone byte FF is not valid UTF-8, so the bridge receives U+FFFD (EF BF BD) in its place.
  EXPECT_EQ(bridge.lastOptions, "{\"databasePath\":\"a\xEF\xBF\xBD\"}");
  bridge.fire(R"({"type":"one"})");
  // The library answers this start itself: the bridge's count stays at 1, and only the receiver of
  // events changes.
  EXPECT_EQ(library.start("{}", [&](std::string e) { second.push_back(e); }),
            R"({"result":{"alreadyRunning":true}})");
  EXPECT_EQ(bridge.starts, 1);
  bridge.fire(R"({"type":"two"})");
  EXPECT_EQ(first, std::vector<std::string>{R"({"type":"one"})"});
  EXPECT_EQ(second, std::vector<std::string>{R"({"type":"two"})"});
  // Delivery without a context or text reaches nobody.
  bridge.callback(nullptr, "{}");
  // Calling the stored callback directly bypasses the checks in fire, so the nulls reach the
  // wrapper's own callback.
  bridge.callback(bridge.context, nullptr);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(library.call("accounts", "{}"), R"({"result":{"method":"accounts","arguments":{}}})");
  library.stop();
  library.stop();
  EXPECT_EQ(bridge.stops, 1);
  EXPECT_FALSE(library.isRunning());
}

TEST_F(KitFixture, FailedStartsAndMissingReplies) {
  library.stop();
  EXPECT_EQ(bridge.stops, 0);
  bridge.startReply =
      R"({"error":{"code":"invalid_argument","message":"databasePath is required"}})";
  EXPECT_EQ(library.start("{}", nullptr), bridge.startReply);
  EXPECT_FALSE(library.isRunning());
  // The message "x" comes from fakeCall, which shows that the wrapper forwards calls even when it
  // is not running.
  EXPECT_EQ(library.call("accounts", "{}"), R"({"error":{"code":"not_started","message":"x"}})");
  bridge.nullReplies = true;
  EXPECT_EQ(library.call("accounts", "{}"),
            R"({"error":{"code":"no_reply","message":"The WhatsApp library returned nothing."}})");
  bridge.startReply = R"({"result":{"accounts":[]}})";
  // fakeStart has already set running when copy returns null, so the fake counts as started while
  // the library treats the missing reply as a failed start.
  EXPECT_EQ(library.start("{}", nullptr),
            R"({"error":{"code":"no_reply","message":"The WhatsApp library returned nothing."}})");
  EXPECT_FALSE(library.isRunning());
  EXPECT_EQ(bridge.starts, 2);
}

TEST_F(KitFixture, TheLatestStartOwnsTheBridge) {
  Ownership ownership;
  boost::asio::thread_pool pool(2);
  std::vector<std::string> firstEvents, secondEvents;
  auto first = std::make_shared<ServiceSession>(
      library, ownership, [&](std::string e) { firstEvents.push_back(e); }, pool.get_executor());
  auto second = std::make_shared<ServiceSession>(
      library, ownership, [&](std::string e) { secondEvents.push_back(e); }, pool.get_executor());
  auto third = std::make_shared<ServiceSession>(library, ownership, nullptr, pool.get_executor());
  std::string reply;
  // Start and stop replies are checked on the next line without waiting, so those methods must
  // finish before they return.
  auto into = [&](std::string r) { reply = std::move(r); };

  third->stop(into);  // never started: nothing happens
  EXPECT_EQ(reply, "");
  first->start("{}", into);
  EXPECT_EQ(reply, R"({"result":{"accounts":[]}})");
  EXPECT_TRUE(ownership.transactionOpen);
  second->start("{}", into);
  EXPECT_EQ(reply, R"({"result":{"alreadyRunning":true}})");
  // The second start did not restart the bridge, yet it moved both the ownership and the events to
  // this session.
  EXPECT_EQ(ownership.owner, second.get());
  bridge.fire(R"({"type":"x"})");
  EXPECT_TRUE(firstEvents.empty());
  EXPECT_EQ(secondEvents.size(), 1u);

  first->stop(into);  // no longer the owner
  first->release();   // its connection goes away
  // Neither a stop nor a release from a former owner may end the bridge that another session has
  // taken over.
  EXPECT_TRUE(library.isRunning());
  // A call's reply may arrive on a pool thread, so the test waits for it through a promise.
  std::promise<std::string> called;
  second->call("accounts", "{}", [&](std::string r) { called.set_value(r); });
  EXPECT_EQ(called.get_future().get(), R"({"result":{"method":"accounts","arguments":{}}})");
  // Releasing the owner is enough to stop the library, clear the owner and close the transaction;
  // no stop has to come first.
  second->release();
  EXPECT_FALSE(library.isRunning());
  EXPECT_FALSE(ownership.transactionOpen);
  EXPECT_EQ(ownership.owner, nullptr);

  // Started again in the same process.
  third->start("{}", into);
  EXPECT_TRUE(library.isRunning());
  EXPECT_TRUE(ownership.transactionOpen);
  third->stop(into);
  EXPECT_FALSE(library.isRunning());
  // The two starts are first's and the later one by third; second's was answered without reaching
  // the bridge.
  EXPECT_EQ(bridge.starts, 2);
  // Waits for the pool's work while the sessions and the locals their callbacks capture still
  // exist.
  pool.join();
}

TEST_F(KitFixture, AFailedStartTakesNothing) {
  Ownership ownership;
  boost::asio::thread_pool pool(1);
  auto session = std::make_shared<ServiceSession>(library, ownership, nullptr, pool.get_executor());
  bridge.startReply = R"({"error":{"code":"database","message":"no"}})";
  session->start("{}", [](std::string) {});
  EXPECT_EQ(ownership.owner, nullptr);
  EXPECT_FALSE(ownership.transactionOpen);
  pool.join();
}

TEST(UTF8Repair, InvalidSequences) {
  EXPECT_EQ(repairedUTF8("ok é €"), "ok é €");
  // Each rejected byte gets its own replacement, not the sequence as a whole: two bytes here give
  // two, and the three-byte surrogate below gives three.
  EXPECT_EQ(repairedUTF8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(repairedUTF8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(repairedUTF8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");                // cut short
}

// The real service executable, started as the application starts it.
TEST(VelmoraServiceExecutable, ServesOneConnection) {
  namespace asio = boost::asio;
  using platform::xpc::ServiceMessage;
  // mkdtemp overwrites the X's in place, so the pattern has to be a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-svc-XXXXXX").string();
  std::filesystem::path folder = ::mkdtemp(pattern.data());
  asio::io_context io;
  auto connection = platform::xpc::ServiceConnection::make(
      io.get_executor(), platform::xpc::ServiceLaunch{VELMORA_SERVICE, {}});
  connection->resume();
  auto request = [&](ServiceMessage::Kind kind, std::string method, std::string payload) {
    ServiceMessage message;
    message.kind = kind;
    message.method = std::move(method);
    message.payload.assign(payload.begin(), payload.end());
    auto reply = asio::co_spawn(io, connection->request(std::move(message)), asio::use_future);
    // No other thread runs io, so blocking on the future would never end; the loop runs one
    // handler at a time until the reply is ready.
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      io.run_one();
    auto bytes = reply.get();
    return std::string(bytes.begin(), bytes.end());
  };
  std::string options =
      hublet::JSON::object({{"databasePath", (folder / "session.db").string()}}).stringified();
  EXPECT_EQ(
      request(ServiceMessage::Kind::call, "accounts", "{}"),
      R"({"error":{"code":"not_started","message":"the WhatsApp bridge has not been started"}})");
  EXPECT_EQ(request(ServiceMessage::Kind::start, "", "{}"),
            R"({"error":{"code":"invalid_argument","message":"databasePath is required"}})");
  // The rejected start before this one must leave the service able to start.
  EXPECT_EQ(request(ServiceMessage::Kind::start, "", options), R"({"result":{"accounts":[]}})");
  EXPECT_EQ(request(ServiceMessage::Kind::start, "", options),
            R"({"result":{"alreadyRunning":true}})");
  EXPECT_EQ(request(ServiceMessage::Kind::call, "nope", "{}"),
            R"({"error":{"code":"unknown_method","message":"unknown bridge method \"nope\""}})");
  // An empty payload is accepted as the arguments.
  EXPECT_EQ(request(ServiceMessage::Kind::call, "accounts", ""), R"({"result":[]})");
  EXPECT_EQ(request(ServiceMessage::Kind::stop, "", ""), "");
  // Stopping ends the bridge but not the connection, which still answers.
  EXPECT_EQ(
      request(ServiceMessage::Kind::call, "accounts", "{}"),
      R"({"error":{"code":"not_started","message":"the WhatsApp bridge has not been started"}})");
  connection->invalidate();
  // Gives handlers left over from invalidate a chance to run before the connection and io are
  // destroyed; it returns sooner if no work remains.
  io.run_for(std::chrono::milliseconds(100));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace parlorix::velmoraservice
