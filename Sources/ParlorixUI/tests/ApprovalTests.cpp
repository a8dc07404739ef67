// The approval center and its cards: one answer per request, arming after
// a card appears, the queue's order and countdown, and withdrawals that
// overtake the requests they concern.
#include <gtest/gtest.h>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "ParlorixUI/model/ApprovalCardText.hpp"
#include "ParlorixUI/model/ApprovalCenter.hpp"

namespace parlorix {
namespace {

using testing::at;
using Answer = ApprovalCard::Answer;

// Writes into a log it does not own, so the log has to outlive the panel. Entries carry the
// agent's name, as in "show A", which lets a test read the order of events across several cards.
struct RecordingPanel : CardPanel {
  std::vector<std::string>* log;
  std::string name;
  RecordingPanel(std::vector<std::string>* log, std::string name)
      : log(log), name(std::move(name)) {}
  void show() override { log->push_back("show " + name); }
  void hide() override { log->push_back("hide " + name); }
  void focus() override { log->push_back("focus " + name); }
};

struct ApprovalCenterTest : ::testing::Test {
  // The clock and the card timers point back into this object, so it has to be declared before the
  // center and outlive it.
  testing::ManualTime time;
  testing::FakeNotifier notifier;
  std::vector<std::string> log;
  int changes = 0;
  int activations = 0;
  // Before the center: it answers what still waits when it goes.
  std::vector<std::pair<std::string, Answer>> answers;
  ApprovalCenter center{ApprovalCard::Context{time, time.clock(), &notifier,
                                              [this](ApprovalCard& card) {
                                                return std::make_unique<RecordingPanel>(
                                                    &log, card.request().agent);
                                              }},
                        [this] { ++activations; }};

  ApprovalCenterTest() {
    center.setOnChange([this] { ++changes; });
  }

