// The read tools' store work runs beside the engine's strand, on a pool of
// several threads, or as in the application, with the strand on an
// io_context of one thread and the store work on a pool of its own: a read
// held inside the store holds up neither the ingest of live messages nor
// another agent, and what changed on the strand while it was held is decided
// again.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/MediaReader.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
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

const Account mine{"+15550001"};
const Account other{"+15550009"};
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
  // `applicationThreads`: the strand on an io_context of one thread, the
  // store work on `threads`, as the application runs them.
  explicit ReadsBesideStrand(bool applicationThreads = false,
                             std::shared_ptr<MediaReader> mediaReader = nullptr) {
    if (applicationThreads) {
      io.emplace(1);
      work.emplace(io->get_executor());
      runner = std::thread([this] { io->run(); });
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parlorix-beside-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root = pattern;
    store->ingest(mine, {text("m1", ana, ana, 100, "Dinner at eight?")}, "live");
    store->ingest(other, {text("o1", ben, ben, 200, "Dinner tomorrow")}, "live");
    store->replaceContacts(mine, {Wire::Contact{ana, std::nullopt, "Ana", "Ana Lima"}});
    PrivacyDefaults readable;
    readable.chatReach = Reach::readable;
    store->setPrivacyDefaults(readable);
    engine = std::make_shared<Engine>(
        home(), store, whatsApp, person, (root / "session.db").string(), root / "Downloads",
        std::vector<std::filesystem::path>{}, "Linux", std::move(mediaReader), std::nullopt,
        nullptr, threads.get_executor());
    link(mine);
    first = session();
    second = session();
    store->setReadHook([this] { gate.pass(); });
  }
  ~ReadsBesideStrand() override {
    gate.open();
    looked.open();
    filed.open();
    if (io) {
      work.reset();
      runner.join();
    }
    threads.join();
    store->setReadHook(nullptr);
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  // Before any call: the accounts are the strand's own.
  void link(const Account& id) {
    EngineAccountStatus status;
    status.account = id.text();
    status.state = ConnectionState::loggedOut;
    engine->linking().accounts()[id] = status;
  }

  static asio::awaitable<std::optional<Envelope>> optional(asio::awaitable<Envelope> call) {
    co_return co_await std::move(call);
  }
  // Where the engine's strand and the calls run.
  asio::any_io_executor home() {
    if (io) return io->get_executor();
    return threads.get_executor();
  }
  std::future<std::optional<Envelope>> begin(const std::string& name, JSONObject arguments) {
    return asio::co_spawn(home(), optional(engine->call(name, JSON(std::move(arguments)), "Test")),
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

  // Held while a read tool's read is held inside the store: a live message
  // arrives and another agent reads, both to their end.
  void heldReadHoldsUpNeitherIngestNorAnotherAgent(const std::string& tool) {
    auto request = arguments(tool, first);
    gate.arm();
    auto held = begin(tool, request);
    ASSERT_TRUE(gate.waitHeld());

    Wire::Event arrived =
        Wire::Event::Messages{"15550001", "live", {text("m2-" + tool, ana, ana, 300, "Yes")}};
    finish(
        asio::co_spawn(engine->executor(), engine->handle(std::move(arrived)), asio::use_future));
    EXPECT_TRUE(store->message(mine, ana, "m2-" + tool));
    auto meanwhile = call("parlorix_read", arguments("parlorix_read", second));
    EXPECT_TRUE(meanwhile.ok) << meanwhile.summary;

    gate.open();
    auto result = *finish(std::move(held));
    EXPECT_TRUE(result.ok) << result.summary;
  }

  std::filesystem::path root;
  asio::thread_pool threads{4};
  std::optional<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread runner;
  std::shared_ptr<Store> store = std::make_shared<Store>(Store::inMemory);
  std::shared_ptr<testing::FakeWhatsAppEngine> whatsApp =
      std::make_shared<testing::FakeWhatsAppEngine>();
  std::shared_ptr<testing::FakePerson> person = std::make_shared<testing::FakePerson>();
  std::shared_ptr<Engine> engine;
  Gate gate;
  // Holds an act's lookup once it has read everything (`afterActLookup`).
  Gate looked;
  // Holds a file hop of send or schedule once its work is done
  // (`afterFileWork`).
  Gate filed;
  std::string first;
  std::string second;
};

class EachReadTool : public ReadsBesideStrand, public ::testing::WithParamInterface<std::string> {};

TEST_P(EachReadTool, AHeldReadHoldsUpNeitherIngestNorAnotherAgent) {
  heldReadHoldsUpNeitherIngestNorAnotherAgent(GetParam());
}

class OnTheApplicationsThreads : public ReadsBesideStrand,
                                 public ::testing::WithParamInterface<std::string> {
 protected:
  OnTheApplicationsThreads() : ReadsBesideStrand(true) {}
};

TEST_P(OnTheApplicationsThreads, AHeldReadHoldsUpNeitherIngestNorAnotherAgent) {
  heldReadHoldsUpNeitherIngestNorAnotherAgent(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tools, OnTheApplicationsThreads, ::testing::ValuesIn(readTools),
                         [](const auto& info) { return info.param.substr(9); });

// Reads no media: the engine only needs to have a reader to look at what
// arrives.
class UnusedMediaReader : public MediaReader {
 public:
  asio::awaitable<MediaReading> transcribe(std::filesystem::path, std::optional<std::string>,
                                           std::optional<std::string>) override {
    throw MediaReaderError("not read here");
  }
  asio::awaitable<MediaReading> readText(std::filesystem::path, std::optional<std::string>,
                                         std::optional<std::string>) override {
    throw MediaReaderError("not read here");
  }
};

// As the application runs, with a media reader: counts the store reads
// made on the strand's thread.
class StrandOfTheApplication : public ReadsBesideStrand {
 protected:
  StrandOfTheApplication() : ReadsBesideStrand(true, std::make_shared<UnusedMediaReader>()) {}

  template <class F>
  int readsOnStrand(F&& body) {
    std::mutex mutex;
    int count = 0;
    const auto strand = runner.get_id();
    store->setReadHook([&] {
      std::lock_guard lock(mutex);
      if (std::this_thread::get_id() == strand) ++count;
    });
    body();
    store->setReadHook(nullptr);
    return count;
  }
};

// What decides a live text message for its sessions is read beside the
// strand, the media settings included: the strand only queues the events.
TEST_F(StrandOfTheApplication, ALiveTextMessageIsAnnouncedWithoutAStoreReadOnTheStrand) {
  EXPECT_EQ(readsOnStrand([&] {
              Wire::Event arrived = Wire::Event::Messages{
                  "15550001", "live", {text("m2", ana, ana, 300, "On my way")}};
              finish(asio::co_spawn(engine->executor(), engine->handle(std::move(arrived)),
                                    asio::use_future));
            }),
            0);
  for (const auto& token : {first, second}) {
    auto events = engine->sessions().queued(HandleToken::digest(token));
    ASSERT_EQ(events.size(), 1u) << token;
    EXPECT_EQ(*events.front().fields["id"]->stringValue(), "m2");
  }
}

// The accounts' references are read from the store only until each has one.
TEST_F(StrandOfTheApplication, TheStatusAndAChatListOfTwoAccountsReadNothingOnTheStrand) {
  link(other);
  auto listed = call("parlorix_chats", {{"session", first}});
  ASSERT_TRUE(listed.ok) << listed.summary;
  // The first status keeps the person's settings for the next ones.
  ASSERT_TRUE(call("parlorix_status", {{"session", second}}).ok);
  auto refsOf = [](const Envelope& result) {
    std::set<std::string> refs;
    for (const auto& chat : *(*result.data)["chats"]->arrayValue())
      refs.insert(*(*chat.objectValue())["account"]->stringValue());
    return refs;
  };
  EXPECT_EQ(refsOf(listed), (std::set<std::string>{"a1", "a2"}));

  Envelope again = listed;
  Envelope status = listed;
  EXPECT_EQ(readsOnStrand([&] {
              again = call("parlorix_chats", {{"session", first}});
              status = call("parlorix_status", {{"session", second}});
            }),
            0);
  ASSERT_TRUE(again.ok) << again.summary;
  EXPECT_EQ(refsOf(again), refsOf(listed));
  ASSERT_TRUE(status.ok) << status.summary;
  std::set<std::string> statusRefs;
  for (const auto& each : *(*status.data)["accounts"]->arrayValue())
    statusRefs.insert(*(*each.objectValue())["ref"]->stringValue());
  EXPECT_EQ(statusRefs, refsOf(listed));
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
    engine->linking().accounts()[mine].state = ConnectionState::connected;
    engine->context().now = clock.function();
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
    return asio::co_spawn(engine->executor(), engine->outbox().dispatchDue(), asio::use_future);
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
  engine->scopes().afterActLookup = [this] { looked.pass(); };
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
    engine->scopes().afterActLookup = [this] { looked.pass(); };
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

// ---- Read cards, the outbox's notices and the files of send and schedule ----

// As above, with Ana's chat read only on the person's OK, a file to send
// in the downloads folder, and the three hooks that hold a hop.
class CardsAndFilesBesideStrand : public ActsBesideStrand {
 protected:
  CardsAndFilesBesideStrand() {
    auto defaults = store->privacyDefaults();
    defaults.actions[Action::sendFile] = ActionRule::allow;
    store->setPrivacyDefaults(defaults);
    whatsApp->answer("send_media", toJSON(Wire::SendResult{"15550001", ana, "S2", 400}));
    std::filesystem::create_directories(root / "Downloads");
    std::ofstream(plan, std::ios::binary) << "the plan";
    engine->scopes().afterActLookup = [this] { looked.pass(); };
    engine->acts().afterFileWork = [this] { filed.pass(); };
  }
  ~CardsAndFilesBesideStrand() override {
    gate.open();
    looked.open();
    filed.open();
    while (person->answerOldest(std::nullopt)) {
    }
    // An answered card's deadline timer is never cancelled: it is not
    // waited for.
    threads.stop();
  }

  void askForAna() { store->setChatRule(mine, ana, Reach::ask); }

  // While something of the first session's is held: a live message is
  // ingested and the second session lists its chats.
  void ingestAndListMeanwhile() {
    Wire::Event arrived =
        Wire::Event::Messages{"15550001", "live", {text("m2", ana, ana, 300, "Yes")}};
    finish(
        asio::co_spawn(engine->executor(), engine->handle(std::move(arrived)), asio::use_future));
    EXPECT_TRUE(store->message(mine, ana, "m2"));
    auto meanwhile = call("parlorix_chats", {{"session", second}});
    EXPECT_TRUE(meanwhile.ok) << meanwhile.summary;
  }

  // Waits for the person's card and answers it.
  void answerCard(std::optional<ApprovalAnswer> answer) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (person->waitingCount() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(person->answerOldest(std::move(answer)));
  }

  // The events queued for the session, read on the strand; none when it
  // has no queue.
  std::optional<std::vector<Event>> told(const std::string& token) {
    auto reading = [this, digest = HandleToken::digest(
                              token)]() -> asio::awaitable<std::optional<std::vector<Event>>> {
      auto found = engine->sessions().queues().find(digest);
      if (found == engine->sessions().queues().end()) co_return std::nullopt;
      co_return std::vector<Event>(found->second.begin(), found->second.end());
    };
    return finish(asio::co_spawn(engine->executor(), std::move(reading), asio::use_future));
  }
  std::size_t filesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    for (std::filesystem::recursive_directory_iterator walk(folder, ignored), end; walk != end;
         walk.increment(ignored))
      count += walk->is_regular_file() ? 1 : 0;
    return count;
  }

 public:
  void makeAnaReadable() { await(engine->setChatReach(ChatKey(mine, ana), Reach::readable)); }
  void listAnaOnly() { await(engine->setChatReach(ChatKey(mine, ana), Reach::listed)); }

 protected:
  const std::filesystem::path plan = root / "Downloads" / "plan.pdf";
};

TEST_F(CardsAndFilesBesideStrand, AHeldReadCardNameHoldsUpNeitherIngestNorAnotherAgent) {
  askForAna();
  looked.arm();
  auto held = begin("parlorix_read", arguments("parlorix_read", first));
  ASSERT_TRUE(looked.waitHeld());

  ingestAndListMeanwhile();

  looked.open();
  answerCard(ApprovalAnswer::allow(false));
  auto result = *finish(std::move(held));
  EXPECT_TRUE(result.ok) << result.summary;
  auto requests = person->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].chats, std::vector<std::string>{"Ana Lima"});
}

// What changes while the card's name is read decides before any card.
struct CardMeanwhile {
  const char* name;
  void (CardsAndFilesBesideStrand::*change)();
  // None: the chat is read without a card.
  std::optional<ErrorCode> expected;
  friend void PrintTo(const CardMeanwhile& c, std::ostream* out) { *out << c.name; }
};

class ReadCardChangedMeanwhile : public CardsAndFilesBesideStrand,
                                 public ::testing::WithParamInterface<CardMeanwhile> {};

TEST_P(ReadCardChangedMeanwhile, IsDecidedAgainBeforeAnyCard) {
  const auto& c = GetParam();
  askForAna();
  looked.arm();
  auto held = begin("parlorix_read", arguments("parlorix_read", first));
  ASSERT_TRUE(looked.waitHeld());
  (this->*c.change)();
  looked.open();

  auto result = *finish(std::move(held));
  if (c.expected) {
    ASSERT_FALSE(result.ok) << result.summary;
    EXPECT_EQ(result.error->code(), *c.expected) << result.error->message();
  } else {
    EXPECT_TRUE(result.ok) << result.summary;
  }
  EXPECT_TRUE(person->requests().empty());
}

using C = CardsAndFilesBesideStrand;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCardChangedMeanwhile,
    ::testing::Values(CardMeanwhile{"SessionClosed", &C::closeSession, ErrorCode::sessionUnknown},
                      CardMeanwhile{"ChatHidden", &C::hideAna, ErrorCode::chatUnknown},
                      CardMeanwhile{"PersonHidden", &C::hideAnaAsPerson, ErrorCode::chatUnknown},
                      CardMeanwhile{"ChatListed", &C::listAnaOnly, ErrorCode::notReadable},
                      CardMeanwhile{"ChatMadeReadable", &C::makeAnaReadable, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The outbox's notice to the scheduling session: read beside the strand
// after the message is settled (the pass's second lookup).
TEST_F(CardsAndFilesBesideStrand, AHeldOutboxNoticeHoldsUpNeitherIngestNorAnAgent) {
  const auto id = scheduled(first);
  clock.advance(86400 * 2);
  looked.arm(1);
  auto pass = outboxPass();
  ASSERT_TRUE(looked.waitHeld());

  ingestAndSendMeanwhile(act("parlorix_send", second));

  looked.open();
  finish(std::move(pass));
  EXPECT_EQ(store->scheduled(id)->state, Store::ScheduledState::sent);
  // Beside the live message's announcement.
  auto events = told(first);
  ASSERT_TRUE(events);
  std::erase_if(*events, [](const Event& event) { return event.kind != "scheduled"; });
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(
      JSON((*events)[0].fields),
      JSON::object(
          {{"id", id}, {"chat", store->chatRef(mine, ana)}, {"state", "sent"}, {"sentId", "S1"}}));
}

struct NoticeMeanwhile {
  const char* name;
  void (CardsAndFilesBesideStrand::*change)();
  friend void PrintTo(const NoticeMeanwhile& c, std::ostream* out) { *out << c.name; }
};

class OutboxNoticeChangedMeanwhile : public CardsAndFilesBesideStrand,
                                     public ::testing::WithParamInterface<NoticeMeanwhile> {};

// A session closed, or a chat hidden from it, while the notice is read is
// not told; the message stays sent and its frozen file is gone.
TEST_P(OutboxNoticeChangedMeanwhile, TellsNobody) {
  auto request = scheduling(first);
  request.set("file", plan.string());
  auto made = call("parlorix_schedule", request);
  ASSERT_TRUE(made.ok) << made.summary;
  const auto id = *(*made.data)["id"]->stringValue();
  ASSERT_EQ(filesIn(root / "Outbox"), 1u);
  clock.advance(86400 * 2);
  looked.arm(1);
  auto pass = outboxPass();
  ASSERT_TRUE(looked.waitHeld());
  (this->*GetParam().change)();
  looked.open();

  finish(std::move(pass));
  EXPECT_EQ(store->scheduled(id)->state, Store::ScheduledState::sent);
  EXPECT_EQ(filesIn(root / "Outbox"), 0u);
  // Not even a queue for a closed session.
  auto events = told(first);
  EXPECT_TRUE(!events || events->empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OutboxNoticeChangedMeanwhile,
                         ::testing::Values(NoticeMeanwhile{"SessionClosed", &C::closeSession},
                                           NoticeMeanwhile{"ChatHidden", &C::hideAna}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file hops of send and schedule: the check (describing, opening, the
// hard-link check), then the private or frozen copy.
struct FileHop {
  const char* name;
  std::string tool;
  // The hop held: 0 for the check, 1 for the copy.
  int hop;
  friend void PrintTo(const FileHop& c, std::ostream* out) { *out << c.name; }
};

class EachFileHop : public CardsAndFilesBesideStrand,
                    public ::testing::WithParamInterface<FileHop> {
 protected:
  JSONObject withFile(const std::string& token) {
    auto request = act(GetParam().tool, token);
    request.set("file", plan.string());
    return request;
  }
};

TEST_P(EachFileHop, HoldsUpNeitherIngestNorAnotherAgent) {
  const auto& c = GetParam();
  filed.arm(c.hop);
  auto held = begin(c.tool, withFile(first));
  ASSERT_TRUE(filed.waitHeld());

  ingestAndSendMeanwhile(act("parlorix_send", second));

  filed.open();
  auto result = *finish(std::move(held));
  EXPECT_TRUE(result.ok) << result.summary;
}

// A session closed during a file hop ends the act: nothing goes, nothing is
// kept, and no copy is left in the work or outbox folder.
TEST_P(EachFileHop, ASessionClosedMeanwhileEndsTheActAndLeavesNoCopy) {
  const auto& c = GetParam();
  filed.arm(c.hop);
  auto held = begin(c.tool, withFile(first));
  ASSERT_TRUE(filed.waitHeld());
  closeSession();
  filed.open();

  auto result = *finish(std::move(held));
  ASSERT_FALSE(result.ok) << result.summary;
  EXPECT_EQ(result.error->code(), ErrorCode::sessionUnknown) << result.error->message();
  auto methods = whatsApp->methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "send_media"), 0);
  EXPECT_EQ(filesIn(root / "Work"), 0u);
  EXPECT_EQ(filesIn(root / "Outbox"), 0u);
  EXPECT_TRUE(store->scheduled({Store::ScheduledState::scheduled}).empty());
}

INSTANTIATE_TEST_SUITE_P(Hops, EachFileHop,
                         ::testing::Values(FileHop{"SendCheck", "parlorix_send", 0},
                                           FileHop{"SendCopy", "parlorix_send", 1},
                                           FileHop{"ScheduleCheck", "parlorix_schedule", 0},
                                           FileHop{"ScheduleFreeze", "parlorix_schedule", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The person's own scheduled file is frozen beside the strand as well.
TEST_F(CardsAndFilesBesideStrand, APersonsHeldFrozenCopyHoldsUpNeitherIngestNorAnAgent) {
  filed.arm();
  auto held = asio::co_spawn(
      threads,
      engine->scheduleAsPerson(ChatKey(mine, ana), std::nullopt, plan.string(), std::nullopt,
                               clock.now() + std::chrono::hours(24), std::nullopt),
      asio::use_future);
  ASSERT_TRUE(filed.waitHeld());

  ingestAndSendMeanwhile(act("parlorix_send", second));

  filed.open();
  const auto id = finish(std::move(held));
  auto record = ScheduledSend::decode(store->scheduled(id)->record);
  ASSERT_TRUE(record.file);
  EXPECT_EQ(std::filesystem::path(record.file->path), root / "Outbox" / id / "plan.pdf");
}

}  // namespace
}  // namespace parlorix
