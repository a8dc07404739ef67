// The read tools' store work runs beside the engine's strand, on an
// io_context of several threads as in the application: a read held inside
// the store holds up neither the ingest of live messages nor another agent,
// and what changed on the strand while it was held is decided again.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "ParlorixEngine/tests/support/TestClock.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;
using namespace std::chrono_literals;

// Only a failing test waits this long.
constexpr auto patience = 10s;

constexpr const char* mine = "+15550001";
constexpr const char* other = "+15550009";
constexpr const char* ana = "15550002@s.whatsapp.net";
constexpr const char* ben = "15550003@s.whatsapp.net";

// Holds the first store read after it is armed (or the one after `skip`
// more) until it is opened.
class Gate {
 public:
  void arm(int skip = 0) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    skip_ = skip;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool waitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return held_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int skip_ = 0;
  bool held_ = false;
  bool open_ = false;
};

class ThreadedEngine : public Engine {
 public:
  using Engine::accounts_;
  using Engine::Engine;
  using Engine::handle;
};

Wire::Message text(std::string id, std::string chat, std::string sender, std::int64_t timestamp,
                   std::string body) {
  Wire::Message message;
  message.id = std::move(id);
  message.chat = std::move(chat);
  message.sender = std::move(sender);
  message.timestamp = timestamp;
  message.kind = "text";
  message.text = std::move(body);
  return message;
}

const std::vector<std::string> readTools{"parlorix_chats", "parlorix_read", "parlorix_search",
                                         "parlorix_people"};

class ReadsBesideStrand : public ::testing::Test {
 protected:
  ReadsBesideStrand() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parlorix-beside-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root = pattern;
    store->ingest(mine, {text("m1", ana, ana, 100, "Dinner at eight?")}, "live");
    store->ingest(other, {text("o1", ben, ben, 200, "Dinner tomorrow")}, "live");
    store->replaceContacts(mine, {Wire::Contact{ana, std::nullopt, "Ana", "Ana Lima"}});
    PrivacyDefaults readable;
    readable.chatReach = Reach::readable;
    store->setPrivacyDefaults(readable);
    engine = std::make_shared<ThreadedEngine>(threads.get_executor(), store, whatsApp,
                                              std::make_shared<testing::FakePerson>(),
                                              (root / "session.db").string(), root / "Downloads",
                                              std::vector<std::filesystem::path>{}, "Linux");
    link(mine);
    first = session();
    second = session();
    store->setReadHook([this] { gate.pass(); });
  }
  ~ReadsBesideStrand() override {
    gate.open();
    looked.open();
    threads.join();
    store->setReadHook(nullptr);
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  // Before any call: the accounts are the strand's own.
  void link(const std::string& id) {
    EngineAccountStatus status;
    status.account = id;
    status.state = "logged_out";
    engine->accounts_[id] = status;
  }

  static asio::awaitable<std::optional<Envelope>> optional(asio::awaitable<Envelope> call) {
    co_return co_await std::move(call);
  }
  std::future<std::optional<Envelope>> begin(const std::string& name, JSONObject arguments) {
    return asio::co_spawn(threads, optional(engine->call(name, JSON(std::move(arguments)), "Test")),
                          asio::use_future);
  }
  template <class T>
  static T finish(std::future<T> future) {
    if (future.wait_for(patience) != std::future_status::ready)
      throw std::runtime_error("the engine did not answer");
    return future.get();
  }
  Envelope call(const std::string& name, JSONObject arguments) {
    return *finish(begin(name, std::move(arguments)));
  }
  std::string session() {
    auto made = call("parlorix_session_create", {{"purpose", "Plan dinner"}});
    EXPECT_TRUE(made.ok) << made.summary;
    return *(*made.data)["session"]->stringValue();
  }

  // The read tools, each as an agent calls it with the session.
  JSONObject arguments(const std::string& tool, const std::string& token) {
    if (tool == "parlorix_read") return {{"session", token}, {"chat", store->chatRef(mine, ana)}};
    if (tool == "parlorix_search") return {{"session", token}, {"text", std::string("dinner")}};
    if (tool == "parlorix_people") return {{"session", token}, {"query", std::string("an")}};
    return {{"session", token}};
  }

  std::filesystem::path root;
  asio::thread_pool threads{4};
  std::shared_ptr<Store> store = std::make_shared<Store>(Store::inMemory);
  std::shared_ptr<testing::FakeWhatsAppEngine> whatsApp =
      std::make_shared<testing::FakeWhatsAppEngine>();
  std::shared_ptr<ThreadedEngine> engine;
  Gate gate;
  // Holds an act's lookup once it has read everything (`afterActLookup`).
  Gate looked;
  std::string first;
  std::string second;
};

