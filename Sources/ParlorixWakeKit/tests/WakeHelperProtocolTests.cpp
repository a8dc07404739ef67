/*
 * Checks the text form of the wake helper's messages from both ends. Requests and replies go
 * through their encoder and the matching decoder and must come out equal, while malformed, unknown
 * or overlong text must raise ProtocolError instead of yielding a message.
 */
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

using namespace WakeHelperXPC;

TEST(WakeHelperProtocolTests, MessagesRoundTrip) {
  // Sub-second precision must survive: cancellations name exact times.
  const std::vector<double> times = {800'000'000.123456789, 1.5e-3, 0};
  const std::string set = encode(SetWakes{times});
  // An encoded message has to fit on one line, so it may hold no newline.
  EXPECT_EQ(set.find('\n'), std::string::npos);
  EXPECT_EQ(decodeRequest(set), Request(SetWakes{times}));
  EXPECT_EQ(decodeRequest(encode(CurrentWakes{})), Request(CurrentWakes{}));
  EXPECT_EQ(decodeRequest(R"({"method":"setWakes","wakes":[]})"), Request(SetWakes{}));

  EXPECT_EQ(decodeSetWakesReply(encodeSetWakesReply(std::nullopt)), std::nullopt);
  EXPECT_EQ(decodeSetWakesReply(encodeSetWakesReply("A wake time is not in the future.")),
            "A wake time is not in the future.");
  EXPECT_EQ(decodeCurrentWakesReply(encodeCurrentWakesReply(times)), times);
}

TEST(WakeHelperProtocolTests, RejectsWhatIsNoMessage) {
  // The cases run from broken JSON through wrong shapes and types to a number too large for a
  // double (1e999). The last is well-formed and names a known method, but its padding makes it
  // longer than maximumLine.
  const std::vector<std::string> lines = {
      "",
      "not json",
      "[1,2]",
      R"({"wakes":[1]})",
      R"({"method":7})",
      R"({"method":"removeEverything"})",
      R"({"method":"setWakes"})",
      R"({"method":"setWakes","wakes":5})",
      R"({"method":"setWakes","wakes":["tomorrow"]})",
      R"({"method":"setWakes","wakes":[1e999]})",
      R"({"method":"setWakes","wakes":[null]})",
      R"({"method":"setWakes","wakes":[1,)",
      R"({"method":"currentWakes","padding":")" + std::string(maximumLine, 'x') + "\"}",
  };
  for (const std::string& line : lines) {
    EXPECT_THROW(decodeRequest(line), ProtocolError) << line.substr(0, 60);
  }
  EXPECT_THROW(decodeSetWakesReply(R"({"error":3})"), ProtocolError);
  EXPECT_THROW(decodeCurrentWakesReply(R"({"wakes":[true]})"), ProtocolError);
}

}  // namespace
}  // namespace parlorix
