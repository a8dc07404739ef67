/*
 * Checks how a client turns presence pushes, privacy settings and call nodes into typed results.
 * The presence and settings tests log a client in to a fake server inside runWorld, script what
 * that server sends or answers, and read the outcome from the recorded events, the log and the
 * returned settings. Login has to succeed before anything is pushed or asked, and each world is
 * shut down at the end of its coroutine. The call test needs no world: it builds nodes by hand,
 * gives them to parseCallEvent and inspects the std::any that comes back.
 */
#include <gtest/gtest.h>

#include "velmora/client/PrivacyAndPresence.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

TEST(Presence, PushedPresencesBecomeEventsOrWarnings) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    struct Case {
      std::map<std::string, std::string> attrs;
      bool event;
      bool unavailable;
      std::int64_t lastSeen;  // 0: none
    };
    // A presence needs a sender, and its time must be readable if there is one. "deny" is accepted
    // and leaves the time zero, while "abc" and a missing from each give a warning in place of the
    // event.
    const std::vector<Case> cases{
        {{{"from", "1555@s.whatsapp.net"}, {"type", "unavailable"}, {"last", "1699990000"}},
         true,
         true,
         1699990000},
        {{{"from", "1555@s.whatsapp.net"}, {"last", "deny"}}, true, false, 0},
        {{{"from", "1555@s.whatsapp.net"}, {"type", "available"}}, true, false, 0},
        {{{"from", "1555@s.whatsapp.net"}, {"last", "abc"}}, false, false, 0},
        {{{"type", "unavailable"}}, false, false, 0},
    };
    for (const auto& c : cases) {
      // Events and log lines pile up over the cases, so each case compares against the counts
      // taken before its own push.
      const auto before = w.events.count<events::Presence>();
      const auto warnings = w.log->containing("Error parsing presence event");
      CO_REQUIRE(w.server.push(WireNode("presence", c.attrs)));
      CO_REQUIRE(co_await w.until([&] {
        return w.events.count<events::Presence>() > before ||
               w.log->containing("Error parsing presence event") > warnings;
      }));
      // The wait ends on an event or on a warning. For a bad node the unchanged event count shows
      // that it was the warning.
      if (!c.event) {
        EXPECT_EQ(w.events.count<events::Presence>(), before);
        continue;
      }
      const auto got = w.events.all<events::Presence>().back();
      EXPECT_EQ(got.From, types::NewJID("1555", types::DefaultUserServer));
      EXPECT_EQ(got.Unavailable, c.unavailable);
      EXPECT_EQ(IsZero(got.LastSeen) ? 0 : Unix(got.LastSeen), c.lastSeen);
    }
    // An unknown type is logged but does not stop the event: the third case produced its event and
    // also this line, once.
    EXPECT_EQ(
        w.log->containing(
            "Unrecognized presence type 'available' in presence event from 1555@s.whatsapp.net"),
        1u);
    co_await w.shutdown();
  });
}

WireNode category(std::string name, std::string value) {
  return WireNode("category", {{"name", std::move(name)}, {"value", std::move(value)}});
}

// Unanswered by the test, the server answers with the account's settings.
TEST(PrivacySettings, TheServerAnswersWithTheAccountsOwn) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.privacySettings["readreceipts"] = "none";
    const auto settings = co_await w.client->TryFetchPrivacySettings(Context(), true);
    EXPECT_EQ(settings.ReadReceipts, "none");
    EXPECT_EQ(settings.LastSeen, "all");
    EXPECT_EQ(settings.Status, "contacts");
    EXPECT_EQ(settings.GroupAdd, "all");
    co_await w.shutdown();
  });
}

