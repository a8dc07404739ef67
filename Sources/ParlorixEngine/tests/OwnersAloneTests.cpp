// The engine's owners built one by one over a context of fakes, with no
// engine around them: each test makes only the owners its behaviour needs and
// drives them through their own interfaces. The owner headers come first, so
// that each one is seen to compile from what it includes itself.
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/CallScopes.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/EventPump.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/MediaTexts.hpp"
#include "ParlorixEngine/Outbox.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ReadTools.hpp"
#include "ParlorixEngine/Sessions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "ParlorixEngine/tests/support/TestClock.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using testing::FakePerson;
using testing::FakeWhatsAppEngine;
using testing::TestClock;

const Account account{"+15550001"};
const std::string ana = "15550002@s.whatsapp.net";
const std::string bo = "15550003@s.whatsapp.net";
const std::string family = "120363000000000001@g.us";

// What every owner is built from: an io_context the test thread runs, an
// in-memory store, the fakes of the service and the person, the test clock,
// and the life the owners' tasks hold weakly (the fixture owns it, as the
// engine's owner would).
class OwnersAlone : public ::testing::Test {
 protected:
  OwnersAlone() { context.now = clock.function(); }
  ~OwnersAlone() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // A fresh temporary folder for the owners' own folders.
  const std::filesystem::path& folder() {
    if (folder_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "parlorix-owners-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      folder_ = pattern;
    }
    return folder_;
  }

  // Runs the io_context until the condition holds.
  void until(const std::function<bool()>& condition) {
    io.restart();
    while (!condition()) {
      if (io.run_one() == 0 && !condition())
        throw std::runtime_error("no work was left and the condition does not hold");
    }
  }
  template <class T>
  T await(asio::awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
    until([&] { return done; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
  void await(asio::awaitable<void> operation) {
    auto wrapped = [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
      co_await std::move(inner);
      co_return true;
    };
    await(wrapped(std::move(operation)));
  }
  // Runs the work on the strand, as the engine's own callers do.
  void onStrand(std::function<void()> work) {
    asio::post(context.strand(), std::move(work));
    io.restart();
    io.poll();
  }

  asio::io_context io;
  TestClock clock;
  std::shared_ptr<Store> store = std::make_shared<Store>(Store::inMemory, clock.function());
  std::shared_ptr<FakeWhatsAppEngine> whatsApp = std::make_shared<FakeWhatsAppEngine>();
  std::shared_ptr<FakePerson> person = std::make_shared<FakePerson>();
  std::shared_ptr<void> life = std::make_shared<int>(0);
  EngineContext context{io.get_executor(), store,
                        whatsApp,          person,
                        std::nullopt,      [weak = std::weak_ptr<void>(life)] { return weak; }};

 private:
  std::filesystem::path folder_;
};

// A publisher whose snapshots list the sessions, and the sessions it shows:
// the pair most owners are built over. Every snapshot published is kept.
struct Desk {
  Desk(std::shared_ptr<Store> store, std::shared_ptr<Person> person)
      : publisher([this](EngineSnapshot& into) { sessions.fillHandles(into); }),
        sessions(std::move(store), std::move(person), publisher) {
    publisher.setObserver(
        [this](const EngineSnapshot& snapshot) { published.push_back(snapshot); });
    published.clear();
  }
  std::vector<std::string> shownIDs() const {
    std::vector<std::string> ids;
    for (const auto& handle : published.back().handles)
      ids.push_back(handle.id);
    return ids;
  }

  Publisher publisher;
  Sessions sessions;
  std::vector<EngineSnapshot> published;
};

std::string tokenOf(const Envelope& made) {
  return *(*made.data)["session"]->stringValue();
}

Arguments sessionArguments(const std::string& token) {
  return Arguments(hublet::JSONObject{{"session", token}});
}

Wire::Event logged(std::string message, std::optional<std::int64_t> handoff) {
  Wire::Event event(Wire::Event::Log{"info", "test", std::move(message)});
  event.handoff = handoff;
  return event;
}

std::vector<JSON> confirmed(const FakeWhatsAppEngine& whatsApp) {
  std::vector<JSON> handoffs;
  for (const auto& call : whatsApp.calls()) {
    if (call.method != "confirm") continue;
    for (const auto& each : *call.arguments["handoffs"]->arrayValue())
      handoffs.push_back(each);
  }
  return handoffs;
}

TEST(PublisherPacing, PlainPublishesAndTheEndOfPacingShowWhatWasHeldBack) {
  asio::io_context io;
  std::int64_t state = 0;
  std::vector<std::int64_t> seen;
  auto publisher = std::make_unique<Publisher>([&](EngineSnapshot& into) { into.working = state; });
  publisher->setObserver([&](const EngineSnapshot& snapshot) { seen.push_back(snapshot.working); });
  seen.clear();
  publisher->pace(io.get_executor(), std::chrono::milliseconds(20));
  auto pacedCall = [&](std::int64_t now) {
    Publisher::Hold hold(*publisher, Publisher::Timing::paced);
    state = now;
    publisher->publish();
  };

  pacedCall(1);
  pacedCall(2);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
  // A publish of its own shows what the paced one waited to show, so the
  // interval ends with nothing to add.
  state = 3;
  publisher->publish();
  io.run();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 3}));

