/*
 * Feeds notification nodes to the client and checks what they leave behind: dispatched events, log
 * lines, the cached device lists and the in-memory stores. Two cases log in first and push wire
 * nodes through the fake server, because they look at acknowledgements or uploads; these also shut
 * the world down before they end. The others build decoded nodes and call a handler, or the router
 * in front of the handlers, straight on a client that was not logged in. Each case builds its own
 * ClientWorld, so events and log counts start afresh, but within one case they add up from step to
 * step.
 */
#include <gtest/gtest.h>

#include "velmora/client/Notifications.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/MemoryAppState.hpp"
#include "velmora/testsupport/MemoryIdentities.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using binary::AttrMap;
using binary::NodeList;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

JID jid(const std::string& text) {
  return types::ParseJID(text);
}

// The fixed t is what the event timestamps are compared with later, as UnixTime(1'700'000'000).
// Callers pass only what differs between notifications, usually the sender and the children.
Node note(std::string type, AttrMap attrs, NodeList children = {}) {
  attrs.emplace("type", std::move(type));
  attrs.emplace("id", "n1");
  attrs.emplace("t", "1700000000");
  return Node("notification", std::move(attrs), std::move(children));
}

// Sessions by address, for the identity change.
class MemorySessions : public store::SessionStore {
 public:
  // Reads find nothing, even for an address that is in the map; only HasSession, PutSession and
  // the two deletes work on it. That is enough here, since the identity change has to remove
  // sessions and not use them.
  std::optional<store::Bytes> GetSession(const Context&, const std::string&) override { return {}; }
  bool HasSession(const Context&, const std::string& a) override { return sessions.count(a); }
  std::map<std::string, std::optional<store::Bytes>> GetManySessions(
      const Context&, const std::vector<std::string>&) override {
    return {};
  }
  void PutSession(const Context&, const std::string& a, const store::Bytes& s) override {
    sessions[a] = s;
  }
  // Dropped on purpose of the map: a bulk write leaves sessions as it was, so the entries a case
  // counts are the ones it put there itself.
  void PutManySessions(const Context&, const std::map<std::string, store::Bytes>&) override {}
  void DeleteAllSessions(const Context&, const std::string& user) override {
    // Removes the addresses that start with the user and a colon. The colon matters: without it,
    // user 1555 would also match an address such as 15557770000:4. Searching backwards from
    // position 0 can match only at the very start.
    std::erase_if(sessions, [&](const auto& e) { return e.first.rfind(user + ":", 0) == 0; });
  }
  void DeleteSession(const Context&, const std::string& a) override { sessions.erase(a); }
  void MigratePNToLID(const Context&, const JID&, const JID&) override {}
  std::map<std::string, store::Bytes> sessions;
};

