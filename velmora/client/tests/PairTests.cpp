/*
 * Links a new device against a fake server and a fake phone in the three ways the client offers: a
 * scanned QR code, a code typed on the phone, and a passkey. In each the server first offers refs,
 * the phone gets the device's keys and secret, and its pair-success is checked, stored and
 * countersigned by the client. The server then ends the stream with 515 and the client comes back
 * with a login. The QRChannel cases read the same progress from a queue, which has to be made
 * before connecting. Protocol time runs faster than real time by a factor chosen for each world,
 * so waits that race with real work use a small one.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <regex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/client/Linking.hpp"
#include "velmora/client/Pair.hpp"
#include "velmora/client/PairCode.hpp"
#include "velmora/client/Passkey.hpp"
#include "velmora/client/QRChannel.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/store/ClientPayload.hpp"
#include "velmora/store/DeviceProps.hpp"
#include "velmora/testsupport/FakePhone.hpp"
#include "velmora/testsupport/MemoryIdentities.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "velmora/util/Base64.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace events = types::events;

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, since
// rethrowing a null one is undefined; anything that is not an Error counts as no match.
bool is(const std::exception_ptr& e, const Error& target) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err.is(target);
  } catch (...) {
    return false;
  }
}

// Passes the length along, so a zero byte inside the key does not cut it short. The fake phone and
// the payloads hold keys as strings, and this makes the two comparable.
std::string keyString(const util::keys::Key32& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// An unlinked device with an ADV secret and an identity store, whose server
// offers the refs at registration and logs in a device that has an ID.
struct LinkingWorld {
  explicit LinkingWorld(asio::any_io_executor ex,
                        std::vector<std::string> refs = {"ref-A", "ref-B", "ref-C"},
                        double factor = 1000)
      : w(ex, std::nullopt, factor) {
    // A new random secret for each world; it is what ties the phone's answer to the code this
    // device showed.
    w.device->AdvSecretKey.resize(32);
    RAND_bytes(w.device->AdvSecretKey.data(), 32);
    w.device->Identities = identities;
    w.server.preKeyCount = 100;
    // The same server answers both connections. A payload without a username is a registration and
    // gets the refs; one with a username is the login after linking. The refs are captured by
    // value because the constructor's parameter is gone by the time a client connects.
    w.server.loginReply = [refs](const WAWebProtobufsWa6::ClientPayload& payload) {
      if (payload.has_username())
        return WireNode("success", {{"t", "1700000000"}, {"lid", "99887766@lid"}});
      std::vector<WireNode> children;
      for (const auto& ref : refs)
        children.push_back(WireNode("ref", {}, ref));
      return WireNode("iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-1"}},
                      {WireNode("pair-device", {}, std::move(children))});
    };
    // The server ends the registration stream once the phone has the
    // countersigned identity.
    w.server.onNode = [this](const WireNode& node, FakeServer::Connection&) {
      // Everything but the client's confirmation of a pairing is passed over, so the stream stays
      // open until the phone has what it needs.
      if (node.tag != "iq" || !node.child("pair-device-sign")) return;
      signCheck = phone.checkDeviceSign(node, keyString(w.device->IdentityKey.Pub));
      // The error has to go out before the connection closes, since the code 515 is what tells the
      // client to come back rather than treat this as a plain loss.
      w.server.push(WireNode("stream:error", {{"code", "515"}}));
      w.server.closeConnection();
    };
  }
  // The server's callbacks hold a pointer to this struct, so a world must stay where it was built
  // and not be copied or moved.
  ClientWorld w;
  FakePhone phone;
  std::shared_ptr<MemoryIdentities> identities = std::make_shared<MemoryIdentities>();
  // Has no value until the client has sent its confirmation. Then it is the phone's verdict, where
  // an empty string means that the signature was accepted and other text says what was wrong.
  std::optional<std::string> signCheck;

  // Takes the identity key and the secret from the scanned code alone, and not from the device, so
  // a code with wrong contents makes the linking fail.
  FakePhone::Pairing pairingFrom(const FakePhone::Scanned& scanned) const {
    FakePhone::Pairing p;
    p.companionIdentityPub = scanned.identityPub;
    p.advSecret = scanned.advSecret;
    return p;
  }
  // Connects, waits for the codes and reads the first one as the phone would. Comes back empty
  // when no codes arrived, or when the text could not be read as a code.
  awaitable<std::optional<FakePhone::Scanned>> connectAndScan() {
    co_await w.connect();
    if (!co_await w.until([&] { return w.events.count<events::QR>() == 1; }))
      co_return std::nullopt;
    co_return FakePhone::scan(w.events.all<events::QR>()[0].Codes.at(0));
  }
  // The error children of the answers the client sent, which is how it tells the server why it
  // refused a pairing.
  std::vector<WireNode> pairErrors() const {
    std::vector<WireNode> out;
    for (const auto& iq : w.server.sent("iq"))
      if (iq.attr("type") == "error" && iq.child("error")) out.push_back(*iq.child("error"));
    return out;
  }
};

// The whole path once: codes, pairing, countersigning, storing and the login that follows. The
// later cases each change one thing in it.
TEST(QRPairing, ScannedCodeLinksStoresAccountAndLogsInAfter515) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    LinkingWorld lw(ex);
    auto& w = lw.w;
    auto scanned = co_await lw.connectAndScan();
    CO_REQUIRE(scanned.has_value());

    // The pair-device query is acknowledged, and every ref becomes one code
    // in order, each carrying this device's keys and secret.
    const auto acks = w.server.sent("iq");
    // The first query the client sends must be the answer to pair-device, under the id the server
    // gave it.
    CO_REQUIRE(!acks.empty());
    EXPECT_EQ(acks[0].attr("id"), "pd-1");
    EXPECT_EQ(acks[0].attr("type"), "result");
    const auto codes = w.events.all<events::QR>()[0].Codes;
    CO_REQUIRE(codes.size() == 3u);
    const std::vector<std::string> refs{"ref-A", "ref-B", "ref-C"};
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // Read back with the phone's own parser, so the check covers the order and the encoding of
      // the fields and not only that their values are present.
      auto fields = FakePhone::scan(codes[i]);
      CO_REQUIRE(fields.has_value());
      EXPECT_EQ(fields->ref, refs[i]);
      EXPECT_EQ(fields->noisePub, keyString(w.device->NoiseKey.Pub));
      EXPECT_EQ(fields->identityPub, keyString(w.device->IdentityKey.Pub));
      EXPECT_EQ(fields->advSecret,
                std::string(w.device->AdvSecretKey.begin(), w.device->AdvSecretKey.end()));
      EXPECT_EQ(fields->clientType, w.client->linking().qrClientType());
    }
    EXPECT_EQ(codes[0].rfind("https://", 0), 0u);

    auto pairing = lw.pairingFrom(*scanned);
    pairing.businessName = "Corner Shop";
    // The login after the 515 in real time: its handshake's limit, at the
    // linking world's factor 20 ms, ran out on a loaded machine.
    w.clock.setFactor(1);
    w.server.push(lw.phone.pairSuccess(pairing));
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::PairSuccess>() == 1; }, 20s));
    // A value that is present and empty: the confirmation was sent, and the phone accepted the
    // signature in it.
    EXPECT_EQ(lw.signCheck, std::optional<std::string>(""));

    const auto success = w.events.all<events::PairSuccess>()[0];
    EXPECT_EQ(success.ID.String(), "15550001111:7@s.whatsapp.net");
    // The LID has the same device number, 7, as the phone number's JID, so both identities name
    // the same device.
    EXPECT_EQ(success.LID.String(), "99887766:7@lid");
    EXPECT_EQ(success.BusinessName, "Corner Shop");
    EXPECT_EQ(success.Platform, "android");
    CO_REQUIRE(w.device->ID.has_value());
    EXPECT_EQ(w.device->ID->String(), "15550001111:7@s.whatsapp.net");
    // The stored account keeps the key the confirmation leaves out.
    EXPECT_EQ(w.device->Account.accountsignaturekey(), lw.phone.accountPub());
    // The device's own signature, added by the client while pairing; 64 bytes is the length of an
    // Ed25519-style signature.
    EXPECT_EQ(w.device->Account.devicesignature().size(), 64u);
    EXPECT_GE(w.memory->saves, 1);
    // The phone's key is filed under an address made from the LID user and not from the phone
    // number.
    CO_REQUIRE(lw.identities->keys.count("99887766_1:0") == 1);
    EXPECT_EQ(keyString(lw.identities->keys["99887766_1:0"]), lw.phone.accountPub());
    EXPECT_EQ(w.memory->lidToPN.size(), 1u);

    // After the 515 the client comes back with a login payload.
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }, 20s));
    // One payload for each connection. The first has no username, as the device had no ID yet; the
    // second takes its username and device number from the ID that was just stored.
    CO_REQUIRE(w.server.payloads.size() == 2u);
    EXPECT_FALSE(w.server.payloads[0].has_username());
    EXPECT_EQ(w.server.payloads[1].username(), 15550001111u);
    EXPECT_EQ(w.server.payloads[1].device(), 7u);
    EXPECT_EQ(w.events.count<events::PairError>(), 0u);
    co_await w.shutdown();
  });
}

// Runs the pairing with the hosted mark on the account, on the device and on both. The plain case
// with neither is the one above.
TEST(QRPairing, HostedVariantsUseTheirPrefixesAndStillLink) {
  struct Row {
    const char* name;
    bool hostedAccount;
    bool hostedDevice;
  };
  for (const Row row : {Row{"hosted account", true, false}, Row{"hosted device", false, true},
                        Row{"both hosted", true, true}}) {
    SCOPED_TRACE(row.name);
    runWorld([row](asio::any_io_executor ex) -> awaitable<void> {
      LinkingWorld lw(ex);
      auto scanned = co_await lw.connectAndScan();
      CO_REQUIRE(scanned.has_value());
      auto pairing = lw.pairingFrom(*scanned);
      pairing.hostedAccount = row.hostedAccount;
      pairing.hostedDevice = row.hostedDevice;
      lw.w.server.push(lw.phone.pairSuccess(pairing));
      // Waits for either outcome, so a refused pairing ends the wait at once and is reported by
      // the checks below instead of by a timeout.
      EXPECT_TRUE(co_await lw.w.until([&] {
        return lw.w.events.count<events::PairSuccess>() + lw.w.events.count<events::PairError>() >
               0;
      }));
      EXPECT_EQ(lw.w.events.count<events::PairSuccess>(), 1u);
      EXPECT_TRUE(lw.pairErrors().empty());
      co_await lw.w.shutdown();
    });
  }
}

// Each row spoils one thing in a pairing that would otherwise succeed. The client must answer with
// the fitting error code, report the cause in a PairError, send no confirmation and end up
// disconnected. Except for the row that fails while storing, the device must also look as if
// nothing had happened.
TEST(QRPairing, RejectedPairingsAnswerWithPairErrorAndKeepTheStore) {
  struct Row {
    const char* name;
    // Changes either the phone's answer or the client itself, after the code was scanned and
    // before the answer is sent.
    std::function<void(FakePhone::Pairing&, LinkingWorld&)> tweak;
    const char* code;
    const char* text;
    std::function<bool(const std::exception_ptr&)> isExpected;
    // How often the device must be deleted from its store: 1 where the failure comes after storing
    // has begun, 0 where a check fails before it.
    int deletes;
  };
  auto isError = [](const Error& target) {
    return [target](const std::exception_ptr& e) { return is(e, target); };
  };
  // Takes a value only to learn its type. The match goes through a catch clause, so an exception
  // of a derived type matches too.
  auto isType = [](auto tag) {
    using T = decltype(tag);
    return [](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const T&) {
        return true;
      } catch (...) {
        return false;
      }
    };
  };
  // Failed checks of the phone's data answer 401 with the kind of mismatch, while a refusal or a
  // failure on this side answers 500. The peer then learns only that something internal went
  // wrong, and the exact cause stays in the local event.
  const std::vector<Row> rows{
      {"hmac under another secret",
       [](FakePhone::Pairing& p, LinkingWorld&) { p.hmacKey = std::string(32, 'x'); }, "401",
       "hmac-mismatch", isError(ErrPairInvalidDeviceIdentityHMAC), 0},
      {"account key of 31 bytes",
       [](FakePhone::Pairing& p, LinkingWorld&) { p.signatureKeyLength = 31; }, "401",
       "signature-mismatch", isError(ErrPairInvalidDeviceSignature), 0},
      {"signed for another companion",
       [](FakePhone::Pairing& p, LinkingWorld&) { p.companionIdentityPub = std::string(32, '\1'); },
       "401", "signature-mismatch", isError(ErrPairInvalidDeviceSignature), 0},
      {"rejected by the application",
       [](FakePhone::Pairing&, LinkingWorld& lw) {
         lw.w.client->PrePairCallback = [](const JID& jid, const std::string& platform,
                                           const std::string&) {
           // Refuses only if the number and platform passed in are the phone's. With wrong
           // arguments it would agree, the pairing would succeed and the row would fail, so the
           // arguments are tested as well.
           return !(jid.User == "15550001111" && platform == "android");
         };
       },
       "500", "internal-error", isError(ErrPairRejectedLocally), 0},
      {"identity store fails",
       [](FakePhone::Pairing&, LinkingWorld& lw) { lw.identities->failWrites = true; }, "500",
       "internal-error", isType(PairDatabaseError("", nullptr)), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runWorld([&row](asio::any_io_executor ex) -> awaitable<void> {
      LinkingWorld lw(ex);
      auto& w = lw.w;
      auto scanned = co_await lw.connectAndScan();
      CO_REQUIRE(scanned.has_value());
      auto pairing = lw.pairingFrom(*scanned);
      row.tweak(pairing, lw);
      w.server.push(lw.phone.pairSuccess(pairing, "ps-9"));
      EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::PairError>() == 1; }));
      const auto errors = lw.pairErrors();
      CO_REQUIRE(errors.size() == 1u);
      EXPECT_EQ(errors[0].attr("code"), row.code);
      EXPECT_EQ(errors[0].attr("text"), row.text);
      const auto failed = w.events.all<events::PairError>()[0];
      EXPECT_TRUE(row.isExpected(failed.Error)) << errorText(failed.Error);
      // The event names the ID the phone offered, although the device did not take it over.
      EXPECT_EQ(failed.ID.String(), "15550001111:7@s.whatsapp.net");
      EXPECT_EQ(w.events.count<events::PairSuccess>(), 0u);
      // No confirmation went out, so the phone was not led to believe that the device is linked.
      EXPECT_FALSE(lw.signCheck.has_value());
      EXPECT_EQ(w.memory->deletes, row.deletes);
      // The row that expects a delete is left out: it fails while the identity key is being
      // written, when the store may already have been touched. The other rows must not have saved
      // anything.
      if (row.deletes == 0) {
        EXPECT_FALSE(w.device->ID.has_value());
        EXPECT_EQ(w.memory->saves, 0);
        EXPECT_TRUE(lw.identities->keys.empty());
      }
      // The failure leaves the client disconnected.
      EXPECT_TRUE(co_await w.until([&] { return !w.client->IsConnected(); }));
      co_await w.shutdown();
    });
  }
}

// Pairing requests count only when they come from the server and hold a single child. Three that
// break one of these rules are sent, and none may lead to an event or an answer.
TEST(QRPairing, IgnoresIqsNotFromTheServerOrWithSeveralChildren) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    LinkingWorld lw(ex);
    auto& w = lw.w;
    auto scanned = co_await lw.connectAndScan();
    CO_REQUIRE(scanned.has_value());
    auto good = lw.phone.pairSuccess(lw.pairingFrom(*scanned));
    auto foreign = good;
    foreign.attrs["from"] = "15559998888@s.whatsapp.net";
    auto doubled = good;
    // The first child is still a valid pair-success; only the second one beside it makes the query
    // unacceptable.
    std::get<std::vector<WireNode>>(doubled.content).push_back(WireNode("pair-device"));
    w.server.push(foreign);
    w.server.push(doubled);
    w.server.push(WireNode(
        "iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-2"}},
        {WireNode("pair-device", {}, {WireNode("ref", {}, "x")}), WireNode("ref", {}, "y")}));
    // Nothing is expected to happen, so there is no condition to wait for; two seconds of protocol
    // time give a wrong reaction the chance to show.
    co_await w.pass(std::chrono::seconds(2));
    EXPECT_EQ(w.events.count<events::QR>(), 1u);
    EXPECT_EQ(w.events.count<events::PairSuccess>() + w.events.count<events::PairError>(), 0u);
    // Only the first pair-device's ack answers the server; a keepalive may
    // also have gone out when the machine is slow.
    std::vector<std::string> answers;
    for (const auto& iq : w.server.sent("iq"))
      if (iq.attr("xmlns") != "w:p") answers.push_back(iq.attr("id"));
    EXPECT_EQ(answers, std::vector<std::string>{"pd-1"});
    co_await w.shutdown();
  });
}

// Goes through the platforms one by one and ends with an override. The result is the client type
// that is put into the codes.
TEST(QRPairing, ClientTypeFollowsOverrideThenPlatformThenUserAgent) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    // These are references to settings shared by the whole process. The old values are kept and
    // put back at the end, or later cases in the same program would run with the last row's
    // platform.
    auto& props = store::DeviceProps();
    auto& agent = *store::BaseClientPayload().mutable_useragent();
    const auto savedPlatform = props.platformtype();
    const auto savedAgent = agent.platform();
    using DP = WACompanionReg::DeviceProps;
    using UA = WAWebProtobufsWa6::ClientPayload::UserAgent;
    struct Row {
      DP::PlatformType platform;
      UA::Platform agent;
      const char* override;
      const char* want;
    };
    // DESKTOP is tried with three user agents and gives 9, c or 0, so there the agent decides. The
    // last row is CHROME with an override, which wins over the 1 that CHROME gives in the first
    // row.
    for (const Row row :
         {Row{DP::CHROME, UA::WEB, "", "1"}, Row{DP::FIREFOX, UA::WEB, "", "3"},
          Row{DP::IE, UA::WEB, "", "4"}, Row{DP::OPERA, UA::WEB, "", "5"},
          Row{DP::SAFARI, UA::WEB, "", "6"}, Row{DP::EDGE, UA::WEB, "", "2"},
          Row{DP::ANDROID_PHONE, UA::WEB, "", "e"}, Row{DP::UWP, UA::WEB, "", "8"},
          Row{DP::DESKTOP, UA::WEB, "", "9"}, Row{DP::DESKTOP, UA::MACOS, "", "c"},
          Row{DP::DESKTOP, UA::ANDROID, "", "0"}, Row{DP::CHROME, UA::MACOS, "z", "z"}}) {
      props.set_platformtype(row.platform);
      agent.set_platform(row.agent);
      w.client->QRClientType = row.override;
      EXPECT_EQ(w.client->linking().qrClientType(), row.want) << row.platform << "/" << row.agent;
    }
    props.set_platformtype(savedPlatform);
    agent.set_platform(savedAgent);
    // Nothing is awaited in this lambda, so this statement is what makes it a coroutine, as
    // runWorld expects.
    co_return;
  });
}

// With six refs the first code is shown for 60 seconds and the others for 20; with three refs each
// of them gets 20.
std::vector<std::string> sixRefs() {
  return {"r1", "r2", "r3", "r4", "r5", "r6"};
}

// The next item, or nothing once the channel is closed (or after a real
// second without one).
awaitable<std::optional<QRChannelItem>> next(ClientWorld&, QRItemQueue& queue) {
  auto [ctx, cancel] = Context().withCancelAndTimeout(std::chrono::seconds(2));
  co_return co_await queue.receive(ctx);
}

// Cuts off fractions of a second, which is fine for the timeouts compared here, as they are given
// in whole seconds.
std::int64_t seconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Lets the codes run out unread by any phone. The codes must come in the order of the refs with
// the expected lifetimes, followed by one timeout item, a closed channel and a disconnected
// client.
TEST(QRChannel, CodesRunOutWithTheirTimeoutsThenTimeoutClosesAndDisconnects) {
  struct Row {
    std::vector<std::string> refs;
    std::vector<std::int64_t> timeouts;
  };
  for (const auto& row :
       {Row{sixRefs(), {60, 20, 20, 20, 20, 20}}, Row{{"a", "b", "c"}, {20, 20, 20}}}) {
    SCOPED_TRACE(row.refs.size());
    runWorld([&row](asio::any_io_executor ex) -> awaitable<void> {
      // Slower protocol time than the other linking tests: the bound below
      // on the time to the last code must outlast a loaded machine's stalls.
      LinkingWorld lw(ex, row.refs, 250);
      auto& w = lw.w;
      // Made before connecting, which GetQRChannel insists on, so the channel is listening when
      // the first codes arrive.
      auto queue = GetQRChannel(w.client, Context());
      co_await w.connect();
      std::vector<std::int64_t> timeouts;
      std::vector<std::string> refs;
      Timing::Steady::time_point first{};
      std::optional<QRChannelItem> item;
      // Stops at the first item that is not a code and keeps it in item for the checks below. An
      // empty result, from a closed channel or a wait that ran out, ends the loop too.
      while ((item = co_await next(w, *queue)) && item->Event == "code") {
        // The clock starts when the first code is received and not at the connect, so the
        // handshake does not count towards the codes' lifetimes.
        if (timeouts.empty()) first = w.clock.timing->monotonicNow();
        timeouts.push_back(seconds(item->Timeout));
        refs.push_back(FakePhone::scan(item->Code)->ref);
      }
      EXPECT_EQ(timeouts, row.timeouts);
      EXPECT_EQ(refs, row.refs);
      CO_REQUIRE(item.has_value());
      EXPECT_EQ(item->Event, "timeout");
      const auto took =
          std::chrono::duration_cast<std::chrono::seconds>(w.clock.timing->monotonicNow() - first)
              .count();
      // For six refs this is 60 + 5 * 20 = 160 seconds and for three it is 60. The time measured
      // must then lie from 160 up to but not including 180, or from 60 up to 80.
      std::int64_t total = 0;
      for (auto t : row.timeouts)
        total += t;
      EXPECT_GE(took, total);
      // Less than one more code's lifetime: no code was added or waited out
      // twice. Protocol seconds are a few real milliseconds here, so a
      // tighter bound fails on a loaded machine rather than on a fault.
      EXPECT_LT(took, total + 20);
      EXPECT_FALSE(co_await next(w, *queue));
      EXPECT_TRUE(co_await w.until([&] { return !w.client->IsConnected(); }));
      // No code text, which carries the secret, reached the log.
      EXPECT_EQ(w.log->containing(util::base64Encode(w.device->AdvSecretKey)), 0u);
      co_await w.shutdown();
    });
  }
}

// Replacing the secret makes the code on the screen useless, so that code is shown again with the
// new secret and the ones still to come are rewritten. The refs stay the same.
TEST(QRChannel, RotationReshowsTheCurrentCodeAndRewritesTheRest) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    LinkingWorld lw(ex, sixRefs());
    auto& w = lw.w;
    auto queue = GetQRChannel(w.client, Context());
    co_await w.connect();
    const std::string oldSecret = util::base64Encode(w.device->AdvSecretKey);
    std::vector<std::pair<std::string, std::int64_t>> shown;
    std::optional<QRChannelItem> item;
    while ((item = co_await next(w, *queue)) && item->Event == "code") {
      shown.emplace_back(item->Code, seconds(item->Timeout));
      // Rotates while r3 is showing. That is why six refs give seven items, with r3 twice.
      if (shown.size() == 3) w.client->linking().rotateADVSecret(Context());
    }
    const std::string newSecret = util::base64Encode(w.device->AdvSecretKey);
    EXPECT_NE(newSecret, oldSecret);
    CO_REQUIRE(shown.size() == 7u);
    const std::vector<std::string> refs{"r1", "r2", "r3", "r3", "r4", "r5", "r6"};
    // The repeated r3 gets a full 20 seconds again, and the long first lifetime of 60 is not given
    // a second time.
    const std::vector<std::int64_t> timeouts{60, 20, 20, 20, 20, 20, 20};
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto fields = FakePhone::scan(shown[i].first);
      CO_REQUIRE(fields.has_value());
      EXPECT_EQ(fields->ref, refs[i]) << i;
      EXPECT_EQ(shown[i].second, timeouts[i]) << i;
      // Items 0 to 2 were read before the rotation and carry the old secret; from item 3 on, the
      // second r3, it has to be the new one.
      EXPECT_EQ(util::base64Encode(
                    std::vector<std::uint8_t>(fields->advSecret.begin(), fields->advSecret.end())),
                i < 3 ? oldSecret : newSecret)
          << i;
    }
    co_await w.shutdown();
  });
}

// For each way the linking can end, the channel must deliver the matching item last and then
// close. Some rows act through the server or the phone, others dispatch an event directly to the
// client's handlers.
TEST(QRChannel, FinalEventsEndTheChannelOnceAndLaterOnesAreDropped) {
  struct Row {
    const char* name;
    // Brings the final outcome while the first code is shown.
    std::function<void(LinkingWorld&, const FakePhone::Scanned&)> act;
    // The kind of the last item before the channel closes.
    const char* want;
  };
  const std::vector<Row> rows{
      {"phone links",
       [](LinkingWorld& lw, const FakePhone::Scanned& s) {
         lw.w.server.push(lw.phone.pairSuccess(lw.pairingFrom(s)));
       },
       "success"},
      {"bad hmac",
       [](LinkingWorld& lw, const FakePhone::Scanned& s) {
         auto p = lw.pairingFrom(s);
         p.hmacKey = std::string(32, 'k');
         lw.w.server.push(lw.phone.pairSuccess(p));
       },
       "error"},
      {"server drops",
       [](LinkingWorld& lw, const FakePhone::Scanned&) { lw.w.server.closeConnection(); },
       "timeout"},
      {"outdated",
       [](LinkingWorld& lw, const FakePhone::Scanned&) {
         // Dispatched by hand, as the channel listens to the client's events and does not care
         // where they came from.
         lw.w.client->eventHandlers().dispatch(events::ClientOutdated{}, *lw.w.client->Log);
       },
       "err-client-outdated"},
      {"logged in instead",
       [](LinkingWorld& lw, const FakePhone::Scanned&) {
         // A login while codes are on show does not fit a linking in progress, so the channel
         // reports it as an unexpected state.
         lw.w.client->eventHandlers().dispatch(events::Connected{}, *lw.w.client->Log);
       },
       "err-unexpected-state"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runWorld([&row](asio::any_io_executor ex) -> awaitable<void> {
      LinkingWorld lw(ex, sixRefs());
      auto& w = lw.w;
      auto queue = GetQRChannel(w.client, Context());
      co_await w.connect();
      auto first = co_await next(w, *queue);
      CO_REQUIRE(first && first->Event == "code");
      // This event is a notice and not an end: the item is delivered and the channel stays open,
      // so the outcome that follows can still come through.
      w.client->eventHandlers().dispatch(events::QRScannedWithoutMultidevice{}, *w.client->Log);
      auto notice = co_await next(w, *queue);
      CO_REQUIRE(notice.has_value());
      EXPECT_EQ(notice->Event, "err-scanned-without-multidevice");
      row.act(lw, *FakePhone::scan(first->Code));
      std::vector<std::string> rest;
      std::optional<QRChannelItem> item;
      // Reads until the channel is closed and empty, so that items after the outcome would be
      // caught as well.
      while ((item = co_await next(w, *queue))) {
        rest.push_back(item->Event);
        if (item->Event == "error") {
          // The item carries the original exception, so the reader of the channel can tell the
          // cause and not just that there was an error.
          EXPECT_TRUE(is(item->Error, ErrPairInvalidDeviceIdentityHMAC)) << errorText(item->Error);
        }
      }
      CO_REQUIRE(!rest.empty());
      EXPECT_EQ(rest.back(), row.want);
      // Once the notice has been read no further code may come, although five refs are still
      // unused.
      EXPECT_EQ(std::count(rest.begin(), rest.end(), "code"), 0);
      // A second outcome finds the channel closed and sends nothing.
      w.client->eventHandlers().dispatch(events::ClientOutdated{}, *w.client->Log);
      co_await w.pass(std::chrono::seconds(1));
      EXPECT_FALSE(queue->isOpen());
      co_await w.shutdown();
    });
  }
}

TEST(QRChannel, ConsumerThatReadsNothingGetsEightItemsAndADisconnect) {
  runWorld(
      [](asio::any_io_executor ex) -> awaitable<void> {
        // Ten refs are two more than the channel will hold for a reader who is not reading.
        std::vector<std::string> refs;
        for (int i = 0; i < 10; ++i)
          refs.push_back("ref" + std::to_string(i));
        // The handshake in real time, where a loaded machine cannot make its
        // limit run out; the ten codes' four minutes then pass quickly.
        LinkingWorld lw(ex, refs, 1);
        auto& w = lw.w;
        auto queue = GetQRChannel(w.client, Context());
        co_await w.connect();
        CO_REQUIRE(co_await w.until([&] { return w.events.count<events::QR>() == 1; }, 20s));
        // Speeds up only after the codes have arrived. Their lifetimes add up to 60 + 9 * 20 = 240
        // seconds, which now pass in about a quarter of a real second.
        w.clock.setFactor(1000);
        EXPECT_TRUE(co_await w.until([&] { return !w.client->IsConnected(); }, 20s));
        EXPECT_EQ(w.events.count<events::QR>(), 1u);
        std::vector<std::string> got;
        std::optional<QRChannelItem> item;
        // The client is already disconnected by now, yet the items queued before that can still be
        // read. Each of them must be a code, as the text is scanned without a check.
        while ((item = co_await next(w, *queue)))
          got.push_back(FakePhone::scan(item->Code)->ref);
        // The first eight refs in order. The ninth code found no room, and the client gave up the
        // connection instead of waiting for the reader or dropping older codes.
        EXPECT_EQ(got, std::vector<std::string>(refs.begin(), refs.begin() + 8));
        co_await w.shutdown();
      },
      60s);
}

// The channel's handler holds the client that holds it: a context cancelled
// before any code came (a connection that failed, a caller that gave up)
// must close the channel and take the handler off, or neither is ever freed.
TEST(QRChannel, ACancelBeforeAnyCodeClosesTheChannelAndLetsTheClientGo) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    // A weak pointer watches the client without keeping it alive, which a shared one would do.
    std::weak_ptr<Client> client;
    {
      LinkingWorld lw(ex);
      auto& w = lw.w;
      auto [ctx, cancel] = Context().withCancel();
      auto queue = GetQRChannel(w.client, ctx);
      // Cancelled before connecting, so no code and no event of the client can have prompted the
      // channel to clean up.
      cancel();
      EXPECT_FALSE((co_await next(w, *queue)).has_value());
      // Taken before the block ends. The world, the queue and the context are then destroyed, and
      // what still holds the client after that is a leftover reference.
      client = w.client;
      co_await w.shutdown();
    }
    // Handlers already queued on the executor may hold the client a little longer. Each post lets
    // them run for a turn, up to ten times, and the loop stops as soon as the client is gone.
    for (int i = 0; i < 10 && !client.expired(); ++i)
      co_await asio::post(ex, asio::use_awaitable);
    EXPECT_TRUE(client.expired());
  });
}

// A channel needs a client that exists, has no ID yet and is not connected. Each call breaks one
// of these rules, and the refusal is thrown at once by GetQRChannel itself.
TEST(QRChannel, RefusesClientsThatCannotLink) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    // Gives the text of the refusal, or "accepted" when nothing was thrown, so a missing refusal
    // shows up as a readable mismatch.
    auto refused = [](std::function<void()> call) -> std::string {
      try {
        call();
      } catch (const Error& e) {
        return e.text();
      }
      return "accepted";
    };
    EXPECT_EQ(refused([] { GetQRChannel(nullptr, Context()); }), "client is nil");
    ClientWorld linked(ex);
    EXPECT_EQ(refused([&] { GetQRChannel(linked.client, Context()); }),
              "GetQRChannel can only be called when there's no user ID in the client's Store");
    // This client has no ID, so being connected is the one thing left to object to.
    LinkingWorld lw(ex);
    co_await lw.w.connect();
    EXPECT_EQ(refused([&] { GetQRChannel(lw.w.client, Context()); }),
              "GetQRChannel must be called before connecting");
    co_await lw.w.shutdown();
    co_await linked.shutdown();
  });
}

// A linking world whose server plays the phone-code exchange: the hello is
// answered with a ref, and the finish is opened by the phone.
struct PhoneCodeWorld : LinkingWorld {
  // The code's key derivation takes real milliseconds on the client's
  // strand, so protocol time runs only twenty times faster here.
  explicit PhoneCodeWorld(asio::any_io_executor ex)
      : LinkingWorld(ex, {"ref-A", "ref-B", "ref-C"}, 20) {
    // Plays the server's part for both queries. A companion_hello is kept and answered with the
    // ref; any other stage is taken as the finish and handed to the phone at once.
    w.server.answers[{"md", "set"}] = [this](const WireNode& iq, FakeServer::Connection&) {
      const WireNode* reg = iq.child("link_code_companion_reg");
      if (!reg) return FakeServer::error(iq, 400, "bad-request");
      if (reg->attr("stage") == "companion_hello") {
        hello = iq;
        return FakeServer::result(
            iq, {WireNode("link_code_companion_reg", {},
                          {WireNode("link_code_pairing_ref", {}, std::string(ref))})});
      }
      finishes.push_back(iq);
      // A failure is kept as text for the test to compare, instead of escaping through the fake
      // server, where its cause would be lost.
      try {
        advSecret = phone.finishCompanion(iq);
      } catch (const std::exception& e) {
        finishFailure = e.what();
      }
      return FakeServer::result(iq);
    };
  }
  std::string ref = "ref-of-code";
  std::optional<WireNode> hello;
  std::vector<WireNode> finishes;
  // The secret as the phone worked it out from the finish. It has to equal the one the device then
  // holds, though it is not sent in any code on the screen.
  std::string advSecret;
  std::string finishFailure;

  // Waits for the first QR event before asking for a phone code, so the request is made on a
  // registration the server has already answered. Returns the code as it is shown to the user,
  // with its dash.
  awaitable<std::string> connectAndPair() {
    co_await w.connect();
    co_await w.until([&] { return w.events.count<events::QR>() == 1; });
    co_return co_await w.client->PairPhone(Context(), "+1 (555) 010-2030", true, "1",
                                           "Chrome (Linux)");
  }
};

// Follows the exchange step by step: the hello with the wrapped key, the code typed on the phone,
// the finish, and then the same pair-success as after a scan.
TEST(PhoneCodePairing, CodeTypedOnThePhoneLinksTheDevice) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    PhoneCodeWorld pw(ex);
    auto& w = pw.w;
    const std::string shown = co_await pw.connectAndPair();
    // The class has 32 characters, the digits 1 to 9 and the letters without I, O and U. Each
    // stands for five bits, so eight of them hold 40 bits or 5 bytes.
    EXPECT_TRUE(std::regex_match(shown, std::regex("^[1-9A-HJ-NP-TV-Z]{4}-[1-9A-HJ-NP-TV-Z]{4}$")))
        << shown;
    CO_REQUIRE(pw.hello.has_value());
    const WireNode* reg = pw.hello->child("link_code_companion_reg");
    CO_REQUIRE(reg != nullptr);
    // The number was given with a plus, spaces, brackets and a dash; only its digits are left in
    // the JID.
    EXPECT_EQ(reg->attr("jid"), "15550102030@s.whatsapp.net");
    EXPECT_EQ(reg->attr("should_show_push_notification"), "true");
    std::vector<std::string> order;
    // The order of the children is part of what is checked, so they are compared as a list and not
    // looked up one by one.
    for (const auto& child : *reg->children())
      order.push_back(child.tag);
    EXPECT_EQ(order,
              (std::vector<std::string>{"link_code_pairing_wrapped_companion_ephemeral_pub",
                                        "companion_server_auth_key_pub", "companion_platform_id",
                                        "companion_platform_display", "link_code_pairing_nonce"}));
    // A single zero byte. The string is built with a count because the literal "\0" would turn
    // into an empty string.
    EXPECT_EQ(*reg->child("link_code_pairing_nonce")->bytes(), std::string(1, '\0'));

    // Drops the dash at index 4, which is only there to make the code easier to read: ABCD-EFGH is
    // typed as ABCDEFGH.
    const std::string typed = shown.substr(0, 4) + shown.substr(5);
    // The phone opens the hello with the typed code and notes what the companion told it, which
    // the next lines compare with the device.
    w.server.push(pw.phone.answerCompanionHello(*pw.hello, typed, pw.ref));
    EXPECT_EQ(pw.phone.companionNoisePub, keyString(w.device->NoiseKey.Pub));
    EXPECT_EQ(pw.phone.companionPlatformID, "1");
    EXPECT_EQ(pw.phone.companionPlatformDisplay, "Chrome (Linux)");
    EXPECT_TRUE(co_await w.until([&] { return !pw.finishes.empty(); }));
    EXPECT_EQ(pw.finishFailure, "");
    // Both sides now hold the same ADV secret, never shown anywhere.
    EXPECT_EQ(pw.advSecret,
              std::string(w.device->AdvSecretKey.begin(), w.device->AdvSecretKey.end()));
    EXPECT_EQ(pw.phone.companionIdentityPub, keyString(w.device->IdentityKey.Pub));
    const WireNode* finish = pw.finishes[0].child("link_code_companion_reg");
    EXPECT_EQ(finish->attr("jid"), "15550102030@s.whatsapp.net");
    EXPECT_EQ(*finish->child("link_code_pairing_ref")->bytes(), pw.ref);

    // Nothing was scanned here, so the identity key and the secret come from what the phone
    // learned in the exchange. That the pairing succeeds shows that both sides agree on them.
    FakePhone::Pairing pairing;
    pairing.companionIdentityPub = pw.phone.companionIdentityPub;
    pairing.advSecret = pw.advSecret;
    w.server.push(pw.phone.pairSuccess(pairing));
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::PairSuccess>() == 1; }));
    EXPECT_EQ(pw.signCheck, std::optional<std::string>(""));
    co_await w.shutdown();
  });
}

// The separators are dropped first. The first number then has only 6 digits, and the second starts
// with 0 once the plus is gone.
TEST(PhoneCodePairing, NumbersAreCheckedBeforeAnythingIsSent) {
  struct Row {
    const char* number;
    const char* error;
  };
  for (const Row row :
       {Row{"12-34 56", "phone number too short"},
        Row{"+0 555 010 2030", "international phone number required (must not start with 0)"}}) {
    SCOPED_TRACE(row.number);
    runWorld([row](asio::any_io_executor ex) -> awaitable<void> {
      PhoneCodeWorld pw(ex);
      co_await pw.w.connect();
      std::string failure;
      try {
        co_await pw.w.client->PairPhone(Context(), row.number, false, "1", "Chrome (Linux)");
      } catch (const Error& e) {
        failure = e.text();
      }
      EXPECT_EQ(failure, row.error);
      // The number is refused before the hello, so the server has seen no attempt, and no
      // half-started linking is left on the client.
      EXPECT_FALSE(pw.hello.has_value());
      EXPECT_EQ(pw.w.client->linking().phoneLinking(), nullptr);
      co_await pw.w.shutdown();
    });
  }
}

// Changes a valid answer of the phone in one place and sends it. Three rows must be refused with a
// log line, no finish and the old secret still in place; the last must be accepted.
TEST(PhoneCodePairing, BadNotificationsChangeNothingAndSendNothing) {
  struct Row {
    const char* name;
    std::function<void(WireNode&)> tamper;
    const char* logged;  // empty: accepted
  };
  // Returns a reference into the node, so the rows change the notification itself. It throws when
  // the key is missing, so a change in the fake phone cannot turn a row into one that tests
  // nothing.
  auto wrappedOf = [](WireNode& n) -> std::string& {
    auto& reg = std::get<std::vector<WireNode>>(n.content)[0];
    for (auto& c : std::get<std::vector<WireNode>>(reg.content))
      if (c.tag == "link_code_pairing_wrapped_primary_ephemeral_pub")
        return std::get<std::string>(c.content);
    throw std::runtime_error("no wrapped key");
  };
  const std::vector<Row> rows{
      {"other ref",
       [](WireNode& n) {
         // Relies on the pairing ref being the first child of the registration element.
         auto& reg = std::get<std::vector<WireNode>>(n.content)[0];
         std::get<std::string>(std::get<std::vector<WireNode>>(reg.content)[0].content) = "old-ref";
       },
       "pairing ref mismatch in code pair notification"},
      {"79-byte key", [&](WireNode& n) { wrappedOf(n).resize(79); },
       "unexpected length of link_code_pairing_wrapped_primary_ephemeral_pub: 79"},
      {"no reg child", [](WireNode& n) { n.content = std::vector<WireNode>{}; },
       "missing <link_code_companion_reg> element in notification"},
      {"96-byte key", [&](WireNode& n) { wrappedOf(n).append(16, 'x'); }, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runWorld([&row](asio::any_io_executor ex) -> awaitable<void> {
      PhoneCodeWorld pw(ex);
      auto& w = pw.w;
      const std::string shown = co_await pw.connectAndPair();
      CO_REQUIRE(pw.hello.has_value());
      // Kept for comparison: a finished exchange replaces the secret, so an unchanged one shows
      // that the notification was refused in time.
      const auto before = w.device->AdvSecretKey;
      auto notification =
          pw.phone.answerCompanionHello(*pw.hello, shown.substr(0, 4) + shown.substr(5), pw.ref);
      row.tamper(notification);
      w.server.push(notification);
      if (std::string(row.logged).empty()) {
        EXPECT_TRUE(co_await w.until([&] { return !pw.finishes.empty(); }));
        EXPECT_EQ(pw.finishFailure, "");
        EXPECT_NE(w.device->AdvSecretKey, before);
      } else {
        // A refusal sends nothing, so the log line is what shows that the notification has been
        // dealt with and the checks after it are not too early.
        EXPECT_TRUE(co_await w.until([&] {
          return w.log->containing(std::string("Failed to handle code pair notification: ") +
                                   row.logged) == 1;
        }));
        EXPECT_TRUE(pw.finishes.empty());
        EXPECT_EQ(w.device->AdvSecretKey, before);
      }
      co_await w.shutdown();
    });
  }
}

// Tests the building blocks of the phone code without a world: the alphabet, the dash and the
// wrapping of the companion's key.
TEST(PhoneCodePairing, CodesUseTheLinkingAlphabetAndWrapsDependOnTheSalt) {
  struct Row {
    std::array<std::uint8_t, 5> bytes;
    const char* code;
  };
  // Five bytes are read as eight groups of five bits. In the last row the groups are 0, 1, 2 up to
  // 7, which gives the characters 1 to 8; in the third row each group is 1, the second character,
  // 2.
  for (const Row row :
       {Row{{0, 0, 0, 0, 0}, "11111111"}, Row{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZ"},
        Row{{0x08, 0x42, 0x10, 0x84, 0x21}, "22222222"},
        Row{{0x00, 0x44, 0x32, 0x14, 0xC7}, "12345678"}})
    EXPECT_EQ(linkingBase32Encode(row.bytes), row.code);
  EXPECT_EQ(formatLinkingCode("ABCDEFGH"), "ABCD-EFGH");
  auto [keys, wrapped, code] = generateCompanionEphemeralKey();
  ASSERT_EQ(wrapped.size(), 80u);
  // Only a view: the salt is at 0 to 31, the counter block at 32 to 47 and the encrypted key from
  // 48 to the end, so wrapped must outlive it.
  const std::span<const std::uint8_t> v(wrapped);
  // Unwrapping with the code and salt gives the key back; the same key under
  // another salt wraps differently.
  const auto unwrapped =
      aesCTR(linkingCodeKey(code, v.subspan(0, 32)), v.subspan(32, 16), v.subspan(48));
  EXPECT_TRUE(std::equal(unwrapped.begin(), unwrapped.end(), keys.Pub.begin()));
  std::vector<std::uint8_t> otherSalt(32, 7);
  // Code, counter block and plain key are the same as before and only the salt differs, so a
  // difference in the result comes from the salt. In CTR mode encrypting and decrypting are the
  // same operation, which is why one function serves both directions.
  const auto rewrapped = aesCTR(linkingCodeKey(code, otherSalt), v.subspan(32, 16), keys.Pub);
  EXPECT_FALSE(std::equal(rewrapped.begin(), rewrapped.end(), v.subspan(48).begin()));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Used in both ways the options can arrive, inside the prologue and as the answer to a fetch. The
// passkey case checks that the challenge is read as the bytes 1, 2, 3 and 4.
const std::string passkeyOptions =
    R"({"challenge":"AQIDBA","timeout":60000,"rpId":"example.test","allowCredentials":[{"id":"BQY","type":"public-key"}],"userVerification":"preferred","extensions":{"x":1}})";

// RFC 5869 HKDF-SHA256 without a salt, computed by OpenSSL's own KDF.
std::vector<std::uint8_t> opensslHKDF(const std::vector<std::uint8_t>& secret,
                                      const std::string& info) {
  // A second implementation to compare with, so the handoff key is not checked by the same code
  // that made it.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be given back right
  // away.
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  // The parameter calls take pointers that are not const and store them without copying. These
  // copies provide such memory, and they must live until the key has been derived.
  std::vector<std::uint8_t> key(secret);
  std::string infoCopy(info);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), infoCopy.size()),
      OSSL_PARAM_construct_end()};
  std::vector<std::uint8_t> out(32);
  // The result is noted first, so the context is freed before anything is reported.
  const bool derived = EVP_KDF_derive(kctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(kctx);
  EXPECT_TRUE(derived);
  return out;
}

// Without options the client has to fetch them from the server. The sender can be chosen because a
// prologue from a contact must be ignored.
WireNode prologue(std::string from, bool withOptions) {
  std::vector<WireNode> children;
  if (withOptions) children.push_back(WireNode("passkey_request_options", {}, passkeyOptions));
  return WireNode("notification",
                  {{"from", std::move(from)}, {"type", "passkey_prologue_request"}, {"id", "pk-1"}},
                  std::move(children));
}

// Goes from the prologue through the continuation to the finished pairing and compares each step
// with what the phone works out for itself. The channel is read only at the end, to see which of
// these steps it reported.
TEST(PasskeyPairing, PromptConfirmationAndKeysReachThePhoneThroughTheChannel) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    // The codes must outlast the exchange: protocol time runs only twenty
    // times faster.
    LinkingWorld lw(ex, {"ref-A", "ref-B", "ref-C"}, 20);
    auto& w = lw.w;
    std::optional<WireNode> request, nonceIQ;
    // Both queries go to the same answer function and are told apart by their child. They are kept
    // in local variables, so the function must not be called after this test has ended.
    w.server.answers[{"md", "set"}] = [&](const WireNode& iq, FakeServer::Connection&) {
      if (iq.child("companion_nonce")) nonceIQ = iq;
      if (iq.child("encrypted_pairing_request")) request = iq;
      return FakeServer::result(iq);
    };
    auto queue = GetQRChannel(w.client, Context());
    co_await w.connect();
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::QR>() == 1; }));
    // A copy from before the prologue. It is needed twice: to see that the secret is replaced, and
    // to work out the handoff key.
    const auto qrSecret = w.device->AdvSecretKey;
    w.server.push(prologue("@s.whatsapp.net", true));
    EXPECT_TRUE(
        co_await w.until([&] { return w.events.count<events::PairPasskeyRequest>() == 1; }));
    const auto asked = w.events.all<events::PairPasskeyRequest>()[0].PublicKey;
    CO_REQUIRE(asked.has_value());
    EXPECT_EQ(asked->Challenge, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(asked->RelyingPartID, "example.test");
    EXPECT_NE(w.device->AdvSecretKey, qrSecret);
    // The handoff key comes from the secret the prologue replaced.
    CO_REQUIRE(w.client->linking().passkeyLinking().handoffKey() != nullptr);
    // Derived from the secret that was on show in the codes, not from the new one. If the client
    // replaced the secret before deriving the key, this comparison would fail.
    EXPECT_EQ(w.client->linking().passkeyLinking().handoffKey()->key,
              opensslHKDF(qrSecret, "shortcake-passkey-handoff-v1"));
    EXPECT_FALSE(IsZero(w.client->linking().passkeyLinking().handoffKey()->derivedAt));

    // What starting the exchange would leave behind.
    auto cache = std::make_shared<PasskeyLinkingCache>();
    // The public half of this pair is given to the phone again when it opens the pairing request,
    // together with the ref and the device type; all three must match what the client used.
    cache->keyPair = util::keys::NewKeyPair();
    cache->companionNonce = std::vector<std::uint8_t>(32, 9);
    cache->pairingRef = "pk-ref";
    cache->deviceType = WACompanionReg::DeviceProps::CHROME;
    w.client->linking().passkeyLinking().begin(cache);
    // With this set the pairing request goes out by itself. The test does not call
    // SendPasskeyConfirmation, and the request still arrives.
    w.client->linking().passkeyLinking().setSkipHandoffUX(true);
    w.server.push(lw.phone.passkeyContinuation());
    // Waits for the cleared cache as well as for the request, since the client may still be
    // finishing up when the server already has the query.
    EXPECT_TRUE(co_await w.until([&] {
      return request.has_value() && w.client->linking().passkeyLinking().current() == nullptr;
    }));
    CO_REQUIRE(nonceIQ.has_value());
    EXPECT_EQ(*nonceIQ->child("companion_nonce")->bytes(), std::string(32, '\x09'));
    const auto confirmations = w.events.all<events::PairPasskeyConfirmation>();
    CO_REQUIRE(confirmations.size() == 1u);
    // The phone computes the code from the nonce it was told, so equal codes mean that both sides
    // use the same exchange.
    EXPECT_EQ(confirmations[0].Code, lw.phone.passkeyCode(std::string(32, '\x09')));
    EXPECT_TRUE(confirmations[0].SkipHandoffUX);

    const auto opened = lw.phone.openPairingRequest(*request, keyString(cache->keyPair.Pub),
                                                    WACompanionReg::DeviceProps::CHROME, "pk-ref");
    EXPECT_EQ(opened.noisePub, keyString(w.device->NoiseKey.Pub));
    EXPECT_EQ(opened.identityPub, keyString(w.device->IdentityKey.Pub));
    // The phone is given the new secret, which is the one the following pair-success has to be
    // made with.
    EXPECT_EQ(opened.advSecret,
              std::string(w.device->AdvSecretKey.begin(), w.device->AdvSecretKey.end()));
    EXPECT_EQ(w.client->linking().passkeyLinking().current(), nullptr);

    FakePhone::Pairing pairing;
    pairing.companionIdentityPub = opened.identityPub;
    pairing.advSecret = opened.advSecret;
    w.server.push(lw.phone.pairSuccess(pairing));
    std::vector<std::string> kinds;
    // Codes are skipped because they can be repeated or renewed along the way and their number
    // does not matter. The loop ends when the channel closes or stays silent for two seconds.
    while (auto item = co_await queue->receive(Context().withTimeout(std::chrono::seconds(2))))
      if (item->Event != "code") kinds.push_back(item->Event);
    // The confirmation event seen above is not among the items; the reader of the channel goes
    // from the request straight to success.
    EXPECT_EQ(kinds, (std::vector<std::string>{"passkey-request", "success"}));
    co_await w.shutdown();
  });
}

// Each row is either ignored, answered with a request for the passkey, or reported as one
// PairPasskeyError. The secret may change only where a request was made.
TEST(PasskeyPairing, FailuresEndInPasskeyErrorsOrAreIgnored) {
  struct Row {
    const char* name;
    std::function<void(LinkingWorld&)> act;
    const char* error;  // "" when nothing must be reported
    // Which stage the error event must name: true for the continuation and false for the prologue.
    // It is compared only where an error is expected.
    bool continuation;
    std::size_t requests;
  };
  // Just enough of an exchange for a continuation to be looked at. Without it the row with the
  // long key would end in the missing-cache error instead.
  auto withCache = [](LinkingWorld& lw) {
    auto cache = std::make_shared<PasskeyLinkingCache>();
    cache->keyPair = util::keys::NewKeyPair();
    cache->companionNonce = std::vector<std::uint8_t>(32, 1);
    lw.w.client->linking().passkeyLinking().begin(cache);
  };
  const std::vector<Row> rows{
      {"prologue from a contact",
       [](LinkingWorld& lw) { lw.w.server.push(prologue("15559998888@s.whatsapp.net", true)); }, "",
       false, 0},
      {"prologue without options, fetched instead",
       [](LinkingWorld& lw) {
         // Set before the prologue is pushed, because the client asks for the options as soon as
         // it finds them missing.
         lw.w.server.answers[{"md", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
           return FakeServer::result(iq, {WireNode("passkey_request_options", {}, passkeyOptions)});
         };
         lw.w.server.push(prologue("@s.whatsapp.net", false));
       },
       "", false, 1},
      {"prologue without options, fetch refused",
       [](LinkingWorld& lw) {
         lw.w.server.answers[{"md", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
           return FakeServer::error(iq, 404, "item-not-found");
         };
         lw.w.server.push(prologue("@s.whatsapp.net", false));
       },
       "failed to parse passkey notification: missing <passkey_request_options> element in "
       "passkey notification (fetching key also failed: ",
       false, 0},
      {"continuation without a linking cache",
       [](LinkingWorld& lw) { lw.w.server.push(lw.phone.passkeyContinuation()); },
       "received passkey continuation notification without a linking cache", true, 0},
      {"continuation with a 33-byte key",
       [withCache](LinkingWorld& lw) {
         // Public keys are 32 bytes long, so 33 is the smallest length that is too long. The nonce
         // has its usual 32 bytes, which leaves the key as the only thing to object to.
         withCache(lw);
         WACompanionReg::PrimaryEphemeralIdentity identity;
         identity.set_publickey(std::string(33, 'k'));
         identity.set_nonce(std::string(32, 'n'));
         lw.w.server.push(
             WireNode("notification",
                      {{"from", "@s.whatsapp.net"}, {"type", "crsc_continuation"}, {"id", "x"}},
                      {WireNode("primary_ephemeral_identity", {}, identity.SerializeAsString())}));
       },
       "failed to parse passkey continuation notification: unexpected public key length 33 "
       "primary ephemeral identity",
       true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runWorld([&row](asio::any_io_executor ex) -> awaitable<void> {
      LinkingWorld lw(ex);
      auto& w = lw.w;
      co_await w.connect();
      EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::QR>() == 1; }));
      const auto secret = w.device->AdvSecretKey;
      row.act(lw);
      // What the row expects may take a round trip to the server, longer in
      // real time than the protocol time below on a busy machine; then
      // nothing more may come.
      const std::size_t expectedErrors = std::string(row.error).empty() ? 0 : 1;
      // Waits for at least the expected number of events, and the exact counts are checked after
      // the pause. An event too many would thus still be noticed.
      co_await w.until([&] {
        return w.events.count<events::PairPasskeyError>() >= expectedErrors &&
               w.events.count<events::PairPasskeyRequest>() >= row.requests;
      });
      co_await w.pass(std::chrono::seconds(3));
      const auto errors = w.events.all<events::PairPasskeyError>();
      EXPECT_EQ(w.events.count<events::PairPasskeyRequest>(), row.requests);
      if (std::string(row.error).empty()) {
        EXPECT_TRUE(errors.empty());
      } else {
        CO_REQUIRE(errors.size() == 1u);
        // Compares only the start of the text. The row with the refused fetch breaks off at its
        // bracket, since the rest comes from the failed query.
        EXPECT_EQ(errorText(errors[0].Error).rfind(row.error, 0), 0u) << errorText(errors[0].Error);
        EXPECT_EQ(errors[0].Continuation, row.continuation);
      }
      // Rows without a request must leave the secret alone, or the codes already on show would
      // stop working for nothing.
      if (row.requests == 0) {
        EXPECT_EQ(w.device->AdvSecretKey, secret);
      }
      // A handoff key only where the secret was replaced.
      EXPECT_EQ(w.client->linking().passkeyLinking().handoffKey() != nullptr, row.requests == 1);
      co_await w.shutdown();
    });
  }
}

// Asks to send the confirmation at two moments that are too early and expects a different refusal
// for each.
TEST(PasskeyPairing, ConfirmationNeedsAContinuationFirst) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    // In real time: nothing here waits for protocol time, and the handshake
    // keeps its real limit on a loaded machine.
    LinkingWorld lw(ex, {"ref-A", "ref-B", "ref-C"}, 1);
    auto& w = lw.w;
    co_await w.connect();
    std::vector<std::string> failures;
    // Step 0 has no exchange at all. Step 1 starts one with an empty cache, which has no key yet
    // because no continuation has come in.
    for (int step = 0; step < 2; ++step) {
      if (step == 1)
        w.client->linking().passkeyLinking().begin(std::make_shared<PasskeyLinkingCache>());
      try {
        co_await w.client->SendPasskeyConfirmation(Context());
        // Marks a call that was not refused, so the list still has two entries and shows which
        // step went wrong.
        failures.push_back("sent");
      } catch (const Error& e) {
        failures.push_back(e.text());
      }
    }
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "no passkey linking cache available",
                            "passkey linking cache does not have an encryption key yet"}));
    // Both refusals come before anything is sent, so the server has received no md query.
    EXPECT_TRUE(w.server.sent("iq", "md").empty());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
