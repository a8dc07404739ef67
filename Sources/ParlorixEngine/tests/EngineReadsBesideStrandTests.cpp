// The read tools' store work runs beside the engine's strand, on an
// io_context of several threads as in the application: a read held inside
// the store holds up neither the ingest of live messages nor another agent,
// and what changed on the strand while it was held is decided again.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"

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

// Holds the first store read after it is armed until it is opened.
class Gate {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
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

}  // namespace
}  // namespace parlorix