  // Pacing ended shows at once what it held back, and paces nothing after.
  pacedCall(4);
  pacedCall(5);
  publisher->pace(io.get_executor(), std::chrono::steady_clock::duration::zero());
  pacedCall(6);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 3, 4, 5, 6}));

  publisher->pace(io.get_executor(), std::chrono::milliseconds(20));
  pacedCall(7);
  pacedCall(8);
  publisher.reset();
  io.restart();
  io.run();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7}));
}

TEST_F(OwnersAlone, ThePumpHandsEventsInOrderOneAtATimeAndConfirmsOnlyThoseHandled) {
  std::vector<std::string> handled;
  int inside = 0;
  int mostInside = 0;
  EventPump pump(context, [&](Wire::Event event) -> asio::awaitable<void> {
    const auto message = std::get<Wire::Event::Log>(event.value).message;
    mostInside = std::max(mostInside, ++inside);
    // Gives the strand away halfway: a pump that started the next event
    // meanwhile would be caught here.
    co_await asio::post(context.strand(), asio::use_awaitable);
    handled.push_back(message);
    --inside;
    if (message == "broken") throw std::runtime_error("cannot store it");
  });
  whatsApp->answer("confirm", nullptr);

  // The service fills the queue from a thread of its own.
  auto feed = EventPump::feed();
  await(whatsApp->start("session.db", "Linux", feed.sink()));
  onStrand([&] { pump.run(feed); });
  whatsApp->emitFromThread(
      {logged("1", 7), logged("broken", 8), logged("2", std::nullopt), logged("3", 9)});
  until([&] { return handled.size() == 4 && confirmed(*whatsApp).size() == 2; });
  EXPECT_EQ(handled, (std::vector<std::string>{"1", "broken", "2", "3"}));
  EXPECT_EQ(mostInside, 1);
  // The event that failed stays with the service; the one without a number
  // needs no confirmation.
  EXPECT_EQ(confirmed(*whatsApp), (std::vector<JSON>{JSON(7), JSON(9)}));

  // The pump holds the engine only weakly: once nothing owns it, events that
  // still arrive are not handled.
  life.reset();
  whatsApp->emitFromThread({logged("late", 10)});
  io.restart();
  io.poll();
  EXPECT_EQ(handled.size(), 4u);
  EXPECT_EQ(confirmed(*whatsApp).size(), 2u);
}

TEST_F(OwnersAlone, SessionsMadeAndClosedArePublishedAndOutliveTheOwnerOnlyWhileOpen) {
  Desk desk(store, person);
  auto made = desk.sessions.create(Arguments(JSON::object({{"purpose", "  Plan the trip  "}})),
                                   std::string("Notes app"));
  ASSERT_TRUE(made.ok);
  const auto token = tokenOf(made);
  ASSERT_FALSE(desk.published.empty());
  EXPECT_EQ(desk.shownIDs(), std::vector<std::string>{"h1"});
  EXPECT_EQ(desk.published.back().handles.front().label, "Plan the trip");

  // Another owner over the same store finds the session by its token, and
  // goes on numbering after it.
  {
    Desk again(store, person);
    auto who = again.sessions.caller(sessionArguments(token));
    EXPECT_EQ(who.record.id, "h1");
    EXPECT_EQ(who.record.client, "Notes app");
    EXPECT_EQ(again.sessions.nextID(), "h2");
  }

  auto who = desk.sessions.caller(sessionArguments(token));
  EXPECT_EQ(desk.sessions.close(who).summary, "Session h1 closed.");
  EXPECT_TRUE(desk.shownIDs().empty());
  try {
    desk.sessions.caller(sessionArguments(token));
    ADD_FAILURE() << "a closed session was still found";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.code(), ErrorCode::sessionUnknown);
  }
  Desk after(store, person);
  EXPECT_TRUE(after.sessions.empty());
}

