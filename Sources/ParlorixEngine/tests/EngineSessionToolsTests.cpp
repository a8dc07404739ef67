/*
 * Opens, closes and queries agent sessions through the engine's tool calls, then checks the
 * replies against the records in the store. A session is reached by its token, while the store
 * keeps its record under the token's digest. Several tests edit a record or replace the store
 * directly and then call rebuild(), so that an engine built again over the store has to show what
 * was left there. The status tests also place accounts straight into the engine's linking table,
 * so no service has to report them.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/ToolFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

// Adds to the shared fixture a builder of account states, for tests that fill the linking table by
// hand.
class EngineSessionTools : public ToolFixture {
 protected:
  // Takes the state as the service's text and parses it, so "logged_out" goes through the same
  // conversion as any other word. An empty progress stands for an account with no history sync to
  // show.
  static Engine::AccountStatus status(std::string account, std::string state,
                                      std::optional<std::int64_t> progress = std::nullopt) {
    Engine::AccountStatus s;
    s.account = std::move(account);
    s.state = AccountState::fromText(state);
    s.historyProgress = progress;
    return s;
  }
};

TEST_F(EngineSessionTools, PurposesAreTrimmedAndCut) {
  // "é" written as e and a combining accent counts as one character.
  std::string accented;
  for (int i = 0; i < 100; ++i)
    accented += "e\u0301";
  auto long_ = session("  \n" + accented + " ");
  // In UTF-8 the letter takes one byte and the accent two, so 80 characters are 240 of the 300
  // bytes. The blanks in front must be gone before the count, or fewer pairs would fit.
  EXPECT_EQ(record(long_).purpose, accented.substr(0, 80 * 3));
  EXPECT_EQ(record(long_).id, "h1");

  // Cut at 80 and trimmed again.
  auto spaced = session(std::string(79, 'a') + "     tail");
  // The first 80 characters are the 79 letters and one space, and the second trim removes that
  // space.
  EXPECT_EQ(record(spaced).purpose, std::string(79, 'a'));

  // A purpose of nothing but white space is recorded as absent, not as an empty text, and the
  // label falls back to the client's name.
  auto blank = session(" \t\n ");
  EXPECT_EQ(record(blank).purpose, std::nullopt);
  EXPECT_EQ(record(blank).label(), "Claude");
  EXPECT_EQ(record(blank).client, "Claude");
  EXPECT_EQ(record(blank).id, "h3");
  EXPECT_NE(long_, spaced);

  // The token is not kept; the record is.
  auto stored = h.store->handles<HandleRecord>();
  EXPECT_EQ(stored.size(), 3u);
  auto created = record(blank);
  // Creation counts as the first use, so idle time has a starting point even for a session that is
  // never called.
  EXPECT_EQ(created.createdAt, created.lastUsed);
  EXPECT_FALSE(created.madeByPerson);
  EXPECT_EQ(created.limitedTo, std::nullopt);
}

TEST_F(EngineSessionTools, ClosingTwiceFailsTheSecondTime) {
  auto token = session();
  h.snapshots.clear();
  auto closed = call("parlorix_session_close", {{"session", token}});
  EXPECT_EQ(closed.summary, "Session h1 closed.");
  EXPECT_EQ(closed.data, std::nullopt);
  EXPECT_TRUE(engine->handles().empty());
  // With no approval open, the close has nothing to take back from the person.
  EXPECT_TRUE(h.person->withdrawnHandles().empty());
  // The first close removed the session, so its token now gets the answer of an unknown one.
  expectFailure(call("parlorix_session_close", {{"session", token}}), ErrorCode::sessionUnknown);
}

TEST_F(EngineSessionTools, OpenedAndClosedSessionsAreStoredAsTheyEndAcrossARestart) {
  // On disk the store writes a session's creation and its close behind the
  // call; an engine built again over it sees each as it was left.
  h.store = std::make_shared<Store>((h.root / "data" / "parlorix.db").string(), h.clock.function());
  rebuild();
  auto kept = session("kept");
  auto closed = session("closed");
  EXPECT_EQ(call("parlorix_session_close", {{"session", closed}}).error, std::nullopt);
  auto brief = session("brief");
  EXPECT_EQ(call("parlorix_session_close", {{"session", brief}}).error, std::nullopt);

  // A weak pointer tells whether the old store is gone without keeping it alive.
  std::weak_ptr<Store> old = h.store;
  // The test's own pointer and both engine pointers have to be released, and pending work run,
  // before the store can be destroyed.
  h.store.reset();
  engine.reset();
  h.engine.reset();
  h.drain();
  // Stops here if something still holds the old store, because the next one opens the same
  // database file and must find what the old one finally wrote.
  ASSERT_TRUE(old.expired());
  h.store = std::make_shared<Store>((h.root / "data" / "parlorix.db").string(), h.clock.function());
  rebuild();
  auto status = call("parlorix_status", {{"session", kept}});
  // The message is read only when the expectation fails, and then the error holds a value.
  EXPECT_EQ(status.error, std::nullopt) << status.error->message();
  expectFailure(call("parlorix_status", {{"session", closed}}), ErrorCode::sessionUnknown);
  expectFailure(call("parlorix_status", {{"session", brief}}), ErrorCode::sessionUnknown);
  auto stored = h.store->handles<HandleRecord>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].second.purpose, "kept");
}

TEST_F(EngineSessionTools, AClosedSessionsStoredRowGoesWhateverItsLastUseWaitsFor) {
  // A close records no last use of its own: the deletion must still reach a
  // row written in an earlier batch, and one whose use is still queued.
  h.store = std::make_shared<Store>((h.root / "data" / "parlorix.db").string(), h.clock.function());
  rebuild();
  auto kept = session("kept");
  auto written = session("written");
  auto queued = session("queued");
  // Puts all three rows in the database first, so the later closes must delete rows that exist
  // rather than cancel creations still waiting.
  h.store->flushBookkeeping();
  ASSERT_EQ(h.store->handles<HandleRecord>().size(), 3u);
  // Using the session leaves a new last use to be written for its row; the close that follows must
  // not be undone by that write.
  EXPECT_TRUE(call("parlorix_status", {{"session", queued}}).ok);
  EXPECT_EQ(call("parlorix_session_close", {{"session", written}}).error, std::nullopt);
  EXPECT_EQ(call("parlorix_session_close", {{"session", queued}}).error, std::nullopt);

  auto stored = h.store->handles<HandleRecord>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].second.purpose, "kept");
  // The same store is kept here, and the new engine must accept and refuse sessions by the rows
  // left in it.
  rebuild();
  EXPECT_TRUE(call("parlorix_status", {{"session", kept}}).ok);
  for (const auto& closed : {written, queued})
    expectFailure(call("parlorix_status", {{"session", closed}}), ErrorCode::sessionUnknown);
}

TEST_F(EngineSessionTools, StatusWithoutAccounts) {
  auto token = session();
  auto result = call("parlorix_status", {{"session", token}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "No WhatsApp account is linked yet.");
  // Neither the person nor the session has set a rule, so the built-in ones show: ask for
  // everything but save_media.
  EXPECT_EQ(result.data->stringified(),
            JSON(JSONObject{{"accounts", JSON(JSON::Array{})},
                            {"session", "h1"},
                            {"rules", JSONObject{{"send", "ask"},
                                                 {"send_file", "ask"},
                                                 {"react", "ask"},
                                                 {"mark_read", "ask"},
                                                 {"new_chat", "ask"},
                                                 {"save_media", "allow"}}},
                            {"allowedChats", JSON(JSON::Array{})},
                            {"paused", false}})
                .stringified());
  // Fixes the order of the keys, and shows that a session without a limit has no "limitedTo" key
  // at all instead of a null.
  EXPECT_EQ(result.data->objectValue()->keys(),
            (std::vector<std::string>{"accounts", "session", "rules", "allowedChats", "paused"}));
}

TEST_F(EngineSessionTools, StatusOfAccountsRulesAndChats) {
  PrivacyDefaults defaults;
  defaults.showPhoneNumbers = false;
  defaults.actions = {{Action::react, ActionRule::allow}};
  h.store->setPrivacyDefaults(defaults);
  const auto groupRef = chat(group, "Family");
  auto token = session();
  {
    // The edited copy is saved under the token's digest, so the same token leads to it once the
    // engine is rebuilt.
    auto changed = record(token);
    changed.rules = {{Action::send, ActionRule::block}};
    changed.allowedChats = {ChatKey(account, group)};
    // An empty list limits the session to no chat, unlike an absent one, which sets no limit; the
    // reply must show it as an empty array.
    changed.limitedTo = std::vector<ChatKey>{};
    h.store->saveHandle(digestOf(token), changed.id, changed);
  }
  rebuild();
  // +2 is given first, but the reply lists +1 ahead of it as a1. Only +1 has progress, so only its
  // entry has "historySync".
  engine->linking().accounts() = {{Account("+2"), status("+2", "logged_out")},
                                  {Account("+1"), status("+1", "connected", 40)}};

  auto result = call("parlorix_status", {{"session", token}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "2 account(s); session h1.");
  const JSON& data = *result.data;
  EXPECT_EQ(*data["accounts"],
            JSON(JSON::Array{
                JSONObject{{"ref", "a1"}, {"state", "connected"}, {"historySync", 40}},
                JSONObject{{"ref", "a2"}, {"state", "signed_out"}},
            }));
  // The three rules come from three layers: send from the session, react from the person's
  // defaults, and send_file from the built-in rule, since neither of the others names it.
  EXPECT_EQ(*(*data["rules"])["send"], JSON("block"));
  EXPECT_EQ(*(*data["rules"])["react"], JSON("allow"));
  EXPECT_EQ(*(*data["rules"])["send_file"], JSON("ask"));
  EXPECT_EQ(*data["allowedChats"], JSON(JSON::Array{groupRef}));
  EXPECT_EQ(*data["limitedTo"], JSON(JSON::Array{}));

  // There is no rebuild after this change, so the next status call has to take up the new setting
  // by itself.
  defaults.showPhoneNumbers = true;
  h.store->setPrivacyDefaults(defaults);
  auto shown = call("parlorix_status", {{"session", token}});
  EXPECT_EQ(*(*(*shown.data)["accounts"])[0],
            JSON(JSONObject{
                {"ref", "a1"}, {"state", "connected"}, {"number", "+1"}, {"historySync", 40}}));
}

// States are compared as states inside the engine; an agent reads them as
// the service writes them, a sign-out in the engine's own word, and a state
// this build does not know exactly as it came.
TEST_F(EngineSessionTools, StatusWritesEachStateAsTheServiceDid) {
  struct Case {
    std::string reported;
    std::string shown;
  };
  const std::vector<Case> cases{{"connected", "connected"},
                                {"disconnected", "disconnected"},
                                {"logged_out", "signed_out"},
                                {"stream_replaced", "stream_replaced"},
                                {"companion_paused", "companion_paused"}};
  auto token = session();
  for (const auto& c : cases) {
    // The state is replaced each round while the account stays +1, so its reference remains a1 and
    // only the state can differ.
    engine->linking().accounts() = {{Account("+1"), status("+1", c.reported)}};
    auto result = call("parlorix_status", {{"session", token}});
    ASSERT_TRUE(result.ok) << result.summary;
    EXPECT_EQ(*(*(*result.data)["accounts"])[0],
              JSON(JSONObject{{"ref", "a1"}, {"state", c.shown}}))
        << c.reported;
  }
}

// The session's chats keep their order, a chat never referred to before
// among them, and its reference is the one the store gives it from then on.
TEST_F(EngineSessionTools, StatusListsTheSessionsChatsInTheirOrder) {
  const auto groupRef = chat(group, "Family");
  const std::string fresh = "120363000000000077@g.us";
  auto token = session();
  {
    auto changed = record(token);
    // Both lists hold the same two chats in opposite orders, so a reply that sorted them would
    // fail one of the two checks.
    changed.allowedChats = {ChatKey(account, fresh), ChatKey(account, group)};
    changed.limitedTo = std::vector<ChatKey>{ChatKey(account, group), ChatKey(account, fresh)};
    h.store->saveHandle(digestOf(token), changed.id, changed);
  }
  rebuild();

  auto result = call("parlorix_status", {{"session", token}});
  ASSERT_TRUE(result.ok) << result.summary;
  // Asked only after the status call, because asking earlier would itself give the chat its
  // reference and it would no longer be new to the engine.
  const auto freshRef = h.store->chatRef(account, fresh);
  EXPECT_NE(freshRef, groupRef);
  EXPECT_EQ(*(*result.data)["allowedChats"], JSON(JSON::Array{freshRef, groupRef}));
  EXPECT_EQ(*(*result.data)["limitedTo"], JSON(JSON::Array{groupRef, freshRef}));
}

}  // namespace
}  // namespace parlorix