class EachReadTool : public ReadsBesideStrand, public ::testing::WithParamInterface<std::string> {};

TEST_P(EachReadTool, AHeldReadHoldsUpNeitherIngestNorAnotherAgent) {
  auto tool = GetParam();
  auto request = arguments(tool, first);
  gate.arm();
  auto held = begin(tool, request);
  ASSERT_TRUE(gate.waitHeld());

  // A live message arrives and another agent reads while the read is held.
  Wire::Event arrived =
      Wire::Event::Messages{"15550001", "live", {text("m2", ana, ana, 300, "Yes")}};
  finish(asio::co_spawn(engine->executor(), engine->handle(std::move(arrived)), asio::use_future));
  EXPECT_TRUE(store->message(mine, ana, "m2"));
  auto meanwhile = call("parlorix_read", arguments("parlorix_read", second));
  EXPECT_TRUE(meanwhile.ok) << meanwhile.summary;

  gate.open();
  auto result = *finish(std::move(held));
  EXPECT_TRUE(result.ok) << result.summary;
}

TEST_P(EachReadTool, ASessionClosedWhileItsReadIsHeldGetsNoResult) {
  auto request = arguments(GetParam(), first);
  gate.arm();
  auto held = begin(GetParam(), request);
  ASSERT_TRUE(gate.waitHeld());
  auto closed = call("parlorix_session_close", {{"session", first}});
  ASSERT_TRUE(closed.ok) << closed.summary;

  gate.open();
  auto result = *finish(std::move(held));
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error->code(), ErrorCode::sessionUnknown);
}

// The act tools look their chat up beside the strand too.
TEST_F(ReadsBesideStrand, AMarkReadWhoseSessionClosedWhileItsLookupIsHeldGetsNoResult) {
  JSONObject request{{"session", first}, {"chat", store->chatRef(mine, ana)}};
  gate.arm();
  auto held = begin("parlorix_mark_read", request);
  ASSERT_TRUE(gate.waitHeld());
  ASSERT_TRUE(call("parlorix_session_close", {{"session", first}}).ok);

  gate.open();
  auto result = *finish(std::move(held));
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error->code(), ErrorCode::sessionUnknown);
}

INSTANTIATE_TEST_SUITE_P(Tools, EachReadTool, ::testing::ValuesIn(readTools),
                         [](const auto& info) { return info.param.substr(9); });

TEST_F(ReadsBesideStrand, AnAccountDeletedWhileTheChatListIsHeldIsLeftOut) {
  link(other);
  gate.arm();
  auto held = begin("parlorix_chats", arguments("parlorix_chats", first));
  ASSERT_TRUE(gate.waitHeld());
  finish(asio::co_spawn(threads, engine->deleteAccount(other), asio::use_future));

  gate.open();
  auto result = *finish(std::move(held));
  ASSERT_TRUE(result.ok) << result.summary;
  // Listed from the one account left: no chat is labelled with an account.
  const auto& chats = *(*result.data)["chats"]->arrayValue();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_FALSE(chats[0].objectValue()->has("account"));
}

// ---- The windows' views ----

// The main window reloads its views after every tool call; each view's store
// reads run beside the strand, so a held one keeps no agent waiting.
struct WindowView {
  std::string name;
  std::function<asio::awaitable<void>(Engine&, Store&)> read;
};

void PrintTo(const WindowView& view, std::ostream* out) {
  *out << view.name;
}

template <class T>
asio::awaitable<void> dropped(asio::awaitable<T> view) {
  co_await std::move(view);
}

const std::vector<WindowView> windowViews{
    {"chats", [](Engine& e, Store&) { return dropped(e.personChats(mine)); }},
    {"contacts", [](Engine& e, Store&) { return dropped(e.personContacts(mine)); }},
    {"reads", [](Engine& e, Store&) { return dropped(e.chatReads(100)); }},
    {"activity", [](Engine& e, Store&) { return dropped(e.activity(50, std::nullopt)); }},
    {"names",
     [](Engine& e, Store& s) {
       return dropped(e.personChatNames(std::set<std::string>{s.chatRef(mine, ana)}));
     }},
    {"messages",
     [](Engine& e, Store&) { return dropped(e.personMessages(ChatKey(mine, ana), 10, 0)); }},
    {"defaults", [](Engine& e, Store&) { return dropped(e.privacyDefaults()); }},
};