TEST_F(OwnersAlone, ReachIsDecidedFromStoredRulesAlikeForOneChatAndForMany) {
  ReachRules reach(store, std::filesystem::temp_directory_path(), {});
  store->setChatRule(account, family, Reach::readable);
  store->setChatRule(account, bo, Reach::ask);
  // Hiding a person outweighs their chat's own rule.
  store->setChatRule(account, ana, Reach::readable);
  store->setPersonRule(account, ana, PersonReach::hidden);
  const std::string archived = "120363000000000002@g.us";
  const std::string plain = "15550004@s.whatsapp.net";

  PrivacyDefaults defaults;
  defaults.chatReach = Reach::ask;
  defaults.hideArchived = true;
  const HandleRecord open("h1", std::nullopt, std::nullopt, clock.now(), false, std::nullopt, {},
                          {});
  HandleRecord allowed = open;
  allowed.allowedChats = {ChatKey(account, bo)};
  HandleRecord limited = open;
  limited.limitedTo = std::vector<ChatKey>{ChatKey(account, family)};

  struct Case {
    const char* what;
    const HandleRecord& record;
    std::string jid;
    bool archived;
    std::optional<Reach> expected;
  };
  const std::vector<Case> cases{
      {"a chat's own rule", open, family, false, Reach::readable},
      {"a rule of ask", open, bo, false, Reach::ask},
      {"a hidden person", open, ana, false, std::nullopt},
      {"an archived chat while archives are hidden", open, archived, true, std::nullopt},
      {"a chat without a rule", open, plain, false, Reach::ask},
      {"an ask chat the session was allowed", allowed, bo, false, Reach::readable},
      {"inside the session's limit", limited, family, false, Reach::readable},
      {"outside the session's limit", limited, plain, false, std::nullopt},
  };
  const auto rules = reach.accountRules(account);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    Store::ChatRow row;
    row.jid = each.jid;
    row.archived = each.archived;
    EXPECT_EQ(reach.reachFor(ChatKey(account, each.jid), row, each.record, defaults),
              each.expected);
    EXPECT_EQ(reach.reachFor(account, each.jid, each.archived, each.record, defaults, *rules),
              each.expected);
  }
  EXPECT_EQ(reach.currentReach(ChatKey(account, ana), std::nullopt, defaults), Reach::hidden);
}

ApprovalRequest requestFrom(const std::string& handle, Date deadline) {
  ApprovalRequest request;
  request.id = makeRequestID();
  request.kind = ApprovalRequest::ActionKind{Action::send};
  request.handle = handle;
  request.agent = "Plan";
  request.chats = {"Ana"};
  request.text = "Hello";
  request.deadline = deadline;
  return request;
}

TEST_F(OwnersAlone, StoppingAllAgentsDeclinesTheWaitingCardAndEveryLaterOneUnseen) {
  Desk desk(store, person);
  Approvals approvals(context, desk.sessions, desk.publisher);
  const auto token =
      tokenOf(desk.sessions.create(Arguments(JSON::object({{"purpose", "Plan"}})), std::nullopt));
  const auto digest = HandleToken::digest(token);
  const auto deadline = clock.now() + std::chrono::minutes(5);

  std::optional<std::optional<ApprovalAnswer>> first;
  asio::co_spawn(io, approvals.ask(requestFrom("h1", deadline)),
                 [&](std::exception_ptr, std::optional<ApprovalAnswer> answer) { first = answer; });
  until([&] { return person->waitingCount() == 1; });
  EXPECT_EQ(desk.sessions.waiting(), 1);

  await(approvals.pauseAll(true));
  until([&] { return first.has_value(); });
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->isDeny());
  EXPECT_EQ(desk.sessions.waiting(), 0);
  ASSERT_EQ(desk.sessions.queued(digest).size(), 1u);
  EXPECT_EQ(desk.sessions.queued(digest).front().kind, "paused");

  // While stopped, a card is declined at once and never reaches the person.
  auto later = await(approvals.ask(requestFrom("h1", deadline)));
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->isDeny());
  EXPECT_EQ(person->requests().size(), 1u);

  // After the stop ends, the person is asked again and their answer holds.
  await(approvals.pauseAll(false));
  std::optional<std::optional<ApprovalAnswer>> resumed;
  asio::co_spawn(
      io, approvals.ask(requestFrom("h1", deadline)),
      [&](std::exception_ptr, std::optional<ApprovalAnswer> answer) { resumed = answer; });
  until([&] { return person->waitingCount() == 1; });
  ASSERT_TRUE(person->answerOldest(ApprovalAnswer::allow(false)));
  until([&] { return resumed.has_value(); });
  ASSERT_TRUE(resumed->has_value());
  EXPECT_TRUE((*resumed)->isAllow());
}

