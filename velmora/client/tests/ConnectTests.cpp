/*
 * Drives a client through login, loss, refusal, keepalive and logout against a scripted
 * FakeServer, and checks what both sides saw. A test body is a coroutine run by runWorld: it
 * builds a ClientWorld, sets the server's hooks and the client's options, and only then connects,
 * because the first login already uses them. The client's work goes on in the background, so the
 * tests wait with w.until for an event or a recorded node, or let protocol time run with w.pass to
 * show that nothing more happens. Bodies end with w.shutdown(). CO_REQUIRE stands where gtest's
 * ASSERT macros cannot, since those use a plain return, which a coroutine may not contain.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>

#include "velmora/Handshake.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/store/DeviceProps.hpp"
#include "velmora/util/Format.hpp"

#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace events = types::events;

// Big-endian bytes of value, keeping only the lowest ones: be(812, 3) is 00 03 2C, as 812 is
// 0x032C. bytes must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
std::string be(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The ids a client gives its queries: its prefix, then 1, 2, 3...
std::string idPrefix(const std::string& id) {
  // Without a dash, find gives npos, and npos + 1 wraps to 0, so the result is empty. The login
  // test relies on this when it expects a non-empty prefix.
  return id.substr(0, id.find('-') + 1);
}

// Follows a login with no prekeys on either side from the first query to the stored state. The
// hooks go in before ConnectContext so that the order list misses nothing.
TEST(ClientLogin, FreshLoginCountsUploadsGoesActiveThenReportsConnected) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    std::vector<std::string> order;
    w.server.onNode = [&](const WireNode& node, FakeServer::Connection&) {
      // Keepalive pings may fall in between.
      if (node.tag == "iq" && node.attr("xmlns") != "w:p")
        order.push_back(node.attr("xmlns") + "/" + node.attr("type"));
    };
    // Sampled inside the Connected handler, not after it: the flag becomes true only if the server
    // had already received exactly one passive query when the event was dispatched.
    bool connectedSeenByServerFirst = false;
    w.client->AddEventHandler([&](const events::Event& e) {
      if (std::any_cast<events::Connected>(&e))
        connectedSeenByServerFirst = w.server.sent("iq", "passive").size() == 1;
    });
    co_await w.client->ConnectContext(Context());
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    EXPECT_TRUE(w.client->IsLoggedIn());
    EXPECT_TRUE(connectedSeenByServerFirst);

    // Count the server's keys, upload, count again, and only then go active. The second count
    // comes from the upload path; the test with enough keys sees a single one.
    EXPECT_EQ(order, (std::vector<std::string>{"encrypt/get", "encrypt/set", "encrypt/get",
                                               "passive/set"}));
    const auto iqs = w.server.sent("iq");
    CO_REQUIRE(iqs.size() >= 4u);
    const std::string prefix = idPrefix(iqs[0].attr("id"));
    EXPECT_FALSE(prefix.empty());
    // Pings are part of iqs as well and draw from the same counter, so the numbering has no gaps
    // even when one falls between the login queries.
    for (std::size_t i = 0; i < iqs.size(); ++i)
      EXPECT_EQ(iqs[i].attr("id"), prefix + std::to_string(i + 1));
    EXPECT_EQ(iqs[0].attr("to"), "@s.whatsapp.net");
    CO_REQUIRE(iqs[0].child("count"));

    // A device with nothing uploaded anywhere sends the large first batch.
    const WireNode& upload = iqs[1];
    CO_REQUIRE(upload.children());
    std::vector<std::string> tags;
    // The children are compared as an ordered list, so a reordered upload fails even if its
    // content is complete.
    for (const auto& child : *upload.children())
      tags.push_back(child.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"registration", "type", "identity", "list", "skey"}));
    EXPECT_EQ(*upload.child("registration")->bytes(), be(0x01020304, 4));
    EXPECT_EQ(*upload.child("type")->bytes(), std::string(1, '\x05'));
    const auto& keys = *upload.child("list")->children();
    // The batch is 812 keys with ids 1 to 812. Checking the first and last id as three-byte values
    // also pins the id width and the starting number.
    EXPECT_EQ(keys.size(), 812u);
    EXPECT_EQ(*keys.front().child("id")->bytes(), be(1, 3));
    EXPECT_EQ(*keys.back().child("id")->bytes(), be(812, 3));
    EXPECT_EQ(keys.front().child("value")->bytes()->size(), 32u);
    EXPECT_EQ(upload.child("skey")->child("signature")->bytes()->size(), 64u);
    // The store must count the whole batch as uploaded, otherwise the next login would take these
    // keys for unsent ones.
    EXPECT_EQ(w.memory->UploadedPreKeyCount(Context()), 812);
    EXPECT_TRUE(w.client->PreKeysUploaded->isSet());

    const auto passive = w.server.sent("iq", "passive");
    CO_REQUIRE(passive.size() == 1u);
    CO_REQUIRE(passive[0].children());
    EXPECT_EQ(passive[0].children()->at(0).tag, "active");

    // The LID from the success node is stored and mapped to the phone number.
    EXPECT_EQ(w.device->LID.String(), "99887766@lid");
    // One save covers the LID change; a second would mean the device is written again without
    // need.
    EXPECT_EQ(w.memory->saves, 1);
    EXPECT_EQ(w.memory->GetPNForLID(Context(), w.device->LID).String(),
              "15550001111:3@s.whatsapp.net");

    // The login payload as the server read it.
    CO_REQUIRE(w.server.payloads.size() == 1u);
    const auto& payload = w.server.payloads[0];
    // The number and device index are the two halves of the test JID, 15550001111:3. Pairing data
    // must be absent, as it belongs to a device that has no ID yet.
    EXPECT_EQ(payload.username(), 15550001111u);
    EXPECT_EQ(payload.device(), 3u);
    EXPECT_TRUE(payload.passive());
    EXPECT_TRUE(payload.pull());
    EXPECT_TRUE(payload.liddbmigrated());
    EXPECT_EQ(payload.lc(), 1);
    EXPECT_FALSE(payload.has_devicepairingdata());
    co_await w.shutdown();
  });
}

// extra is taken by value so that the reason can be added to it. A "reason" key already in extra
// is overwritten.
WireNode failure(int reason, std::map<std::string, std::string> extra = {}) {
  extra["reason"] = std::to_string(reason);
  return WireNode("failure", std::move(extra));
}

// The server refuses the first login with the node and accepts later ones.
void refuseFirstLogin(ClientWorld& w, WireNode refusal) {
  // The hook outlives this call, so the refusal is captured by copy. w is captured by reference
  // and has to outlive the connection. The handshake counter already includes the current login
  // here, which is why the first one is seen as 1.
  w.server.loginReply = [&w, refusal](const WAWebProtobufsWa6::ClientPayload&) {
    if (w.server.handshakes == 1) {
      // The server ends the stream after a refusal.
      asio::post(w.executor, [&w] { w.server.closeConnection(); });
      return (refusal);
    }
    // From the second handshake on the login is accepted, so a client that reconnects reaches
    // Connected and one that should stay away is exposed by the handshake count.
    return (WireNode("success", {{"t", "1700000000"}}));
  };
}

// Runs the refusal codes through the same steps in a fresh world. The two flags of a case choose
// how long to wait and what to expect of handshakes, deletion and loss events; check looks at the
// event particular to that code.
TEST(ClientLogin, ConnectFailureReasonsDecideEventsDeletionAndReconnect) {
  struct Case {
    const char* name;
    WireNode node;
    bool loggedOut;
    bool reconnects;
    // An ordinary function returning void, so ASSERT macros work inside it. A failed one leaves
    // only the check, and the world is still shut down.
    std::function<void(const EventLog&)> check;
  };
  const std::vector<Case> cases{
      {"406 logs out", failure(406), true, false,
       [](const EventLog& log) {
         auto out = log.all<events::LoggedOut>();
         ASSERT_EQ(out.size(), 1u);
         // OnConnect tells a logout found while logging in from one that arrives in a running
         // session, where the stream error test expects false.
         EXPECT_TRUE(out[0].OnConnect);
         EXPECT_EQ(out[0].Reason.code(), 406);
       }},
      {"401 logs out", failure(401), true, false,
       [](const EventLog& log) { EXPECT_EQ(log.count<events::LoggedOut>(), 1u); }},
      {"503 is transient", failure(503), false, true,
       [](const EventLog& log) {
         // A transient refusal is retried quietly: neither a failure nor a logout reaches the
         // application, only the loss and the later Connected.
         EXPECT_EQ(log.count<events::ConnectFailure>(), 0u);
         EXPECT_EQ(log.count<events::LoggedOut>(), 0u);
       }},
      {"409 is unknown", failure(409, {{"message", "bad agent"}}), false, false,
       [](const EventLog& log) {
         auto out = log.all<events::ConnectFailure>();
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0].Reason.code(), 409);
         EXPECT_EQ(out[0].Message, "bad agent");
       }},
      {"402 is a ban", failure(402, {{"code", "101"}, {"expire", "3600"}}), false, false,
       [](const EventLog& log) {
         auto out = log.all<events::TemporaryBan>();
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0].Code.code(), 101);
         // The expire attribute is read as seconds, so "3600" becomes one hour.
         EXPECT_EQ(out[0].Expire, std::chrono::hours(1));
       }},
      {"405 is outdated", failure(405), false, false,
       [](const EventLog& log) { EXPECT_EQ(log.count<events::ClientOutdated>(), 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      refuseFirstLogin(w, c.node);
      // No try block is needed: a refusal arrives as a node after the handshake, so the connect
      // itself returns normally and the outcome shows up as events.
      co_await w.client->ConnectContext(Context());
      if (c.reconnects) {
        EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
      } else {
        // Long enough for a reconnect to have happened.
        co_await w.pass(std::chrono::seconds(30));
      }
      // Two handshakes are the refused one and the accepted retry. A third would mean that the
      // client reconnected once too often.
      EXPECT_EQ(w.server.handshakes, c.reconnects ? 2 : 1);
      EXPECT_EQ(w.device->Deleted, c.loggedOut);
      // The flag on the device and the store's delete count are checked separately, so a device
      // marked deleted but left in the store, or deleted twice, fails.
      EXPECT_EQ(w.memory->deletes, c.loggedOut ? 1 : 0);
      // An expected end of the connection is not a loss.
      EXPECT_EQ(w.events.count<events::Disconnected>(), c.reconnects ? 1u : 0u);
      c.check(w.events);
      co_await w.shutdown();
    });
  }
}

// The LID in the success node wins over a stored one: it is replaced, the mismatch is logged once,
// and the new LID is mapped to the device's own JID.
TEST(ClientLogin, SuccessWithAnotherLIDReplacesTheStoredOne) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.device->LID = types::JID{"111", 0, 0, 0, "lid"};
    w.server.preKeyCount = 60;
    // Ten keys are generated and marked uploaded up to id 10, so the local count agrees with a
    // server that already holds keys. With both stocks filled, the count query is the only encrypt
    // query.
    w.memory->GetOrGenPreKeys(Context(), 10);
    w.memory->MarkPreKeysAsUploaded(Context(), 10);
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    EXPECT_EQ(w.device->LID.String(), "99887766@lid");
    EXPECT_EQ(w.log->containing("Stored LID doesn't match one in connect success: 111@lid != "
                                "99887766@lid"),
              1u);
    EXPECT_EQ(w.memory->GetPNForLID(Context(), w.device->LID), DefaultTestDeviceID);
    // Enough keys on both sides: no upload.
    EXPECT_TRUE(w.server.sent("iq", "encrypt").size() == 1);
    co_await w.shutdown();
  });
}

// One lost connection gives one Disconnected event, however many attempts follow, and the pause
// before each attempt grows by two seconds.
TEST(ClientConnection, ServerCloseReportsOneLossAndReconnectsWithLinearBackoff) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    // Set before the close, because the first reconnect follows without a pause and would
    // otherwise succeed. Clearing the delays drops those recorded during login.
    w.server.refuseUpgradeStatus = 503;
    w.clock.delays.clear();
    w.server.closeConnection();
    // The login itself was attempt 1, so five attempts mean four refused reconnects, preceded by
    // pauses of 0, 2, 4 and 6 seconds.
    CO_REQUIRE(co_await w.until([&] { return w.server.upgradeAttempts >= 5; }));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 1u);
    std::vector<Duration> backoff;
    // Other timers use the same clock, such as the keepalive's 20 to 30 second pauses and 10
    // second deadline. Keeping only multiples of two seconds up to six leaves the backoff steps;
    // zero passes too, as the first step.
    for (auto d : w.clock.delays)
      if (d % std::chrono::seconds(2) == Duration::zero() && d <= std::chrono::seconds(6))
        backoff.push_back(d);
    CO_REQUIRE(backoff.size() >= 4);
    EXPECT_EQ(backoff[0], Duration::zero());
    EXPECT_EQ(backoff[1], std::chrono::seconds(2));
    EXPECT_EQ(backoff[2], std::chrono::seconds(4));
    EXPECT_EQ(backoff[3], std::chrono::seconds(6));

    // Once the server takes connections again the client logs in and the
    // count of failed attempts starts over.
    w.server.refuseUpgradeStatus = 0;
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 2; }));
    // Without this reset the next loss would start with a long pause instead of an immediate
    // attempt.
    EXPECT_EQ(w.client->AutoReconnectErrors, 0);
    // Still one: the refused attempts in between were never connections, so they must not be
    // reported as further losses.
    EXPECT_EQ(w.events.count<events::Disconnected>(), 1u);
    co_await w.shutdown();
  });
}

// A second connect on a live socket throws, a requested disconnect stays quiet, and the same
// client object can then connect again.
TEST(ClientConnection, DisconnectOnRequestIsNotALossAndConnectWorksAgain) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    std::string again;
    try {
      co_await w.client->ConnectContext(Context());
    } catch (const std::exception& e) {
      // The text is carried out of the handler because co_await is not allowed inside one. It
      // stays empty if nothing is thrown, so the comparison also catches a connect that wrongly
      // succeeds.
      again = e.what();
    }
    EXPECT_EQ(again, "websocket is already connected");
    co_await w.client->Disconnect();
    EXPECT_FALSE(w.client->IsConnected());
    // Longer than the first backoff steps of 0, 2, 4 and 6 seconds together, so an unwanted
    // reconnect would show in the handshake count.
    co_await w.pass(std::chrono::seconds(20));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 0u);
    EXPECT_EQ(w.server.handshakes, 1);
    co_await w.client->ConnectContext(Context());
    // The event log spans both sessions, so the second login brings the count to 2.
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 2; }));
    co_await w.shutdown();
  });
}

// Passing nullopt gives a device that was never paired. Its loss is still reported once, but there
// is no login to return to, so the single upgrade attempt must stay the only one.
TEST(ClientConnection, DeviceWithoutIDIsNeverReconnected) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    w.server.loginReply = [](const auto&) { return WireNode(); };
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.server.connected(); }));
    w.server.closeConnection();
    co_await w.pass(std::chrono::seconds(30));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 1u);
    EXPECT_EQ(w.server.upgradeAttempts, 1);
    co_await w.shutdown();
  });
}

// The status of a refused websocket upgrade decides the retry, and not simply by its class: 505 is
// a server error but final, 408 is a client error but retried.
TEST(ClientConnection, UpgradeStatusDecidesWhetherADialFailureIsRetried) {
  const std::vector<std::pair<int, bool>> cases{
      {408, true}, {500, true}, {503, true}, {504, true}, {403, false}, {505, false}, {429, false}};
  for (const auto& [status, retryable] : cases) {
    SCOPED_TRACE(status);
    // The init-captures turn the structured bindings into ordinary members of the closure, so the
    // coroutine has its own copies.
    runWorld([status = status, retryable = retryable](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      w.server.refuseUpgradeStatus = status;
      // Hides the failure() helper within this scope.
      std::exception_ptr failure;
      try {
        co_await w.client->ConnectContext(Context());
      } catch (...) {
        failure = std::current_exception();
      }
      CO_REQUIRE(failure);
      // The error is a failed dial for each status in the table; only the verdict on retrying
      // differs.
      EXPECT_TRUE(isError(failure, socket::ErrDialFailed));
      EXPECT_EQ(isRetryableConnectError(failure), retryable);
      co_await w.shutdown();
    });
  }
}

// With InitialAutoReconnect a refused first dial does not throw from ConnectContext. It is
// reported as one Disconnected event, although nothing was connected yet, and retried until the
// server accepts.
TEST(ClientConnection, InitialFailureWithInitialAutoReconnectBecomesABackgroundRetry) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    w.server.refuseUpgradeStatus = 503;
    w.client->InitialAutoReconnect = true;
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.server.upgradeAttempts >= 2; }));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 1u);
    w.server.refuseUpgradeStatus = 0;
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    co_await w.shutdown();
  });
}

// Spoils one part of the server's certificate chain or static key at a time and expects the
// handshake to stop with the matching message, leaving the client unconnected.
TEST(ClientConnection, ServerCertificateProblemsFailTheConnect) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> spoil;
    std::string expected;
  };
  // Each entry breaks one check. For instance, a leaf ending at 1,650,000,000 expired 50,000,000
  // seconds before the test clock's start at 1,700,000,000, and a static of 31 bytes is one short
  // of a key.
  const std::vector<Case> cases{
      {"untrusted root", [](FakeServer& s) { s.chain.root = crypto::newKeyPair(); },
       "noise handshake failed: failed to verify server cert: failed to verify intermediate cert "
       "signature"},
      {"leaf for another key",
       [](FakeServer& s) { s.chain.leafKey = util::keys::NewKeyPair().Pub; },
       "noise handshake failed: failed to verify server cert: cert key doesn't match decrypted "
       "static"},
      {"intermediate issuer", [](FakeServer& s) { s.chain.intermediateIssuerSerial = 1; },
       "noise handshake failed: failed to verify server cert: unexpected intermediate issuer "
       "serial "
       "1 (expected 0)"},
      {"expired leaf", [](FakeServer& s) { s.chain.leafNotAfter = 1'650'000'000; },
       "noise handshake failed: failed to verify server cert: leaf cert cert certificate expired"},
      {"short static", [](FakeServer& s) { s.staticLength = 31; },
       "noise handshake failed: unexpected length of server static plaintext 31 (expected 32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      // Copied before spoil runs, since the first case replaces the server's root. Reading it
      // afterwards would hand the client the new root, and the chain would verify.
      const auto trusted = w.server.chain.root.Pub;
      c.spoil(w.server);
      w.client->CertRootKey = trusted;
      std::string text;
      try {
        co_await w.client->ConnectContext(Context());
      } catch (const std::exception& e) {
        text = e.what();
      }
      // Only the beginning is compared, so a message may carry more detail at its end. An empty
      // text, when nothing was thrown, fails the comparison.
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
      EXPECT_FALSE(w.client->IsConnected());
      co_await w.shutdown();
    });
  }
}

// The timeout must stay recognisable through the wrapping added by the handshake, because the
// retry decision looks for it inside the error.
TEST(ClientConnection, SilentServerTimesOutTheHandshake) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.silent = true;
    std::exception_ptr failure;
    try {
      co_await w.client->ConnectContext(Context());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, ErrHandshakeTimeout));
    EXPECT_EQ(errorText(failure),
              "noise handshake failed: timed out waiting for handshake response");
    EXPECT_TRUE(isRetryableConnectError(failure));
    co_await w.shutdown();
  });
}

// On code 515 the client logs in again by itself, without the server closing the stream. With
// DisableLoginAutoReconnect it raises ManualLoginReconnect and leaves the next connect to the
// application.
TEST(ClientStreamErrors, Code515ReconnectsWithALoginUnlessDisabled) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    runWorld([disabled](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      w.client->DisableLoginAutoReconnect = disabled;
      CO_REQUIRE(co_await w.login());
      w.server.push(WireNode("stream:error", {{"code", "515"}}));
      if (disabled) {
        CO_REQUIRE(
            co_await w.until([&] { return w.events.count<events::ManualLoginReconnect>() == 1; }));
        // The event alone does not prove that the client stays away; ten seconds of protocol time
        // with one handshake do.
        co_await w.pass(std::chrono::seconds(10));
        EXPECT_EQ(w.server.handshakes, 1);
      } else {
        CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 2; }));
        CO_REQUIRE(w.server.payloads.size() == 2);
        // The second payload must again be a login for the same number, not a registration.
        EXPECT_EQ(w.server.payloads[1].username(), 15550001111u);
        EXPECT_TRUE(w.server.payloads[1].passive());
        EXPECT_EQ(w.events.count<events::Disconnected>(), 0u);
      }
      // In both variants 515 is handled as an instruction, so it must not also surface as a
      // StreamError.
      EXPECT_EQ(w.events.count<events::StreamError>(), 0u);
      co_await w.shutdown();
    });
  }
}

// Conflicts end the session for good, as a logout or as a replaced stream, while a code the client
// does not know is reported and followed by a reconnect. A replacement is recognised both as a
// conflict child and as the error's own type.
TEST(ClientStreamErrors, ConflictsAndUnknownCodes) {
  struct Case {
    const char* name;
    WireNode node;
    // Takes the whole world, not just the event log as in the refusal test, because the removed
    // device's deletion is checked as well.
    std::function<void(ClientWorld&)> check;
  };
  const std::vector<Case> cases{
      {"device removed",
       WireNode("stream:error", {{"code", "401"}},
                std::vector<WireNode>{WireNode("conflict", {{"type", "device_removed"}})}),
       [](ClientWorld& w) {
         auto out = w.events.all<events::LoggedOut>();
         ASSERT_EQ(out.size(), 1u);
         EXPECT_FALSE(out[0].OnConnect);
         EXPECT_EQ(out[0].Reason.code(), 401);
         EXPECT_TRUE(w.device->Deleted);
       }},
      {"replaced by conflict child",
       WireNode("stream:error", {},
                std::vector<WireNode>{WireNode("conflict", {{"type", "replaced"}})}),
       [](ClientWorld& w) { EXPECT_EQ(w.events.count<events::StreamReplaced>(), 1u); }},
      {"replaced by own type", WireNode("stream:error", {{"type", "replaced"}}),
       [](ClientWorld& w) { EXPECT_EQ(w.events.count<events::StreamReplaced>(), 1u); }},
      {"unknown code", WireNode("stream:error", {{"code", "999"}}),
       [](ClientWorld& w) {
         auto out = w.events.all<events::StreamError>();
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0].Code, "999");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      // Connected in real time, where a loaded machine cannot make the
      // handshake's limit run out.
      ClientWorld w(ex, DefaultTestDeviceID, 1);
      CO_REQUIRE(co_await w.login());
      w.server.push(c.node);
      // Waits until the client has acted on the node. Closing earlier could look like an
      // unannounced loss, which is followed by a reconnect in every one of these cases.
      EXPECT_TRUE(co_await w.until([&] { return !w.client->IsLoggedIn(); }, 20s));
      // The server drops the stream after each of these. After an unknown
      // code the client connects again at once; after the others it must
      // stay away for good, which a while of fast protocol time shows.
      w.server.closeConnection();
      // The branch hangs on the case's name, so renaming that entry means changing this literal
      // too. The conversion to std::string makes this a comparison of text and not of pointers.
      const bool expected = std::string(c.name) != "unknown code";
      if (expected) {
        // Time is sped up only now, with the handshake done, so the ten seconds pass quickly
        // without putting the login at risk.
        w.clock.setFactor(250);
        co_await w.pass(std::chrono::seconds(10));
      } else {
        EXPECT_TRUE(co_await w.until([&] { return w.server.handshakes == 2; }, 20s));
      }
      EXPECT_EQ(w.server.handshakes, expected ? 1 : 2);
      // Run after the waiting, so the exact event counts also cover what happened after the close.
      c.check(w);
      co_await w.shutdown();
    });
  }
}

// Three notices arrive in one ib node. The preview and the completion each become an event, in
// that order, and the dirty notice between them adds none.
TEST(ClientEvents, OfflineSyncNodesDispatchInTheirOrder) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    // Login has already filled the log; this index marks where the events of the pushed node
    // begin.
    const auto before = w.events.events.size();
    w.server.push(WireNode("ib", {},
                           std::vector<WireNode>{
                               WireNode("offline_preview", {{"count", "7"}, {"message", "3"}}),
                               WireNode("dirty", {{"type", "groups"}}),
                               WireNode("offline", {{"count", "7"}}),
                           }));
    CO_REQUIRE(
        co_await w.until([&] { return w.events.count<events::OfflineSyncCompleted>() == 1; }));
    CO_REQUIRE(w.events.events.size() == before + 2);
    // Points into the log itself. It is used up before the next co_await, so no new event can be
    // appended and move it meanwhile.
    const auto* preview = std::any_cast<events::OfflineSyncPreview>(&w.events.events[before]);
    CO_REQUIRE(preview);
    EXPECT_EQ(preview->Total, 7);
    EXPECT_EQ(preview->Messages, 3);
    // The node has no receipt attribute, and a missing count reads as 0.
    EXPECT_EQ(preview->Receipts, 0);
    EXPECT_EQ(w.events.all<events::OfflineSyncCompleted>()[0].Count, 7);
    co_await w.shutdown();
  });
}

// Replaces the random source to make the ping interval predictable, then looks for the resulting
// pause and the answer deadline among the delays asked of the clock.
TEST(ClientKeepAlive, PingsAtTheDrawnIntervalAndWaitTheDeadline) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    // Added to the 20 second minimum, a draw of 5000 ms gives the pause of 25,000 ms looked for
    // below.
    w.clock.draw = [](std::uint64_t) { return 5000; };
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("iq", "w:p").size() >= 2; }));
    const auto ping = w.server.sent("iq", "w:p")[0];
    EXPECT_EQ(ping.attr("type"), "get");
    EXPECT_EQ(ping.attr("to"), "@s.whatsapp.net");
    EXPECT_FALSE(ping.children());
    // Pauses are drawn over whole milliseconds from 20 s up to 30 s.
    EXPECT_EQ(w.clock.randomBounds.at(0), 10000u);
    const auto& delays = w.clock.delays;
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(25000)),
              delays.end());
    // The ten seconds are the limit for a pong, requested from the clock even though the server
    // answers.
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::seconds(10)), delays.end());
    co_await w.shutdown();
  });
}

// The empty reply leaves pings unanswered. Each miss is reported with a rising count, until the
// client drops the connection itself and logs in anew.
TEST(ClientKeepAlive, MissingPongsAreReportedThenForceAReconnect) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    w.server.answers[{"w:p", "get"}] = [](const WireNode&, FakeServer::Connection&) {
      return WireNode();
    };
    co_await w.client->ConnectContext(Context());
    // Over three minutes of protocol time must fit into this limit, so the five seconds are not
    // measured on the sped-up clock.
    CO_REQUIRE(co_await w.until([&] { return w.server.handshakes == 2; }, std::chrono::seconds(5)));
    const auto timeouts = w.events.all<events::KeepAliveTimeout>();
    CO_REQUIRE(timeouts.size() >= 2);
    // The counts must run 1, 2, 3 and so on; a repeated 1 would mean that the failure count was
    // reset without an answer.
    for (std::size_t i = 0; i < timeouts.size(); ++i)
      EXPECT_EQ(timeouts[i].ErrorCount, static_cast<std::int64_t>(i + 1));
    // No reconnect before three minutes of failures: each round is at
    // least 30 s (20 s pause and 10 s deadline).
    EXPECT_GE(timeouts.size(), 6u);
    // The client chose to end this connection, so it is not reported as a loss.
    EXPECT_EQ(w.events.count<events::Disconnected>(), 0u);
    co_await w.shutdown();
  });
}

TEST(ClientKeepAlive, FirstAnswerAfterFailuresRestoresOnce) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    int pings = 0;
    // Pings 1 and 2 go unanswered and ping 3 is the first to get a result.
    w.server.answers[{"w:p", "get"}] = [&pings](const WireNode& iq, FakeServer::Connection&) {
      return ++pings <= 2 ? WireNode() : (FakeServer::result(iq));
    };
    co_await w.client->ConnectContext(Context());
    // When the fifth ping arrives, the third and fourth have been answered. The fourth would have
    // raised a second KeepAliveRestored if the event were not limited to the first success.
    CO_REQUIRE(co_await w.until([&] { return pings >= 5; }));
    EXPECT_EQ(w.events.count<events::KeepAliveTimeout>(), 2u);
    EXPECT_EQ(w.events.count<events::KeepAliveRestored>(), 1u);
    co_await w.shutdown();
  });
}

// Returns the 16 raw digest bytes, not hex text, because the payload's build hash holds them in
// that form.
std::string md5(const std::string& text) {
  unsigned char out[16];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), out, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// An unpaired device sends its key material instead of a username. Present-but-false fields are
// checked with has_, since their values alone would look the same as if they were missing.
TEST(ClientPayloads, RegistrationPayloadCarriesTheDeviceKeys) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    // An id whose three low bytes all differ shows width and byte order at once: it must arrive as
    // AB CD EF, without the leading zero byte.
    w.device->SignedPreKey = util::keys::CreateSignedPreKey(w.device->IdentityKey, 0x00ABCDEF);
    w.server.loginReply = [](const auto&) { return WireNode(); };
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.server.payloads.size() == 1; }));
    const auto& payload = w.server.payloads[0];
    CO_REQUIRE(payload.has_devicepairingdata());
    const auto& reg = payload.devicepairingdata();
    EXPECT_EQ(reg.eregid(), be(0x01020304, 4));
    EXPECT_EQ(reg.ekeytype(), std::string(1, '\x05'));
    EXPECT_EQ(reg.eident(),
              std::string(w.device->IdentityKey.Pub.begin(), w.device->IdentityKey.Pub.end()));
    EXPECT_EQ(reg.eskeyid(), "\xAB\xCD\xEF");
    EXPECT_EQ(reg.eskeysig().size(), 64u);
    // The hashed text ends in the same number that is checked as the tertiary version below, so a
    // version change touches both places.
    EXPECT_EQ(reg.buildhash(), md5("2.3000.1052556849"));
    EXPECT_EQ(reg.deviceprops(), store::DeviceProps().SerializeAsString());
    // Present on the wire although false.
    EXPECT_TRUE(payload.has_passive());
    EXPECT_FALSE(payload.passive());
    EXPECT_TRUE(payload.has_pull());
    EXPECT_FALSE(payload.pull());
    EXPECT_FALSE(payload.has_username());
    EXPECT_EQ(payload.useragent().platform(),
              WAWebProtobufsWa6::ClientPayload_UserAgent_Platform_WEB);
    EXPECT_TRUE(payload.useragent().has_releasechannel());
    EXPECT_TRUE(payload.useragent().has_manufacturer());
    EXPECT_TRUE(payload.webinfo().has_websubplatform());
    EXPECT_EQ(payload.useragent().appversion().tertiary(), 1052556849u);
    EXPECT_EQ(w.server.upgradeHeaders.at(0).at("Origin"), "https://web.whatsapp.com");
    co_await w.shutdown();
  });
}

// The server is told first, over the still open connection; then the device is deleted and the
// socket closed, without a loss event or a reconnect.
TEST(ClientLogout, RemovesTheCompanionThenDeletesTheDevice) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    co_await w.client->Logout(Context());
    const auto removes = w.server.sent("iq", "md");
    CO_REQUIRE(removes.size() == 1);
    const WireNode* remove = removes[0].child("remove-companion-device");
    CO_REQUIRE(remove);
    EXPECT_EQ(remove->attr("jid"), "15550001111:3@s.whatsapp.net");
    EXPECT_EQ(remove->attr("reason"), "user_initiated");
    EXPECT_TRUE(w.device->Deleted);
    EXPECT_FALSE(w.client->IsConnected());
    co_await w.pass(std::chrono::seconds(10));
    EXPECT_EQ(w.events.count<events::Disconnected>(), 0u);

    std::string text;
    try {
      // The first logout removed the device's JID, so a second has nothing to log out and throws
      // before sending anything that needs one.
      co_await w.client->Logout(Context());
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "the store doesn't contain a device JID");
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The server's usual success node reaches a client without an ID. Login work must not start: no
// prekey count goes out and Connected is never raised.
TEST(ClientLogin, SuccessIsIgnoredWhileNotPaired) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until(
        [&] { return w.log->count("Received connect success without pairing, ignoring") == 1; }));
    // Gives any login work time to begin, so that the absent queries and events below mean
    // something.
    co_await w.pass(std::chrono::seconds(5));
    EXPECT_FALSE(w.client->IsLoggedIn());
    EXPECT_EQ(w.events.count<events::Connected>(), 0u);
    EXPECT_TRUE(w.server.sent("iq", "encrypt").empty());
    co_await w.shutdown();
  });
}

// Setting an interval makes the client send a unified_session notice inside an ib node that has no
// attributes of its own, not even an id.
TEST(ClientLogin, UnifiedSessionGoesOutAfterLoginWhenAnIntervalIsSet) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    w.client->UnifiedSessionInterval = std::chrono::hours(1);
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("ib").size() == 1; }));
    const auto ib = w.server.sent("ib")[0];
    const WireNode* session = ib.child("unified_session");
    CO_REQUIRE(session);
    const auto id = std::stoll(session->attr("id"));
    EXPECT_GE(id, 0);
    // The number of milliseconds in a week, 7 * 86,400 * 1000, so the id is a position within a
    // seven-day cycle and never reaches the full week.
    EXPECT_LT(id, 604'800'000);
    EXPECT_TRUE(ib.attrs.empty());
    co_await w.shutdown();
  });
}

// Reason 413 leads to one call of RefreshCAT. If it returns, the client logs in again with a
// second handshake; if it throws, the error is handed on in CATRefreshError and no further connect
// follows.
TEST(ClientLogin, ExpiredTokenIsRefreshedAndAFailedRefreshIsReported) {
  for (bool refreshFails : {false, true}) {
    SCOPED_TRACE(refreshFails);
    runWorld([refreshFails](asio::any_io_executor ex) -> awaitable<void> {
      ClientWorld w(ex);
      w.server.preKeyCount = 100;
      refuseFirstLogin(w, failure(413, {{"message", "expired"}}));
      int refreshes = 0;
      // A coroutine that signals failure by throwing. The counter is captured by reference and
      // read after the waits, to show that neither outcome leads to a second refresh.
      w.client->RefreshCAT = [&refreshes, refreshFails](Context) -> awaitable<void> {
        ++refreshes;
        if (refreshFails) throw Error("token service down");
        co_return;
      };
      co_await w.client->ConnectContext(Context());
      if (refreshFails) {
        CO_REQUIRE(
            co_await w.until([&] { return w.events.count<events::CATRefreshError>() == 1; }));
        co_await w.pass(std::chrono::seconds(10));
        EXPECT_EQ(w.server.handshakes, 1);
        EXPECT_EQ(errorText(w.events.all<events::CATRefreshError>()[0].Error),
                  "token service down");
      } else {
        CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
        EXPECT_EQ(w.server.handshakes, 2);
      }
      EXPECT_EQ(refreshes, 1);
      co_await w.shutdown();
    });
  }
}

TEST(ClientConnection, WaitForConnectionFollowsTheLogin) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    bool waited = false;
    // Spawned before the connect so that the wait starts while nothing is connected. The coroutine
    // is detached and writes into this frame, so the until on waited also makes sure it has
    // finished.
    asio::co_spawn(
        ex,
        [&]() -> awaitable<void> {
          waited = co_await w.client->WaitForConnection(std::chrono::seconds(60));
        },
        asio::detached);
    co_await w.connect();
    CO_REQUIRE(co_await w.until([&] { return waited; }, 20s));
    // Already logged in, so the answer is true even with a limit of one millisecond.
    EXPECT_TRUE(co_await w.client->WaitForConnection(std::chrono::milliseconds(1)));
    co_await w.client->Disconnect();
    // An expected disconnect ends the wait at once.
    EXPECT_FALSE(co_await w.client->WaitForConnection(std::chrono::hours(1)));
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A failed key count is logged and otherwise passed over: no upload is tried, yet the client still
// goes active and raises Connected.
TEST(ClientLogin, FailedPrekeyCountSkipsTheUploadButNotConnected) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // Answers are keyed by namespace and type, so only the count query fails; an upload, being
    // encrypt/set, would not be touched by this entry.
    w.server.answers[{"encrypt", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::error(iq, 500, "internal-server-error");
    };
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    EXPECT_EQ(w.log->count("Failed to get number of prekeys on server: failed to get prekey count "
                           "on server: info query returned status 500: internal-server-error"),
              1u);
    for (const auto& iq : w.server.sent("iq", "encrypt"))
      EXPECT_EQ(iq.attr("type"), "get");
    EXPECT_EQ(w.server.sent("iq", "passive").size(), 1u);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// With a MessengerConfig its user agent, origin and address replace the client's own settings,
// while extra headers and the standard ones are still sent.
TEST(ClientConnection, MessengerModeDialsItsOwnEndpointAndCannotLogOut) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.preKeyCount = 100;
    w.client->UserAgent = "ignored";
    w.client->WebSocketHeaders["X-Extra"] = {"1"};
    w.client->MessengerConfig =
        MessengerConfig{"Messenger/1.0", "https://messenger.example", w.server.url()};
    // Nothing is expected to listen on this address, so reaching Connected proves that the client
    // dialled the URL from MessengerConfig.
    w.client->URL = "ws://127.0.0.1:1/ws/chat";
    co_await w.client->ConnectContext(Context());
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    const auto& headers = w.server.upgradeHeaders.at(0);
    EXPECT_EQ(headers.at("Origin"), "https://messenger.example");
    EXPECT_EQ(headers.at("User-Agent"), "Messenger/1.0");
    EXPECT_EQ(headers.at("X-Extra"), "1");
    EXPECT_EQ(headers.at("Pragma"), "no-cache");
    std::string text;
    try {
      co_await w.client->Logout(Context());
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "can't logout with Messenger credentials");
    // The refusal comes before any request, so the server never sees an attempt to remove the
    // device.
    EXPECT_TRUE(w.server.sent("iq", "md").empty());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Wraps both errors, so that a search through the chain finds the failed dial as well as its
// cause.
std::exception_ptr dialFailure(std::exception_ptr cause) {
  return std::make_exception_ptr(util::errorf("%w: %w", socket::ErrDialFailed, cause));
}

// Checks the retry decision on hand-made errors, without a connection. An HTTP status outranks the
// failed dial around it: 403 is final and 502 is retried, though both are wrapped alike.
TEST(ClientConnection, RetryableConnectErrorsByKind) {
  // Builds the exception a failed socket call would give, from an errno value in the system
  // category.
  auto system = [](int code) {
    return std::make_exception_ptr(boost::system::system_error(
        boost::system::error_code(code, boost::system::system_category())));
  };
  const std::vector<std::pair<std::exception_ptr, bool>> cases{
      {system(ECONNREFUSED), true},
      {system(ECONNRESET), true},
      {dialFailure(system(EHOSTUNREACH)), true},
      // Another system error is no network error, but a failed dial still is.
      {dialFailure(system(EACCES)), true},
      {system(EACCES), false},
      {dialFailure(std::make_exception_ptr(socket::ErrWithStatusCode(Error("bad handshake"), 403))),
       false},
      {dialFailure(std::make_exception_ptr(socket::ErrWithStatusCode(Error("bad handshake"), 502))),
       true},
      {std::make_exception_ptr(util::errorf("noise handshake failed: %w", ErrHandshakeTimeout)),
       true},
      {std::make_exception_ptr(socket::ErrSocketClosed), true},
      {std::make_exception_ptr(Error("something else")), false},
      {nullptr, false},
  };
  // An exception_ptr has no readable form in a failure message, so the index names the entry. The
  // last one shows that a null pointer, meaning no error, is accepted and not retryable.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(isRetryableConnectError(cases[i].first), cases[i].second) << "case " << i;
}

TEST(ClientConnection, NobodyListeningIsARetryableDialFailure) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // Taken while the server still listens, so that after stop() the client dials a real local
    // port that nobody holds.
    const std::string url = w.server.url();
    w.server.stop();
    w.client->URL = url;
    std::exception_ptr failure;
    try {
      co_await w.client->ConnectContext(Context());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, socket::ErrDialFailed));
    EXPECT_TRUE(isRetryableConnectError(failure)) << errorText(failure);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Login prunes stored privacy tokens in the background, and a later login on the same day leaves
// them alone.
TEST(ClientLogin, ExpiredPrivacyTokensArePrunedAtMostOnceADay) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // Three seven-day buckets back from the test clock's start, 2023-11-14.
    const Time cutoff = UnixTime((1'700'000'000 / 604'800 - 3) * 604'800);
    // The tokens sit on both sides of the limit: one second before the cutoff is removed, exactly
    // at the cutoff is kept.
    w.memory->privacyTokens = {
        {JID{"1", 0, 0, 0, "s.whatsapp.net"}, {1}, cutoff - std::chrono::seconds(1), {}},
        {JID{"2", 0, 0, 0, "s.whatsapp.net"}, {2}, cutoff, {}}};
    CO_REQUIRE(co_await w.login());
    // Pruning is not part of what login() waits for, so it needs its own wait.
    CO_REQUIRE(co_await w.until([&] { return w.memory->prunes.size() == 1; }));
    EXPECT_EQ(w.memory->prunes[0], cutoff);
    CO_REQUIRE(w.memory->privacyTokens.size() == 1);
    EXPECT_EQ(w.memory->privacyTokens[0].User.User, "2");
    EXPECT_EQ(w.log->count("Removed 1 expired tctokens from DB"), 1u);

    // A second login the same day does not prune again.
    w.server.push(WireNode("stream:error", {{"code", "515"}}));
    CO_REQUIRE(co_await w.until([&] { return w.events.count<events::Connected>() == 2; }));
    EXPECT_EQ(w.memory->prunes.size(), 1u);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