  // Deadlines are seconds on the manual clock, which starts at 0: the default leaves two minutes,
  // and 0 makes a request that is already due. Tests that need text, a file or another kind set it
  // on the returned value.
  ApprovalRequest request(std::string handle, std::string agent, double deadline = 120,
                          Action action = Action::react) {
    auto made = testing::request(std::move(handle), std::move(agent), "Ana");
    made.kind = ApprovalRequest::ActionKind{action};
    made.deadline = at(deadline);
    return made;
  }
  void ask(ApprovalRequest made) {
    // The name is copied before the request is moved away; the callback needs it later to say
    // whose answer arrived.
    std::string agent = made.agent;
    center.ask(std::move(made),
               [this, agent](Answer answer) { answers.emplace_back(agent, std::move(answer)); });
  }
  // Keeps three outcomes apart: "none" is a card that ended without an answer, as at its deadline,
  // "deny" is a real refusal, and "allow" is followed by what it carried, for example "allow
  // always text= hello ".
  static std::string words(const Answer& answer) {
    if (!answer) return "none";
    if (answer->isDeny()) return "deny";
    return std::string("allow") + (answer->allowed()->always ? " always" : "") +
           (answer->allowed()->text ? " text=" + *answer->allowed()->text : "");
  }
  std::vector<std::string> answered() const {
    std::vector<std::string> out;
    for (auto& [agent, answer] : answers)
      out.push_back(agent + " " + words(answer));
    return out;
  }
};

TEST_F(ApprovalCenterTest, AllowTakesEffectOnlyOnceTheCardIsArmedByTheClock) {
  ask(request("h1", "A"));
  ASSERT_EQ(log, (std::vector<std::string>{"show A"}));
  EXPECT_EQ(changes, 1);
  auto* card = center.current();
  ASSERT_NE(card, nullptr);
  // A card that waits alone has no position; "1 of 2" appears only when there is something to
  // count.
  EXPECT_FALSE(card->state().position());

  // A timer that fires early does not arm the card before its time.
  time.now = 0.6;
  // Runs the arming timer by hand while the clock still says 0.6. The request came at time 0, so
  // the timer's due time equals armingInterval exactly. Clearing live first, as advance() does,
  // keeps the entry left in the map from firing a second time.
  for (auto& [due, pending] : time.pending)
    if (pending->live && due == ApprovalCard::armingInterval) {
      pending->live = false;
      pending->fire();
      break;
    }
  // An early allow is dropped and not saved up: there is no answer now, and the card needs another
  // allow() once it is armed.
  card->allow();
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(card->state().armed());

  // The timer fired by hand is spent, so the card must have arranged for something later that arms
  // it by 0.8.
  time.advance(0.8);
  EXPECT_TRUE(card->state().armed());
  card->allow();
  EXPECT_EQ(answered(), (std::vector<std::string>{"A allow"}));
  EXPECT_TRUE(center.queue().empty());
  // One change for the card's arrival and one for its end; arming does not count as a change of
  // the queue.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(log.back(), "hide A");
  EXPECT_EQ(
      notifier.posted,
      (std::vector<std::string>{"React in Ana? | A is waiting. Allow or deny it in Parlorix."}));
}

TEST_F(ApprovalCenterTest, AllowAnswersWhatTheKindOffers) {
  struct Case {
    const char* name;
    Action action;
    std::optional<std::string> text;
    std::optional<std::string> file;
    std::string typed;
    bool tickAlways;
    std::string expected;
  };
  // Whitespace alone is not enough for a message, but is accepted beside a file. Nothing is
  // trimmed on the way: " hello " comes back with both its spaces.
  const Case cases[] = {
      {"spaces only", Action::send, "hi", std::nullopt, " \n\t ", false, ""},
      {"spaces with a file", Action::sendFile, "hi", "/tmp/a.pdf", "  \n", false,
       "allow text=  \n"},
      {"edited text kept as typed", Action::send, "hi", std::nullopt, " hello ", true,
       "allow always text= hello "},
      {"not editable carries no text", Action::react, std::nullopt, std::nullopt, "", true,
       "allow always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The center and the answers live through all cases, so each one starts from an empty list.
    answers.clear();
    auto made = request("h1", "A", 120, c.action);
    made.text = c.text;
    made.file = c.file;
    ask(made);
    auto* card = center.current();
    ASSERT_NE(card, nullptr);
    card->state().setText(c.typed);
    card->state().setAlways(c.tickAlways);
    // Moves on from the present time because the clock is not reset: the cases are answered at 1,
    // 2, 3 and 4 seconds, each past the card's arming and well before the deadline at 120.
    time.advance(time.now + 1);
    card->allow();
    // An empty expectation means that allow() must leave the request open. The deny then clears
    // the card away, so the next case finds its own card at the front.
    if (c.expected.empty()) {
      EXPECT_TRUE(answers.empty());
      EXPECT_FALSE(card->canAllow());
      card->deny();
    } else {
      EXPECT_EQ(answered(), (std::vector<std::string>{"A " + c.expected}));
    }
    EXPECT_TRUE(center.queue().empty());
  }
}

TEST_F(ApprovalCenterTest, RuleRequestsNeverAnswerAlways) {
  auto made = request("h1", "A");
  made.kind = ApprovalRequest::RuleKind{Action::send, ActionRule::allow};
  ask(made);
  // The tick is set directly on the state, past anything the card's controls might prevent, so the
  // card itself has to drop it from the answer to a rule request.
  center.current()->state().setAlways(true);
  time.advance(1);
  center.current()->allow();
  EXPECT_EQ(answered(), (std::vector<std::string>{"A allow"}));
}

TEST_F(ApprovalCenterTest, WithdrawingAHandleDeclinesItsCardsFromTheBack) {
  ask(request("hA", "A1"));
  ask(request("hA", "A2"));
  ask(request("hB", "B"));
  EXPECT_EQ(center.current()->state().position(), "1 of 3");
  time.advance(0.5);
  // Of 120 seconds 119.5 are left and 1:59 is shown, so the countdown rounds down. Only the front
  // card puts its position before it.
  EXPECT_EQ(center.current()->countdown(time.clock()()), "1 of 3 · Denies itself in 1:59");
  EXPECT_EQ(center.queue()[1]->countdown(time.clock()()), "Denies itself in 1:59");

  center.withdrawCards("hA");
  // A2 goes before A1. In the other order A2 would move to the front for a moment, show its panel
  // and post a notification for a request that is already withdrawn.
  EXPECT_EQ(answered(), (std::vector<std::string>{"A2 deny", "A1 deny"}));
  EXPECT_EQ(log, (std::vector<std::string>{"show A1", "hide A1", "show B"}));
  // One for A1 and one for B: a card notifies when it comes to the front, not when it is queued.
  EXPECT_EQ(notifier.posted.size(), 2u);
  ASSERT_EQ(center.queue().size(), 1u);
  EXPECT_EQ(center.current()->request().agent, "B");
  EXPECT_FALSE(center.current()->state().position());
  EXPECT_TRUE(center.current()->presented());
}

TEST_F(ApprovalCenterTest, WithdrawingAHandleDeclinesItsRequestsForOneSecond) {
  // Without a handle the withdrawal covers requests from every handle.
  center.withdrawCards(std::nullopt);
  // Exactly one second later still counts as withdrawn, so the limit itself is included.
  time.advance(1.0);
  ask(request("h1", "A"));
  EXPECT_EQ(answered(), (std::vector<std::string>{"A deny"}));
  EXPECT_TRUE(center.queue().empty());

  center.withdrawCards("h1");
  // The withdrawal was made at 1.0 and the request comes at 2.5, which is 1.5 seconds later, so it
  // gets a card.
  time.advance(2.5);
  ask(request("h1", "B"));
  ASSERT_EQ(center.queue().size(), 1u);

  center.withdrawCards("h2");
  // The withdrawal names h2 alone, so a request from h1 at the same moment is queued while the one
  // from h2 is declined.
  ask(request("h1", "C"));
  EXPECT_EQ(center.queue().size(), 2u);
  ask(request("h2", "D"));
  EXPECT_EQ(answered().back(), "D deny");
}

TEST_F(ApprovalCenterTest, EarlyWithdrawalsByIdAreKeptForTheNewest64) {
  std::vector<ApprovalRequest> made;
  // All 65 withdrawals arrive before their requests. With room for 64 the first is pushed out: R0
  // gets a card, while R1, now the oldest one kept, and R64 are declined. The requests are stored
  // because asking later has to use the same ids.
  for (int i = 0; i < 65; ++i) {
    made.push_back(request("h1", "R" + std::to_string(i)));
    center.withdrawCard(made.back().id);
  }
  ask(made[0]);
  EXPECT_EQ(center.queue().size(), 1u);
  ask(made[1]);
  EXPECT_EQ(answered(), (std::vector<std::string>{"R1 deny"}));
  // Consumed: the same id a second time gets a card.
  ask(made[1]);
  EXPECT_EQ(center.queue().size(), 2u);
  ask(made[64]);
  EXPECT_EQ(answered().back(), "R64 deny");
}

TEST_F(ApprovalCenterTest, WithdrawingOneRequestEndsItsCardAndShowsTheNext) {
  auto first = request("h1", "A");
  // Passes a copy, so the id is still at hand for the withdrawal below.
  ask(first);
  ask(request("h1", "B"));
  center.withdrawCard(first.id);
  EXPECT_EQ(answered(), (std::vector<std::string>{"A deny"}));
  EXPECT_EQ(log.back(), "show B");
  EXPECT_EQ(center.waitingRequests().size(), 1u);
}

TEST_F(ApprovalCenterTest, DeadlinesEndCardsWithNoAnswerAlsoBehindTheFront) {
  // Due at the very moment it arrives: it is answered without ever joining the queue, so there is
  // neither a change nor a panel.
  ask(request("h1", "past", 0));
  EXPECT_EQ(answered(), (std::vector<std::string>{"past none"}));
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(log.empty());

  ask(request("h1", "A", 120));
  // The deadlines deliberately run against the queue's order. B and C end at 30 and 60 while A is
  // still in front, so every waiting card needs a running deadline, not just the one shown.
  ask(request("h2", "B", 30));
  ask(request("h3", "C", 60));
  EXPECT_EQ(center.current()->state().position(), "1 of 3");
  time.advance(30);
  EXPECT_EQ(answered().back(), "B none");
  EXPECT_EQ(center.current()->state().position(), "1 of 2");
  time.advance(60);
  EXPECT_EQ(answered().back(), "C none");
  EXPECT_FALSE(center.current()->state().position());
  // The position went from "1 of 3" to none without the front card being shown again, and B and C
  // never had a panel on screen.
  EXPECT_EQ(log, (std::vector<std::string>{"show A"}));
  EXPECT_EQ(center.waitingHandles(), (std::vector<std::string>{"h1"}));
  time.advance(200);
  EXPECT_EQ(answered().back(), "A none");
  EXPECT_TRUE(center.queue().empty());
}

TEST_F(ApprovalCenterTest, ShowCurrentPresentsAndFocusesTheFrontCard) {
  // With nothing waiting the application must not be brought forward, so the activation count
  // stays 0.
  center.showCurrent();
  EXPECT_EQ(activations, 0);
  ask(request("h1", "A"));
  center.showCurrent();
  // The card was already up, so asking for it again adds only the focus and no second "show A".
  EXPECT_EQ(log, (std::vector<std::string>{"show A", "focus A"}));
  EXPECT_EQ(activations, 1);
}

TEST_F(ApprovalCenterTest, TheCenterGoingDeclinesWhatWaits) {
  std::vector<std::string> heard;
  {
    // Declared before the center for the same reason as in the fixture. This center also has no
    // notifier and no panel factory, so a card has to manage without either.
    testing::ManualTime local;
    ApprovalCenter gone{ApprovalCard::Context{local, local.clock(), nullptr, nullptr}};
    gone.ask(request("h1", "A"), [&](Answer a) { heard.push_back(words(a)); });
  }
  // The waiting caller hears "deny" and not "none": its callback runs even when the center is
  // destroyed, so it is not left without an answer.
  EXPECT_EQ(heard, (std::vector<std::string>{"deny"}));
}

TEST(ApprovalCard, TheFirstEarlyAnswerWinsAndEndsTheCardAtOnce) {
  testing::ManualTime time;
  auto made = testing::request("h1", "A", "Ana");
  made.deadline = at(120);
  auto card = std::make_shared<ApprovalCard>(
      made, ApprovalCard::Context{time, time.clock(), nullptr, nullptr});
  int ends = 0;
  card->onEnd = [&] { ++ends; };
  // The card is answered before it runs. The first answer is kept until run() can deliver it, and
  // the allow that follows is ignored.
  card->finish(ApprovalAnswer::deny());
  card->finish(ApprovalAnswer::allow(true));
  std::vector<Answer> got;
  bool ready = false;
  card->run([&] { ready = true; }, [&](Answer a) { got.push_back(a); });
  EXPECT_EQ(got, (std::vector<Answer>{ApprovalAnswer::deny()}));
  // A card that is already answered never begins to wait, so the ready callback is skipped and
  // only the answer is delivered.
  EXPECT_FALSE(ready);
  EXPECT_EQ(ends, 1);
  card->finish(ApprovalAnswer::allow(false));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(ends, 1);
}

TEST(ApprovalCard, APassedDeadlineStillWaitsAMoment) {
  testing::ManualTime time;
  time.now = 10;
  auto made = testing::request("h1", "A", "Ana");
  // Five seconds in the past when the card runs. The center ends such a request at once, but a
  // card run directly still waits shortestWait before it ends without an answer.
  made.deadline = at(5);
  auto card = std::make_shared<ApprovalCard>(
      made, ApprovalCard::Context{time, time.clock(), nullptr, nullptr});
  std::vector<Answer> got;
  card->run([] {}, [&](Answer a) { got.push_back(a); });
  EXPECT_TRUE(got.empty());
  time.advance(10 + ApprovalCard::shortestWait);
  EXPECT_EQ(got, (std::vector<Answer>{std::nullopt}));
  // The time left is negative by now and is shown as 0:00.
  EXPECT_EQ(card->countdown(time.clock()()), "Denies itself in 0:00");
}

// One chat by default; the number of chats decides whether a text says "it" or "them".
ApprovalRequest ofKind(ApprovalRequest::Kind kind, std::vector<std::string> chats = {"Ana"}) {
  auto made = testing::request("h1", "Claude", "Ana");
  made.kind = kind;
  made.chats = std::move(chats);
  return made;
}

TEST(ApprovalCardText, KindsNameTheirIconLabelAndExplanation) {
  using K = ApprovalRequest;
  struct Case {
    ApprovalRequest request;
    std::string icon, label, explanation;
  };
  auto scheduled = ofKind(K::ActionKind{Action::send});
  scheduled.sendAt = at(100);
  // The first two requests differ only in sendAt, which is enough to change the explanation. The
  // two rule requests share icon and label and differ only in whether the rule allows or blocks.
  const Case cases[] = {
      {ofKind(K::ActionKind{Action::send}), "paperplane", "Send messages",
       "It goes from your number, as you, only if you allow it."},
      {scheduled, "paperplane", "Send messages",
       "Allow schedules it. It goes from your number, as you, at the time below."},
      {ofKind(K::ActionKind{Action::saveMedia}), "arrow.down.doc", "Save media to disk",
       "Parlorix saves it to its downloads folder and tells the agent where."},
      {ofKind(K::RuleKind{Action::send, ActionRule::allow}), "slider.horizontal.3",
       "An agent asks for a rule",
       "The agent chat could then do this without asking you, until it ends."},
      {ofKind(K::RuleKind{Action::send, ActionRule::block}), "slider.horizontal.3",
       "An agent asks for a rule",
       "The agent chat's rule changes until it ends. Your defaults stay as they are."},
      {ofKind(K::ReadKind{}), "eye", "An agent asks to read",
       "Allow lets this agent chat read it until the agent chat ends. Tick the box to make it "
       "readable by every agent."},
      {ofKind(K::AccessKind{}, {"Ana", "Bo"}), "eye", "An agent asks to read",
       "Allow lets this agent chat read them until the agent chat ends. Tick the box to make "
       "them readable by every agent."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardText::icon(c.request), c.icon);
    EXPECT_EQ(CardText::sectionLabel(c.request), c.label);
    EXPECT_EQ(CardText::explanation(c.request), c.explanation);
  }
}

TEST(ApprovalCardText, FactsAppearOnlyWhenTheyTellSomething) {
  auto made = ofKind(ApprovalRequest::ActionKind{Action::sendFile}, {"Ana", "Bo"});
  // The client has the same name as the agent, so a row for the app would tell nothing and is left
  // out. Below, "Terminal" differs and brings the "App" row.
  made.client = "Claude";
  made.reason = "";
  // One character over the limit of 300: the row shows 299 and an ellipsis, which makes 300 again,
  // and the tooltip keeps the whole path.
  made.file = std::string(301, 'f');
  auto rows = CardText::facts(made);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (CardText::Fact{"Agent chat", "Claude", "", false}));
  EXPECT_EQ(rows[1], (CardText::Fact{"Chats", "Ana, Bo", "", false}));
  EXPECT_EQ(rows[2].value, std::string(299, 'f') + "…");
  EXPECT_EQ(rows[2].tooltip, *made.file);

  made.client = "Terminal";
  made.reason = "Ana asked";
  made.file.reset();
  made.chats = {"Ana"};
  made.sendAt = at(0);
  // Locale and time zone are passed in, so the expected date does not depend on the machine that
  // runs the test.
  rows = CardText::facts(made, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].label, "App");
  EXPECT_EQ(rows[2].label, "Chat");
  EXPECT_EQ(rows[3].label, "Goes");
  EXPECT_EQ(rows[3].value, "Friday, January 15, 2027 8:00 AM");
  EXPECT_EQ(rows[4], (CardText::Fact{"Why", "“Ana asked”", "", true}));
}

TEST(ApprovalCardText, LongTextsAreCutByCharacter) {
  // A thumb and a skin tone: two code points and eight bytes in UTF-8, but one character to the
  // reader. Cutting by bytes or code points could split the pair.
  std::string emoji = "👍🏽";
  std::string text;
  for (int i = 0; i < 1200; ++i)
    text += emoji;
  // Of 1200 characters 999 stay and the ellipsis is the thousandth. A text of exactly 1000 is
  // returned whole.
  std::string expected;
  for (int i = 0; i < 999; ++i)
    expected += emoji;
  EXPECT_EQ(CardText::shownText(text), expected + "…");
  std::string exactly(1000, 'x');
  EXPECT_EQ(CardText::shownText(exactly), exactly);

  auto send = ofKind(ApprovalRequest::ActionKind{Action::send});
  EXPECT_FALSE(CardText::edited(send, ""));
  send.text = "hi";
  EXPECT_FALSE(CardText::edited(send, "hi"));
  EXPECT_TRUE(CardText::edited(send, "hi!"));
}

}  // namespace
}  // namespace parlorix
