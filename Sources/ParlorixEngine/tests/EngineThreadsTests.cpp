// The engine on an io_context run by several threads, as in the application:
// its strand must still handle one thing at a time and keep event order,
// each approval race must resume its caller exactly once, and a call that
// comes from another thread must be governed by what the person changed
// before it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <future>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes the events in place of the ingest: records them and notes whether
// two were ever handled at once.
struct OverlapWatch {
  std::vector<std::string> handled;
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::promise<void> all;
  std::size_t expected = 0;

  asio::awaitable<void> take(Wire::Event event) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    handled.push_back(std::get<Wire::Event::Log>(event.value).message);
    inside.fetch_sub(1);
    if (handled.size() == expected) all.set_value();
    co_return;
  }
};

// Answers at once, so the answer races the deadline.
class QuickPerson : public Person {
 public:
  std::atomic<int> withdrawals{0};
  asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest) override {
    co_return ApprovalAnswer::allow(false);
  }
  void withdraw(std::optional<std::string>) override {}
  void withdraw(RequestID) override { withdrawals += 1; }
};

struct Pool {
  Pool() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parlorix-threads-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root = pattern;
  }
  ~Pool() {
    threads.join();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  asio::thread_pool threads{4};
  std::shared_ptr<Store> store = std::make_shared<Store>(Store::inMemory);
  std::shared_ptr<testing::FakeWhatsAppEngine> whatsApp =
      std::make_shared<testing::FakeWhatsAppEngine>();

  template <class E>
  std::shared_ptr<E> engine(std::shared_ptr<Person> person) {
    whatsApp->answer("accounts", hublet::JSON::Array{});
    return std::make_shared<E>(threads.get_executor(), store, whatsApp, std::move(person),
                               (root / "session.db").string(), root / "Downloads",
                               std::vector<std::filesystem::path>{}, "Linux");
  }
};

TEST(EngineThreads, EventsKeepTheirOrderOnAPoolOfThreads) {
  Pool pool;
  OverlapWatch watch;
  auto engine = pool.engine<Engine>(std::make_shared<testing::FakePerson>());
  engine->eventPump().handleWith(
      [&watch](Wire::Event event) { return watch.take(std::move(event)); });
  watch.expected = 1000;
  auto done = watch.all.get_future();
  asio::co_spawn(pool.threads, engine->start(), asio::use_future).get();

  std::vector<Wire::Event> events;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    events.push_back(Wire::Event::Log{"info", "t", std::to_string(i)});
    expected.push_back(std::to_string(i));
  }
  pool.whatsApp->emitFromThread(events);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  asio::co_spawn(pool.threads, engine->stop(), asio::use_future).get();
  EXPECT_EQ(watch.handled, expected);
  EXPECT_FALSE(watch.overlapped);
}

TEST(EngineThreads, EachAskResumesItsCallerOnce) {
  Pool pool;
  auto person = std::make_shared<QuickPerson>();
  auto engine = pool.engine<Engine>(person);
  constexpr int asks = 200;
  std::atomic<int> resumed{0};
  std::atomic<int> unanswered{0};
  std::promise<void> all;
  for (int i = 0; i < asks; ++i) {
    ApprovalRequest request;
    request.id = makeRequestID();
    request.kind = ApprovalRequest::AccessKind{};
    request.handle = "h1";
    request.agent = "Agent chat h1";
    // A deadline that falls about when the answer comes.
    request.deadline = std::chrono::system_clock::now() + std::chrono::microseconds(i % 50);
    asio::co_spawn(pool.threads, engine->ask(request),
                   [&](std::exception_ptr, std::optional<ApprovalAnswer> answer) {
                     if (!answer) unanswered += 1;
                     if (resumed.fetch_add(1) + 1 == asks) all.set_value();
                   });
  }
  auto future = all.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // Give a second resumption, if any, the chance to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(resumed.load(), asks);
  EXPECT_EQ(person->withdrawals.load(), unanswered.load());
  auto waiting = asio::co_spawn(
                     engine->executor(),
                     [engine]() -> asio::awaitable<std::int64_t> { co_return engine->waiting(); },
                     asio::use_future)
                     .get();
  EXPECT_EQ(waiting, 0);
}

// A call from a connection's thread works out what it can there (its
// arguments, its token's digest) and is decided on the strand: a change the
// person made on the strand before the call governs it, whichever way it
// went before, however often it flips.
TEST(EngineThreads, WhatThePersonChangedBeforeACallGovernsIt) {
  Pool pool;
  auto engine = pool.engine<Engine>(std::make_shared<QuickPerson>());
  auto connection = asio::make_strand(pool.threads);
  auto call = [&](const std::string& name, hublet::JSONObject arguments) {
    auto answer = [](std::shared_ptr<Engine> engine, std::string name,
                     hublet::JSON arguments) -> asio::awaitable<std::optional<Envelope>> {
      co_return co_await engine->call(std::move(name), std::move(arguments), "Agent");
    };
    return *asio::co_spawn(connection, answer(engine, name, hublet::JSON(std::move(arguments))),
                           asio::use_future)
                .get();
  };
  auto onStrand = [&](asio::awaitable<void> change) {
    asio::co_spawn(engine->executor(), std::move(change), asio::use_future).get();
  };

  const Envelope created = call("parlorix_session_create", {{"purpose", "Watch the rules"}});
  ASSERT_TRUE(created.ok) << created.summary;
  const std::string token = *(*created.data)["session"]->stringValue();
  const std::string id = *(*created.data)["id"]->stringValue();
  const auto status = [&] { return call("parlorix_status", {{"session", token}}); };
  const auto sendRule = [&] {
    const Envelope answer = status();
    EXPECT_TRUE(answer.ok) << answer.summary;
    return answer.ok ? *(*(*answer.data)["rules"])["send"]->stringValue() : std::string();
  };

  for (int round = 0; round < 20; ++round) {
    const ActionRule rule = round % 2 ? ActionRule::allow : ActionRule::block;
    onStrand(engine->setHandleRule(id, Action::send, rule));
    EXPECT_EQ(sendRule(), std::string(rawValue(rule))) << "round " << round;

    onStrand(engine->setPaused(true));
    const Envelope paused = status();
    ASSERT_TRUE(paused.error) << "round " << round;
    EXPECT_EQ(paused.error->code(), ErrorCode::paused);
    onStrand(engine->setPaused(false));
    EXPECT_TRUE(status().ok) << "round " << round;
  }

  onStrand(engine->closeHandle(id));
  const Envelope ended = status();
  ASSERT_TRUE(ended.error);
  EXPECT_EQ(ended.error->code(), ErrorCode::sessionUnknown);
}

}  // namespace
}  // namespace parlorix
