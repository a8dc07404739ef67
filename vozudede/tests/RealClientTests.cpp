// The bridge over the real client and SQLite store, linking against the
// fake chat server: the ports' waits, the QR stream and its cancelling.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "velmora/ServerCert.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/testsupport/FakeServer.hpp"
#include "velmora/testsupport/WireNode.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/DevelopmentServer.hpp"
#include "vozudede/tests/FakeServerLinking.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace vozudede {
namespace {

namespace asio = boost::asio;
using velmora::testsupport::FakeServer;
using velmora::testsupport::WireNode;

// The fake server runs on its own thread while the test body drives the bridge. Everything the
// bridge reports goes into `events`, guarded by `mu`, and the body follows the pairing by waiting
// for text to turn up there.
TEST(BridgeOverTheClient, QRLinkingStartsAndIsCancelled) {
  asio::io_context serverIO;
  // Without this guard `run()` could return as soon as no handler is pending, ending the server
  // thread before a client connects.
  auto work = asio::make_work_guard(serverIO);
  FakeServer server(serverIO.get_executor());
  server.preKeyCount = 100;
  // The bridge's clients run on the real clock.
  server.chain.intermediateNotAfter = 4'000'000'000;
  server.chain.leafNotAfter = 4'000'000'000;
  // The login payload is ignored: every login gets the same three refs. Their order matters, since
  // the check on `events.back()` below expects ref-A to be offered first.
  server.loginReply = [](const WAWebProtobufsWa6::ClientPayload&) {
    std::vector<WireNode> refs;
    for (const char* ref : {"ref-A", "ref-B", "ref-C"})
      refs.push_back(WireNode("ref", {}, ref));
    return WireNode("iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-1"}},
                    {WireNode("pair-device", {}, std::move(refs))});
  };
  std::thread serverThread([&] { serverIO.run(); });

  // `mkdtemp` replaces the trailing XXXXXX in place, so it needs a writable string rather than a
  // literal.
  std::string pattern = (std::filesystem::temp_directory_path() / "vozudede-real-XXXXXX").string();
  std::filesystem::path folder = ::mkdtemp(pattern.data());
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  // Takes no lock itself, so the caller must hold `mu`; `wait_for` holds it whenever it runs the
  // predicate below.
  auto has = [&](const std::string& text) {
    for (const auto& e : events)
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  // The predicate is tested before sleeping and searches the whole log, so an event that came
  // before the call still counts. After ten seconds without a match the result is false.
  auto waitFor = [&](const std::string& text) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return has(text); });
  };
  {
    // The callback captures the mutex, the condition and the log by reference. They are declared
    // outside this block so that they outlive the bridge.
    auto bridge = Bridge::make([&](const std::string& event) {
      std::lock_guard lock(mu);
      events.push_back(event);
      changed.notify_all();
    });
    // Reached as a development run reaches a fake server: through the
    // settings the service reads from its environment.
    std::string rootHex;
    // Two digits per byte, high half first, with leading zeros kept: 0x0a becomes "0a". The
    // settings accept a key of exactly 64 digits, so a dropped zero would be refused.
    for (auto byte : server.chain.root.Pub) {
      static const char digits[] = "0123456789abcdef";
      rootHex += digits[byte >> 4];
      rootHex += digits[byte & 15];
    }
    auto opener = velmoraStoreOpener(developmentClientSetup(
        {{"PARLORIX_WHATSAPP_SERVER", server.url()}, {"PARLORIX_WHATSAPP_ROOT_KEY", rootHex}}));
    StartOptions options;
    options.databasePath = (folder / "session.db").string();
    EXPECT_TRUE(bridge->open(options, opener).empty());
    // A fixed ID lets the answers and events below be compared as exact text, so it must be set
    // before `pair_start`.
    bridge->newSessionID = [] { return "real-1"; };
    EXPECT_EQ(respond([&] { return bridge->dispatch("pair_start", "{}"); }),
              R"({"result":{"session":"real-1"}})");
    // Three codes, so none is the first of a full set of six.
    EXPECT_TRUE(waitFor(R"({"type":"pair_qr","session":"real-1","code":")"));
    EXPECT_TRUE(waitFor(R"("timeoutSeconds":20})"));
    {
      std::lock_guard lock(mu);
      EXPECT_NE(events.back().find("#ref-A,"), std::string::npos) << events.back();
    }
    // A pairing still in progress does not show up as an account.
    EXPECT_EQ(respond([&] { return bridge->dispatch("accounts", ""); }), R"({"result":[]})");
    // The answer to the cancel is an empty result; the end of the pairing is reported separately,
    // by the `pair_failed` event awaited next.
    EXPECT_EQ(respond([&] { return bridge->dispatch("pair_cancel", R"({"session":"real-1"})"); }),
              R"({"result":{}})");
    EXPECT_TRUE(waitFor(
        R"({"type":"pair_failed","session":"real-1","reason":"cancelled","message":"pairing was cancelled"})"));
    // Done before taking `mu`: the event callback needs that mutex, so holding it here could block
    // a shutdown that waits for an event being delivered.
    bridge->shutdown();
    std::lock_guard lock(mu);
    for (const auto& e : events)
      if (e.find(R"("level":"error")") != std::string::npos) ADD_FAILURE() << e;
    // Also true when an earlier EXPECT failed, so the full event log is printed for any failure in
    // this test.
    if (::testing::Test::HasFailure())
      for (const auto& e : events)
        std::cerr << e << '\n';
  }
  // The bridge is already gone here. Dropping the guard alone would leave `run()` waiting on the
  // server's pending work, so `stop()` ends it, and the join must come before `server` and
  // `serverIO` are destroyed.
  work.reset();
  serverIO.stop();
  serverThread.join();
  std::filesystem::remove_all(folder);
}

