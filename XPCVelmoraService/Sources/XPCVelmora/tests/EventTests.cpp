/*
 * Checks how VelmoraEvent::read turns JSON into typed events and how VelmoraEnvelope::result
 * unpacks replies. The event tests run over tables of JSON text: one compares each parsed event
 * with an expected value, the other expects a DecodingError. A failing row prints its JSON, which
 * identifies it in the table.
 */
#include <gtest/gtest.h>

#include "XPCVelmora/VelmoraEnvelope.hpp"
#include "XPCVelmora/VelmoraError.hpp"
#include "XPCVelmora/VelmoraEvent.hpp"

namespace parlorix {
namespace {

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

VelmoraEvent read(std::string_view json) {
  return VelmoraEvent::read(bytes(json));
}

// Takes the event by value and returns the changed copy, so a row can set handoff inline on an
// event built from its case alone.
VelmoraEvent kept(VelmoraEvent event, std::int64_t handoff) {
  event.handoff = handoff;
  return event;
}

TEST(VelmoraEventReading, FillsEachCaseWithItsDefaults) {
  using E = VelmoraEvent;
  struct Case {
    const char* json;
    VelmoraEvent expected;
  };
  // Absent and empty differ by field: an empty detail becomes nullopt, an empty pushName stays
  // empty, and pair_failed uses its default text when message is absent but keeps an empty one.
  // Type names match by exact case, so Account_State ends as Unknown with the name kept. Extra
  // keys such as x do not make a read fail.
  const Case cases[] = {
      {R"({"type":"connected"})", E::Unknown{"connected"}},
      {R"({"type":"Account_State","account":"1"})", E::Unknown{"Account_State"}},
      {R"({"type":"account_state","account":"1","state":"connected","detail":""})",
       E::AccountState{"1", "connected", std::nullopt}},
      {R"({"type":"pair_qr","session":"s","code":"2@x","timeoutSeconds":60})",
       E::PairQR{"s", "2@x"}},
      {R"({"type":"pair_code","session":"s"})", E::PairCode{"s", ""}},
      {R"({"type":"pair_success","session":"s","pushName":""})",
       E::PairSuccess{"s", "", std::nullopt}},
      {R"({"type":"pair_failed","session":"s"})", E::PairFailed{"s", "error", "Pairing failed"}},
      {R"({"type":"pair_failed","session":"s","message":""})", E::PairFailed{"s", "error", ""}},
      {R"({"type":"receipt","account":"1","chat":"c","ids":null,"receiptType":"read",)"
       R"("fromMe":true,"timestamp":5})",
       E::Receipt{"1", "c", {}, "read", true}},
      {R"({"type":"history_progress","account":"1","syncType":"FULL"})",
       E::HistoryProgress{"1", "FULL", 0}},
      {R"({"type":"contacts_changed","account":"1"})", E::ContactsChanged{"1"}},
      {R"({"type":"log","level":"warning","module":"Client","message":"m"})",
       E::Log{"warning", "Client", "m"}},
      {R"({"type":"chats","account":"1","chats":[{"jid":"g@g.us","isGroup":true}]})",
       E::Chats{"1", {VelmoraChat{"g@g.us", std::nullopt, true, std::nullopt, std::nullopt}}}},
      // The number an event is kept under, for any type.
      {R"({"type":"chats","account":"1","chats":[],"handoff":9007199254740992})",
       kept(E::Chats{"1", {}}, std::int64_t{1} << 53)},
      {R"({"handoff":3,"type":"future","x":1})", kept(E::Unknown{"future"}, 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.json), c.expected) << c.json;
  }
}

TEST(VelmoraEventReading, FailsAsAWhole) {
  // One bad part fails the whole event: the messages row has a single incomplete entry, and the
  // read throws instead of returning an event without it. A handoff must be a whole JSON number,
  // so "3" and 3.5 both fail although the rest of the row is valid.
  const char* failing[] = {
      R"({"type":5})",
      R"({"account":"1"})",
      R"([{"type":"log"}])",
      R"(not json)",
      R"({"type":"account_state","account":"1"})",
      R"({"type":"receipt","account":"1","chat":"c","receiptType":"read"})",
      R"({"type":"history_progress","account":"1","syncType":"x","progress":12.5})",
      R"({"type":"messages","account":"1","source":"live","messages":[{"id":"x"}]})",
      R"({"type":"chats","account":"1","chats":[],"handoff":"3"})",
      R"({"type":"chats","account":"1","chats":[],"handoff":3.5})",
  };
  for (const char* json : failing) {
    EXPECT_THROW(read(json), DecodingError) << json;
  }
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
  // An error given as text is no failure: the result 1 beside it is returned, and without a result
  // the answer is null.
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
      // Reached only when result returns normally; without this line a reply that should throw but
      // does not would pass unnoticed.
      ADD_FAILURE() << f.reply;
    } catch (const VelmoraError& error) {
      EXPECT_EQ(error, f.expected) << f.reply;
    }
  }
  // Unlike [1], which becomes a VelmoraError, these are expected to surface as the parser's own
  // exception type.
  for (const char* notJSON : {"", "nope", R"("x")", "5"}) {
    EXPECT_THROW(result(notJSON), hublet::JSONParseError) << notJSON;
  }
}

}  // namespace
}  // namespace parlorix
