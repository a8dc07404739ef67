// Names, privacy tokens and status recipients: the parts of the directory
// that live in the device store.
#include <gtest/gtest.h>

#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

// Builds a JID without a device part, so the result equals and finds the account-level keys of the
// maps below. A JID for one device has to be spelled out field by field instead.
JID jid(std::string user, std::string_view server = types::DefaultUserServer) {
  return types::NewJID(std::move(user), server);
}

// Names by JID, with the change rule of the real store: an equal name
// changes nothing.
class MemoryContacts : public store::ContactStore {
 public:
  // The pair says whether the name changed and what it was before. Both kinds of name go through
  // put(), so the same change rule holds for each, while the maps stay apart.
  std::pair<bool, std::string> PutPushName(const Context&, const JID& user,
                                           const std::string& name) override {
    return put(pushNames, user, name);
  }
  std::pair<bool, std::string> PutBusinessName(const Context&, const JID& user,
                                               const std::string& name) override {
    return put(businessNames, user, name);
  }
  // Keeps the full name alone and drops the short one passed before it. The entry is created on
  // first use, and its other fields stay as they were.
  void PutContactName(const Context&, const JID& user, const std::string&,
                      const std::string& fullName) override {
    contacts[user].FullName = fullName;
  }
  void PutAllContactNames(const Context&, std::vector<store::ContactEntry>) override {}
  void PutManyRedactedPhones(const Context&, std::vector<store::RedactedPhoneEntry>) override {}
  // Hands out a copy, so a caller can filter the result without touching the stored contacts. The
  // map is ordered by JID, which lets the status test compare whole recipient vectors.
  std::map<JID, types::ContactInfo> GetAllContacts(const Context&) override {
    if (failContacts) throw Error("disk gone");
    return contacts;
  }

  std::map<JID, std::string> pushNames;
  std::map<JID, std::string> businessNames;
  std::map<JID, types::ContactInfo> contacts;
  bool failContacts = false;

 private:
  // With "Ann" stored, "Ann" again gives {false, ""} and "Bea" gives {true, "Ann"}. A first name
  // gives {true, ""}, so a caller has to read the bool: the empty string alone does not tell a
  // first name from no change.
  static std::pair<bool, std::string> put(std::map<JID, std::string>& names, const JID& user,
                                          const std::string& name) {
    auto it = names.find(user);
    if (it != names.end() && it->second == name) return {false, ""};
    // The old name is copied before the assignment below, because the iterator refers to the very
    // entry that gets overwritten.
    std::string old = it == names.end() ? "" : it->second;
    names[user] = name;
    return {true, old};
  }
};

TEST(Names, PushNamesGoToTheAccountAndBusinessNamesAsGiven) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    auto contacts = std::make_shared<MemoryContacts>();
    w.device->Contacts = contacts;
    const JID lid = jid("900", types::LIDServer);
    // This mapping is what ties the two identities together. The updates below pass an empty JID
    // as the third argument, so the LID in the event and in the store can come only from here.
    w.memory->PutLIDMapping(Context(), lid, jid("1555"));
    // The third field is the device number, as in 1555:3. The push name is expected under the
    // plain account 1555, which shows that the device is stripped on the way to the store.
    const JID device3{"1555", 0, 3, 0, "s.whatsapp.net"};

    co_await w.client->users().updatePushName(Context(), device3, JID(), std::nullopt, "Ann");
    EXPECT_EQ(contacts->pushNames[jid("1555")], "Ann");
    EXPECT_EQ(contacts->pushNames[lid], "Ann");
    auto pushes = w.events.all<events::PushName>();
    // An ASSERT macro leaves with a plain return, which a coroutine does not allow, hence
    // CO_REQUIRE. The count has to hold before pushes[0] is read.
    CO_REQUIRE(pushes.size() == 1);
    EXPECT_EQ(pushes[0].JID, jid("1555"));
    EXPECT_EQ(pushes[0].JIDAlt, lid);
    EXPECT_EQ(pushes[0].NewPushName, "Ann");
    // The same name again: no event, nothing stored for the other JID.
    contacts->pushNames.erase(lid);
    co_await w.client->users().updatePushName(Context(), device3, JID(), std::nullopt, "Ann");
    EXPECT_EQ(w.events.count<events::PushName>(), 1u);
    // The LID entry was erased before the second update, so a repeated write would have put it
    // back and made this count 1.
    EXPECT_EQ(contacts->pushNames.count(lid), 0u);

    co_await w.client->users().updateBusinessName(Context(), device3, JID(), std::nullopt,
                                                  "Ann's Shop");
    // Business names differ from push names here: the key is the device JID exactly as passed in,
    // and nothing appears under the account 1555.
    EXPECT_EQ(contacts->businessNames[device3], "Ann's Shop");
    EXPECT_EQ(contacts->businessNames.count(jid("1555")), 0u);
    auto business = w.events.all<events::BusinessName>();
    CO_REQUIRE(business.size() == 1);
    EXPECT_EQ(business[0].JID, device3);
    EXPECT_EQ(business[0].NewBusinessName, "Ann's Shop");

    // Three entries with three outcomes: a device JID that parses, a name of "-" that is skipped,
    // and an ID whose device part "abc" is no number and is therefore logged.
    std::vector<WAWebProtobufsHistorySync::Pushname> history(3);
    history[0].set_id("1777:2@s.whatsapp.net");
    history[0].set_pushname("Cy");
    history[1].set_id("1888@s.whatsapp.net");
    history[1].set_pushname("-");
    history[2].set_id("1555:abc@s.whatsapp.net");
    history[2].set_pushname("Di");
    w.client->users().handleHistoricalPushNames(Context(), history);
    // History names are stored under the JID as given.
    EXPECT_EQ(contacts->pushNames[(JID{"1777", 0, 2, 0, "s.whatsapp.net"})], "Cy");
    EXPECT_EQ(contacts->pushNames.count(jid("1888")), 0u);
    EXPECT_EQ(w.log->containing(
                  "Failed to parse user ID '1555:abc@s.whatsapp.net' in push name history sync"),
              1u);
    // Still the one event from the first update: importing "Cy" from history stored a name but
    // announced nothing.
    EXPECT_EQ(w.events.count<events::PushName>(), 1u);
    co_return;
  });
}