// Covers both meanings of an encrypt notification. The first half goes through the server, with a
// key count on either side of the limit, and checks uploads and acknowledgements. The second half
// calls the handler directly with an identity child and checks that the contact's keys and
// sessions go while another contact's key stays.
TEST(Notifications, EncryptCountsUploadPrekeysBelowFiveAndIdentityChangesForgetTheContact) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    auto identities = std::make_shared<MemoryIdentities>();
    auto sessions = std::make_shared<MemorySessions>();
    // Both stores are in place before login, so the client has them from its first connection on.
    w.device->Identities = identities;
    w.device->Sessions = sessions;
    CO_REQUIRE(co_await w.login());
    auto uploads = [&] {
      std::size_t n = 0;
      // Adding the comparison counts 1 for a set and 0 for anything else, so other encrypt
      // queries, such as asking for the count, are not taken for uploads.
      for (const auto& iq : w.server.sent("iq", "encrypt"))
        n += iq.attr("type") == "set";
      return n;
    };
    // Taken after login, which may have uploaded keys of its own; the checks below look at the
    // difference and not at the total.
    const auto before = uploads();
    w.server.push(WireNode("notification",
                           {{"from", "@s.whatsapp.net"}, {"type", "encrypt"}, {"id", "e1"}},
                           {WireNode("count", {{"value", "5"}})}));
    // An upload that must not happen gives nothing to wait for, so five seconds of protocol time
    // are let pass instead. A count of 5 is the highest value tried that must not cause an upload,
    // 4 the one that must.
    co_await w.pass(std::chrono::seconds(5));
    EXPECT_EQ(uploads(), before);
    // The server really is short, so the upload is no race with the login's.
    w.server.preKeyCount = 4;
    w.server.push(WireNode("notification",
                           {{"from", "@s.whatsapp.net"}, {"type", "encrypt"}, {"id", "e2"}},
                           {WireNode("count", {{"value", "4"}})}));
    // Waits for exactly one more upload than the baseline, so the upload counted here is the
    // answer to the count of 4.
    CO_REQUIRE(co_await w.until([&] { return uploads() == before + 1; }));
    const auto sent = w.server.sent("iq", "encrypt").back();
    const WireNode* list = sent.child("list");
    CO_REQUIRE(list && list->children());
    // The upload is a whole batch, one list child for each key, and not just the few that would
    // bring the server's 4 back to five.
    EXPECT_EQ(list->children()->size(), static_cast<std::size_t>(WantedPreKeyCount));
    // Each notification is acknowledged once, with its own id.
    const auto acks = w.server.sent("ack");
    // Both notifications are acknowledged, also the one with count 5 that led to no upload.
    CO_REQUIRE(acks.size() == 2u);
    EXPECT_EQ(acks[0].attr("id"), "e1");
    EXPECT_EQ(acks[1].attr("class"), "notification");

    const store::Key32 blank{};
    // Two addresses belong to the user whose identity changes and one to another user. Forgetting
    // the first user must therefore take three entries down to one, whichever device the address
    // names.
    identities->keys.emplace("15557770000:0", blank);
    identities->keys.emplace("15557770000:4", blank);
    identities->keys.emplace("15558880000:0", blank);
    sessions->sessions.emplace("15557770000:4", store::Bytes{1});
    // The identity child is what makes this an identity change; the same notification without it,
    // further down, deletes nothing.
    Node identityChange =
        note("encrypt", {{"from", jid("15557770000@s.whatsapp.net")}}, {Node("identity")});
    co_await w.client->notifications().handleEncryptNotification(Context(), identityChange);
    EXPECT_EQ(identities->keys.size(), 1u);
    EXPECT_TRUE(sessions->sessions.empty());
    const auto changes = w.events.all<events::IdentityChange>();
    CO_REQUIRE(changes.size() == 1u);
    EXPECT_EQ(changes[0].JID, jid("15557770000@s.whatsapp.net"));
    // The event takes its time from the notification's t attribute and not from the clock.
    EXPECT_EQ(changes[0].Timestamp, UnixTime(1'700'000'000));
    // Without an identity child nothing is deleted.
    Node unknown = note("encrypt", {{"from", jid("15558880000@s.whatsapp.net")}});
    co_await w.client->notifications().handleEncryptNotification(Context(), unknown);
    // The key that is left belongs to the very contact this notification names, so a wrong
    // deletion would show as a count of 0.
    EXPECT_EQ(identities->keys.size(), 1u);
    co_await w.shutdown();
  });
}

// Builds one child of a devices notification: the tag says what happened to the device, and the
// hash is the one the list should have afterwards. Without a lidHash the device_lid_hash attribute
// is left out altogether rather than sent empty, which the last device case relies on.
Node change(std::string tag, std::string device, std::string hash, AttrMap deviceAttrs = {},
            std::string lidHash = "") {
  AttrMap attrs{{"device_hash", std::move(hash)}};
  if (!lidHash.empty()) attrs.emplace("device_lid_hash", std::move(lidHash));
  deviceAttrs.emplace("jid", jid(device));
  return Node(std::move(tag), std::move(attrs), NodeList{Node("device", std::move(deviceAttrs))});
}

