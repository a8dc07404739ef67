/*
 * Drives an engine host's shutdown from a termination request and from an application quit, then
 * checks what the end leaves behind. Each shutdown test builds a host on a temporary home, hands
 * it and a stub person to a Lifecycle, and waits on a promise that the ending callback fulfils
 * with the exit status. The person's withdrawal of cards is the step observed in one test and made
 * to throw in the other. The last test needs no host and checks only the wording of a failed
 * start.
 */
#include "ParlorixApp/Lifecycle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <future>

#include "ParlorixApp/HeadlessPerson.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "Support.hpp"

namespace parlorix::testing {
namespace {

namespace asio = boost::asio;

// Counts the withdrawals of every card, which each shutdown makes once.
class CountingPerson final : public Person {
 public:
  asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest) override {
    co_return ApprovalAnswer::deny();
  }
  void withdraw(std::optional<std::string> handle) override {
    if (!handle) ++withdrawals;
  }
  void withdraw(RequestID) override {}

  std::atomic<int> withdrawals = 0;
};

TEST(Lifecycle, QuitAndTerminationShareOneShutdown) {
  Threads threads;
  TemporaryFolder folder;
  auto person = std::make_shared<CountingPerson>();
  EngineHost host(threads.main,
                  EnginePaths(Environment{{"PARLORIX_HOME", (folder.path / "home").string()}}),
                  person);
  const std::string socket = host.paths().socket;
  ASSERT_TRUE(LineSocketClient::isLive(socket));

  std::promise<int> ended;
  std::atomic<int> endings = 0;
  // A second set_value would throw, so later endings are only counted and the check below can
  // report them.
  Lifecycle lifecycle(threads.main, host, person, [&](int status) {
    if (endings++ == 0) ended.set_value(status);
  });
  std::promise<void> quit;
  auto quitting = [&]() -> asio::awaitable<void> {
    co_await lifecycle.applicationShouldTerminate();
    quit.set_value();
  };
  // The quit arrives between two terminations, so it has to join a shutdown already asked for and
  // still be resumed when that ends.
  lifecycle.terminated();
  asio::co_spawn(threads.main, quitting, asio::detached);
  lifecycle.terminated();

  EXPECT_EQ(ended.get_future().get(), 0);
  quit.get_future().get();
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(person->withdrawals, 1);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Throws whatever the handle, so the shutdown's withdrawal of every card fails.
class FailingPerson final : public Person {
 public:
  asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest) override {
    co_return ApprovalAnswer::deny();
  }
  void withdraw(std::optional<std::string>) override { throw std::runtime_error("no cards"); }
  void withdraw(RequestID) override {}
};

TEST(Lifecycle, AFailingShutdownStepStillEndsTheShutdown) {
  Threads threads;
  TemporaryFolder folder;
  auto person = std::make_shared<FailingPerson>();
  EngineHost host(threads.main,
                  EnginePaths(Environment{{"PARLORIX_HOME", (folder.path / "home").string()}}),
                  person);
  const std::string socket = host.paths().socket;
  std::promise<int> ended;
  Lifecycle lifecycle(threads.main, host, person, [&](int status) { ended.set_value(status); });
  lifecycle.terminated();

  auto status = ended.get_future();
  // The bounded wait turns a shutdown stuck on the exception into a failure instead of a hang.
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  // Only the callback was awaited, so the socket must be gone by the time it reports the status.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(Lifecycle, StartFailureNamesTheReason) {
  EXPECT_EQ(Lifecycle::startFailure(std::make_exception_ptr(SocketError("bind /x: denied"))),
            "Parlorix could not start: bind /x: denied");
  EXPECT_EQ(Lifecycle::startFailure(std::make_exception_ptr(std::runtime_error("disk full"))),
            "Parlorix could not start: disk full");
}

}  // namespace
}  // namespace parlorix::testing
