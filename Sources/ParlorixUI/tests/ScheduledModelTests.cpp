// The Schedule page's model and words without a display: coalesced reloads,
// list orders, the selection's fallback and the two confirmed actions.
#include <gtest/gtest.h>

#include "Fakes.hpp"
#include "ParlorixUI/model/ScheduledModel.hpp"

namespace parlorix {
namespace {

using namespace testing;
using S = Store::ScheduledState;

// A fixed locale keeps the expected words independent of the machine; the British one writes the
// day first, as in 16/12/2026.
const QLocale english(QLocale::English, QLocale::UnitedKingdom);

ScheduledItem item(std::string id, double sendAt, S state = S::scheduled, double createdAt = 0) {
  ScheduledItem i;
  i.id = std::move(id);
  i.label = "Ana";
  i.text = "hi";
  i.sendAt = at(sendAt);
  i.createdAt = at(createdAt);
  i.state = state;
  return i;
}

// The model is given references to the fakes and a clock that reads now through this. Those
// members must stay declared before it, and assigning now moves the model's time.
struct ScheduledModelTest : ::testing::Test {
  FakeEngine engine;
  FakeAlerts alerts;
  Date now = at(0);
  ScheduledModel model{engine, alerts, [this] { return now; }, english, QTimeZone::utc()};