TEST(Names, VerifiedNamesAreReadOnlyFromBusinessNodesWithBytes) {
  // A certificate whose details carry the name, written field by field:
  // details (1) = {verifiedName (4) = "Shop"}.
  const std::string details = std::string("\x22\x04", 2) + "Shop";
  // 0x0A is field 1 with wire type 2, since 1 * 8 + 2 = 10, and 0x22 above is field 4 likewise, 4
  // * 8 + 2 = 34. The details are 2 + 4 = 6 bytes, so their length fits in one byte; from 128
  // bytes on it would need a longer varint.
  const std::string certificate = std::string("\x0A", 1) + char(details.size()) + details;
  const binary::Bytes bytes(certificate.begin(), certificate.end());
  const Node named("verified_name", {{"verified_level", "high"}, {"v", "2"}}, bytes);
  // The reader starts at the wrapping business node and looks for the verified_name child itself.
  // The level and version come from that child's attributes, the name from its bytes.
  auto parsed = parseVerifiedName(Node("business", {}, binary::NodeList{named}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(verifiedBusinessName(*parsed), "Shop");
  EXPECT_EQ(parsed->VerifiedLevel, "high");
  EXPECT_EQ(parsed->Version, 2);

  // Three ways to have no verified name: a business node without the child, the right child under
  // another tag, and content that is text instead of bytes. All give an empty optional and none
  // throws.
  EXPECT_FALSE(parseVerifiedName(Node("business")).has_value());
  EXPECT_FALSE(parseVerifiedName(Node("other", {}, binary::NodeList{named})).has_value());
  EXPECT_FALSE(parseVerifiedNameContent(Node("verified_name", {}, std::string("text"))));
  // No details at all still gives a name, with empty details.
  auto bare = parseVerifiedNameContent(Node("verified_name", {}, binary::Bytes{}));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(verifiedBusinessName(*bare), "");
  // Field 1 announces nine bytes and none follow. Broken bytes throw, unlike an absent
  // certificate, so a caller has to expect both an empty optional and an Error.
  EXPECT_THROW(parseVerifiedNameContent(Node("verified_name", {}, binary::Bytes{0x0A, 0x09})),
               Error);
}

TEST(PrivacyTokens, BucketsStartOnThursdaysAndTheCutoffIsThreeBack) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // 1700000000 is Tuesday 2023-11-14; its bucket starts Thursday
    // 2023-11-09 00:00 UTC (1699488000), three buckets back is 1697673600.
    w.clock.wallStart = UnixTime(1'700'000'000);
    Client& c = *w.client;
    // Buckets are seven days, 604800 seconds, counted from the Unix epoch, which was itself a
    // Thursday. 1700000000 / 604800 rounds down to 2810, and 2810 * 604800 = 1699488000. Three
    // buckets back is 2807 * 604800 = 1697673600.
    const Time cutoff = c.privacyTokens().currentTCTokenCutoffTimestamp();
    EXPECT_EQ(Unix(cutoff), 1'697'673'600);
    // The cut-off itself is still valid and one second less is expired. A zero time, meaning none
    // known, counts as expired too.
    EXPECT_FALSE(c.privacyTokens().isTCTokenExpired(cutoff));
    EXPECT_TRUE(c.privacyTokens().isTCTokenExpired(cutoff - std::chrono::seconds(1)));
    EXPECT_TRUE(c.privacyTokens().isTCTokenExpired(Time{}));
    // A new token only once the bucket changes, not seven days later.
    EXPECT_FALSE(c.privacyTokens().shouldSendNewTCToken(UnixTime(1'699'488'000)));
    // One second before 1699488000 lies in bucket 2809, while the clock stands in 2810, so a new
    // token is due although less than seven days have passed. A zero time also makes one due.
    EXPECT_TRUE(c.privacyTokens().shouldSendNewTCToken(UnixTime(1'699'487'999)));
    EXPECT_TRUE(c.privacyTokens().shouldSendNewTCToken(Time{}));

    struct Case {
      JID to;
      bool send;
    };
    // The server part decides most cases: groups, newsletters and bots get no token. User "0" is
    // the exception, refused although it sits on the default user server.
    const std::vector<Case> cases{
        {jid("1555"), true},
        {jid("900", types::LIDServer), true},
        {jid("0"), false},
        {jid("120363-1", types::GroupServer), false},
        {jid("1", types::NewsletterServer), false},
        {jid("1313555", types::DefaultUserServer), true},
        {jid("1", types::BotServer), false},
    };
    for (const auto& cs : cases)
      EXPECT_EQ(shouldSendTCTokenInChatAction(cs.to), cs.send) << cs.to.String();

    // Stored sender times older than the cut-off are not adopted.
    EXPECT_FALSE(c.privacyTokens().senderTimes().validateAndSet(jid("1555"),
                                                                cutoff - std::chrono::seconds(1)));
    // A user without an adopted time reads as the zero Time, so the refused value above left no
    // trace.
    EXPECT_TRUE(IsZero(c.privacyTokens().senderTimes().get(jid("1555"))));
    EXPECT_TRUE(c.privacyTokens().senderTimes().validateAndSet(jid("1555"), cutoff));
    // A zero time is accepted but does not overwrite: the read below still finds the cut-off
    // stored just before. That read also uses device 7, so times are kept per account and not per
    // device.
    EXPECT_TRUE(c.privacyTokens().senderTimes().validateAndSet(jid("1555"), Time{}));
    EXPECT_EQ(c.privacyTokens().senderTimes().get(JID{"1555", 0, 7, 0, "s.whatsapp.net"}), cutoff);
    // This is the only co_ keyword in the lambda and is what makes it a coroutine. Without it the
    // body would return nothing where an awaitable is declared.
    co_return;
  });
}

// Stores one token for the user, and a later call for the same user takes the place of the earlier
// one. The last field stays a zero Time, so a sender time found afterwards must have been written
// by the issuing step.
void storeToken(MemoryStore& memory, const JID& user, binary::Bytes token, Time at) {
  memory.PutPrivacyTokens(Context(), {store::PrivacyToken{user, std::move(token), at, Time{}}});
}

TEST(PrivacyTokens, TokensAreLookedUpUnderTheLIDAndIssuedToTheServer) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    Client& c = *w.client;
    const JID lid = jid("900", types::LIDServer);
    w.memory->PutLIDMapping(Context(), lid, jid("1555"));
    const Time now = w.clock.timing->wallNow();
    // The token lies under the LID alone. Asking for device 2 of the phone number then succeeds
    // only if the device is dropped and the number is mapped to its LID first.
    storeToken(*w.memory, lid, {1, 2, 3}, now);
    const JID device2{"1555", 0, 2, 0, "s.whatsapp.net"};
    auto token = co_await c.privacyTokens().ensureTCToken(Context(), device2);
    EXPECT_EQ(token, binary::Bytes({1, 2, 3}));
    // An expired token is not sent.
    storeToken(*w.memory, lid, {1, 2, 3}, UnixTime(1'000'000'000));
    // A time from 2001 lies far before the cut-off. Expiry shows as empty bytes, not as an
    // exception, so the caller can send without a token.
    auto expired = co_await c.privacyTokens().ensureTCToken(Context(), jid("1555"));
    EXPECT_TRUE(expired.empty());

    storeToken(*w.memory, lid, {4}, now);
    // Answers are chosen by namespace and type. Issuing waits for this reply, and an empty result
    // is enough to count as success.
    w.server.answers[{"privacy", "set"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::result(iq);
    };
    // Rounds down to whole seconds, because the t attribute carries no fraction. With the raw
    // clock value the comparisons of stored times below could differ by a fraction of a second.
    const Time issued = UnixTime(Unix(now));
    co_await c.privacyTokens().issuePrivacyTokenAndSave(lid, issued);
    // The node is copied out of the server's record, and tokenNode points into that copy, so sent
    // has to stay in scope as long as the pointer is used.
    const auto sent = w.server.sent("iq", "privacy").back();
    const WireNode* tokenNode =
        sent.child("tokens") ? sent.child("tokens")->child("token") : nullptr;
    CO_REQUIRE(tokenNode);
    EXPECT_EQ(sent.attr("type"), "set");
    EXPECT_EQ(tokenNode->attr("jid"), "900@lid");
    EXPECT_EQ(tokenNode->attr("type"), "trusted_contact");
    EXPECT_EQ(tokenNode->attr("t"), std::to_string(Unix(now)));
    // The issue time has to arrive in two places: the sender times held in memory, read here, and
    // the device store, read next.
    EXPECT_EQ(c.privacyTokens().senderTimes().get(lid), issued);
    auto stored = w.memory->GetPrivacyToken(Context(), lid);
    CO_REQUIRE(stored);
    EXPECT_EQ(stored->SenderTimestamp, issued);
    co_await w.shutdown();
  });
}

WireNode statusList(std::string type, bool isDefault, std::vector<std::string> users) {
  std::vector<WireNode> children;
  for (auto& u : users)
    children.emplace_back("user", std::map<std::string, std::string>{{"jid", u}});
  std::map<std::string, std::string> attrs{{"type", std::move(type)}};
  // The attribute is left out when the list is not the default one, instead of being written as
  // "false", so a reader can tell by its presence.
  if (isDefault) attrs["default"] = "true";
  return WireNode("list", std::move(attrs), std::move(children));
}

TEST(StatusPrivacy, TheSettingInForceDecidesTheRecipients) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    auto contacts = std::make_shared<MemoryContacts>();
    w.device->Contacts = contacts;
    contacts->contacts[jid("1555")].FullName = "Ann";
    contacts->contacts[jid("1666")].FullName = "Bo";
    // Has a push name but no full name, and so must not turn up in any of the results below.
    contacts->contacts[jid("1777")].PushName = "only a push name";
    std::vector<WireNode> lists;
    int code = 0;
    // The handler holds lists and code by reference, so assigning to them between queries changes
    // the next answer without registering it again. Any code other than zero turns the answer into
    // an error.
    w.server.answers[{"status", "get"}] = [&](const WireNode& iq, FakeServer::Connection&) {
      if (code) return FakeServer::error(iq, code, "item-not-found");
      return FakeServer::result(iq, {WireNode("privacy", {}, lists)});
    };
    const JID own = DefaultTestDeviceID.ToNonAD();

    // The allow list marked default wins over a deny list before it.
    lists = {statusList("blacklist", false, {"1555@s.whatsapp.net"}),
             statusList("whitelist", true, {"1666@s.whatsapp.net", own.String()})};
    auto allowed = co_await w.client->users().getBroadcastListParticipants(
        Context(), types::StatusBroadcastJID);
    // The own account stands in the allow list already and still appears once. 1555 is missing
    // because the allow list alone counts, not because of the deny list.
    EXPECT_EQ(allowed, (std::vector<JID>{jid("1666"), own}));

    lists = {statusList("blacklist", true, {"1555@s.whatsapp.net"})};
    auto denied = co_await w.client->users().getBroadcastListParticipants(
        Context(), types::StatusBroadcastJID);
    // A deny list starts from the contacts with a full name, 1555 and 1666, takes away 1555 and
    // adds the own account at the end.
    EXPECT_EQ(denied, (std::vector<JID>{jid("1666"), own}));

    // A server that does not know the query: all contacts with a full name.
    code = 404;
    auto everyone = co_await w.client->users().getBroadcastListParticipants(
        Context(), types::StatusBroadcastJID);
    EXPECT_EQ(everyone, (std::vector<JID>{jid("1555"), jid("1666"), own}));

    struct Case {
      std::vector<WireNode> lists;
      JID to;
      std::string text;
    };
    // Back to normal answers: with 404 still set, the first case would fall back to the contacts
    // and never reach the faulty list.
    code = 0;
    std::vector<Case> cases{
        {{WireNode("list", {{"default", "true"}})},
         types::StatusBroadcastJID,
         "failed to get status privacy: [didn't find required attribute 'type']"},
        {{},
         jid("123", types::BroadcastServer),
         "sending to non-status broadcast lists is not yet supported"},
    };
    for (auto& cs : cases) {
      lists = cs.lists;
      // Stays empty when nothing is thrown, so a missing error fails the comparison just as a
      // wrong text does.
      std::string text;
      try {
        co_await w.client->users().getBroadcastListParticipants(Context(), cs.to);
      } catch (const Error& e) {
        text = e.what();
      }
      EXPECT_EQ(text, cs.text);
    }
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
