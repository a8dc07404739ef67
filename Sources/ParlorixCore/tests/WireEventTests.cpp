/*
 * Checks how the service's JSON events become typed values: which fields may be missing and what
 * they then hold, and which gaps make an event unreadable. Most cases go through read, which
 * parses the text first; the last one gives raw bytes to the other overload of readEvent, which
 * has to parse them itself.
 */
#include "ParlorixCore/WireEvent.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

Wire::Event read(std::string_view text) {
  return Wire::readEvent(hublet::JSON::parse(text));
}

TEST(WireEvent, ReadsEachTypeWithItsDefaults) {
  struct Case {
    std::string text;
    Wire::Event event;
  };
  // Missing and empty are treated field by field. An empty detail becomes none, while an empty
  // pushName stays an empty string. A pair_code without a code gets "", and a pair_failed without
  // its reasons gets "error" and "Pairing failed". Keys the event has no place for, such as
  // timeoutSeconds, are passed over, and a type that is not known is kept by name as Unknown.
  const Case cases[] = {
      {R"({"type":"account_state","account":"49","state":"connected","detail":""})",
       Wire::Event::AccountState{"49", "connected", std::nullopt}},
      {R"({"type":"account_state","account":"49","state":"logged_out","detail":"unlinked by this app"})",
       Wire::Event::AccountState{"49", "logged_out", "unlinked by this app"}},
      {R"({"type":"pair_qr","session":"p","code":"2@abc","timeoutSeconds":60})",
       Wire::Event::PairQR{"p", "2@abc"}},
      {R"({"type":"pair_code","session":"p"})", Wire::Event::PairCode{"p", ""}},
      {R"({"type":"pair_success","session":"p","pushName":""})",
       Wire::Event::PairSuccess{"p", "", std::nullopt}},
      {R"({"type":"pair_failed","session":"p"})",
       Wire::Event::PairFailed{"p", "error", "Pairing failed"}},
      {R"({"type":"receipt","account":"49","chat":"c","receiptType":"read","fromMe":true,"timestamp":9})",
       Wire::Event::Receipt{"49", "c", {}, "read", true}},
      {R"({"type":"contacts_changed","account":"49"})", Wire::Event::ContactsChanged{"49"}},
      {R"({"type":"history_progress","account":"49","syncType":"RECENT"})",
       Wire::Event::HistoryProgress{"49", "RECENT", 0}},
      {R"({"type":"log","level":"warning","module":"Client","message":"slow"})",
       Wire::Event::Log{"warning", "Client", "slow"}},
      {R"({"type":"call_offer","from":"x"})", Wire::Event::Unknown{"call_offer"}},
      {R"({"type":"chats","account":"49","chats":[{"jid":"g@g.us","isGroup":true}]})",
       Wire::Event::Chats{"49", {Wire::Chat{.jid = "g@g.us", .isGroup = true}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.text), c.event) << c.text;
}

TEST(WireEvent, MessagesCarryWireMessages) {
  auto event = read(
      R"({"type":"messages","account":"49","source":"live","messages":[{"id":"1","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":7,"kind":"text","text":"Hi"}]})");
  const auto* messages = std::get_if<Wire::Event::Messages>(&event.value);
  // get_if gives null for an event of another type, so the test has to stop here before the
  // pointer is used.
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(messages->source, "live");
  ASSERT_EQ(messages->messages.size(), 1u);
  EXPECT_EQ(messages->messages[0].text, "Hi");
}

TEST(WireEvent, UnreadableEventsThrowDecodingErrors) {
  // In order: not an object, no type, no state, no session, and a message without its kind, which
  // makes the whole event unreadable.
  const char* unreadable[] = {
      R"([1])",
      R"({"account":"49"})",
      R"({"type":"account_state","account":"49"})",
      R"({"type":"pair_failed"})",
      R"({"type":"messages","account":"49","source":"live","messages":[{"id":"1","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":7}]})",
  };
  for (const char* text : unreadable) {
    EXPECT_THROW(read(text), DecodingError) << text;
  }
  std::string notJSON = "{type";
  // Text that is not JSON fails with the same error type as JSON of the wrong shape, so a caller
  // handles one kind of failure.
  EXPECT_THROW(Wire::readEvent(std::span<const std::uint8_t>(
                   reinterpret_cast<const std::uint8_t*>(notJSON.data()), notJSON.size())),
               DecodingError);
}

}  // namespace
}  // namespace parlorix