// What the act side and the outbox both lean on: the sessions and their
// publisher, the linked accounts (the test's own is connected), the approvals
// and the rules.
struct Around {
  Around(EngineContext& context, std::shared_ptr<Store> store, std::shared_ptr<Person> person,
         const std::filesystem::path& folder)
      : desk(store, std::move(person)),
        linking(context, desk.publisher, [] { return true; }),
        approvals(context, desk.sessions, desk.publisher),
        reach(std::move(store), folder / "Downloads", {}) {
    EngineAccountStatus linked;
    linked.account = account.text();
    linked.state = ConnectionState::connected;
    linking.accounts()[account] = linked;
  }

  Desk desk;
  Linking linking;
  Approvals approvals;
  ReachRules reach;
};

// The outbox with what it needs around it, and a delivery the test decides.
struct OutboxDesk {
  OutboxDesk(EngineContext& context, std::shared_ptr<Store> store, std::shared_ptr<Person> person,
             const std::filesystem::path& folder)
      : around(context, store, std::move(person), folder),
        outbox(
            context, around.desk.sessions, around.linking, around.approvals, around.desk.publisher,
            around.reach, folder / "Outbox",
            [this](ChatKey chat, std::optional<std::string> text, std::optional<OutgoingFile>,
                   std::optional<Wire::ReplyReference>) -> asio::awaitable<Wire::SendResult> {
              delivered.push_back(chat.jid + ": " + text.value_or(""));
              if (failure) throw *failure;
              co_return Wire::SendResult{chat.account.text(), chat.jid,
                                         "M" + std::to_string(delivered.size()), 0};
            },
            nullptr) {}

  Around around;
  Outbox outbox;
  std::vector<std::string> delivered;
  std::optional<WireError> failure;
};

TEST_F(OwnersAlone, TheOutboxSettlesADueRowByWhatTheDeliveryDid) {
  using State = Store::ScheduledState;

  ScheduledSend own;
  own.text = "See you at eight";
  own.actions = {Action::send};
  own.reachAtScheduling = Reach::readable;
  own.label = "Ana";

  struct Case {
    const char* what;
    bool connected;
    std::optional<WireError> failure;
    bool pastDeadline;
    State state;
    std::optional<std::string> sentID;
    bool delivered;
  };
  const std::vector<Case> cases{
      {"sent", true, std::nullopt, false, State::sent, "M1", true},
      {"a passing fault", true, WireError("not_connected", "offline"), false, State::scheduled,
       std::nullopt, true},
      {"a refusal", true, WireError("not_on_whatsapp", "no such number"), false, State::failed,
       std::nullopt, true},
      {"an unknown fault", true, WireError("weird", "odd"), false, State::uncertain, std::nullopt,
       true},
      {"its deadline passed", true, std::nullopt, true, State::missed, std::nullopt, false},
      {"the account is not connected", false, std::nullopt, false, State::scheduled, std::nullopt,
       false},
  };
  int n = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    OutboxDesk desk(context, store, person, folder());
    if (!each.connected) desk.around.linking.accounts().clear();
    desk.failure = each.failure;
    const auto id = "s" + std::to_string(++n);
    std::optional<Date> sendBy;
    if (each.pastDeadline) sendBy = clock.now() - std::chrono::seconds(60);
    store->addScheduled(id, account, ana, own.encoded(), clock.now() - std::chrono::seconds(120),
                        sendBy);

    await(context.onStrand(desk.outbox.dispatchDue()));
    const auto row = *store->scheduled(id);
    EXPECT_EQ(row.state, each.state);
    EXPECT_EQ(row.sentId, each.sentID);
    EXPECT_EQ(desk.delivered, each.delivered ? std::vector<std::string>{ana + ": See you at eight"}
                                             : std::vector<std::string>{});
    // Each case leaves its row settled, so that the next pass sees only its
    // own: a row back to waiting is taken out of the way.
    if (!isFinished(row.state)) store->cancelScheduled(id, std::nullopt);
  }
}

