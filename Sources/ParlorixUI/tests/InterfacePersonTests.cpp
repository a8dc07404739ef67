// The engine's person across the interface's life: the fallback before and
// after, the approval center in between, and deny for a request whose card
// can no longer come.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "ParlorixUI/app/InterfacePerson.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using Answer = std::optional<ApprovalAnswer>;

struct AllowingPerson : Person {
  int asked = 0;
  std::vector<std::string> withdrawn;
  asio::awaitable<Answer> approve(ApprovalRequest) override {
    ++asked;
    co_return ApprovalAnswer::allow(false);
  }
  void withdraw(std::optional<std::string> handle) override {
    withdrawn.push_back(handle.value_or("all"));
  }
  void withdraw(RequestID) override { withdrawn.push_back("id"); }
};

struct InterfacePersonTest : ::testing::Test {
  asio::io_context io;
  testing::ManualTime time;
  testing::FakeMain main;
  std::shared_ptr<AllowingPerson> fallback = std::make_shared<AllowingPerson>();
  InterfacePerson person{fallback};
  ApprovalCenter center{ApprovalCard::Context{time, time.clock(), nullptr, nullptr}};

  std::future<Answer> approve(ApprovalRequest request) {
    return asio::co_spawn(io, person.approve(std::move(request)), asio::use_future);
  }
  ApprovalRequest request(std::string handle) {
    auto made = testing::request(std::move(handle), "Agent", "Ana");
    made.deadline = testing::at(120);
    return made;
  }
  // Runs what the engine's side has to do; the context stops each time it
  // runs out of work.
  void spin() {
    io.restart();
    io.poll();
  }
  static bool ready(std::future<Answer>& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
};

TEST_F(InterfacePersonTest, TheCenterAnswersOnlyWhileAttached) {
  auto before = approve(request("h1"));
  spin();
  ASSERT_TRUE(ready(before));
  EXPECT_TRUE(before.get()->isAllow());
  person.withdraw(std::optional<std::string>("h1"));
  EXPECT_EQ(fallback->withdrawn, (std::vector<std::string>{"h1"}));

  person.attach(main.port(), center);
  auto during = approve(request("h1"));
  spin();
  main.drain();
  ASSERT_EQ(center.queue().size(), 1u);
  EXPECT_FALSE(ready(during));
  person.withdraw(std::optional<std::string>("h1"));
  EXPECT_TRUE(center.queue().size() == 1u);
  main.drain();
  spin();
  ASSERT_TRUE(ready(during));
  EXPECT_TRUE(during.get()->isDeny());
  EXPECT_EQ(fallback->asked, 1);

  auto answered = approve(request("h2"));
  spin();
  main.drain();
  time.advance(1);
  center.current()->allow();
  spin();
  ASSERT_TRUE(ready(answered));
  EXPECT_TRUE(answered.get()->isAllow());

  person.detach();
  auto after = approve(request("h3"));
  spin();
  EXPECT_EQ(fallback->asked, 2);
}

TEST_F(InterfacePersonTest, ARequestWhoseCardNeverComesIsDeclined) {
  person.attach(main.port(), center);
  auto lost = approve(request("h1"));
  spin();
  person.detach();
  // The interface is gone: the queued call runs to no center, or is dropped.
  main.drain();
  spin();
  ASSERT_TRUE(ready(lost));
  EXPECT_TRUE(lost.get()->isDeny());

  person.attach(main.port(), center);
  auto dropped = approve(request("h1"));
  spin();
  main.queue.clear();
  spin();
  ASSERT_TRUE(ready(dropped));
  EXPECT_TRUE(dropped.get()->isDeny());
  EXPECT_EQ(fallback->asked, 0);
}

}  // namespace
}  // namespace parlorix