  void answer(std::vector<ScheduledItem> items) {
    ASSERT_FALSE(engine.scheduledReads.empty());
    // The callback is taken out of the list before it is called, because it may start the next
    // read, which adds to that same list.
    auto read = std::move(engine.scheduledReads.front());
    engine.scheduledReads.erase(engine.scheduledReads.begin());
    read(std::move(items));
  }
  static std::vector<std::string> ids(const std::vector<ScheduledItem>& items) {
    std::vector<std::string> out;
    for (auto& i : items)
      out.push_back(i.id);
    return out;
  }
};

TEST_F(ScheduledModelTest, ReloadsWaitForTheWindowAndCoalesce) {
  model.reload();
  EXPECT_TRUE(engine.scheduledReads.empty());
  model.shown = true;
  // Four reloads in a row start one read. Answering it starts a single further read for the three
  // that came meanwhile, and answering that one starts none.
  model.reload();
  model.reload();
  model.reload();
  model.reload();
  ASSERT_EQ(engine.scheduledReads.size(), 1u);
  EXPECT_EQ(engine.scheduledFinished.back(), true);
  answer({});
  ASSERT_EQ(engine.scheduledReads.size(), 1u);
  answer({});
  EXPECT_TRUE(engine.scheduledReads.empty());
}

TEST_F(ScheduledModelTest, OrdersBySendTimeStablyAndSendingCountsAsWaiting) {
  model.shown = true;
  model.reload();
  // In the engine's order: send time, then creation.
  answer({item("h1", -50, S::sent, 1), item("h2", -50, S::failed, 2), item("w1", 10, S::sending),
          item("w2", 20, S::scheduled, 1), item("w3", 20, S::scheduled, 2),
          item("h3", -10, S::cancelled)});
  // w1 is already being sent but still counts as waiting. w2 and w3 are both due at 20 and keep
  // the order they came in.
  EXPECT_EQ(ids(model.waiting()), (std::vector<std::string>{"w1", "w2", "w3"}));
  // History runs newest first: -10 comes before the two at -50. Those two still keep their given
  // order, h1 then h2, so simply reversing an ascending list would not do.
  EXPECT_EQ(ids(model.history()), (std::vector<std::string>{"h3", "h1", "h2"}));
}

TEST_F(ScheduledModelTest, TheSelectionFallsBackFromWaitingToHistoryToNone) {
  // A selection made before anything is loaded survives the first answer, because that answer
  // contains its id.
  model.setSelected("kept");
  model.shown = true;
  model.reload();
  answer({item("a", 20), item("kept", 10)});
  EXPECT_EQ(model.selected(), "kept");
  struct Case {
    std::vector<ScheduledItem> list;
    std::optional<std::string> selected;
  };
  // Once the selected id is gone, the earliest waiting item is taken (5 before 30), then the
  // newest in history (-5 before -20), and with an empty list nothing.
  const std::vector<Case> cases = {
      {{item("late", 30), item("early", 5), item("old", -5, S::sent)}, "early"},
      {{item("older", -20, S::sent), item("newer", -5, S::missed)}, "newer"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    model.setSelected("gone");
    model.reload();
    answer(c.list);
    EXPECT_EQ(model.selected(), c.selected);
  }
}

TEST_F(ScheduledModelTest, CancelAsksThenCancelsAndReportsARefusal) {
  model.shown = true;
  auto mine = item("m", 60);
  // The fake has not been told to agree yet, so the question is asked but nothing reaches the
  // engine and the model does not become busy.
  model.cancel(mine);
  ASSERT_EQ(alerts.asked.size(), 1u);
  EXPECT_EQ(alerts.asked[0], (Confirmation{"Cancel the send to Ana?", "It won’t be sent.",
                                           "Cancel Send", true, "Keep It"}));
  EXPECT_TRUE(engine.cancels.empty());
  EXPECT_FALSE(model.working());

  alerts.answer = true;
  auto agents = mine;
  // An item with a handleID came from an agent chat, and the question then adds that the chat is
  // told.
  agents.handleID = "h";
  model.cancel(agents);
  EXPECT_EQ(alerts.asked[1].detail,
            "It won’t be sent. The agent chat that scheduled it is told, if it can still see the "
            "chat.");
  EXPECT_TRUE(model.working());
  // False means the engine refused. The model stops being busy, warns, and reads the list again;
  // that read happens only because shown was set above.
  engine.cancels[0](false);
  EXPECT_FALSE(model.working());
  ASSERT_EQ(alerts.warnings.size(), 1u);
  EXPECT_EQ(alerts.warnings[0].first, "The send was not cancelled");
  EXPECT_EQ(alerts.warnings[0].second,
            "It is no longer waiting: it may be sending already. Tell the person; they can check "
            "Parlorix's settings.");
  EXPECT_EQ(engine.scheduledReads.size(), 1u);
}

TEST_F(ScheduledModelTest, SendNowNamesTheTimeInLowerCaseAndReportsARefusal) {
  alerts.answer = true;
  now = at(0);
  // One day after now, so the day is named as "tomorrow", in lower case because it stands in the
  // middle of a sentence.
  auto tomorrow = item("t", 86400);
  model.sendNow(tomorrow);
  // The expected time is formatted with the same locale, so the test does not depend on how that
  // locale writes short times. The number is at(0), 1'800'000'000, plus 86'400.
  auto time = english
                  .toString(QDateTime::fromSecsSinceEpoch(1'800'086'400, QTimeZone::utc()).time(),
                            QLocale::ShortFormat)
                  .toStdString();
  EXPECT_EQ(alerts.asked[0], (Confirmation{"Send to Ana now?",
                                           "It goes now instead of tomorrow at " + time +
                                               ", with the same checks as at its time.",
                                           "Send Now", false, "Cancel"}));
  ASSERT_EQ(engine.sendsNow.size(), 1u);
  engine.sendsNow[0](true);
  EXPECT_TRUE(alerts.warnings.empty());
  model.sendNow(tomorrow);
  engine.sendsNow[1](false);
  ASSERT_EQ(alerts.warnings.size(), 1u);
  EXPECT_EQ(alerts.warnings[0].first, "It was not sent now");
}

TEST(ScheduledWordsTest, WhatExplanationAndWho) {
  auto i = item("x", 0);
  // The text is empty, so the file name stands in for it; without that too, the general words are
  // used.
  i.text = "";
  i.fileName = "a.pdf";
  EXPECT_EQ(ScheduledWords::what(i), "a.pdf");
  i.fileName.reset();
  EXPECT_EQ(ScheduledWords::what(i), "A file");

  struct Case {
    S state;
    bool held;
    bool deadline;
    std::optional<std::string> detail;
    std::string text;
  };
  // The first case has both a hold and a deadline, and the hold decides the wording. The two sent
  // cases differ only in their detail: an empty string is shown as it is, while no detail at all
  // gives "Sent."
  const std::vector<Case> cases = {
      {S::scheduled,
       true,
       true,
       {},
       "Held: you stopped all agents. It goes when you resume them, or now with Send Now, if its "
       "deadline allows."},
      {S::scheduled,
       false,
       false,
       {},
       "Goes at its time, or as soon as WhatsApp is reachable after it."},
      {S::scheduled,
       false,
       true,
       {},
       "Goes at its time. If WhatsApp can’t be reached before the deadline, it isn’t sent at all."},
      {S::sending, false, false, {}, "Being sent now."},
      {S::sent, false, false, "", ""},
      {S::sent, false, false, {}, "Sent."},
      {S::missed,
       false,
       false,
       {},
       "Its deadline passed before it could be sent. It was not sent."},
      {S::failed, false, false, "Blocked.", "Blocked."},
      {S::uncertain, false, false, "Timed out.",
       "May or may not have been sent — check the chat. Timed out."},
      {S::cancelled, false, false, {}, "Cancelled. It was not sent."},
  };
  for (const auto& c : cases) {
    auto e = item("e", 0, c.state);
    e.heldByStop = c.held;
    // The explanations mention a deadline but not its time, so any value will do here.
    if (c.deadline) e.sendBy = at(60);
    e.detail = c.detail;
    EXPECT_EQ(ScheduledWords::explanation(e), c.text);
  }

  auto agentless = item("a", 0);
  // A handleID without an agent name still means that an agent scheduled it; with neither, it was
  // the person.
  agentless.handleID = "h";
  EXPECT_EQ(ScheduledWords::by(agentless), "By an agent");
  EXPECT_EQ(ScheduledWords::scheduledBy(agentless), "An agent");
  EXPECT_EQ(ScheduledWords::by(item("p", 0)), "By you");
  agentless.agent = "Claude";
  EXPECT_EQ(ScheduledWords::by(agentless), "By Claude");
}

TEST(ScheduledWordsTest, WhenNamesNearDaysAndTheYearOnlyWhenItDiffers) {
  auto zone = QTimeZone::utc();
  // 2027-01-15 08:00 UTC.
  Date now = at(0);
  auto words = [&](double seconds) {
    return ScheduledWords::when(at(seconds), now, english, zone);
  };
  // rfind with position 0 returns 0 only when the text starts with these words, so the clock time
  // after them is left unchecked.
  EXPECT_EQ(words(3600).rfind("Today at ", 0), 0u);
  EXPECT_EQ(words(86400).rfind("Tomorrow at ", 0), 0u);
  EXPECT_EQ(words(-86400).rfind("Yesterday at ", 0), 0u);
  // Five days before 15 January is the 10th, in the same year, so weekday and month are enough.
  // Thirty days before it is 16 December 2026, and the other year brings in the full date.
  EXPECT_EQ(words(-5 * 86400).rfind("Sun 10 Jan at ", 0), 0u);
  EXPECT_EQ(words(-30 * 86400).rfind("16/12/2026 at ", 0), 0u);
}

}  // namespace
}  // namespace parlorix