class EachWindowView : public ReadsBesideStrand,
                       public ::testing::WithParamInterface<WindowView> {};

TEST_P(EachWindowView, AHeldViewHoldsUpNoAgent) {
  // Made before the gate is armed: making it may read the store; it runs
  // only once spawned.
  auto view = GetParam().read(*engine, *store);
  gate.arm();
  auto held = asio::co_spawn(threads, std::move(view), asio::use_future);
  ASSERT_TRUE(gate.waitHeld());

  auto meanwhile = call("parlorix_status", {{"session", second}});
  EXPECT_TRUE(meanwhile.ok) << meanwhile.summary;

  gate.open();
  finish(std::move(held));
}

INSTANTIATE_TEST_SUITE_P(Views, EachWindowView, ::testing::ValuesIn(windowViews),
                         [](const auto& info) { return info.param.name; });

// ---- The act tools ----

// A session that may act in the readable chats without a card, on a linked
// account, with the service answering each act.
class ActsBesideStrand : public ReadsBesideStrand {
 protected:
  ActsBesideStrand() {
    engine->accounts_[mine].state = "connected";
    engine->now = clock.function();
    PrivacyDefaults defaults = store->privacyDefaults();
    for (auto action :
         {Action::send, Action::react, Action::newChat, Action::markRead, Action::saveMedia})
      defaults.actions[action] = ActionRule::allow;
    store->setPrivacyDefaults(defaults);
    whatsApp->answer("react", toJSON(Wire::SendResult{"15550001", ana, "R1", 400}));
    whatsApp->answer("send_text", toJSON(Wire::SendResult{"15550001", ana, "S1", 400}));
    whatsApp->answer("logout", JSON());
    whatsApp->answer("mark_read", JSON());
    whatsApp->answer("download", JSON::object({{"path", (root / "p1.jpg").string()}, {"size", 3}}));
    auto photo = text("p1", ana, ana, 150, "");
    photo.kind = "image";
    photo.text.reset();
    photo.media = Wire::Message::Media{};
    photo.media->mimeType = "image/jpeg";
    photo.media->raw = Bytes{1, 2, 3};
    store->ingest(mine, {photo}, "live");
    whatsApp->answer("resolve",
                     JSON::array({JSON::object(
                         {{"query", "+15550002"}, {"jid", ana}, {"isOnWhatsApp", true}})}));
  }

  template <class T>
  void await(asio::awaitable<T> operation) {
    finish(asio::co_spawn(threads, std::move(operation), asio::use_future));
  }

  // A message the session scheduled in Ana's chat; its id.
  std::string scheduled(const std::string& token) {
    auto made = call("parlorix_schedule", scheduling(token));
    EXPECT_TRUE(made.ok) << made.summary;
    return made.ok ? *(*made.data)["id"]->stringValue() : std::string();
  }
  JSONObject scheduling(const std::string& token) {
    return {{"session", token},
            {"chat", store->chatRef(mine, ana)},
            {"text", std::string("See you at eight")},
            {"send_at", std::string("2030-01-02T09:00:00Z")},
            {"send_by", std::string("anytime")}};
  }

  // Each act tool as the session calls it.
  JSONObject act(const std::string& tool, const std::string& token) {
    const auto chat = store->chatRef(mine, ana);
    if (tool == "parlorix_react")
      return {{"session", token}, {"chat", chat}, {"message", "m1"}, {"emoji", "\U0001F44D"}};
    if (tool == "parlorix_send") return {{"session", token}, {"chat", chat}, {"text", "On my way"}};
    if (tool == "parlorix_send_to")
      return {{"session", token}, {"to", "+15550002"}, {"text", "On my way"}};
    if (tool == "parlorix_schedule") return scheduling(token);
    if (tool == "parlorix_mark_read") return {{"session", token}, {"chat", chat}};
    if (tool == "parlorix_save_media")
      return {{"session", token}, {"chat", chat}, {"message", "p1"}};
    return {{"session", token}, {"id", pending}};
  }
  static std::string toolOf(const std::string& tool) {
    return tool == "parlorix_send_to" ? "parlorix_send" : tool;
  }

