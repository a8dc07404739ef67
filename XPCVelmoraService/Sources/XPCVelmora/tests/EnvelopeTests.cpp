/*
 * Checks how VelmoraEnvelope::result turns a service reply into result bytes or an exception. The
 * helpers convert text to Bytes and back, so each expectation reads as JSON on both sides. An
 * error counts when it is an object; an error given as text is passed over, and the result, or
 * null without one, is returned.
 */
#include <gtest/gtest.h>

#include "XPCVelmora/VelmoraEnvelope.hpp"
#include "XPCVelmora/VelmoraError.hpp"

namespace parlorix {
namespace {

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string result(std::string_view reply) {
  Bytes out = VelmoraEnvelope::result(bytes(reply));
  return std::string(out.begin(), out.end());
}

TEST(VelmoraEnvelopeReading, ReturnsTheResultOrThrowsTheError) {
  EXPECT_EQ(result(R"({"result":{}})"), "{}");
  EXPECT_EQ(result(R"({})"), "null");
  EXPECT_EQ(result(R"({"result":null})"), "null");
  EXPECT_EQ(result(R"({"result":"x"})"), R"("x")");
  EXPECT_EQ(result(R"({"result":[1,{"a":true}]})"), R"([1,{"a":true}])");
  EXPECT_EQ(result(R"({"error":"text","result":1})"), "1");
  EXPECT_EQ(result(R"({"error":"text"})"), "null");

  struct Failure {
    const char* reply;
    VelmoraError expected;
  };
  const Failure failures[] = {
      {R"({"error":{}})", {"failed", "The WhatsApp service reported an error."}},
      {R"({"error":{"code":7,"message":"m"}})", {"failed", "m"}},
      {R"({"error":{"code":"not_connected"}})",
       {"not_connected", "The WhatsApp service reported an error."}},
      {R"({"error":{"code":"c","message":"m"},"result":1})", {"c", "m"}},
      {R"([1])", {"decoding", "The WhatsApp service sent an unreadable reply."}},
  };
  for (const auto& f : failures) {
    try {
      result(f.reply);
      ADD_FAILURE() << f.reply;
    } catch (const VelmoraError& error) {
      EXPECT_EQ(error, f.expected) << f.reply;
    }
  }
  // An array parses and then fails as a VelmoraError with code decoding, while these four, bare
  // scalars included, are expected to surface as JSONParseError.
  for (const char* notJSON : {"", "nope", R"("x")", "5"}) {
    EXPECT_THROW(result(notJSON), hublet::JSONParseError) << notJSON;
  }
}

}  // namespace
}  // namespace parlorix
