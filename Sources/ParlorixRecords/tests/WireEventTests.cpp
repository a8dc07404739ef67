/*
 * Checks the reading of event texts and the two ways of writing them. The reading tests feed
 * literal JSON to readEvent and compare whole events, handoff included; the writing tests send a
 * case through eventObject and read it back, or require that eventText gives the same text as the
 * object. ShownCode and TimedReceipt stand for service records that add keys to a case, and they
 * go through the same templates as the plain cases.
 */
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
  // Type names match by exact case, so Account_State is unknown. A missing code reads as empty
  // text, and a null ids as an empty list. An empty pushName reads as none, whereas an empty
  // pair_failed message is kept and only a missing one gets the default. Keys such as
  // timeoutSeconds and timestamp are passed over, and handoff may stand before type.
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
  // The account_state lacks state and the receipt lacks fromMe, neither of which has a default.
  // progress may be left out, but when present it must be an integer, so 12.5 fails. One
  // incomplete message loses the whole event, and a handoff that is text or a fraction does too,
  // although the chats beside it read well.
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
  // Each value is chosen to survive the trip: an empty detail or pushName, for instance, would
  // come back as none and compare unequal.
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
          // Cases without a typeName have no event object and give empty text, which the assertion
          // below turns into a failure. The lambda names its return type because {} alone gives
          // none to deduce.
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
// Naming PairQR as the base brings its described fields in ahead of timeoutSeconds; typeName is
// inherited, so the record is written as pair_qr.
BOOST_DESCRIBE_STRUCT(ShownCode, (Wire::Event::PairQR), (timeoutSeconds))

TEST(WireEventWriting, TypeComesFirstAndAnExtensionsKeysLast) {
  // The inner braces fill the PairQR base, and 60 goes to timeoutSeconds.
  std::string text = Wire::eventObject(ShownCode{{"s", "2@x"}, 60}).stringified(0);
  EXPECT_EQ(text, R"({"type":"pair_qr","session":"s","code":"2@x","timeoutSeconds":60})");
  EXPECT_EQ(readEvent(text), Wire::Event(Wire::Event::PairQR{"s", "2@x"}));
  // A detail that is there but empty is written, and read as none.
  text = Wire::eventObject(Wire::Event::AccountState{"1", "connected", ""}).stringified(0);
  EXPECT_EQ(text, R"({"type":"account_state","account":"1","state":"connected","detail":""})");
  EXPECT_EQ(readEvent(text),
            Wire::Event(Wire::Event::AccountState{"1", "connected", std::nullopt}));
}

// A record of the service's own that extends the receipt with the time it
// was given, as the service's receipt events do.
struct TimedReceipt : Wire::Event::Receipt {
  std::int64_t timestamp = 0;
};
BOOST_DESCRIBE_STRUCT(TimedReceipt, (Wire::Event::Receipt), (timestamp))

// The text an event is sent as, written straight from its record, is the
// text of its object as the tree writes it, for messages of every kind and
// the bytes other people's texts bring.
TEST(WireEventWriting, EventTextIsTheEventObjectsText) {
  std::string awkward;
  for (int c = 0; c < 128; ++c)
    awkward.push_back(static_cast<char>(c));
  // A line separator, an encoded surrogate, a byte that occurs in no UTF-8 text, a four-byte
  // emoji, and last a lead byte cut off from its continuation.
  awkward += "\xE2\x80\xA8\xED\xA0\x80\xFF\xF0\x9F\x91\x8D\xC3";
  const Wire::Message text{.id = "3EB0C767D71D",
                           .chat = "491701234567@s.whatsapp.net",
                           .sender = "491701234567@s.whatsapp.net",
                           .rawChat = "12345678901234@lid",
                           .rawSender = "12345678901234@lid",
                           .pushName = "Ann \"the\" \\ Boss\n",
                           .timestamp = 1767000000,
                           .kind = "text",
                           .text = awkward};
  Wire::Message quoted = text;
  quoted.fromMe = true;
  quoted.quotedId = "ABCD\u2028";
  quoted.text = std::string(70000, 'a') + "\"\\" + std::string(70000, '\x01');
  const Wire::Message reaction{.id = "r",
                               .chat = "120363@g.us",
                               .sender = "4917@s.whatsapp.net",
                               .isGroup = true,
                               .timestamp = -9007199254740992,
                               .kind = "reaction",
                               .text = "\xF0\x9F\x91\x8D",
                               .targetId = "3EB0"};
  Wire::Message media = text;
  media.kind = "document";
  media.text = std::nullopt;
  media.media = Wire::Message::Media{.mimeType = "application/pdf",
                                     .fileName = "a\\b\"c\t.pdf",
                                     .fileSize = 9007199254740992,
                                     .seconds = 0,
                                     .width = 1,
                                     .height = 2,
                                     .raw = {0x0a, 0xff, 0x00, 0x22, 0x5c}};
  // Empty texts and a Media with nothing set: present but empty fields must come out the same both
  // ways.
  Wire::Message bare{.id = "", .chat = "", .sender = "", .kind = ""};
  bare.text = "";
  bare.media = Wire::Message::Media{};
  using E = Wire::Event;
  const auto same = [](const auto& payload) {
    EXPECT_EQ(Wire::eventText(payload), Wire::eventObject(payload).stringified(0));
  };
  same(E::Messages{"491701234567", "live", {text}});
  same(E::Messages{"1", "history", {text, quoted, reaction, media, bare}});
  same(E::Messages{"", "sent", {}});
  // unreadCount 0 and archived false are each set in one chat and left out in the other, so a
  // writer that mistook such values for absent would show.
  same(E::Chats{"1",
                {Wire::Chat{.jid = "g@g.us", .name = awkward, .isGroup = true, .unreadCount = 0},
                 Wire::Chat{.jid = "c", .archived = false}}});
  // The added timestamp has to follow fromMe in both texts, and the quote in the chat and the odd
  // bytes in an id need escaping inside a list too.
  same(TimedReceipt{{"1", "c\"", {"A", awkward, ""}, "read-self", true}, 1767000000});
  same(E::Receipt{"1", "c", {}, "", false});
  same(E::AccountState{"1", "connected", ""});
  same(E::Log{"warning", "velmora", awkward});
  same(ShownCode{{"s", "2@x"}, 60});
}

}  // namespace
}  // namespace parlorix
