// The C interface over a real session database, the envelope, start
// options, argument decoding and the device properties.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "velmora/store/DeviceProps.hpp"
#include "vozudede/WhatsAppBridge.h"
#include "vozudede/tests/FakeAccount.hpp"

namespace vozudede {
namespace {

using namespace vozudede::testing;

// Copies the reply and releases it at once, so a test can compare replies inline without leaking
// them. A null reply becomes "<null>", which matches no expected JSON, and free accepts null.
std::string take(char* text) {
  std::string copy = text ? text : "<null>";
  WA_Free(text);
  return copy;
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vozudede-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

struct Collected {
  std::mutex mu;
  std::vector<std::string> events;
  // Gets the Collected back through the context pointer given to WA_Start, so the object must
  // outlive the bridge. push_back makes its own copy of the text, which is gone once the callback
  // returns.
  static void callback(void* context, const char* json) {
    auto* self = static_cast<Collected*>(context);
    std::lock_guard lock(self->mu);
    self->events.push_back(json);
  }
};

TEST(BridgeInterface, StartCallStopOverARealDatabase) {
  TempFolder folder;
  Collected events;
  // Before a start, a call is answered with an error envelope; null arguments do no harm.
  EXPECT_EQ(
      take(WA_Call("accounts", nullptr)),
      R"({"error":{"code":"not_started","message":"the WhatsApp bridge has not been started"}})");
  EXPECT_EQ(take(WA_Start("{}", &Collected::callback, &events)),
            R"({"error":{"code":"invalid_argument","message":"databasePath is required"}})");
  // Null options read like an empty object. None of these failed starts may leave a bridge behind,
  // or the good start below would answer already_started.
  EXPECT_EQ(take(WA_Start(nullptr, &Collected::callback, &events)),
            R"({"error":{"code":"invalid_argument","message":"databasePath is required"}})");
  std::string notJSON = take(WA_Start("{nope", &Collected::callback, &events));
  EXPECT_NE(
      notJSON.find(R"({"error":{"code":"invalid_argument","message":"malformed start options: )"),
      std::string::npos)
      << notJSON;
  // A value of the wrong type is reported like text that does not parse, not as a missing
  // databasePath.
  EXPECT_NE(
      take(WA_Start(R"({"databasePath":7})", nullptr, nullptr)).find("malformed start options"),
      std::string::npos);

  // Building the options as JSON escapes whatever the temporary path holds; the space in the file
  // name must survive to the disk.
  std::string options = hublet::JSON::object({{"databasePath", (folder.path / "a b.db").string()},
                                              {"fullHistory", true}})
                            .stringified();
  EXPECT_EQ(take(WA_Start(options.c_str(), &Collected::callback, &events)),
            R"({"result":{"accounts":[]}})");
  EXPECT_TRUE(std::filesystem::exists(folder.path / "a b.db"));
  EXPECT_EQ(
      take(WA_Start(options.c_str(), &Collected::callback, &events)),
      R"({"error":{"code":"already_started","message":"the WhatsApp bridge is already running"}})");
  // accounts answers even when its arguments are not JSON, whereas pair_cancel below rejects a
  // field of the wrong type.
  EXPECT_EQ(take(WA_Call("accounts", "garbage")), R"({"result":[]})");
  EXPECT_EQ(take(WA_Call("nope", "{}")),
            R"({"error":{"code":"unknown_method","message":"unknown bridge method \"nope\""}})");
  // A null method name is treated as an empty one.
  EXPECT_EQ(take(WA_Call(nullptr, nullptr)),
            R"({"error":{"code":"unknown_method","message":"unknown bridge method \"\""}})");
  // Both "null" and an empty text count as no arguments, and cancelling succeeds though no pairing
  // is under way.
  EXPECT_EQ(take(WA_Call("pair_cancel", "null")), R"({"result":{}})");
  EXPECT_EQ(take(WA_Call("pair_cancel", "")), R"({"result":{}})");
  EXPECT_EQ(
      take(WA_Call("pair_cancel", R"({"session":5})")),
      R"({"error":{"code":"invalid_argument","message":"malformed arguments: cannot read number \"session\" as a text"}})");
  // The account is cut down to its digits before the lookup: "+31 6 1234" becomes 3161234.
  EXPECT_EQ(
      take(WA_Call("logout", R"({"account":"+31 6 1234"})")),
      R"({"error":{"code":"unknown_account","message":"no linked WhatsApp account 3161234"}})");
  EXPECT_EQ(take(WA_Call("pair_start", R"({"phone":"0612 345 678"})")),
            "{\"error\":{\"code\":\"invalid_argument\",\"message\":\"\\\"0612 345 678\\\" is not a "
            "phone number in international format (country code first, no leading 0)\"}}");
  // The second stop finds nothing running and must be harmless.
  WA_Stop();
  WA_Stop();
  EXPECT_NE(take(WA_Call("accounts", "{}")).find("not_started"), std::string::npos);
  // A second start in the same process opens a fresh bridge.
  EXPECT_EQ(take(WA_Start(options.c_str(), nullptr, nullptr)), R"({"result":{"accounts":[]}})");
  WA_Stop();
  // No account was linked and none of the failures above may be reported as an event, so the list
  // stays empty.
  std::lock_guard lock(events.mu);
  EXPECT_TRUE(events.events.empty());
}