// Each step resets the cache, sends one devices notification and looks at a snapshot. A change is
// applied to the cached list first and the result is hashed; the list stays only if that hash
// equals the one in the notification, otherwise the whole entry goes.
TEST(Notifications, DeviceChangesKeepCachedListsOnlyWhenTheirHashesMatch) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    const JID user = jid("1555@s.whatsapp.net");
    const JID d0 = jid("1555@s.whatsapp.net"), d3 = jid("1555:3@s.whatsapp.net"),
              d5 = jid("1555:5@s.whatsapp.net");
    const JID lid = jid("900@lid"), lid5 = jid("900:5@lid");
    std::map<JID, deviceCache> cache;
    auto reset = [&]() -> awaitable<void> {
      // This inner cache is the live one under its lock and hides the outer snapshot variable. The
      // lock is given up when the lambda ends, so the handler called next can take it.
      auto cache = co_await c.users().devicesCache().lock();
      cache.clear();
      // The stored hash "old" is no real hash of the two devices. An accepted change thus shows
      // that the new list is checked against the notification's hash and not against the stored
      // one.
      cache.put(user, deviceCache{{d0, d3}, "old"});
      cache.put(lid, deviceCache{{jid("900@lid")}, "oldlid"});
    };
    auto devNote = [&](NodeList changes, AttrMap extra = {}) {
      extra.emplace("from", user);
      return note("devices", extra, std::move(changes));
    };

    co_await reset();
    {
      // The cached list is {d0, d3}; adding d5 gives {d0, d3, d5}, which is the list hashed here,
      // so the change is accepted.
      Node n =
          devNote({change("add", "1555:5@s.whatsapp.net", participantListHashV2({d0, d3, d5}))});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_EQ(cache.at(user).devices, (std::vector<JID>{d0, d3, d5}));
    // Accepting a change replaces the devices but leaves the entry's dhash as it was.
    EXPECT_EQ(cache.at(user).dhash, "old");

    co_await reset();
    {
      Node n = devNote({change("add", "1555:5@s.whatsapp.net", "2:wrong")});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    // After a mismatch neither the old nor the changed list is kept, because it is unclear which
    // devices the contact really has.
    EXPECT_FALSE(cache.count(user));
    // The logged hash is the one computed after d5 was added, which proves that the change is
    // applied before the comparison.
    EXPECT_EQ(
        w.log->containing("New hash doesn't match (" + participantListHashV2({d0, d3, d5}) + ")"),
        1u);

    // Changes build on each other, each checked against its own hash.
    co_await reset();
    {
      // Follows {d0, d3} to {d0, d3, d5} and then to {d0, d5}. Each hash fits only the list at its
      // own step, so checking both against the final list, or against the first, would drop the
      // entry.
      Node n =
          devNote({change("add", "1555:5@s.whatsapp.net", participantListHashV2({d0, d3, d5})),
                   change("remove", "1555:3@s.whatsapp.net", participantListHashV2({d0, d5}))});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_EQ(cache.at(user).devices, (std::vector<JID>{d0, d5}));

    // An update drops the entry; an unknown contact is left alone but its
    // LID pair is recorded.
    co_await reset();
    {
      Node n = devNote({change("update", "1555:5@s.whatsapp.net", "x")});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_FALSE(cache.count(user));
    (co_await c.users().devicesCache().lock()).clear();
    {
      Node n = devNote({change("add", "1555:5@s.whatsapp.net", "x")}, {{"lid", lid}});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    // One added device is no complete list, so a contact that is not cached gets no entry made
    // from it.
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(w.memory->lidToPN.at(lid), user);

    // The LID list is checked only when everything carries LID data.
    co_await reset();
    {
      // LID data is present in all three places: lid on the notification, lid on the device and
      // device_lid_hash on the change. Only then is the list cached under the LID changed as well,
      // here from one device to two.
      Node n = devNote({change("add", "1555:5@s.whatsapp.net", participantListHashV2({d0, d3, d5}),
                               {{"lid", lid5}}, participantListHashV2({jid("900@lid"), lid5}))},
                       {{"lid", lid}});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_EQ(cache.at(lid).devices, (std::vector<JID>{jid("900@lid"), lid5}));
    co_await reset();
    {
      Node n = devNote({change("add", "1555:5@s.whatsapp.net", participantListHashV2({d0, d3, d5}),
                               {{"lid", lid5}})},
                       {{"lid", lid}});
      co_await c.notifications().handleDeviceNotification(Context(), n);
    }
    cache = co_await c.users().devicesCache().snapshot();
    // Only device_lid_hash is missing this time. The LID list then keeps its single device,
    // although the LID of the added device is known, because there is no hash to check the result
    // against.
    EXPECT_EQ(cache.at(lid).devices.size(), 1u);
  });
}

// The account's own device list is cached under both its phone number and its LID. Three
// notifications follow one another on the same cache: a wrong sender changes nothing, a matching
// hash fills both entries, and a wrong hash removes both.
TEST(Notifications, OwnDeviceListsFillBothIdentitiesOrNeither) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    w.device->LID = jid("99887766@lid");
    const JID own = DefaultTestDeviceID.ToNonAD();
    std::map<JID, deviceCache> cache;
    const JID own2 = jid(own.User + ":2@s.whatsapp.net");
    auto devices = [&](std::string dhash) {
      // The devices are named by phone number only. The entry under the LID has to be worked out
      // from them and from the LID set on the device above.
      return Node(
          "devices", AttrMap{{"dhash", std::move(dhash)}},
          NodeList{Node("device", AttrMap{{"jid", own}}), Node("device", AttrMap{{"jid", own2}})});
    };
    {
      Node d = devices("x");
      co_await c.notifications().handleOwnDevicesNotification(Context(), jid("1999@s.whatsapp.net"),
                                                              d);
    }
    EXPECT_EQ(w.log->count("Unexpected own device notification sender 1999@s.whatsapp.net"), 1u);
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_TRUE(cache.empty());

    const std::string hash = participantListHashV2({own, own2});
    {
      Node d = devices(hash);
      co_await c.notifications().handleOwnDevicesNotification(Context(), DefaultTestDeviceID, d);
    }
    cache = co_await c.users().devicesCache().snapshot();
    // One notification makes two entries, one for each identity of the account.
    CO_REQUIRE(cache.size() == 2u);
    EXPECT_EQ(cache.at(own).dhash, hash);
    const auto& lidEntry = cache.at(jid("99887766@lid"));
    // Each device number is carried over to the LID user: the entry without a number stays without
    // one, and device 2 becomes 99887766:2.
    EXPECT_EQ(lidEntry.devices, (std::vector<JID>{jid("99887766@lid"), jid("99887766:2@lid")}));
    // The LID entry has a hash over its own JIDs. The hash in the notification covers the phone
    // number list and would not fit here.
    EXPECT_EQ(lidEntry.dhash, participantListHashV2(lidEntry.devices));

    {
      // The two entries of the step before are still cached, so an empty cache afterwards shows a
      // removal and not merely that nothing was added.
      Node d = devices("2:other");
      co_await c.notifications().handleOwnDevicesNotification(Context(), DefaultTestDeviceID, d);
    }
    cache = co_await c.users().devicesCache().snapshot();
    EXPECT_TRUE(cache.empty());
  });
}