 public:
  // What the person (or another part of the engine) changes meanwhile.
  void closeSession() { ASSERT_TRUE(call("parlorix_session_close", {{"session", first}}).ok); }
  void hideAna() { await(engine->setChatReach(ChatKey(mine, ana), Reach::hidden)); }
  void hideAnaAsPerson() { await(engine->setPersonReach(ChatKey(mine, ana), PersonReach::hidden)); }
  void block(Action action) {
    auto defaults = store->privacyDefaults();
    defaults.actions[action] = ActionRule::block;
    await(engine->setPrivacyDefaults(defaults));
  }
  void blockReactions() { block(Action::react); }
  void blockSending() { block(Action::send); }
  void blockMarkingRead() { block(Action::markRead); }
  void blockSaving() { block(Action::saveMedia); }
  void unlink() { await(engine->unlink(mine)); }
  void cancelAsPerson() { await(engine->cancelScheduledAsPerson(pending)); }

 protected:
  // While something of the first session's is held: a live message is
  // ingested and the second session sends.
  void ingestAndSendMeanwhile(const JSONObject& sending) {
    Wire::Event arrived =
        Wire::Event::Messages{"15550001", "live", {text("m2", ana, ana, 300, "Yes")}};
    finish(
        asio::co_spawn(engine->executor(), engine->handle(std::move(arrived)), asio::use_future));
    EXPECT_TRUE(store->message(mine, ana, "m2"));
    auto meanwhile = call("parlorix_send", sending);
    EXPECT_TRUE(meanwhile.ok) << meanwhile.summary;
  }

  // Runs one pass of the outbox, as its loop does.
  std::future<void> outboxPass() {
    return asio::co_spawn(engine->executor(), engine->dispatchDue(), asio::use_future);
  }

  // The message the cancel tool withdraws.
  std::string pending;
  testing::TestClock clock{Date(std::chrono::sys_days(std::chrono::year(2030) / 1 / 1))};
};

const std::vector<std::string> actTools{
    "parlorix_react",     "parlorix_send",       "parlorix_send_to",         "parlorix_schedule",
    "parlorix_mark_read", "parlorix_save_media", "parlorix_cancel_scheduled"};

class EachActTool : public ActsBesideStrand, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "parlorix_cancel_scheduled") pending = scheduled(first);
  }
};

TEST_P(EachActTool, AHeldLookupHoldsUpNeitherIngestNorAnotherAgent) {
  auto tool = GetParam();
  auto request = act(tool, first);
  auto other = act("parlorix_send", second);
  gate.arm();
  auto held = begin(toolOf(tool), request);
  ASSERT_TRUE(gate.waitHeld());

  ingestAndSendMeanwhile(other);

  gate.open();
  auto result = *finish(std::move(held));
  EXPECT_TRUE(result.ok) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(Tools, EachActTool, ::testing::ValuesIn(actTools),
                         [](const auto& info) { return info.param.substr(9); });

// The outbox reads its due messages and the person's rules beside the
// strand as well.
TEST_F(ActsBesideStrand, AHeldOutboxReadHoldsUpNeitherIngestNorAnAgent) {
  const auto id = scheduled(first);
  auto other = act("parlorix_send", second);
  clock.advance(86400 * 2);
  gate.arm();
  auto pass = outboxPass();
  ASSERT_TRUE(gate.waitHeld());

  ingestAndSendMeanwhile(other);

  gate.open();
  finish(std::move(pass));
  EXPECT_EQ(store->scheduled(id)->state, Store::ScheduledState::sent);
}

TEST_F(ActsBesideStrand, TheOutboxDecidesByARuleThePersonChangedWhileItRead) {
  const auto id = scheduled(first);
  clock.advance(86400 * 2);
  engine->afterActLookup = [this] { looked.pass(); };
  looked.arm();
  auto pass = outboxPass();
  ASSERT_TRUE(looked.waitHeld());
  block(Action::send);
  looked.open();

  finish(std::move(pass));
  auto row = store->scheduled(id);
  EXPECT_EQ(row->state, Store::ScheduledState::cancelled);
  EXPECT_EQ(row->detail, "You now block \u201cSend messages\u201d for agents.");
  auto methods = whatsApp->methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "send_text"), 0);
}

