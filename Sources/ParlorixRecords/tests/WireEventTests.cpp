#include "ParlorixRecords/WireEvent.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

Wire::Event readEvent(std::string_view json) {
  return Wire::Event::read(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

Wire::Event keptUnder(Wire::Event event, std::int64_t handoff) {
  event.handoff = handoff;
  return event;
}

TEST(WireEventReading, FillsEachCaseWithItsDefaults) {
  using E = Wire::Event;
  struct Case {
    const char* json;
    Wire::Event expected;
  };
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
       E::Chats{"1", {Wire::Chat{"g@g.us", std::nullopt, true, std::nullopt, std::nullopt}}}},
      // The number an event is kept under, for any type.
      {R"({"type":"chats","account":"1","chats":[],"handoff":9007199254740992})",
       keptUnder(E::Chats{"1", {}}, std::int64_t{1} << 53)},
      {R"({"handoff":3,"type":"future","x":1})", keptUnder(E::Unknown{"future"}, 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readEvent(c.json), c.expected) << c.json;
  }
}

TEST(WireEventReading, FailsAsAWhole) {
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
    EXPECT_THROW(readEvent(json), DecodingError) << json;
  }
}

}  // namespace
}  // namespace parlorix