TEST(Notifications, AccountPicturesBlocklistsAndStatusBecomeEvents) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    // Of the four children only the first and the last become events. The remove child gives none,
    // and neither does the set without an id, which would not say which picture is meant.
    c.notifications().handlePictureNotification(
        Context(), note("picture", {{"from", jid("1555@s.whatsapp.net")}},
                        {Node("set", AttrMap{{"jid", jid("1555@s.whatsapp.net")}, {"id", "p9"}}),
                         Node("remove", AttrMap{{"jid", jid("1555@s.whatsapp.net")}}),
                         Node("set", AttrMap{{"jid", jid("1555@s.whatsapp.net")}}),
                         Node("delete", AttrMap{{"jid", jid("1666@s.whatsapp.net")},
                                                {"author", jid("1777@s.whatsapp.net")}})}));
    auto pictures = w.events.all<events::Picture>();
    CO_REQUIRE(pictures.size() == 2u);
    EXPECT_EQ(pictures[0].PictureID, "p9");
    EXPECT_TRUE(pictures[1].Remove);
    EXPECT_TRUE(pictures[1].PictureID.empty());
    EXPECT_EQ(pictures[1].Author, jid("1777@s.whatsapp.net"));

    // The second blocklist item has no jid, so it is left out and the event carries one change of
    // two. The unknown child at the end must not disturb the children before it.
    Node accountSync = note("account_sync", {{"from", DefaultTestDeviceID}},
                            {Node("blocklist", AttrMap{{"dhash", "d2"}, {"prev_dhash", "d1"}},
                                  NodeList{Node("item", AttrMap{{"jid", jid("1888@s.whatsapp.net")},
                                                                {"action", "block"}}),
                                           Node("item", AttrMap{{"action", "unblock"}})}),
                             Node("picture"), Node("mystery")});
    co_await c.notifications().handleAccountSyncNotification(Context(), accountSync);
    const auto blocks = w.events.all<events::Blocklist>();
    CO_REQUIRE(blocks.size() == 1u);
    EXPECT_EQ(blocks[0].DHash, "d2");
    EXPECT_EQ(blocks[0].PrevDHash, "d1");
    CO_REQUIRE(blocks[0].Changes.size() == 1u);
    EXPECT_EQ(blocks[0].Changes[0].Action, "block");
    pictures = w.events.all<events::Picture>();
    // The event list keeps the two pictures from before, so the one from the account sync is the
    // third.
    CO_REQUIRE(pictures.size() == 3u);
    // The picture child has no attributes; the event names the account itself, without the device
    // part of the sender.
    EXPECT_EQ(pictures[2].JID, DefaultTestDeviceID.ToNonAD());
    EXPECT_EQ(w.log->count("Unhandled account sync item mystery"), 1u);

    c.notifications().handleStatusNotification(
        Context(), note("status", {{"from", jid("1555@s.whatsapp.net")}}, {Node("set")}));
    // A set without content is logged and gives no event. That it gave none is seen below, where
    // the second call brings the count of events to one.
    EXPECT_EQ(w.log->count("Set status notification has unexpected content (<nil>)"), 1u);
    c.notifications().handleStatusNotification(
        Context(), note("status", {{"from", jid("1555@s.whatsapp.net")}},
                        {Node("set", {}, binary::Bytes{'h', 'i'})}));
    const auto abouts = w.events.all<events::UserAbout>();
    CO_REQUIRE(abouts.size() == 1u);
    EXPECT_EQ(abouts[0].Status, "hi");
  });
}