TEST(BridgeInterface, UnopenableDatabaseIsADatabaseError) {
  TempFolder folder;
  // The path names the folder itself, which SQLite cannot open as a database file.
  std::string options =
      hublet::JSON::object({{"databasePath", folder.path.string()}}).stringified();
  std::string reply = take(WA_Start(options.c_str(), nullptr, nullptr));
  EXPECT_NE(
      reply.find(
          R"({"error":{"code":"database","message":"could not open the WhatsApp session database: )"),
      std::string::npos)
      << reply;
  // A failed open must leave the bridge unstarted, and the stop after it must still be harmless.
  EXPECT_NE(take(WA_Call("accounts", "{}")).find("not_started"), std::string::npos);
  WA_Stop();
}

// What is thrown decides the code: a BridgeError keeps its own, another std::exception gives
// "failed", and anything else gives "panic". An empty optional becomes an empty result object.
TEST(BridgeEnvelope, FailuresOfEveryKind) {
  EXPECT_EQ(respond([]() -> std::optional<JSON> { return std::nullopt; }), R"({"result":{}})");
  EXPECT_EQ(respond([]() -> std::optional<JSON> { throw std::runtime_error("boom"); }),
            R"({"error":{"code":"failed","message":"boom"}})");
  EXPECT_EQ(respond([]() -> std::optional<JSON> { throw 42; }),
            R"({"error":{"code":"panic","message":"WhatsApp bridge panicked: unknown error"}})");
  EXPECT_EQ(respond([]() -> std::optional<JSON> { throw BridgeError("x", "y \"z\""); }),
            R"({"error":{"code":"x","message":"y \"z\""}})");
}

TEST(BridgeArguments, ZeroValuesAndTypeErrors) {
  // The three ways of passing no arguments behave alike: each missing field reads as the zero
  // value of its type.
  for (const char* empty : {"", "null", "{}"}) {
    Arguments args{std::string_view(empty)};
    EXPECT_EQ(args.text("account"), "");
    EXPECT_FALSE(args.boolean("fromMe"));
    EXPECT_EQ(args.u32("seconds"), 0u);
    EXPECT_TRUE(args.bytes("raw").empty());
    EXPECT_TRUE(args.texts("phones").empty());
    EXPECT_FALSE(args.object("replyTo"));
  }
  // A null field reads as if it were missing, and a null inside a list becomes an empty text, so
  // the list keeps its length.
  Arguments args(std::string_view(
      R"({"a":null,"n":3,"neg":-1,"frac":1.5,"b":"AAEC","l":["x",null],"o":{"id":"q"},"s":"t"})"));
  EXPECT_EQ(args.text("a"), "");
  EXPECT_EQ(args.u32("n"), 3u);
  EXPECT_EQ(args.bytes("b"), (Bytes{0, 1, 2}));
  EXPECT_EQ(args.texts("l"), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(args.object("o")->text("id"), "q");
  // Keeps the first 20 characters of the message, exactly "malformed arguments:", so the checks do
  // not depend on the detail after it. Returns "none" when nothing is thrown, which fails the
  // comparison.
  auto code = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const BridgeError& e) {
      return e.code() + ": " + e.message().substr(0, 20);
    }
    return std::string("none");
  };
  EXPECT_EQ(code([&] { args.text("n"); }), "invalid_argument: malformed arguments:");
  // Numbers that do not fit are refused: -1 must not wrap round and 1.5 must not be cut to 1.
  EXPECT_EQ(code([&] { args.u32("neg"); }), "invalid_argument: malformed arguments:");
  EXPECT_EQ(code([&] { args.u32("frac"); }), "invalid_argument: malformed arguments:");
  // "t" is a valid text but not valid base64, since one character cannot encode a whole byte.
  EXPECT_EQ(code([&] { args.bytes("s"); }), "invalid_argument: malformed arguments:");
  EXPECT_EQ(code([&] { args.boolean("s"); }), "invalid_argument: malformed arguments:");
  // Here the constructor itself throws: the top level must be an object.
  EXPECT_EQ(code([&] { Arguments(std::string_view("[1]")); }),
            "invalid_argument: malformed arguments:");
}