// What changes on the strand after an act's lookup has read the store and
// before it is back on the strand is decided again there: the act reads
// again, or is refused, and nothing goes out.
struct Meanwhile {
  const char* name;
  std::string tool;
  void (ActsBesideStrand::*change)();
  ErrorCode expected;
  // Part of the error's message; empty for none.
  std::string says;
  // The tool's lookup held: 0 for its first.
  int lookup = 0;
  friend void PrintTo(const Meanwhile& c, std::ostream* out) { *out << c.name; }
};

class ActChangedMeanwhile : public ActsBesideStrand,
                            public ::testing::WithParamInterface<Meanwhile> {
 protected:
  void SetUp() override {
    if (GetParam().tool == "parlorix_cancel_scheduled") pending = scheduled(first);
    engine->afterActLookup = [this] { looked.pass(); };
  }
};

TEST_P(ActChangedMeanwhile, IsDecidedAgainOnTheStrand) {
  const auto& c = GetParam();
  auto request = act(c.tool, first);
  looked.arm(c.lookup);
  auto held = begin(toolOf(c.tool), request);
  ASSERT_TRUE(looked.waitHeld());
  (this->*c.change)();
  looked.open();

  auto result = *finish(std::move(held));
  ASSERT_FALSE(result.ok) << result.summary;
  EXPECT_EQ(result.error->code(), c.expected) << result.error->message();
  EXPECT_NE(result.error->message().find(c.says), std::string::npos) << result.error->message();
  for (const auto& method : whatsApp->methods())
    EXPECT_TRUE(method != "react" && method != "send_text" && method != "mark_read" &&
                method != "download")
        << method;
}

using A = ActsBesideStrand;
INSTANTIATE_TEST_SUITE_P(
    Cases, ActChangedMeanwhile,
    ::testing::Values(
        Meanwhile{"ReactSessionClosed", "parlorix_react", &A::closeSession,
                  ErrorCode::sessionUnknown, ""},
        Meanwhile{"SendSessionClosed", "parlorix_send", &A::closeSession, ErrorCode::sessionUnknown,
                  ""},
        Meanwhile{"CancelSessionClosed", "parlorix_cancel_scheduled", &A::closeSession,
                  ErrorCode::sessionUnknown, ""},
        Meanwhile{"ReactChatHidden", "parlorix_react", &A::hideAna, ErrorCode::chatUnknown,
                  "No chat"},
        Meanwhile{"SendChatHidden", "parlorix_send", &A::hideAna, ErrorCode::chatUnknown, ""},
        Meanwhile{"SendPersonHidden", "parlorix_send", &A::hideAnaAsPerson, ErrorCode::chatUnknown,
                  ""},
        Meanwhile{"ScheduleChatHidden", "parlorix_schedule", &A::hideAna, ErrorCode::chatUnknown,
                  ""},
        Meanwhile{"CancelChatHidden", "parlorix_cancel_scheduled", &A::hideAna,
                  ErrorCode::scheduledUnknown, ""},
        Meanwhile{"ReactBlocked", "parlorix_react", &A::blockReactions, ErrorCode::denied,
                  "The person blocks \u201cReact to messages\u201d for agents."},
        Meanwhile{"SendBlocked", "parlorix_send", &A::blockSending, ErrorCode::denied,
                  "The person blocks \u201cSend messages\u201d for agents."},
        Meanwhile{"SendUnlinked", "parlorix_send", &A::unlink, ErrorCode::signedOut, ""},
        Meanwhile{"MarkReadBlocked", "parlorix_mark_read", &A::blockMarkingRead, ErrorCode::denied,
                  "The person blocks \u201cMark messages read\u201d for agents.", 1},
        Meanwhile{"SaveMediaBlocked", "parlorix_save_media", &A::blockSaving, ErrorCode::denied,
                  "The person blocks \u201cSave media to disk\u201d for agents.", 1},
        Meanwhile{"SaveMediaChatHidden", "parlorix_save_media", &A::hideAna, ErrorCode::chatUnknown,
                  ""},
        Meanwhile{"CancelledByThePerson", "parlorix_cancel_scheduled", &A::cancelAsPerson,
                  ErrorCode::invalidArguments, ": it is cancelled."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlorix
