/*
 * Drives the engine's session layer directly, without going through tool calls: resolving a
 * caller, queueing events, resuming waiters and ending sessions. A second group announces incoming
 * messages and checks which sessions' queues receive them and how much each event tells. Those
 * tests run twice, once deciding on the strand alone and once with data read ahead. Sessions are
 * kept under the digest of their token, so tests look up queues, waiters and stored records by
 * digestOf(token). Changes written straight to stored session records take effect only after
 * rebuild() makes a new engine over the same store.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>

#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixEngine/tests/support/RenameTable.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

class EngineCallers : public ToolFixture {
 protected:
  // A waiter that counts how often it was resumed.
  Resumption<> waiter(int& resumed) {
    return Resumption<>(boost::asio::bind_executor(h.io, [&resumed] { ++resumed; }));
  }
  Arguments with(const std::string& token) { return Arguments(JSONObject{{"session", token}}); }

  // A stored handle last used `idle` seconds ago, and the engine built over it.
  std::string storedHandle(double idle, IdleLimit limit) {
    const std::string token = HandleToken::make();
    // The idle time is a double in seconds, so it has to be cast to the clock's own unit before it
    // can be subtracted into a Date.
    const Date lastUsed =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(idle));
    HandleRecord stored("h7", std::string("Old job"), std::nullopt, lastUsed, false, std::nullopt,
                        {}, {});
    h.store->saveHandle(digestOf(token), stored.id, stored);
    // Both the record and the limit are stored before rebuild(), so that the new engine starts
    // with them.
    h.store->setSetting("idleLimit", limit);
    rebuild();
    return token;
  }

  Event text(const std::string& what) { return Event("note", JSONObject{{"what", what}}); }
};

TEST_F(EngineCallers, IdleSessionsEndOnTheirNextCall) {
  // 3500 seconds is inside the hour of 3600, so the session still resolves.
  auto kept = storedHandle(3500, IdleLimit::hour);
  auto caller = engine->sessions().caller(with(kept));
  EXPECT_EQ(caller.record.id, "h7");
  // The record was stored as last used 3500 seconds ago, so a time within the last five seconds
  // can only come from this lookup.
  EXPECT_GT(caller.record.lastUsed, std::chrono::system_clock::now() - std::chrono::seconds(5));
  // The refreshed use is stored too.
  auto stored = h.store->handles<HandleRecord>();
  ASSERT_EQ(stored.size(), 1u);
  // A tolerance of one millisecond leaves room for a stored time that is less precise than the one
  // in memory.
  EXPECT_LT(std::chrono::abs(stored[0].second.lastUsed - caller.record.lastUsed),
            std::chrono::milliseconds(1));

  // One second past the limit of 3600.
  auto expired = storedHandle(3601, IdleLimit::hour);
  try {
    engine->sessions().caller(with(expired));
    FAIL() << "an idle session resolved";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.code(), ErrorCode::sessionUnknown);
    EXPECT_EQ(error.message(),
              "This session handle was idle past the limit the person set, and ended.");
  }
  // The failed lookup itself ended the session: it is gone from memory here and from the store
  // below.
  EXPECT_FALSE(engine->handles().contains(digestOf(expired)));
  // No approval waited, so there was no card to withdraw.
  EXPECT_TRUE(h.person->withdrawnHandles().empty());
  for (const auto& [digest, record] : h.store->handles<HandleRecord>())
    EXPECT_NE(digest, digestOf(expired));
  // The reason is told once. With the record gone, the second lookup cannot know that the session
  // was ever idle and gives the general message for an unknown session.
  try {
    engine->sessions().caller(with(expired));
    FAIL();
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.message(), meaning(ErrorCode::sessionUnknown));
  }

  // 400 days of idling do not matter when the person set no limit.
  auto ancient = storedHandle(400 * 86400.0, IdleLimit::never);
  EXPECT_EQ(engine->sessions().caller(with(ancient)).record.id, "h7");
}

TEST_F(EngineCallers, QueuesKeepTheNewestTwoHundred) {
  auto token = session();
  // Queues 0 to 200, one more than fits. The oldest, "0", gives way, which leaves "1" to "200".
  for (int n = 0; n < 201; ++n)
    engine->sessions().queue(text(std::to_string(n)), digestOf(token));
  const auto& queued = engine->sessions().queues().at(digestOf(token));
  ASSERT_EQ(queued.size(), 200u);
  EXPECT_EQ(queued.front(), text("1"));
  EXPECT_EQ(queued.back(), text("200"));
}

TEST_F(EngineCallers, WaitersAreResumedExactlyOnce) {
  auto a = session("a");
  auto b = session("b");
  int first = 0, second = 0, other = 0;
  // The id tells apart several waiters of one session, so that a single one can be removed.
  const auto id1 = makeRequestID(), id2 = makeRequestID(), id3 = makeRequestID();
  engine->sessions().addWaiter(digestOf(a), id1, waiter(first));
  engine->sessions().addWaiter(digestOf(a), id2, waiter(second));
  engine->sessions().addWaiter(digestOf(b), id3, waiter(other));
  // Adding a waiter to an open session with an empty queue must not resume it.
  h.drain();
  EXPECT_EQ(first + second + other, 0);

  // One event resumes both waiters of its session and leaves the other session's waiter alone.
  engine->sessions().queue(text("x"), digestOf(a));
  h.drain();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other, 0);
  // This waiter has already gone, so removing it must not resume it a second time.
  engine->sessions().removeWaiter(digestOf(a), id1);
  h.drain();
  EXPECT_EQ(first, 1);

  // With an event queued, or for a closed session, a waiter goes at once.
  int atOnce = 0, closed = 0;
  // The event "x" is still queued for this session, since resuming a waiter does not take events
  // off the queue.
  engine->sessions().addWaiter(digestOf(a), makeRequestID(), waiter(atOnce));
  engine->sessions().addWaiter(HandleToken::digest("w_1234567890123456789012"), makeRequestID(),
                               waiter(closed));
  h.drain();
  EXPECT_EQ(atOnce, 1);
  EXPECT_EQ(closed, 1);
  // A waiter that went at once must not be kept as well, or the next event would resume it again.
  // A missing entry and an empty one both count as none.
  EXPECT_TRUE(!engine->sessions().waiters().contains(digestOf(a)) ||
              engine->sessions().waiters().at(digestOf(a)).empty());

  // Ending a session resumes its waiters and forgets them.
  int ending = 0;
  engine->sessions().addWaiter(digestOf(b), makeRequestID(), waiter(ending));
  // Two waiters are left on this session by now, the one added at the start and the one just
  // above, and the end resumes both.
  engine->sessions().end(digestOf(b));
  h.drain();
  EXPECT_EQ(other, 1);
  EXPECT_EQ(ending, 1);
  EXPECT_FALSE(engine->sessions().waiters().contains(digestOf(b)));
  // Removing a waiter from a session that has ended, and ending it again, must change nothing: the
  // waiter's count stays at 1.
  engine->sessions().removeWaiter(digestOf(b), id3);
  engine->sessions().end(digestOf(b));
  h.drain();
  EXPECT_EQ(other, 1);
  EXPECT_TRUE(h.person->withdrawnHandles().empty());
}

TEST_F(EngineCallers, EndingASessionDropsItsQueueAndStoredRecord) {
  auto token = session();
  engine->sessions().queue(text("x"), digestOf(token));
  // Clears what opening the session published, so the single snapshot below is the one for its
  // end.
  h.snapshots.clear();
  engine->sessions().end(digestOf(token));
  EXPECT_FALSE(engine->sessions().queues().contains(digestOf(token)));
  EXPECT_TRUE(h.store->handles<HandleRecord>().empty());
  EXPECT_EQ(h.snapshots.size(), 1u);
  // Events for an ended session's digest are kept under it.
  engine->sessions().queue(text("late"), digestOf(token));
  EXPECT_EQ(engine->sessions().queues().at(digestOf(token)).size(), 1u);
  // queueForAll reaches open sessions only.
  auto open = session();
  engine->sessions().queueForAll(text("all"));
  EXPECT_EQ(engine->sessions().queues().at(digestOf(open)), std::deque<Event>{text("all")});
  // Still only "late": the ended session did not get the event sent to all.
  EXPECT_EQ(engine->sessions().queues().at(digestOf(token)).size(), 1u);
}

TEST_F(EngineCallers, RequireLinked) {
  Engine::AccountStatus linked;
  linked.account = "+1";
  // An account that is merely disconnected still counts as linked. Only the logged-out one and the
  // one not listed are refused, each with its own error.
  linked.state = ConnectionState::disconnected;
  Engine::AccountStatus out;
  out.account = "+2";
  out.state = ConnectionState::loggedOut;
  // Replaces the engine's account table directly, so no real connection is needed.
  engine->linking().accounts() = {{Account("+1"), linked}, {Account("+2"), out}};
  EXPECT_NO_THROW(engine->linking().requireLinked(Account("+1")));
  // EXPECT_THROW checks the type only, so the inner catch compares the error itself and then
  // rethrows it for the macro to see.
  EXPECT_THROW(
      try { engine->linking().requireLinked(Account("+2")); } catch (const ParlorixError& e) {
        EXPECT_EQ(e, ParlorixError(ErrorCode::signedOut));
        throw;
      },
      ParlorixError);
  EXPECT_THROW(
      try { engine->linking().requireLinked(Account("+3")); } catch (const ParlorixError& e) {
        EXPECT_EQ(e, ParlorixError(ErrorCode::notLinked));
        throw;
      },
      ParlorixError);
}

// Every case both ways the engine announces: decided on the strand alone,
// and with what the ingest read ahead beside the strand for the sessions
// open before it.
class Announce : public EngineCallers, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter set, this follows the ingest's three steps: find the sessions concerned,
  // read what they need from the store, then announce with it. Otherwise announce() does its own
  // reading.
  void announce(const std::vector<Wire::Message>& messages, const Account& account) {
    if (GetParam()) {
      engine->sessions().announce(
          messages, account,
          Sessions::readAnnounced(*h.store, messages, account,
                                  engine->sessions().audienceOf(messages, account)));
    } else {
      engine->sessions().announce(messages, account);
    }
  }
  Wire::Message message(const std::string& chat, const std::string& sender,
                        std::optional<std::string> body, std::string kind = "text") {
    Wire::Message m;
    // The serial gives each message of a test an id of its own: M1, M2 and so on.
    m.id = "M" + std::to_string(++serial);
    m.chat = chat;
    m.sender = sender;
    m.kind = std::move(kind);
    m.text = std::move(body);
    return m;
  }
  // Returns a reference, so a session without a queue needs an empty one that outlives the call,
  // hence the static. The reference holds only as long as the engine keeps that queue.
  const std::deque<Event>& queued(const std::string& token) {
    static const std::deque<Event> none;
    auto found = engine->sessions().queues().find(digestOf(token));
    return found == engine->sessions().queues().end() ? none : found->second;
  }
  int serial = 0;
};

TEST_P(Announce, MessagesReachTheSessionsThatMayReadThem) {
  defaultReach(Reach::readable);
  const auto groupRef = chat(group, "Family");
  const auto anaRef = chat(ana, "Ana");
  auto token = session();
  h.store->setPersonRule(account, ben, PersonReach::hidden);

  auto fromBen = message(group, ben, "hello");
  auto withCode = message(ana, ana, "Your verification code is 123456");
  auto photo = message(ana, ana, std::nullopt, "image");
  announce({fromBen, withCode, photo}, account);

  const auto& events = queued(token);
  ASSERT_EQ(events.size(), 3u);
  // A hidden person's message in a readable group is still announced, but without sender or text
  // and marked as hidden.
  EXPECT_EQ(events[0],
            Event("message",
                  JSONObject{
                      {"chat", groupRef}, {"id", fromBen.id}, {"type", "text"}, {"hidden", true}}));
  const std::string anaPerson = h.store->personRef(account, ana);
  // The sender may be read, but the code in the text is replaced before the event is queued, so
  // the digits never reach the session.
  EXPECT_EQ(events[1],
            Event("message",
                  JSONObject{
                      {"chat", anaRef}, {"id", withCode.id}, {"type", "text"}, {"from", anaPerson}},
                  JSON("Your verification code is [code hidden]")));
  // A photo without a caption has no text to carry, so the event consists of its fields alone.
  EXPECT_EQ(events[2],
            Event("message",
                  JSONObject{
                      {"chat", anaRef}, {"id", photo.id}, {"type", "image"}, {"from", anaPerson}}));

  // A direct chat with a hidden person says nothing at all.
  chat(ben, "Ben");
  announce({message(ben, ben, "psst")}, account);
  EXPECT_EQ(queued(token).size(), 3u);
}

TEST_P(Announce, ASenderHiddenUnderEitherAddressIsHidden) {
  defaultReach(Reach::readable);
  const auto groupRef = chat(group, "Family");
  auto token = session();
  struct Case {
    const char* hiddenAddress;  // none: nobody is hidden
    bool hidden;
  };
  // The first case hides nobody and shows that the message is normally told in full. Without it,
  // the two hidden cases would prove little.
  const Case cases[] = {{nullptr, false}, {ana, true}, {"98765@lid", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hiddenAddress ? c.hiddenAddress : "nobody hidden");
    if (c.hiddenAddress) h.store->setPersonRule(account, c.hiddenAddress, PersonReach::hidden);
    auto viaLID = message(group, ana, "meet at noon");
    // The same person under two addresses: the sender is the one the chat uses, the raw sender is
    // the other. A rule on either must hide the message.
    viaLID.rawSender = "98765@lid";
    announce({viaLID}, account);
    ASSERT_FALSE(queued(token).empty());
    const Event& event = queued(token).back();
    // A field that is absent reads as null. A hidden message has the mark but neither sender nor
    // text, and a visible one the reverse.
    EXPECT_EQ(event.fields["hidden"] != nullptr, c.hidden);
    EXPECT_EQ(event.fields["from"] != nullptr, !c.hidden);
    EXPECT_EQ(event.chat.has_value(), !c.hidden);
    // Lifts the rule again, so that the next case tests its own address alone.
    if (c.hiddenAddress) h.store->setPersonRule(account, c.hiddenAddress, std::nullopt);
  }
}

TEST_P(Announce, AskChatsOnlyForSessionsAllowedThem) {
  defaultReach(Reach::ask, /*hideArchived=*/true);
  chat(group, "Family");
  chat(ana, "Ana", /*archived=*/true);
  auto allowed = session("allowed");
  auto other = session("other");
  // Allowed for one session, directly in its record.
  auto key = ChatKey(account, group);
  {
    // This is a copy. The engine's own record stays as it was until rebuild() loads the saved one.
    auto record = engine->handles().at(digestOf(allowed));
    record.allowedChats.push_back(key);
    h.store->saveHandle(digestOf(allowed), record.id, record);
  }
  rebuild();
  // The group's message reaches only the session that was allowed it. The archived chat's message
  // reaches neither, so the counts are 1 and 0.
  announce({message(group, ana, "hi"), message(ana, ana, "archived")}, account);
  EXPECT_EQ(queued(allowed).size(), 1u);
  EXPECT_TRUE(queued(other).empty());

  // The chat's own rule beats the archive.
  h.store->setChatRule(account, ana, Reach::readable);
  announce({message(ana, ana, "now")}, account);
  EXPECT_EQ(queued(other).size(), 1u);
  // Both sessions are told the same: what is read once serves them all.
  ASSERT_EQ(queued(allowed).size(), 2u);
  EXPECT_EQ(queued(allowed).back(), queued(other).back());
  EXPECT_EQ(queued(other).back().chat, JSON("now"));
  EXPECT_NE(queued(other).back().fields["from"], nullptr);
  // An empty batch must be accepted and must queue nothing.
  announce({}, account);
  EXPECT_EQ(queued(other).size(), 1u);
}

// The ingest reads ahead for the sessions open before it; a session that
// came, or was allowed a chat, while it read is decided as it is when the
// events are queued, and told the same as the others.
TEST_P(Announce, ASessionThatCameDuringTheReadAheadIsDecidedAsItIsThen) {
  if (!GetParam()) GTEST_SKIP() << "only the read-ahead has a before";
  defaultReach(Reach::ask);
  chat(group, "Family");
  chat(ana, "Ana");
  // Ana's chat is open to any session while the group must be allowed first, so the early session
  // can read only the second message.
  h.store->setChatRule(account, ana, Reach::readable);
  auto early = session("early");
  const std::vector<Wire::Message> messages{message(group, ana, "hi"), message(ana, ana, "hello")};
  // Read while only the early session is open. What follows changes the sessions after this point.
  auto ahead = Sessions::readAnnounced(*h.store, messages, account,
                                       engine->sessions().audienceOf(messages, account));

  auto late = session("late");
  {
    auto record = engine->handles().at(digestOf(late));
    record.allowedChats.push_back(ChatKey(account, group));
    h.store->saveHandle(digestOf(late), record.id, record);
  }
  // The new engine knows the late session's allowed chat. The messages and the data read ahead are
  // held by the test, so they survive the replacement.
  rebuild();
  engine->sessions().announce(messages, account, std::move(ahead));
  ASSERT_EQ(queued(early).size(), 1u);
  ASSERT_EQ(queued(late).size(), 2u);
  // The late session gets the group's message first and Ana's second, and the latter is the same
  // event that the early session got.
  EXPECT_EQ(queued(late)[1], queued(early)[0]);
  // No session open during the read-ahead could read this message, yet its chat, sender and text
  // must be complete.
  const auto& hi = queued(late)[0];
  EXPECT_EQ(*hi.fields["chat"], JSON(h.store->chatRef(account, group)));
  EXPECT_EQ(*hi.fields["from"], JSON(h.store->personRef(account, ana)));
  EXPECT_EQ(hi.chat, JSON("hi"));
}

// A store on disk, whose tables a second connection can rename away so that
// the store's reads of them fail while everything else still works.
class AnnounceOnDisk : public Announce {
 protected:
  // The base fixture has already built an engine, so after the store is replaced the engine must
  // be rebuilt to use the one on disk.
  AnnounceOnDisk() {
    path = (h.root / "data" / "parlorix.db").string();
    h.store = std::make_shared<Store>(path, h.clock.function());
    rebuild();
  }
  void rename(const std::string& from, const std::string& to) {
    testing::renameTable(path, from, to);
  }
  std::string path;
};

TEST_P(AnnounceOnDisk, PrivacyThatCannotBeReadShowsNothing) {
  defaultReach(Reach::readable, /*hideArchived=*/true);
  chat(group, "Family", /*archived=*/true);
  const auto anaRef = chat(ana, "Ana");
  auto token = session();
  h.store->setPersonRule(account, ben, PersonReach::hidden);

  // Whom the person hid is unknown: Ben's words must not reach the session.
  rename("rx_person_rule", "rx_person_rule_away");
  announce({message(group, ben, "hello"), message(group, ana, "hi")}, account);
  EXPECT_TRUE(queued(token).empty());
  // Put back before the next step, so that only one table is missing at a time.
  rename("rx_person_rule_away", "rx_person_rule");

  // Whether the chat is archived (and so hidden) is unknown: nothing of it.
  rename("wa_chat", "wa_chat_away");
  // The store cannot tell that the group is archived, and it must not take that for "not
  // archived".
  announce({message(group, ana, "hi")}, account);
  EXPECT_TRUE(queued(token).empty());
  rename("wa_chat_away", "wa_chat");

  // Readable again, the same store announces as usual.
  announce({message(group, ben, "hello"), message(ana, ana, "hi")}, account);
  // Both tables are back and the group counts as archived again, so its message stays out and the
  // one event is Ana's.
  ASSERT_EQ(queued(token).size(), 1u);
  EXPECT_EQ(*queued(token)[0].fields["chat"], JSON(anaRef));
}

// Names the two runs in the test list, so a failure shows which way was used, as in
// "Ways/Announce.RequireX/ReadAhead" for a test of that name.
std::string wayOf(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ReadAhead" : "OnTheStrand";
}
// Bool() gives false and true, one run for each way of announcing.
INSTANTIATE_TEST_SUITE_P(Ways, Announce, ::testing::Bool(), wayOf);
// The derived fixture is a suite of its own and does not inherit the instantiation above, so it
// needs this one for its tests to run.
INSTANTIATE_TEST_SUITE_P(Ways, AnnounceOnDisk, ::testing::Bool(), wayOf);

}  // namespace
}  // namespace parlorix