TEST(Notifications, PrivacyTokensAreStoredUnderTheSendersLID) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    auto token = [](std::string type, AttrMap attrs, std::string bytes) {
      attrs.emplace("type", std::move(type));
      return Node("token", std::move(attrs), binary::Bytes(bytes.begin(), bytes.end()));
    };
    // The sender's LID arrives with a device number, 900:2, while the token is filed under 900
    // alone, so all devices of a user share one token.
    w.client->notifications().handlePrivacyTokenNotification(
        Context(), note("privacy_token",
                        {{"from", jid("1555@s.whatsapp.net")}, {"sender_lid", jid("900:2@lid")}},
                        {Node("tokens", {},
                              NodeList{token("trusted_contact", {{"t", "1700000100"}}, "one"),
                                       token("other", {{"t", "1700000200"}}, "skip"),
                                       token("trusted_contact", {}, "two")})}));
    // Both are stored in turn; the store keeps one per user, the later.
    EXPECT_EQ(w.log->containing("Received privacy token from 900@lid"), 2u);
    const auto& stored = w.memory->privacyTokens;
    CO_REQUIRE(stored.size() == 1u);
    EXPECT_EQ(stored[0].User, jid("900@lid"));
    EXPECT_EQ(stored[0].Token, (binary::Bytes{'t', 'w', 'o'}));
    // The last token has no t. It is warned about but still stored, with time zero, and so takes
    // the place of "one", although that had a real time.
    EXPECT_EQ(stored[0].Timestamp, UnixTime(0));
    EXPECT_EQ(w.log->count("privacy_token notification contained unexpected token type other"), 1u);
    EXPECT_EQ(w.log->containing("privacy_token notification is missing some fields"), 1u);
  });
}