// The act side with everything it leans on: the read side's gate of reading
// a chat, the call scopes, the approvals and the linked account.
struct ActDesk {
  ActDesk(EngineContext& context, std::shared_ptr<Store> store, std::shared_ptr<Person> person,
          const std::filesystem::path& folder)
      : around(context, store, std::move(person), folder),
        media(context, around.desk.sessions, around.desk.publisher, nullptr, folder / "Work",
              [this](const Account& account) { around.linking.requireLinked(account); }),
        scopes(context, around.desk.sessions, around.linking, around.reach),
        reads(context, scopes, around.reach, around.desk.sessions, around.linking, around.approvals,
              around.desk.publisher, media, [this] { return approvalWindow; }),
        acts(context, around.reach, around.desk.sessions, around.linking, around.approvals,
             around.desk.publisher, scopes, reads, approvalWindow, folder / "Downloads",
             folder / "Work", nullptr) {}

  double approvalWindow = 120;
  Around around;
  MediaTexts media;
  CallScopes scopes;
  ReadTools reads;
  Acts acts;
};

TEST_F(OwnersAlone, AnAgentsTextGoesThroughTheServiceOnlyAsItsRuleAllows) {
  ActDesk desk(context, store, person, folder());

  PrivacyDefaults defaults;
  defaults.chatReach = Reach::readable;
  defaults.actions[Action::send] = ActionRule::allow;
  store->setPrivacyDefaults(defaults);
  store->upsertChats(account, {Wire::Chat{ana, std::string("Ana"), false, std::nullopt, false}});
  const auto anaRef = store->chatRef(account, ana);
  const auto token = tokenOf(desk.around.desk.sessions.create(
      Arguments(JSON::object({{"purpose", "Plan dinner"}})), std::nullopt));
  whatsApp->answer("send_text", toJSON(Wire::SendResult{"15550001", ana, "S1", 1797240600}));
  auto send = [&](const std::string& text) {
    auto who = desk.around.desk.sessions.caller(sessionArguments(token));
    Arguments arguments(hublet::JSONObject{{"session", token}, {"chat", anaRef}, {"text", text}});
    // An envelope cannot be made empty, as a failed spawn's result must be.
    auto call = [](asio::awaitable<Envelope> tool) -> asio::awaitable<std::optional<Envelope>> {
      co_return co_await std::move(tool);
    };
    return call(context.onStrand(desk.acts.send(std::move(arguments), std::move(who))));
  };

  auto sent = *await(send("  See you at 8\n"));
  EXPECT_EQ(sent.summary, "Sent to " + anaRef + ".");
  ASSERT_EQ(whatsApp->methods(), std::vector<std::string>{"send_text"});
  EXPECT_EQ(whatsApp->calls().back().arguments,
            JSON::object({{"account", "15550001"}, {"to", ana}, {"text", "See you at 8"}}));
  EXPECT_TRUE(person->requests().empty());

  // Under ask, the person's refusal stops it before the service hears of it.
  defaults.actions[Action::send] = ActionRule::ask;
  store->setPrivacyDefaults(defaults);
  std::optional<std::exception_ptr> refused;
  asio::co_spawn(io, send("Dinner at 9?"),
                 [&](std::exception_ptr failure, std::optional<Envelope>) { refused = failure; });
  until([&] { return person->waitingCount() == 1; });
  EXPECT_EQ(person->requests().back().text, "Dinner at 9?");
  ASSERT_TRUE(person->answerOldest(ApprovalAnswer::deny()));
  until([&] { return refused.has_value(); });
  try {
    if (*refused) std::rethrow_exception(*refused);
    ADD_FAILURE() << "a declined send went ahead";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.code(), ErrorCode::denied);
  }
  EXPECT_EQ(whatsApp->methods().size(), 1u);
}

}  // namespace
}  // namespace parlorix
