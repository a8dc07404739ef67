// The end-to-end runs' stand-in for the person: it answers each card once
// the card takes answers, with the answer the switch names.
#include <gtest/gtest.h>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "ParlorixUI/app/TestPerson.hpp"
#include "ParlorixUI/model/ApprovalCenter.hpp"

namespace parlorix {
namespace {

TEST(TestPerson, AnswersEachCardOnceItIsArmed) {
  EXPECT_EQ(TestPerson::fromEnvironment({{"PARLORIX_TEST_PERSON", "allow"}}),
            TestPerson::Answer::allow);
  EXPECT_EQ(TestPerson::fromEnvironment({{"PARLORIX_TEST_PERSON", "deny"}}),
            TestPerson::Answer::deny);
  EXPECT_FALSE(TestPerson::fromEnvironment({{"PARLORIX_TEST_PERSON", "maybe"}}));
  EXPECT_FALSE(TestPerson::fromEnvironment({}));

  for (auto answer : {TestPerson::Answer::allow, TestPerson::Answer::deny}) {
    testing::ManualTime time;
    ApprovalCenter center{ApprovalCard::Context{time, time.clock(), nullptr,
                                                TestPerson::answering(nullptr, answer, time)}};
    std::vector<ApprovalCard::Answer> got;
    for (int i = 0; i < 2; ++i) {
      auto made = testing::request("h1", "A", "Ana");
      made.deadline = testing::at(120);
      center.ask(made, [&](ApprovalCard::Answer a) { got.push_back(a); });
    }
    time.advance(0.5);
    EXPECT_TRUE(got.empty());
    time.advance(3);
    ASSERT_EQ(got.size(), 2u);
    for (auto& a : got)
      EXPECT_EQ(a->isAllow(), answer == TestPerson::Answer::allow);
  }
}

}  // namespace
}  // namespace parlorix