TEST(Notifications, NewsletterAndMexUpdatesBecomeTheirEvents) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    // Read as a protobuf, these two bytes are a varint that does not end, so parsing fails. The
    // second message must then arrive without its Message but still with its views count of 5.
    const std::string broken = "\xff\xff";
    c.notifications().handleNewsletterNotification(
        Context(),
        note("newsletter", {{"from", jid("120363@newsletter")}},
             {Node("live_updates", {},
                   NodeList{Node(
                       "messages", {},
                       NodeList{
                           Node("message", AttrMap{{"server_id", "7"}, {"id", "m7"}},
                                NodeList{Node(
                                    "reactions", {},
                                    NodeList{Node("r", AttrMap{{"code", "A"}, {"count", "3"}}),
                                             Node("r", AttrMap{{"code", "B"}, {"count", "1"}})})}),
                           Node("message", AttrMap{{"server_id", "8"}},
                                NodeList{Node("plaintext", {},
                                              binary::Bytes(broken.begin(), broken.end())),
                                         Node("views_count", AttrMap{{"count", "5"}})})})})}));
    const auto updates = w.events.all<events::NewsletterLiveUpdate>();
    CO_REQUIRE(updates.size() == 1u && updates[0].Messages.size() == 2u);
    const auto& first = updates[0].Messages[0];
    EXPECT_EQ(first.MessageServerID, 7);
    // An optional tells a message whose update had no reactions element from one whose reactions
    // were counted; the second message below is of the first kind.
    CO_REQUIRE(first.ReactionCounts.has_value());
    EXPECT_EQ(*first.ReactionCounts, (std::map<std::string, std::int64_t>{{"A", 3}, {"B", 1}}));
    const auto& second = updates[0].Messages[1];
    EXPECT_FALSE(second.ReactionCounts.has_value());
    EXPECT_FALSE(second.Message);
    EXPECT_EQ(second.ViewsCount, 5);

    // Names a leave and a milestone in one payload, the milestone without a value. Together with
    // the next payload this still gives one leave and one milestone in all, not two milestones.
    const std::string json =
        R"({"data":{"xwa2_notify_newsletter_on_leave":{"id":"120363@newsletter","role":"subscriber"},)"
        R"("xwa2_notify_newsletter_milestone":{"newsletter_id":"120363@newsletter","message_server_id":"123"}}})";
    const std::string milestone =
        R"({"data":{"xwa2_notify_newsletter_milestone":{"newsletter_id":"120363@newsletter","message_server_id":"123","value":5}}})";
    auto update = [](const std::string& text) {
      return Node("update", AttrMap{{"op_name", "op"}}, binary::Bytes(text.begin(), text.end()));
    };
    // The last update is cut off after its opening brace. It costs one log line and leaves the
    // events of the other two updates untouched.
    c.notifications().handleMexNotification(
        Context(), note("mex", {}, {update(json), update(milestone), update("{")}));
    const auto leaves = w.events.all<events::NewsletterLeave>();
    CO_REQUIRE(leaves.size() == 1u);
    EXPECT_EQ(leaves[0].Mex.OpName, "op");
    EXPECT_EQ(leaves[0].Mex.Timestamp, UnixTime(1'700'000'000));
    const auto milestones = w.events.all<events::NewsletterMilestone>();
    CO_REQUIRE(milestones.size() == 1u);
    // The payload gives this id as a JSON string, "123", and the event holds it as a number.
    EXPECT_EQ(milestones[0].MessageServerID, 123);
    EXPECT_EQ(w.log->containing("Failed to unmarshal JSON in mex event"), 1u);
  });
}

