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

// What the service writes for each case reads back as that case, so the
// two sides cannot drift apart on a key or its type name.
TEST(WireEventWriting, EveryWrittenCaseReadsBackAsItself) {
  using E = Wire::Event;
  Wire::Message message{.id = "A", .chat = "c", .sender = "s", .timestamp = 5, .kind = "text"};
  const Wire::Event cases[] = {
      E::AccountState{"1", "connect_failure", "no network"},
      E::PairQR{"s", "2@x"},
      E::PairCode{"s", "ABCD-EFGH"},
      E::PairSuccess{"s", "1", "Ann"},
      E::PairFailed{"s", "timeout", "the code expired"},
      E::Messages{"1", "live", {message}},
      E::Chats{"1", {Wire::Chat{.jid = "g@g.us", .isGroup = true, .unreadCount = 2}}},
      E::Receipt{"1", "c", {"A", "B"}, "read", true},
      E::ContactsChanged{"1"},
      E::HistoryProgress{"1", "FULL", 40},
      E::Log{"warning", "Client", "m"},
  };
  for (const auto& event : cases) {
    std::string text = std::visit(
        [](const auto& payload) -> std::string {
          if constexpr (requires { payload.typeName; }) {
            return Wire::eventObject(payload).stringified(0);
          } else {
            return {};
          }
        },
        event.value);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(readEvent(text), event) << text;
  }
}

// A record of the service's own that extends a case adds its keys after the
// case's, and the application reads past them.
struct ShownCode : Wire::Event::PairQR {
  std::int64_t timeoutSeconds = 0;
};
BOOST_DESCRIBE_STRUCT(ShownCode, (Wire::Event::PairQR), (timeoutSeconds))

TEST(WireEventWriting, TypeComesFirstAndAnExtensionsKeysLast) {
  std::string text = Wire::eventObject(ShownCode{{"s", "2@x"}, 60}).stringified(0);
  EXPECT_EQ(text, R"({"type":"pair_qr","session":"s","code":"2@x","timeoutSeconds":60})");
  EXPECT_EQ(readEvent(text), Wire::Event(Wire::Event::PairQR{"s", "2@x"}));
  // A detail that is there but empty is written, and read as none.
  text = Wire::eventObject(Wire::Event::AccountState{"1", "connected", ""}).stringified(0);
  EXPECT_EQ(text, R"({"type":"account_state","account":"1","state":"connected","detail":""})");
  EXPECT_EQ(readEvent(text),
            Wire::Event(Wire::Event::AccountState{"1", "connected", std::nullopt}));
}

}  // namespace
}  // namespace parlorix
