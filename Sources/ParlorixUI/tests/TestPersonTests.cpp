// The end-to-end runs' stand-in for the person: it answers each card once
// the card takes answers, with the answer the switch names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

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
    // The two requests are alike, so two answers show that cards are counted singly and not merged
    // by content.
    for (int i = 0; i < 2; ++i) {
      auto made = testing::request("h1", "A", "Ana");
      made.deadline = testing::at(120);
      center.ask(made, [&](ApprovalCard::Answer a) { got.push_back(a); });
    }
    time.advance(0.5);
    EXPECT_TRUE(got.empty());
    time.advance(3);
    // Two callbacks for two cards means none was answered twice; the check stops the test here
    // because the loop reads the answers.
    ASSERT_EQ(got.size(), 2u);
    for (auto& a : got)
      EXPECT_EQ(a->isAllow(), answer == TestPerson::Answer::allow);
  }
}

struct RecordingPairing : PairingPort {
  std::vector<std::string> calls;
  // A missing phone number is logged as "start qr", which tells linking by code from linking by
  // number. The completion callback is dropped, never called.
  void startPairing(std::optional<std::string> phone,
                    std::function<void(std::exception_ptr)>) override {
    calls.push_back("start " + phone.value_or("qr"));
  }
  void cancelPairing() override { calls.push_back("cancel"); }
  void dismissPairing() override { calls.push_back("dismiss"); }
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The run's phone scans what the person would see: each new code, whole,
// in a file only this user may read, and nothing while no code shows.
TEST(TestPerson, LinksByQRWritingEachNewCodeWhole) {
  EXPECT_EQ(TestPerson::qrFile(
                {{"PARLORIX_TEST_PERSON", "allow"}, {"PARLORIX_TEST_PERSON_QR", "/tmp/qr"}}),
            std::filesystem::path("/tmp/qr"));
  // The file path counts only when an answer is set as well.
  EXPECT_FALSE(TestPerson::qrFile({{"PARLORIX_TEST_PERSON_QR", "/tmp/qr"}}));
  EXPECT_FALSE(
      TestPerson::qrFile({{"PARLORIX_TEST_PERSON", "allow"}, {"PARLORIX_TEST_PERSON_QR", ""}}));

  // mkdtemp replaces the X's in place, so the path must be a writable string and is copied to
  // folder only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "parlorix-qr-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern, file = folder / "qr.txt";
  testing::FakeEngine port;
  testing::FakeMain main;
  EngineModel engine{port, main.port()};
  RecordingPairing pairing;
  int revision = 0;
  auto publish = [&](std::optional<EnginePairing> attempt) {
    EngineSnapshot snapshot;
    snapshot.pairing = std::move(attempt);
    // Revisions run from 1 for Starting to 5 for the code sent after the scanner is gone, so no
    // snapshot repeats a number.
    snapshot.revision = ++revision;
    engine.apply(snapshot);
  };
  {
    TestPerson::QRScanner scanner(engine, pairing, file);
    scanner.start();
    EXPECT_EQ(pairing.calls, std::vector<std::string>{"start qr"});
    publish(EnginePairing{EnginePairing::Starting{}});
    EXPECT_FALSE(std::filesystem::exists(file));
    publish(EnginePairing{EnginePairing::QR{"https://link#ref-A,n,i,a,t"}});
    EXPECT_EQ(contents(file), "https://link#ref-A,n,i,a,t\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    publish(EnginePairing{EnginePairing::QR{"https://link#ref-B,n,i,a,t"}});
    EXPECT_EQ(contents(file), "https://link#ref-B,n,i,a,t\n");
    // A linked phone shows no code: the last one stays as it was.
    publish(EnginePairing{EnginePairing::Linked{"15550001111", std::nullopt}});
    EXPECT_EQ(contents(file), "https://link#ref-B,n,i,a,t\n");
    // One entry after two writes: no temporary file is left beside the code.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
  // Gone, the scanner no longer writes.
  publish(EnginePairing{EnginePairing::QR{"https://link#ref-C,n,i,a,t"}});
  EXPECT_EQ(contents(file), "https://link#ref-B,n,i,a,t\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace parlorix