// Calls the router and not a single handler: a w:gp2 node has to come out as a group event, and a
// type nobody handles as one log line.
TEST(Notifications, TheRouterHandsGroupChangesOnAndLogsUnknownTypes) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    const JID group = jid("120363-1@g.us");
    Node gp2("notification",
             AttrMap{{"from", group},
                     {"type", "w:gp2"},
                     {"id", "g1"},
                     {"t", "1700000000"},
                     {"participant", jid("1666@s.whatsapp.net")}},
             NodeList{Node("add", {},
                           NodeList{Node("participant",
                                         AttrMap{{"jid", jid("200@lid")},
                                                 {"phone_number", jid("1999@s.whatsapp.net")}})})});
    co_await c.notifications().handleNotification(Context(), gp2);
    const auto infos = w.events.all<events::GroupInfo>();
    CO_REQUIRE(infos.size() == 1u);
    EXPECT_EQ(infos[0].JID, group);
    // A participant that carries both a LID and a phone number has the pair recorded as a side
    // effect of the group change.
    EXPECT_EQ(w.memory->lidToPN.at(jid("200@lid")), jid("1999@s.whatsapp.net"));

    // A notification with no type at all must come back from the router without throwing; nothing
    // more is asked of it here.
    Node untyped("notification", AttrMap{{"id", "x"}});
    co_await c.notifications().handleNotification(Context(), untyped);
    Node mystery = note("mystery", {});
    co_await c.notifications().handleNotification(Context(), mystery);
    EXPECT_EQ(w.log->count("Unhandled notification with type mystery"), 1u);
  });
}

// With SynchronousAck the acknowledgement waits for the outcome of the event handlers. A handler
// that reports failure for group events must leave g1 unacknowledged, while the notification after
// it is acknowledged as usual.
TEST(Notifications, WithSynchronousAcksAFailedGroupEventWithholdsTheAcknowledgement) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.client->SynchronousAck = true;
    // Returns false, meaning failure, for GroupInfo alone, so other events still count as handled.
    w.client->AddEventHandlerWithSuccessStatus(
        [](const events::Event& e) { return e.type() != typeid(events::GroupInfo); });
    w.server.push(WireNode("notification",
                           {{"from", "120363-1@g.us"},
                            {"type", "w:gp2"},
                            {"id", "g1"},
                            {"t", "1700000000"},
                            {"participant", "1666@s.whatsapp.net"}},
                           {WireNode("not_ephemeral")}));
    // Sent after g1 and of a type that leads to no group event. Its acknowledgement shows that the
    // client has answers to give and that the missing one is not just slow.
    w.server.push(
        WireNode("notification", {{"from", "@s.whatsapp.net"}, {"type", "x"}, {"id", "u1"}}));
    CO_REQUIRE(co_await w.until([&] { return !w.server.sent("ack").empty(); }));
    // Gives a late acknowledgement of g1 time to appear before the list is read; otherwise the
    // check could succeed too early.
    co_await w.pass(std::chrono::seconds(2));
    const auto acks = w.server.sent("ack");
    CO_REQUIRE(acks.size() == 1u);
    EXPECT_EQ(acks[0].attr("id"), "u1");
    // The event did reach the handlers once, so the acknowledgement is missing because of their
    // result and not because nothing was dispatched.
    EXPECT_EQ(w.events.count<events::GroupInfo>(), 1u);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