// Closing the store stops its clients' threads first; a call that comes
// after fails at once instead of waiting for a thread that will not run it.
TEST(BridgeOverTheClient, ACallAfterTheStoreClosedFailsAtOnce) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vozudede-closed-XXXXXX").string();
  std::filesystem::path folder = ::mkdtemp(pattern.data());
  {
    auto store = velmoraStoreOpener()((folder / "session.db").string(), velmora::util::log::Noop());
    auto account = store->newAccount(velmora::util::log::Noop());
    // Shows that the call works while the store is open, so the throws below are due to the close.
    EXPECT_FALSE(account->isConnected());
    store->close();
    EXPECT_THROW(account->isConnected(), std::runtime_error);
    EXPECT_THROW(account->disconnect(), std::runtime_error);
  }
  std::filesystem::remove_all(folder);
}

// Without a root key in the build (nor one given for development) nothing is
// dialled, and linking says why rather than failing at the certificate.
TEST(BuiltInRootKey, ABuildWithoutOneSaysSoWhenLinking) {
  // With a built-in key the refusal tested here would not occur.
  if (velmora::builtInWhatsAppRootKey()) GTEST_SKIP() << "this build was given a root key";
  const auto attempt = linkAgainstFakeServer([](auto&) {});
  EXPECT_NE(attempt.answer.find("\"connect_failed\""), std::string::npos) << attempt.answer;
  EXPECT_NE(attempt.answer.find("no WhatsApp root key is configured in this build"),
            std::string::npos)
      << attempt.answer;
  // The message must not blame the certificate, and zero upgrade attempts show that linking
  // stopped before any websocket handshake.
  EXPECT_EQ(attempt.answer.find("cert"), std::string::npos) << attempt.answer;
  EXPECT_EQ(attempt.upgradeAttempts, 0);
}

TEST(DevelopmentServer, UnusableSettingsAreRefusedWithWhatIsWrong) {
  const std::string key(64, 'a');
  std::string pattern = (std::filesystem::temp_directory_path() / "vozudede-ca-XXXXXX").string();
  // Only the unique name is wanted, so the descriptor is closed and the file is reopened by path.
  const int fd = ::mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::filesystem::path notPEM = pattern;
  {
    // The inner scope closes the stream, so the text is on disk before the setup reads the file.
    std::ofstream out(notPEM);
    out << "not a certificate";
  }
  struct Case {
    std::map<std::string, std::string> settings;
    std::string error;  // empty: accepted
  };
  // Near misses matter most here: "127.0.0.1.evil" begins like the allowed host, "abc" is valid
  // hex but too short, and 63 digits plus "g" has the right length but one bad digit.
  const std::vector<Case> cases{
      {{}, ""},
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://127.0.0.1:5/ws/chat"},
        {"PARLORIX_WHATSAPP_ROOT_KEY", key}},
       ""},
      // The server alone is checked against the build's own key.
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://127.0.0.1:5/ws/chat"}}, ""},
      {{{"PARLORIX_WHATSAPP_ROOT_KEY", key}},
       "PARLORIX_WHATSAPP_ROOT_KEY needs PARLORIX_WHATSAPP_SERVER"},
      // Plain websockets reach this machine only.
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://10.0.0.1:5/ws/chat"},
        {"PARLORIX_WHATSAPP_ROOT_KEY", key}},
       "PARLORIX_WHATSAPP_SERVER must be ws://127.0.0.1:<port>/<path>, not "
       "\"ws://10.0.0.1:5/ws/chat\""},
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://127.0.0.1.evil:5/"},
        {"PARLORIX_WHATSAPP_ROOT_KEY", key}},
       "PARLORIX_WHATSAPP_SERVER must be ws://127.0.0.1:<port>/<path>, not "
       "\"ws://127.0.0.1.evil:5/\""},
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://127.0.0.1:5/"}, {"PARLORIX_WHATSAPP_ROOT_KEY", "abc"}},
       "PARLORIX_WHATSAPP_ROOT_KEY must be 64 hex digits"},
      {{{"PARLORIX_WHATSAPP_SERVER", "ws://127.0.0.1:5/"},
        {"PARLORIX_WHATSAPP_ROOT_KEY", std::string(63, 'a') + "g"}},
       "PARLORIX_WHATSAPP_ROOT_KEY must be 64 hex digits"},
      {{{"PARLORIX_WHATSAPP_MEDIA_CA", notPEM.string()}},
       "PARLORIX_WHATSAPP_MEDIA_CA: \"" + notPEM.string() + "\" holds no PEM certificate"},
      {{{"PARLORIX_WHATSAPP_MEDIA_CA", "/nonexistent/ca.pem"}},
       "PARLORIX_WHATSAPP_MEDIA_CA: cannot read \"/nonexistent/ca.pem\""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so it stays empty when nothing is thrown and matches the accepted
    // cases. Messages are compared whole, and an exception of another type is not caught here and
    // fails the test.
    std::string error;
    try {
      developmentClientSetup(c.settings);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
  // No settings at all is not an error, but it yields an empty setup rather than a usable one.
  EXPECT_FALSE(developmentClientSetup({}));
  std::filesystem::remove(notPEM);
}

}  // namespace
}  // namespace vozudede
