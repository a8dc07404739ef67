/*
 * Exercises the person's own side of scheduled sending: scheduling a message, listing what waits,
 * cancelling and sending at once. The calls go to the engine through h.run, and the tests then
 * read the stored row, its state and the events queued for a session to see what was left behind.
 * Rows put in with add are already scheduled, some with an agent's record and some with the
 * person's, so that one call can be compared on both.
 */
#include "ParlorixEngine/tests/ScheduleFixture.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;

class EnginePersonScheduling : public ScheduleFixture {
 protected:
  std::string schedule(std::optional<std::string> text, Date sendAt,
                       std::optional<Date> sendBy = std::nullopt,
                       std::optional<std::string> replyTo = std::nullopt) {
    return h.run(engine->scheduleAsPerson(ChatKey(account, ana), std::move(text), std::nullopt,
                                          std::move(replyTo), sendAt, sendBy));
  }
  std::vector<ScheduledItem> listed(bool includeFinished) {
    return h.run(engine->personScheduled(includeFinished));
  }
};

TEST_F(EnginePersonScheduling, BadRequestsAreRefused) {
  struct Case {
    std::optional<std::string> text;
    Date sendAt;
    std::optional<Date> sendBy;
    std::string message;
  };
  // The bounds are strict: at(0) itself is refused, and so is a deadline equal to the send time.
  // 367 days lies past a year even when that year is a leap year. Text of nothing but white space
  // counts as empty.
  const std::vector<Case> cases = {
      {"Hi", at(0), std::nullopt, "Choose a time in the next year."},
      {"Hi", at(367 * 86400), std::nullopt, "Choose a time in the next year."},
      {"Hi", at(60), at(60), "The deadline must be after the send time."},
      {" \n ", at(60), std::nullopt, "Nothing to send."},
  };
  for (const auto& c : cases) {
    try {
      schedule(c.text, c.sendAt, c.sendBy);
      // Reached when the call returned instead of throwing. ADD_FAILURE does not stop the test, so
      // the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // Finished items are asked for too, so a refused request that left a row in any listed state
  // would show up.
  EXPECT_TRUE(listed(true).empty());
}

TEST_F(EnginePersonScheduling, ThePersonsMessageIsListedAndClearsTheSuggestion) {
  h.store->setDraft(account, ana, std::string("Agent's idea"), std::string("Plan dinner"),
                    std::string("h1"));
  add("agents", agentRecord(), at(30));
  // The spaces around the text are trimmed and the reply target M404 is dropped, yet the call
  // still succeeds.
  auto id = schedule(std::string("  See you "), at(60), std::nullopt, std::string("M404"));
  EXPECT_FALSE(h.store->draft(account, ana));
  auto record = ScheduledSend::decode(row(id).record);
  EXPECT_EQ(record.text, "See you");
  EXPECT_EQ(record.reply, std::nullopt);
  EXPECT_EQ(record.handleDigest, std::nullopt);

  // The pause holds the agent's item and leaves the person's own item free, as the two heldByStop
  // checks show.
  engine->approvals().setPaused(true);
  auto items = listed(false);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "agents");
  EXPECT_EQ(items[0].agent, "Plan dinner");
  EXPECT_TRUE(items[0].heldByStop);
  EXPECT_EQ(items[1].id, id);
  // Named for the person, who may see numbers.
  EXPECT_EQ(items[1].label, "+15550002");
  EXPECT_EQ(items[1].agent, std::nullopt);
  EXPECT_FALSE(items[1].heldByStop);
  EXPECT_EQ(items[1].sendAt, at(60));
}

TEST_F(EnginePersonScheduling, CancellingAnAgentsMessageTellsItsSession) {
  add("agents", agentRecord(), at(60));
  auto revision = engine->revision();
  EXPECT_TRUE(h.run(engine->cancelScheduledAsPerson("agents")));
  EXPECT_GT(engine->revision(), revision);
  // The row is worded for the person who cancelled, while the event below tells the agent's
  // session about "the person".
  EXPECT_EQ(row("agents").detail, "Cancelled by you.");
  auto events = queued(token);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(JSON(events[0].fields), JSON::object({{"id", "agents"},
                                                  {"chat", anaRef},
                                                  {"state", "cancelled"},
                                                  {"detail", "Cancelled by the person."}}));
  // The first call already ended this item, so cancelling again reports false.
  EXPECT_FALSE(h.run(engine->cancelScheduledAsPerson("agents")));

  add("going", personRecord(), at(60));
  // Claiming moves the row to sending. From there a cancel is refused and must leave the state as
  // it is.
  h.store->claimScheduled("going");
  EXPECT_FALSE(h.run(engine->cancelScheduledAsPerson("going")));
  EXPECT_EQ(stateOf("going"), State::sending);
}

TEST_F(EnginePersonScheduling, SendingNow) {
  engine->approvals().setPaused(true);
  add("agents", agentRecord(), at(60));
  EXPECT_TRUE(h.run(engine->sendScheduledNow("agents")));
  EXPECT_EQ(stateOf("agents"), State::sent);

  add("late", personRecord(), at(60), at(120));
  // The clock passes the deadline at 120, so the item ends as missed. The call still returns true,
  // which therefore does not mean that anything was sent.
  h.clock.advance(200);
  EXPECT_TRUE(h.run(engine->sendScheduledNow("late")));
  EXPECT_EQ(stateOf("late"), State::missed);

  add("offline", personRecord(), at(60));
  engine->linking().accounts()[account].state = ConnectionState::disconnected;
  // Without a connection nothing goes out and the item stays scheduled, but its send time is moved
  // to now.
  EXPECT_FALSE(h.run(engine->sendScheduledNow("offline")));
  EXPECT_EQ(stateOf("offline"), State::scheduled);
  EXPECT_EQ(row("offline").sendAt, h.clock.now());
  EXPECT_FALSE(h.run(engine->sendScheduledNow("nothing")));
  // The one send belongs to "agents"; the missed, the disconnected and the unknown item made no
  // call.
  EXPECT_EQ(callsOf("send_text"), 1u);
}

}  // namespace
}  // namespace parlorix::testing