TEST(BridgeDeviceProps, VersionsAndHistory) {
  // Missing parts become 0 and surrounding white space is dropped. Any bad part discards the whole
  // text for 14.0.0, so "15.x" does not keep its 15; 99999999999 is refused because it exceeds 32
  // bits.
  struct Case {
    const char* text;
    std::array<std::uint32_t, 3> version;
  } cases[] = {{"15.3.1", {15, 3, 1}},   {"26.0", {26, 0, 0}},       {" 12\n", {12, 0, 0}},
               {"15.3.1.2", {14, 0, 0}}, {"15.x", {14, 0, 0}},       {"", {14, 0, 0}},
               {"1..2", {14, 0, 0}},     {"99999999999", {14, 0, 0}}};
  for (const auto& c : cases)
    EXPECT_EQ(parseOSVersion(c.text), c.version) << c.text;

  // A reference to shared properties that every configureDeviceProps call below changes, so the
  // order of the calls matters.
  auto& props = velmora::store::DeviceProps();
  // An empty name, an unset history choice and 0 days each select a default: the service name,
  // full history and 365 days.
  configureDeviceProps("12", "", std::nullopt, 0);
  EXPECT_EQ(props.platformtype(), 7);
  EXPECT_EQ(props.os(), "XPCVelmoraService");
  EXPECT_TRUE(props.requirefullsync());
  EXPECT_EQ(props.historysyncconfig().fullsyncdayslimit(), 365u);
  configureDeviceProps("12", "Parlorix", true, 30);
  EXPECT_EQ(props.os(), "Parlorix");
  EXPECT_EQ(props.historysyncconfig().fullsyncdayslimit(), 30u);
  // Turning full history off must ignore the 30 passed here and also clear the 30 left by the call
  // before.
  configureDeviceProps("12", "Parlorix", false, 30);
  EXPECT_FALSE(props.requirefullsync());
  EXPECT_FALSE(props.historysyncconfig().has_fullsyncdayslimit());
}

TEST(BridgeStart, StoredAccountsAreListedAndConnectedInTheBackground) {
  auto store = std::make_shared<FakeStore>();
  auto linked = linkedAccount("31612345678");
  // Signals that the connection was tried. It happens in the background, so the test cannot rely
  // on it having run when open returns.
  std::promise<void> connectAsked;
  linked->onConnect = [&] {
    connectAsked.set_value();
    throw std::runtime_error("no network");
  };
  // The unlinked account comes first in the store, yet open must leave it out of the ids it
  // returns.
  auto unlinked = std::make_shared<FakeAccount>();
  store->stored = {unlinked, linked};
  std::mutex mu;
  std::vector<std::string> events;
  std::condition_variable changed;
  auto bridge = Bridge::make([&](const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
    changed.notify_all();
  });
  StartOptions options;
  // Only a filler: the opener below ignores the path and hands back the fake store.
  options.databasePath = "x";
  auto ids = bridge->open(options,
                          [&](const std::string&, velmora::util::log::LoggerPtr) { return store; });
  EXPECT_EQ(ids, std::vector<std::string>{"31612345678"});
  connectAsked.get_future().wait();
  std::unique_lock lock(mu);
  // The event follows the failed attempt, so the promise alone is not enough to wait for. The
  // predicate also covers an event that arrived before this wait, and the limit turns a missing
  // one into a failure instead of a hang.
  changed.wait_for(lock, std::chrono::seconds(5), [&] { return !events.empty(); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0],
      R"({"type":"account_state","account":"31612345678","state":"connect_failure","detail":"no network"})");
  // Released first because the event callback takes the same mutex, and an event emitted during
  // the shutdown would block on it.
  lock.unlock();
  bridge->shutdown();
  EXPECT_TRUE(store->closed);
  // Nothing reaches the host after the stop.
  bridge->emit(JSON::object({{"type", "late"}}));
  lock.lock();
  EXPECT_EQ(events.size(), 1u);
}

TEST(BridgeStart, UnreadableDevicesCloseTheDatabase) {
  auto store = std::make_shared<FakeStore>();
  // The store opens but listing its devices fails, so open has to close the store itself before it
  // reports the error.
  store->readFailure = std::make_exception_ptr(std::runtime_error("disk I/O error"));
  auto bridge = Bridge::make(nullptr);
  StartOptions options;
  options.databasePath = "x";
  try {
    bridge->open(options, [&](const std::string&, velmora::util::log::LoggerPtr) { return store; });
    FAIL();
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.code(), "database");
    EXPECT_EQ(error.message(), "could not read linked devices: disk I/O error");
  }
  EXPECT_TRUE(store->closed);
}

}  // namespace
}  // namespace vozudede
