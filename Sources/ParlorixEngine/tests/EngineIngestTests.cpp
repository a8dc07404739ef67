/*
 * Feeds the WhatsApp service's events to the engine and checks what each leaves behind: stored
 * records, account and pairing state, events queued for sessions, calls back to the service, and
 * published snapshots. Most tests hand an event over with feed(); one sends it through the service
 * double to prove that the pump reaches the same code. Two counters recur: `revision` goes up when
 * stored content changes, while a snapshot can also be published for a mere change of state. Tests
 * that look at calls note the number made so far before feeding, so those of the startup don't
 * count.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/PersonSideFixture.hpp"
#include "ParlorixEngine/tests/support/SystemLogLines.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

using hublet::JSON;
using testing::PersonSideFixture;
using Pairing = Engine::Pairing;

// The engine's text for a signed-out account, compared character by character, so a change of
// wording there has to be made here too.
constexpr const char* signedOut =
    "Signed out. Link this number again to resume; stored messages are kept until you delete "
    "the account.";

// Builds the service's answer to `accounts` with a single entry. Without a push name the key is
// left out, not set to null.
JSON accountReply(const std::string& digits, bool connected, bool loggedIn,
                  std::optional<std::string> pushName = std::nullopt) {
  hublet::JSONObject object;
  object.set("account", digits);
  if (pushName) object.set("pushName", *pushName);
  object.set("connected", connected);
  object.set("loggedIn", loggedIn);
  return JSON(JSON::Array{JSON(std::move(object))});
}

class EngineIngest : public PersonSideFixture {};

// A connected account sets off four calls in a fixed order: the account list, its groups, its
// contacts, and last the phone numbers for stored LIDs.
TEST_F(EngineIngest, ConnectedRefreshesAccountsGroupsContactsAndLIDsInOrder) {
  // A stored LID makes the refile ask the service.
  store({message("m1", "77@lid", "77@lid", "hi", 100)});
  startEngine();
  h.whatsApp->answer("accounts", accountReply(digits, true, true, "Me"));
  h.whatsApp->answer("groups", JSON::array({JSON::object({{"jid", group},
                                                          {"name", "Family"},
                                                          {"isAnnounce", false},
                                                          {"isLocked", false},
                                                          {"participantCount", 3}})}));
  h.whatsApp->answer("contacts", JSON::Array{});
  h.whatsApp->answer("phones_for_lids", JSON::Array{});
  // Taken after startEngine(), which may call the service itself. Index first + 1 is then the
  // `groups` call and first + 3 the `phones_for_lids` call.
  auto first = h.whatsApp->calls().size();
  auto revision = engine->revision();

  feed(Wire::Event::AccountState{digits, "connected"});

  EXPECT_EQ(methodsSince(first),
            (std::vector<std::string>{"accounts", "groups", "contacts", "phones_for_lids"}));
  auto calls = h.whatsApp->calls();
  EXPECT_EQ(calls[first + 1].arguments, JSON::object({{"account", digits}}));
  EXPECT_EQ(calls[first + 3].arguments,
            JSON::object({{"account", digits}, {"lids", JSON::array({"77@lid"})}}));
  ASSERT_TRUE(engine->accounts().contains(account));
  EXPECT_EQ(engine->accounts().at(account).state, ConnectionState::connected);
  EXPECT_EQ(engine->accounts().at(account).pushName, "Me");
  auto chat = h.store->chat(account, group);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->name, "Family");
  // Groups and contacts each changed stored content; no refile happened.
  EXPECT_EQ(engine->revision(), revision + 2);
}

TEST_F(EngineIngest, OtherStatesReplaceStateAndDetailAndKeepNames) {
  startEngine();
  // The number arrives with a plus sign and spaces here and as bare digits further down. Both have
  // to end at the same account, or the second event would add an entry instead of updating the
  // first.
  feed(Wire::Event::AccountState{"+1 555 0001", "connecting", std::string("Dialling")});
  auto status = engine->accounts().at(account);
  EXPECT_EQ(status.state, ConnectionState::connecting);
  EXPECT_EQ(status.detail, "Dialling");
  EXPECT_FALSE(status.pushName);

  // The name is put in through linking(), whose account map can be changed. The next event has
  // neither name nor detail: the detail is cleared because it belongs to the state, while the name
  // stays.
  engine->linking().accounts().at(account).pushName = "Me";
  feed(Wire::Event::AccountState{digits, "stream_replaced"});
  status = engine->accounts().at(account);
  EXPECT_EQ(status.state, ConnectionState::streamReplaced);
  EXPECT_FALSE(status.detail);
  EXPECT_EQ(status.pushName, "Me");
  // Two events, two snapshots, yet the revision stays at 0: a connection state is shown but is not
  // stored content.
  EXPECT_EQ(h.snapshots.size(), 2u);
  EXPECT_EQ(engine->revision(), 0);
  // No refresh for states other than connected.
  EXPECT_TRUE(methodsSince(h.whatsApp->calls().size()).empty());
}

TEST_F(EngineIngest, LoggedOutSignsOutAndTellsEverySession) {
  struct Case {
    const char* name;
    std::optional<std::string> heldState;
    std::optional<std::string> heldDetail;
    std::optional<std::string> expectedDetail;
  };
  // The sign-out text is set only on the way into the signed-out state, so an account already
  // there keeps "Unlinked.". With no expected detail, the account must not be added by the event.
  const std::vector<Case> cases = {
      {"connected account", "connected", std::nullopt, std::string(signedOut)},
      {"already signed out keeps its detail", "logged_out", std::string("Unlinked."),
       std::string("Unlinked.")},
      {"account not held", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The accounts of the case before would otherwise remain, and the last case expects an empty
    // map.
    engine->linking().accounts().clear();
    if (c.heldState) {
      hold(*c.heldState, c.heldDetail);
      engine->linking().accounts().at(account).historyProgress = 40;
    }
    auto one = session();
    auto two = session();
    h.snapshots.clear();

    // The detail sent with the event must not show up anywhere; the expected texts are the
    // engine's own or the one already held.
    feed(Wire::Event::AccountState{digits, "logged_out", std::string("ignored")});

    if (c.expectedDetail) {
      const auto& status = engine->accounts().at(account);
      EXPECT_EQ(status.state, ConnectionState::loggedOut);
      EXPECT_EQ(status.detail, c.expectedDetail);
      if (*c.heldState != "logged_out") {
        EXPECT_FALSE(status.historyProgress);
      }
    } else {
      EXPECT_TRUE(engine->accounts().empty());
    }
    // Both sessions are told in all three cases, even when the account was not held. The event
    // gives the state but no chat content.
    for (const auto& digest : {one, two}) {
      auto events = engine->sessions().queued(digest);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, "account_state");
      EXPECT_EQ(events[0].fields, hublet::JSONObject({{"state", "signed_out"}}));
      EXPECT_FALSE(events[0].chat);
    }
    // Each case opens two new sessions, so these are closed before the next one begins.
    h.run(engine->closeHandle(engine->handles().at(one).id));
    h.run(engine->closeHandle(engine->handles().at(two).id));
  }
}

TEST_F(EngineIngest, LiveMessagesAreStoredAndAnnouncedToSessionsThatMaySeeThem) {
  h.store->upsertChats(account, {Wire::Chat{ana}, Wire::Chat{ben}});
  h.store->setChatRule(account, ana, Reach::readable);
  h.store->setChatRule(account, ben, Reach::readable);
  // Ben's chat is readable but he is hidden as a person, and the rule on the person wins: his
  // message is stored and not announced.
  h.store->setPersonRule(account, ben, PersonReach::hidden);
  auto digest = session();
  auto revision = engine->revision();

  feed(Wire::Event::Messages{digits,
                             "live",
                             {message("a1", ana, ana, "Dinner?", 100),
                              message("a2", ana, "15550001@s.whatsapp.net", "Sure", 101, true),
                              message("b1", ben, ben, "Secret", 102)}});

  // Storing doesn't depend on reach or sender: all three messages are kept, and the rules decide
  // only who hears of them.
  for (const char* id : {"a1", "a2"})
    EXPECT_TRUE(h.store->message(account, ana, id));
  EXPECT_TRUE(h.store->message(account, ben, "b1"));
  auto events = engine->sessions().queued(digest);
  // The person's own message and the hidden person's are not announced.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "message");
  EXPECT_EQ(*events[0].fields["id"]->stringValue(), "a1");
  // The message text travels in `chat`, apart from the `fields` that hold its id.
  EXPECT_EQ(events[0].chat, JSON("Dinner?"));
  // The revision counts batches that changed something, not messages: three messages raise it by
  // one.
  EXPECT_EQ(engine->revision(), revision + 1);

  // The same batch again stores nothing new, so nothing is announced again.
  feed(Wire::Event::Messages{digits, "live", {message("a1", ana, ana, "Dinner?", 100)}});
  EXPECT_EQ(engine->sessions().queued(digest).size(), 1u);
}

TEST_F(EngineIngest, HistoryIsStoredAndCountedButNotAnnounced) {
  h.store->upsertChats(account, {Wire::Chat{ana}});
  h.store->setChatRule(account, ana, Reach::readable);
  auto digest = session();
  h.snapshots.clear();
  // The chat is readable and the message is from someone else, so as a live message it would be
  // announced. The batch kind "history" alone makes the difference.
  feed(Wire::Event::Messages{digits, "history", {message("a1", ana, ana, "Old", 100)}});
  EXPECT_TRUE(h.store->message(account, ana, "a1"));
  EXPECT_TRUE(engine->sessions().queued(digest).empty());
  // History still publishes a snapshot with the revision raised, so whoever shows the stored
  // content learns of it.
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots[0].revision, 1);
}

TEST_F(EngineIngest, ReactionsEditsRevocationsAndReceiptsReachTheStore) {
  // The targets are stored in a batch of their own before anything refers to them: r1 points to
  // m1, e1 to a1 and v1 to m2.
  feed(Wire::Event::Messages{digits,
                             "live",
                             {message("a1", ana, ana, "Dinner?", 100),
                              message("m1", ana, "15550001@s.whatsapp.net", "Yes", 101, true),
                              message("m2", ana, "15550001@s.whatsapp.net", "Oops", 102, true)}});
  auto reaction = message("r1", ana, ana, "👍", 103, false, "reaction");
  reaction.targetId = "m1";
  auto edit = message("e1", ana, ana, "Dinner at 8?", 104, false, "edit");
  edit.targetId = "a1";
  auto revoke = message("v1", ana, "15550001@s.whatsapp.net", std::nullopt, 105, true, "revoke");
  revoke.targetId = "m2";
  feed(Wire::Event::Messages{digits, "live", {reaction, edit, revoke}});
  feed(Wire::Event::Receipt{digits, ana, {"m1"}, "read", false});

  auto reactions = h.store->reactions(account, ana, {"m1"});
  ASSERT_EQ(reactions["m1"].size(), 1u);
  EXPECT_EQ(reactions["m1"][0].emoji, "👍");
  auto edited = h.store->message(account, ana, "a1");
  // The lookup uses the id of the original, a1: an edit changes that message in place and marks it
  // as edited.
  EXPECT_EQ(edited->text, "Dinner at 8?");
  EXPECT_TRUE(edited->isEdited);
  // The revoked message can still be found under its id, now marked as deleted.
  EXPECT_TRUE(h.store->message(account, ana, "m2")->isDeleted);
  EXPECT_EQ(h.store->message(account, ana, "m1")->status, "read");
  // One each for the first batch, the batch of three changes, and the receipt.
  EXPECT_EQ(engine->revision(), 3);
}

TEST_F(EngineIngest, ThePumpHandsTheServicesEventsToTheIngest) {
  startEngine();
  // emit() goes the way of a real event, so the engine has to be started first. Handling takes
  // place later on the loop, hence the wait for the revision instead of a check right away.
  ASSERT_TRUE(h.whatsApp->emit(Wire::Event::Chats{digits, {Wire::Chat{group, "Family", true}}}));
  h.runUntil([&] { return engine->revision() == 1; });
  EXPECT_EQ(h.store->chat(account, group)->name, "Family");
}

TEST_F(EngineIngest, ChatsAreUpsertedAndCounted) {
  feed(Wire::Event::Chats{digits, {Wire::Chat{group, std::string("Family"), true}}});
  EXPECT_EQ(h.store->chat(account, group)->name, "Family");
  // One stored batch of chats raises the revision by one, as a batch of messages does.
  EXPECT_EQ(engine->revision(), 1);
}

TEST_F(EngineIngest, ContactsChangedRefreshesContactsThenRefiles) {
  startEngine();
  h.whatsApp->answer("contacts", JSON::array({JSON::object({{"jid", ana}, {"fullName", "Ana"}})}));
  auto first = h.whatsApp->calls().size();
  feed(Wire::Event::ContactsChanged{digits});
  // Nothing is stored under a LID, so the refile asks nothing.
  EXPECT_EQ(methodsSince(first), std::vector<std::string>{"contacts"});
  EXPECT_EQ(h.store->contacts(account).size(), 1u);
}

TEST_F(EngineIngest, HistoryProgressShowsBelowAHundredAndRefilesAtAHundred) {
  // The refile asks the service only if something is stored under a LID. This message makes the
  // refile visible as a `phones_for_lids` call.
  store({message("m1", "77@lid", "77@lid", "hi", 100)});
  h.whatsApp->answer("phones_for_lids", JSON::Array{});
  hold("connected");

  feed(Wire::Event::HistoryProgress{digits, "full", 99});
  EXPECT_EQ(engine->accounts().at(account).historyProgress, 99);
  // The engine isn't started in this test, so the list of calls begins empty and 99 must leave it
  // so.
  EXPECT_TRUE(h.whatsApp->methods().empty());

  feed(Wire::Event::HistoryProgress{digits, "full", 100});
  // At 100 the progress is removed, not kept as 100: having a value means that history is still
  // coming in.
  EXPECT_FALSE(engine->accounts().at(account).historyProgress);
  EXPECT_EQ(h.whatsApp->methods(), std::vector<std::string>{"phones_for_lids"});

  // Not held: still published and still refiled.
  h.snapshots.clear();
  // An account that isn't held gets no entry from a progress event, though a snapshot is still
  // published.
  feed(Wire::Event::HistoryProgress{"15559999", "full", 100});
  EXPECT_EQ(h.snapshots.size(), 1u);
  EXPECT_FALSE(engine->accounts().contains(Account("+15559999")));
  EXPECT_EQ(h.whatsApp->methods().size(), 1u);  // that account stores no LIDs
}

TEST_F(EngineIngest, LogAndUnknownEventsChangeNothing) {
  for (const char* level : {"error", "warning", "warn", "info", "debug"})
    feed(Wire::Event::Log{level, "Client", "line"});
  feed(Wire::Event::Unknown{"presence"});
  EXPECT_TRUE(h.snapshots.empty());
}

// ---- Linking ----

TEST_F(EngineIngest, PairingEventsFollowTheAttemptThisEngineOwns) {
  // The attempt begins without a session id. The first QR code supplies it: s1 is adopted, and
  // from then on events of s2 are ignored.
  engine->linking().pairing() = Pairing{Pairing::Starting{}};
  // A failure while the attempt has no session yet is never adopted.
  feed(Wire::Event::PairFailed{"s1", "timeout", "Timed out"});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Starting{}});
  EXPECT_FALSE(engine->pairingSession());

  feed(Wire::Event::PairQR{"s1", "qr-1"});
  EXPECT_EQ(engine->pairingSession(), "s1");
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::QR{"qr-1"}});

  feed(Wire::Event::PairQR{"s2", "qr-other"});
  feed(Wire::Event::PairFailed{"s2", "timeout", "Other attempt"});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::QR{"qr-1"}});

  // A code replaces the QR shown for the same session, but not the other way round.
  feed(Wire::Event::PairCode{"s1", "ABCD-EFGH"});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Code{"ABCD-EFGH"}});
  // While a code is shown, QR codes of the attempt are ignored.
  feed(Wire::Event::PairQR{"s1", "qr-2"});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Code{"ABCD-EFGH"}});

  // The account is signed out with an old detail and an old name, so that the success has
  // something to replace.
  hold("logged_out", std::string("old"));
  engine->linking().accounts().at(account).pushName = "Old name";
  feed(Wire::Event::PairSuccess{"s1", digits, std::string("Me")});
  EXPECT_FALSE(engine->pairingSession());
  EXPECT_EQ(engine->pairing(), (Pairing{Pairing::Linked{account.text(), std::string("Me")}}));
  // Comparing the whole status shows that nothing old is left: the detail "old" is gone, the name
  // is the new one, and the state is connecting rather than connected.
  Engine::AccountStatus expected;
  expected.account = account.text();
  expected.pushName = "Me";
  expected.state = ConnectionState::connecting;
  EXPECT_EQ(engine->accounts().at(account), expected);
}

TEST_F(EngineIngest, PairFailedOfTheOwnSessionShowsItsMessage) {
  engine->linking().pairing() = Pairing{Pairing::QR{"qr"}};
  // The failure counts because its session id equals this one. Its third field becomes the text
  // shown, and the id is dropped so that the attempt owns no further events.
  engine->linking().pairingSession() = "s1";
  feed(Wire::Event::PairFailed{"s1", "timeout", "The QR code expired."});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Failed{"The QR code expired."}});
  EXPECT_FALSE(engine->pairingSession());
}

// The service's death is shown at once, not when it is back: a connected
// account turns disconnected and calls nothing; a signed-out one stays so.
TEST_F(EngineIngest, ServiceInterruptionShowsTheAccountsDisconnectedAtOnce) {
  const Account other{"+15550002"};
  hold("connected", std::string("detail"));
  hold("logged_out", std::string("signed out"), other);
  auto first = h.whatsApp->calls().size();
  h.snapshots.clear();

  feed(Wire::Event::ServiceInterrupted{});

  // Both accounts are covered by a single snapshot.
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(engine->accounts().at(account).state, ConnectionState::disconnected);
  EXPECT_EQ(engine->accounts().at(account).detail, "detail");
  EXPECT_EQ(engine->accounts().at(other).state, ConnectionState::loggedOut);
  EXPECT_EQ(methodsSince(first), std::vector<std::string>{});
}

TEST_F(EngineIngest, ServiceRestartFailsARunningAttemptAndReconnectsAccounts) {
  struct Case {
    const char* name;
    std::optional<Pairing> pairing;
    std::optional<std::string> session;
    std::optional<Pairing> expected;
  };
  const Pairing restarted{
      Pairing::Failed{"Parlorix's WhatsApp service restarted. Start linking again."}};
  const Pairing linked{Pairing::Linked{account.text(), std::nullopt}};
  // An attempt still under way, with or without a session id, fails with the text above, since its
  // partner in the service is gone. A finished one stays Linked, and where there was no attempt
  // none appears.
  const std::vector<Case> cases = {
      {"qr with session", Pairing{Pairing::QR{"qr"}}, std::string("s1"), restarted},
      {"starting", Pairing{Pairing::Starting{}}, std::nullopt, restarted},
      {"linked, no session", linked, std::nullopt, linked},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left the account in another state, so each case starts again from connected,
    // with a detail to keep.
    hold("connected", std::string("detail"));
    engine->linking().pairing() = c.pairing;
    engine->linking().pairingSession() = c.session;
    auto first = h.whatsApp->calls().size();
    h.whatsApp->answer("accounts", accountReply(digits, false, true));
    h.snapshots.clear();

    feed(Wire::Event::ServiceRestarted{});

    EXPECT_EQ(engine->pairing(), c.expected);
    EXPECT_FALSE(engine->pairingSession());
    // The first snapshot comes before the service has answered `accounts`; a later one shows the
    // answer. Only the lower bound matters here.
    ASSERT_GE(h.snapshots.size(), 2u);
    // The first snapshot shows the accounts reconnecting, details kept.
    EXPECT_EQ(h.snapshots[0].accounts.at(0).state, ConnectionState::connecting);
    EXPECT_EQ(h.snapshots[0].accounts.at(0).detail, "detail");
    // The reply says logged in but not connected, so the refresh of groups and contacts that
    // follows a connection does not run yet.
    EXPECT_EQ(methodsSince(first), std::vector<std::string>{"accounts"});
  }
}

// The service stopping and coming back, and a restart that failed, each
// leave a line in the system log; the service's own lines do not.
TEST_F(EngineIngest, TheServicesStopAndRestartAreLogged) {
  startEngine();
  SystemLogLines log;
  feed(Wire::Event::ServiceInterrupted{});
  // Of the two error lines from the service, this one is expected in the system log, under
  // [engine] instead of the component it came with. The decryption error must leave no line.
  feed(Wire::Event::Log{"error", "XPCVelmora", "Could not restart the WhatsApp service: gone"});
  feed(Wire::Event::Log{"error", "Client", "Failed to decrypt a message"});
  feed(Wire::Event::ServiceRestarted{});
  EXPECT_EQ(log.since(),
            "warning [engine] The WhatsApp service stopped; Parlorix starts it again.\n"
            "error [engine] Could not restart the WhatsApp service: gone\n"
            "info [engine] The WhatsApp service was started again.\n");
}

}  // namespace
}  // namespace parlorix