TEST(PrivacySettings, FetchedOnceCachedAndPatchedByNotifications) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    int queries = 0;
    w.server.answers[{"privacy", "get"}] = [&](const WireNode& iq, FakeServer::Connection&) {
      ++queries;
      // A category with an unknown name and a child that is no category are mixed in; the known
      // values must still be read.
      return FakeServer::result(
          iq, {WireNode("privacy", {},
                        std::vector<WireNode>{category("last", "contacts"),
                                              category("readreceipts", "all"),
                                              category("unheard-of", "x"), WireNode("other")})});
    };
    auto first = co_await w.client->GetPrivacySettings(Context());
    auto second = co_await w.client->GetPrivacySettings(Context());
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(first.LastSeen, "contacts");
    EXPECT_EQ(first.ReadReceipts, "all");
    EXPECT_EQ(second, first);
    const auto request = w.server.sent("iq", "privacy").back();
    EXPECT_TRUE(request.child("privacy"));

    // The change names one category. LastSeen keeps "contacts" from the earlier answer, and the
    // query count staying at 1 shows that the cached settings were patched and not fetched again.
    Node change("privacy", {},
                binary::NodeList{Node("category", {{"name", "readreceipts"}, {"value", "none"}})});
    co_await w.client->presence().handlePrivacySettingsNotification(Context(), change);
    const auto events = w.events.all<events::PrivacySettings>();
    CO_REQUIRE(events.size() == 1);
    EXPECT_TRUE(events[0].ReadReceiptsChanged);
    EXPECT_FALSE(events[0].LastSeenChanged);
    EXPECT_EQ(events[0].NewSettings.ReadReceipts, "none");
    EXPECT_EQ(events[0].NewSettings.LastSeen, "contacts");
    auto after = co_await w.client->GetPrivacySettings(Context());
    EXPECT_EQ(after.ReadReceipts, "none");
    EXPECT_EQ(queries, 1);

    // A forced fetch asks again; a failure gives empty settings.
    w.server.answers[{"privacy", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::error(iq, 500, "internal-server-error");
    };
    // The server's error must reach the caller as an Error; the flag shows that the throw really
    // happened.
    bool failed = false;
    try {
      co_await w.client->TryFetchPrivacySettings(Context(), true);
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    co_await w.shutdown();
  });
}

TEST(Calls, CallNodesBecomeTheirEventsWhateverTheyLack) {
  using binary::AttrMap;
  using binary::NodeList;
  auto call = [](NodeList children) {
    return Node("call",
                AttrMap{{"from", types::NewJID("1555", types::DefaultUserServer)},
                        {"t", "1700000000"},
                        {"platform", "android"},
                        {"version", "2.24"}},
                std::move(children));
  };
  const JID lidCreator = types::NewJID("900", types::LIDServer);
  const JID pn = types::NewJID("1555", types::DefaultUserServer);
  // The creator is a LID here, so the alternate address comes from caller_pn. In the terminate
  // node below the roles are swapped and caller_lid supplies it.
  auto offer = parseCallEvent(call({Node(
      "offer", AttrMap{{"call-creator", lidCreator}, {"call-id", "C1"}, {"caller_pn", pn}})}));
  const auto* o = std::any_cast<events::CallOffer>(&offer);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->CallCreatorAlt, pn);
  EXPECT_EQ(o->CallID, "C1");
  EXPECT_EQ(o->RemotePlatform, "android");
  EXPECT_EQ(Unix(o->Timestamp), 1'700'000'000);
  ASSERT_TRUE(o->Data);
  EXPECT_EQ(o->Data->Tag, "offer");

  auto terminate = parseCallEvent(call(
      {Node("terminate",
            AttrMap{{"reason", "timeout"}, {"caller_lid", lidCreator}, {"call-creator", pn}})}));
  const auto* t = std::any_cast<events::CallTerminate>(&terminate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Reason, "timeout");
  EXPECT_EQ(t->CallCreatorAlt, lidCreator);

  auto notice =
      parseCallEvent(call({Node("offer_notice", AttrMap{{"media", "audio"}, {"type", "group"}})}));
  ASSERT_TRUE(std::any_cast<events::CallOfferNotice>(&notice));
  EXPECT_EQ(std::any_cast<events::CallOfferNotice>(notice).Media, "audio");
  const auto reject = parseCallEvent(call({Node("reject")}));
  EXPECT_TRUE(std::any_cast<events::CallReject>(&reject));

  // An unknown child, no child and two children all fall back to UnknownCallEvent, which keeps the
  // whole call node.
  for (const Node& odd :
       {call({Node("mystery")}), call({}), call({Node("offer"), Node("offer")})}) {
    auto unknown = parseCallEvent(odd);
    const auto* u = std::any_cast<events::UnknownCallEvent>(&unknown);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Node, odd);
  }
}

}  // namespace
}  // namespace velmora
