/*
 * Checks the snapshots the engine hands to its observer and the order, labels and counts they show
 * for sessions and accounts. Sessions come either from records saved straight into the store
 * before an engine is built, or from live calls that change them while an observer watches. Each
 * change raises a revision number, which lets a reader tell a new state from a repeated one. The
 * last test covers the text the engine makes of an error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;

// Creation is set 60 seconds before the last use. The constructor starts the last use at the
// creation time, so it has to be set again afterwards.
HandleRecord record(std::string id, Date lastUsed, std::map<Action, ActionRule> rules = {}) {
  HandleRecord r(std::move(id), std::nullopt, std::nullopt, lastUsed - 60s, false, std::nullopt, {},
                 std::move(rules));
  r.lastUsed = lastUsed;
  return r;
}

// co_spawn needs a result type that can be made empty.
boost::asio::awaitable<std::optional<Envelope>> optional(boost::asio::awaitable<Envelope> call) {
  co_return co_await std::move(call);
}

class EngineSnapshots : public ::testing::Test {
 protected:
  EngineHarness h;
};

TEST_F(EngineSnapshots, ObserverAndPublishing) {
  auto engine = h.makeEngine();
  std::vector<Engine::Snapshot> seen;
  engine->setObserver([&](const Engine::Snapshot& s) { seen.push_back(s); });
  // Setting an observer delivers the current state at once, before anything changes.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], engine->snapshot());
  EXPECT_FALSE(seen[0].isRunning);
  EXPECT_EQ(seen[0].revision, 0);

  engine->changed();
  engine->changed();
  engine->publish();
  // One snapshot on setting the observer and one for each of the three calls. changed() raises the
  // revision, while publish() sends the current one again, hence 1, 2, 2.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].revision, 1);
  EXPECT_EQ(seen[2].revision, 2);
  EXPECT_EQ(seen[3].revision, 2);

  engine->setObserver(nullptr);
  // The revision goes on counting with nobody observing, from 2 to 3.
  engine->changed();
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(engine->revision(), 3);
}

// The published snapshot is refreshed in place: nothing of a session that
// moved in the order or ended may stay behind in another one's place.
TEST_F(EngineSnapshots, EachPublishedSnapshotIsWhatAFreshOneShows) {
  auto engine = h.makeEngine();
  // Runs at every publication below, comparing the refreshed snapshot with one taken at that
  // moment.
  engine->setObserver([&](const Engine::Snapshot& s) { EXPECT_EQ(s, engine->snapshot()); });
  auto limited = h.run(engine->handOver(std::string("Plan dinner"),
                                        std::vector<ChatKey>{ChatKey(Account("+1"), "a@g.us")}));
  auto plain = h.run(engine->handOver(std::nullopt, std::nullopt));
  auto ids = engine->snapshot().handles;
  ASSERT_EQ(ids.size(), 2u);
  // The order after two hand-overs is not assumed; the limited session is recognised by its label,
  // which is its purpose.
  const bool limitedFirst = ids[0].label == "Plan dinner";
  const std::string limitedID = ids[limitedFirst ? 0 : 1].id;
  const std::string plainID = ids[limitedFirst ? 1 : 0].id;
  h.run(engine->setHandleRule(limitedID, Action::send, ActionRule::allow));

  auto status = [&](const std::string& token) {
    auto result = *h.run(optional(engine->call(
        "parlorix_status", hublet::JSON(hublet::JSONObject{{"session", token}}), "Test")));
    EXPECT_TRUE(result.ok) << result.summary;
  };
  // Using one session and then the other brings each to the front in turn, so entries with
  // different labels and limits have to change places.
  status(limited);
  EXPECT_EQ(engine->snapshot().handles[0].id, limitedID);
  status(plain);
  EXPECT_EQ(engine->snapshot().handles[0].id, plainID);

  // Closes the session at the front, so the limited one moves into its place and must still show
  // its own limit of one chat.
  h.run(engine->closeHandle(plainID));
  auto left = engine->snapshot().handles;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, limitedID);
  EXPECT_EQ(left[0].limitedTo, 1);
  // The observer refers to the local engine pointer, so it is removed before that goes out of
  // scope.
  engine->setObserver(nullptr);
}

TEST_F(EngineSnapshots, HandlesMostRecentlyUsedFirst) {
  const Date t = h.clock.now();
  HandleRecord limited = record("h2", t + 1s);
  limited.limitedTo = std::vector<ChatKey>{};
  limited.allowedChats = {ChatKey(Account("+1"), "a@g.us"), ChatKey(Account("+1"), "b@g.us")};
  limited.client = "Claude";
  // The rows are saved with last uses of t, t+1 and t-1 seconds, so the expected order h2, h1, h3
  // is neither that of saving nor its reverse.
  h.store->saveHandle("d1", "h1", record("h1", t));
  h.store->saveHandle("d2", "h2", limited);
  h.store->saveHandle("d3", "h3", record("h3", t - 1s));
  auto shown = h.makeEngine()->snapshot().handles;
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].id, "h2");
  EXPECT_EQ(shown[1].id, "h1");
  EXPECT_EQ(shown[2].id, "h3");
  EXPECT_EQ(shown[0].label, "Claude");
  EXPECT_EQ(shown[0].allowedChats, 2);
  // Zero means limited to no chat, while h1 has no value because it has no limit.
  EXPECT_EQ(shown[0].limitedTo, 0);
  EXPECT_EQ(shown[1].limitedTo, std::nullopt);
  EXPECT_EQ(shown[1].label, "Agent chat h1");
  EXPECT_EQ(shown[0].lastUsed, t + 1s);
}

TEST_F(EngineSnapshots, AllowedMoreComparesWithThePersonsDefaults) {
  struct Case {
    std::map<Action, ActionRule> person;
    std::map<Action, ActionRule> session;
    bool allowedMore;
  };
  // From strict to loose the rules run block, ask, allow, and a session is marked only where its
  // rule is looser than the person's. With nothing set by the person, send is ask and saveMedia
  // already allow, so allowing the first counts as more and the second does not.
  const Case cases[] = {
      {{}, {{Action::send, ActionRule::allow}}, true},
      {{{Action::send, ActionRule::allow}}, {{Action::send, ActionRule::allow}}, false},
      {{}, {{Action::saveMedia, ActionRule::allow}}, false},
      {{}, {{Action::send, ActionRule::block}, {Action::react, ActionRule::ask}}, false},
      {{{Action::react, ActionRule::block}}, {{Action::react, ActionRule::ask}}, true},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    PrivacyDefaults defaults;
    defaults.actions = c.person;
    h.store->setPrivacyDefaults(defaults);
    // The same key is used each round, so the record is replaced and one session remains.
    h.store->saveHandle("d1", "h1", record("h1", h.clock.now(), c.session));
    auto shown = h.makeEngine()->snapshot().handles;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].allowedMore, c.allowedMore);
    EXPECT_EQ(shown[0].rules, c.session);
  }
}

TEST_F(EngineSnapshots, UnreadablePrivacySettingUsesTheNeverSavedDefaults) {
  // A string cannot be read as the settings object, so the built-in rules apply. Under them send
  // is ask, which makes the session's allow count as more.
  h.store->setSetting("privacy", std::string("not an object"));
  h.store->saveHandle("d1", "h1", record("h1", h.clock.now(), {{Action::send, ActionRule::allow}}));
  auto shown = h.makeEngine()->snapshot().handles;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].allowedMore);
}

TEST_F(EngineSnapshots, AccountsInTextOrder) {
  hublet::JSON::Array reported;
  // As text "+15551234567" comes before "+4477", and that before "+49"; by number 49 would be
  // first. The plus sign is added to the reported digits.
  for (const char* account : {"4477", "15551234567", "49"}) {
    reported.push_back(
        hublet::JSON::object({{"account", account}, {"connected", true}, {"loggedIn", true}}));
  }
  // The answer has to be in place before start(), which asks for the accounts.
  h.whatsApp->answer("accounts", reported);
  auto engine = h.makeEngine();
  h.run(engine->start());
  std::vector<std::string> order;
  for (const auto& account : engine->snapshot().accounts)
    order.push_back(account.account);
  EXPECT_EQ(order, (std::vector<std::string>{"+15551234567", "+4477", "+49"}));
}

TEST(EngineDescribe, MessagesWithoutCodesOrHints) {
  EXPECT_EQ(Engine::describe(WireError("not_connected", "The phone is offline.")),
            "The phone is offline.");
  EXPECT_EQ(Engine::describe(ParlorixError(ErrorCode::denied, "No.", "Ask later.")), "No.");
  EXPECT_EQ(Engine::describe(std::runtime_error("disk I/O error")), "disk I/O error");
  // An exception pointer, the form in which a coroutine's failure reaches a completion handler,
  // gives the same text as the exception inside it.
  EXPECT_EQ(Engine::describe(std::make_exception_ptr(WireError("failed", "Broken."))), "Broken.");
}

}  // namespace
}  // namespace parlorix
