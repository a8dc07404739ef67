// Messages, history payloads, receipts and groups as the bridge's JSON, from
// hand-built protobufs.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <clocale>
#include <limits>

#include "velmora/util/Base64.hpp"
#include "vozudede/Convert.hpp"
#include "vozudede/tests/FakeAccount.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace vozudede {
namespace {

using namespace vozudede::testing;
namespace E2E = WAWebProtobufsE2E;

// Runs fillContent on a fixed head and cuts the record down to the keys in the loop below, so that
// a table row can compare a whole string. When fillContent yields no record the answer is the bare
// word none, which no record's JSON can equal.
std::string contentJSON(const E2E::Message& message) {
  Wire::Message head;
  head.id = "ID";
  head.chat = "c@s.whatsapp.net";
  head.sender = "c@s.whatsapp.net";
  auto record = fillContent(head, &message);
  if (!record) return "none";
  // Only what the content decides, as the application reads it.
  JSON written = parlorix::toJSON(*record);
  JSONObject content;
  // A key the record lacks is skipped, not written as null. Rows can thus assert absence: the
  // reaction with an empty text expects no "text" key at all. Rows spell their keys in the order
  // of this list.
  for (const char* key : {"kind", "text", "quotedId", "targetId", "media"})
    if (const JSON* v = written.objectValue()->get(key)) content.set(key, *v);
  return JSON(content).stringified();
}

// Drops the Base64 reference so that the other media fields compare as one short string. Callers
// check raw on the record itself.
std::string withoutRaw(const Wire::Message::Media& media) {
  JSON written = parlorix::toJSON(media);
  written.objectValue()->remove("raw");
  return written.stringified();
}

E2E::Message parse(const std::string& text) {
  // Built from the protobuf text form to keep the table short.
  E2E::Message message;
  // EXPECT rather than ASSERT, because ASSERT leaves with a bare return, which a function that
  // returns a value cannot compile. Malformed text is reported with its source, and the test goes
  // on.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// Each row pairs a protobuf text with the reduced JSON it must give. Several rows pin what happens
// to gaps: three contacts with the middle one unnamed give "A, , C", and a poll without a name
// still starts with its line break. A protocol message of type 3 gives no record even though a
// conversation text stands beside it.
TEST(MessageConversion, KindsTable) {
  // A null json marks a row that the loop passes over and that is checked by its index after it.
  struct Case {
    const char* content;
    const char* json;
  } cases[] = {
      {"", "none"},
      {R"(conversation: "")", "none"},
      {R"(conversation: "hi")", R"({"kind":"text","text":"hi"})"},
      {R"(conversation: "" imageMessage { caption: "cap" mimetype: "image/jpeg" })", nullptr},
      {R"(protocolMessage { key { ID: "T1" } })", R"({"kind":"revoke","targetId":"T1"})"},
      {R"(protocolMessage { key { ID: "T1" } type: 0 })", R"({"kind":"revoke","targetId":"T1"})"},
      {R"(protocolMessage { key { ID: "T1" } type: 14 editedMessage { extendedTextMessage { text: "new" } } })",
       R"({"kind":"edit","text":"new","targetId":"T1"})"},
      {R"(protocolMessage { type: 3 } conversation: "hidden")", "none"},
      {R"(reactionMessage { key { ID: "T2" } text: "" })",
       R"({"kind":"reaction","targetId":"T2"})"},
      {R"(reactionMessage { key { ID: "T2" } text: "👍" })",
       R"({"kind":"reaction","text":"👍","targetId":"T2"})"},
      {R"(extendedTextMessage { text: "re" contextInfo { stanzaID: "Q" } })",
       R"({"kind":"text","text":"re","quotedId":"Q"})"},
      {R"(liveLocationMessage { degreesLatitude: 52.5 degreesLongitude: 13.4 })",
       R"({"kind":"location","text":"Live location — 52.500000,13.400000"})"},
      {R"(locationMessage { })", R"({"kind":"location","text":"0.000000,0.000000"})"},
      {R"(contactMessage { displayName: "Ann" vcard: "BEGIN:VCARD" })",
       R"({"kind":"contact","text":"Ann\nBEGIN:VCARD"})"},
      {R"(contactsArrayMessage { displayName: "list" contacts { displayName: "A" } contacts { } contacts { displayName: "C" } })",
       R"({"kind":"contact","text":"A, , C"})"},
      {R"(pollCreationMessageV3 { options { optionName: "Yes" } options { } })",
       R"({"kind":"poll","text":"\n• Yes\n• "})"},
      {R"(pollCreationMessage { name: "Lunch?" options { optionName: "Yes" } contextInfo { stanzaID: "Q" } })",
       R"({"kind":"poll","text":"Lunch?\n• Yes","quotedId":"Q"})"},
  };
  for (const auto& c : cases) {
    // Only the row at index 3 is skipped here. The check after the loop picks it as cases[3], so a
    // row inserted above it must move that index too.
    if (!c.json) continue;
    EXPECT_EQ(contentJSON(parse(c.content)), c.json) << c.content;
  }
  // An empty conversation beside an image is an image.
  auto image = contentJSON(parse(cases[3].content));
  // Searching backwards from position 0 can match only at the start, so 0 means "begins with this
  // prefix" and anything else fails. The prefix stops inside raw, whose Base64 is not spelled out
  // here.
  EXPECT_EQ(
      image.rfind(R"({"kind":"image","text":"cap","media":{"mimeType":"image/jpeg","raw":")", 0),
      0u)
      << image;
}

// Follows one video through all its fields, then runs a table over the other media kinds.
TEST(MessageConversion, MediaRecordsCarryTheirOwnReference) {
  // The empty conversation beside the video is there for the reference check below: it is present
  // in the source and must be missing from the copy.
  auto message = parse(R"(
    videoMessage { gifPlayback: true seconds: 3 width: 640 height: 480 fileLength: 99
                   mimetype: "video/mp4" URL: "https://m/x" mediaKey: "k" }
    conversation: "")");
  Wire::Message head;
  auto record = fillContent(head, &message);
  ASSERT_TRUE(record);
  // gifPlayback alone turns the kind into "gif"; the MIME type further down stays video/mp4.
  EXPECT_EQ(record->kind, "gif");
  ASSERT_TRUE(record->media);
  // The reference travels as Base64 of the message that holds only the
  // video.
  auto raw = velmora::util::base64Decode(
      *parlorix::toJSON(*record->media).objectValue()->get("raw")->stringValue());
  // Decoding the written form must give back the very bytes in the record, so both the encoding
  // and the field are covered by one comparison.
  EXPECT_EQ(raw, record->media->raw);
  E2E::Message reference;
  // Parsing the reference back shows which submessages it holds, without tying the test to a byte
  // sequence. The address and media key must survive.
  ASSERT_TRUE(reference.ParseFromArray(raw.data(), static_cast<int>(raw.size())));
  EXPECT_TRUE(reference.has_videomessage());
  EXPECT_FALSE(reference.has_conversation());
  EXPECT_EQ(reference.videomessage().url(), "https://m/x");
  EXPECT_EQ(reference.videomessage().mediakey(), "k");
  EXPECT_EQ(withoutRaw(*record->media),
            R"({"mimeType":"video/mp4","fileSize":99,"seconds":3,"width":640,"height":480})");

  // The document rows fix where the file name comes from: fileName wins when both are set, title
  // stands in when it is missing, and with neither the key is left out.
  struct Case {
    const char* content;
    const char* kind;
    const char* media;
  } cases[] = {
      {R"(audioMessage { PTT: true seconds: 7 })", "voice", R"({"seconds":7})"},
      {R"(audioMessage { })", "audio", "{}"},
      {R"(stickerMessage { width: 5 height: 6 })", "sticker", R"({"width":5,"height":6})"},
      {R"(documentMessage { title: "Report" caption: "see" })", "document",
       R"({"fileName":"Report"})"},
      {R"(documentMessage { fileName: "a.pdf" title: "Report" })", "document",
       R"({"fileName":"a.pdf"})"},
      {R"(documentMessage { })", "document", "{}"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.content);
    auto r = fillContent(head, &m);
    ASSERT_TRUE(r) << c.content;
    EXPECT_EQ(r->kind, c.kind);
    ASSERT_TRUE(r->media) << c.content;
    // Even an empty submessage has a reference: a protobuf field that is present but empty still
    // serializes to its tag and a zero length.
    EXPECT_FALSE(r->media->raw.empty()) << c.content;
    EXPECT_EQ(withoutRaw(*r->media), c.media) << c.content;
    // The string wrapper makes this compare characters, where two const char* would compare
    // addresses. Only these two kinds are held to having no text, since a document can bring a
    // caption, as the row with "see" does.
    if (std::string(c.kind) == "voice" || std::string(c.kind) == "sticker") {
      EXPECT_FALSE(r->text);
    }
  }
}

// A peer's size, or a time, that no JSON number holds exactly must neither
// fail the event when it is written nor make the application refuse the
// whole batch it came in: the size is left out, the time pinned.
TEST(MessageConversion, NumbersBeyondJSONAreLeftOutOrPinned) {
  // The sizes are 2^64-1, 2^53+1 and 2^63. The second is the first whole number a double cannot
  // hold, the third the first that does not fit a signed 64-bit integer.
  for (const char* content :
       {R"(documentMessage { fileLength: 18446744073709551615 })",
        R"(documentMessage { fileLength: 9007199254740993 })",
        R"(videoMessage { fileLength: 9223372036854775808 seconds: 4294967295 })"}) {
    auto m = parse(content);
    auto record = fillContent(Wire::Message{}, &m);
    ASSERT_TRUE(record && record->media) << content;
    EXPECT_FALSE(record->media->fileSize) << content;
    Wire::Event::Messages batch{"1", "history", {*record}};
    // The batch is written as an event and read back. Equality shows that the reader accepts the
    // text and that nothing in the record changed on the way, the largest 32-bit seconds included.
    std::string text = Wire::eventObject(batch).stringified(0);
    EXPECT_EQ(Wire::Event::read(
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              Wire::Event(batch))
        << text;
  }
  auto exact = parse(R"(documentMessage { fileLength: 9007199254740992 })");
  // 2^53 itself is still exact, so the size is kept; one more, as in the second row above, and it
  // is dropped.
  EXPECT_EQ(fillContent(Wire::Message{}, &exact)->media->fileSize, std::int64_t{1} << 53);
  const std::int64_t limit = std::int64_t{1} << 53;
  EXPECT_EQ(exactSeconds(1700000000), 1700000000);
  EXPECT_EQ(exactSeconds(limit), limit);
  // Times are clamped to the range from -2^53 to 2^53 rather than left out: 2^53+1 becomes 2^53,
  // and the smallest 64-bit value becomes -2^53.
  EXPECT_EQ(exactSeconds(limit + 1), limit);
  EXPECT_EQ(exactSeconds(std::numeric_limits<std::int64_t>::min()), -limit);
  Wire::Message late;
  late.timestamp = exactSeconds(std::numeric_limits<std::int64_t>::max());
  EXPECT_NO_THROW(parlorix::encodeJSON(late));
}

// German and French locales use a decimal comma, so locale-dependent formatting would give
// 52,500000 and blur the comma between the two coordinates.
TEST(MessageConversion, PlacesIgnoreTheLocale) {
  // A null locale only queries. The returned string may be overwritten by a later setlocale call,
  // hence the copy before the loop.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // A locale that is not installed makes setlocale return null and leaves the current one in
    // force; the check then simply runs under that one.
    std::setlocale(LC_ALL, locale);
    EXPECT_EQ(describePlace("Cafe", "1 Main St", 52.5, 13.4),
              "Cafe — 1 Main St — 52.500000,13.400000");
  }
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  // The expectations above do not return early, so this line is reached even when one fails.
  std::setlocale(LC_ALL, saved.c_str());
  // Empty name and address leave no stray dashes. The latitude rounds to zero at six decimals but
  // keeps its minus sign.
  EXPECT_EQ(describePlace("", "", -0.0000004, 180), "-0.000000,180.000000");
}

TEST(MessageConversion, PlainTextOfEdits) {
  EXPECT_EQ(plainText(nullptr), "");
  auto text = parse(R"(conversation: "a")");
  EXPECT_EQ(plainText(&text), "a");
  auto imageFirst = parse(R"(imageMessage { } documentMessage { caption: "doc" })");
  // The image decides although it has no caption; the document's caption is not used to fill the
  // gap.
  EXPECT_EQ(plainText(&imageFirst), "");
  auto video = parse(R"(videoMessage { caption: "v" })");
  EXPECT_EQ(plainText(&video), "v");
}

// Builds a live event with a fixed ID, name and time, so that a test varies just the addresses and
// the content.
velmora::types::events::Message received(const std::string& chat, const std::string& sender,
                                         const std::string& content) {
  velmora::types::events::Message event;
  event.Info.Chat = ParseJID(chat);
  event.Info.Sender = ParseJID(sender);
  event.Info.IsGroup = event.Info.Chat.Server == "g.us";
  event.Info.ID = "M1";
  event.Info.PushName = "Ann";
  event.Info.Timestamp = velmora::UnixTime(1700000000);
  event.Message = std::make_shared<E2E::Message>(parse(content));
  return event;
}

TEST(MessageConversion, AddressesPreferThePhoneJID) {
  FakeAccount account;
  // The map holds the bare 111@lid while the sender below is device 4 of it. The expected JSON
  // shows the number for both, and rawSender without the device.
  account.lidMap[ParseJID("111@lid")] = ParseJID("31612345678@s.whatsapp.net");
  // A LID chat whose phone JID is known.
  auto lidChat = received("111@lid", "111:4@lid", R"(conversation: "x")");
  auto record = convertMessage({}, account, lidChat);
  ASSERT_TRUE(record);
  EXPECT_EQ(
      parlorix::encodeJSON(*record),
      R"({"id":"M1","chat":"31612345678@s.whatsapp.net","sender":"31612345678@s.whatsapp.net","rawChat":"111@lid","rawSender":"111@lid","pushName":"Ann","fromMe":false,"isGroup":false,"timestamp":1700000000,"kind":"text","text":"x"})");
  // The alternate address wins over the store.
  auto alt = received("222@lid", "222@lid", R"(conversation: "x")");
  // 222@lid has no entry in lidMap, so the number expected for the chat can come only from this
  // field.
  alt.Info.SenderAlt = ParseJID("4915100000@s.whatsapp.net");
  EXPECT_EQ(convertMessage({}, account, alt)->chat, "4915100000@s.whatsapp.net");
  // An unknown LID stays, and raw forms are left out.
  auto unknown = received("333@lid", "333@lid", R"(conversation: "x")");
  record = convertMessage({}, account, unknown);
  EXPECT_EQ(record->chat, "333@lid");
  EXPECT_FALSE(record->rawChat);
  // A group message from a linked device of the sender.
  auto group = received("123-456@g.us", "31600000000:12@s.whatsapp.net", R"(conversation: "x")");
  record = convertMessage({}, account, group);
  EXPECT_EQ(record->sender, "31600000000@s.whatsapp.net");
  // Dropping device 12 does not count as a translated address, so there is no raw form to report.
  EXPECT_FALSE(record->rawSender);
  EXPECT_TRUE(record->isGroup);
  // Status updates and channel messages are not reported.
  EXPECT_FALSE(convertMessage(
      {}, account, received("status@broadcast", "1@s.whatsapp.net", R"(conversation: "x")")));
  EXPECT_FALSE(convertMessage({}, account,
                              received("9@newsletter", "9@newsletter", R"(conversation: "x")")));
  // A store that fails leaves the LID.
  account.lidMapFailure = std::make_exception_ptr(std::runtime_error("locked"));
  // The same chat resolved to a number at the top of this test. With the lookup failing, the
  // conversion must still give a record and not throw.
  EXPECT_EQ(convertMessage({}, account, lidChat)->chat, "111@lid");
}

// Six offers go in and three mappings come out, in the order in which their LIDs first appear. The
// explicit list is read before the conversations.
TEST(HistoryMappings, FirstOfferPerLIDWins) {
  WAWebProtobufsHistorySync::HistorySync payload;
  auto* m1 = payload.add_phonenumbertolidmappings();
  m1->set_lidjid("111@lid");
  m1->set_pnjid("31611111111@c.us");
  auto* m2 = payload.add_phonenumbertolidmappings();
  m2->set_lidjid("111@lid");
  m2->set_pnjid("31622222222@s.whatsapp.net");
  // The two addresses are swapped, with a number where the LID belongs, so this offer is skipped.
  auto* bad = payload.add_phonenumbertolidmappings();
  bad->set_lidjid("31633333333@s.whatsapp.net");
  bad->set_pnjid("444@lid");
  // A third number for 111@lid, now from a conversation; the first mapping has already settled it.
  auto* c1 = payload.add_conversations();
  c1->set_id("111@lid");
  c1->set_pnjid("31699999999@s.whatsapp.net");
  auto* c2 = payload.add_conversations();
  c2->set_id("555@lid");
  c2->set_pnjid("31655555555@s.whatsapp.net");
  // Here the chat is known by its number and the LID stands in lidjid, the reverse of the
  // conversation before it.
  auto* c3 = payload.add_conversations();
  c3->set_id("31677777777@s.whatsapp.net");
  c3->set_lidjid("777@lid");
  c3->set_pnjid("31677777777@s.whatsapp.net");
  auto mappings = historyMappings(payload);
  ASSERT_EQ(mappings.size(), 3u);
  EXPECT_EQ(mappings[0].LID.String(), "111@lid");
  // The first offer came as @c.us and is returned under s.whatsapp.net.
  EXPECT_EQ(mappings[0].PN.String(), "31611111111@s.whatsapp.net");
  EXPECT_EQ(mappings[1].LID.String(), "555@lid");
  EXPECT_EQ(mappings[2].LID.String(), "777@lid");
  EXPECT_EQ(syncTypeName(6), "ON_DEMAND");
  // A sync type without a name is written as its decimal number instead of failing.
  EXPECT_EQ(syncTypeName(42), "42");
}

TEST(GroupDescription, FieldsAndParticipants) {
  velmora::types::GroupInfo group;
  group.JID = ParseJID("123-456@g.us");
  // Only the LID is set at first. The first expected JSON keeps it as owner even though Ann, with
  // the same LID, has a known number: the owner is not looked up among the participants.
  group.OwnerJID = ParseJID("999@lid");
  group.IsLocked = true;
  velmora::types::GroupParticipant ann;
  ann.JID = ParseJID("999@lid");
  ann.PhoneNumber = ParseJID("31612345678@s.whatsapp.net");
  ann.LID = ParseJID("999@lid");
  ann.IsSuperAdmin = true;
  velmora::types::GroupParticipant bob;
  bob.JID = ParseJID("31687654321@s.whatsapp.net");
  bob.DisplayName = "Bob";
  group.Participants = {ann, bob};
  // With false the participant list is left out but its count stays. The unset topic and creation
  // time vanish, while the empty name is still written.
  EXPECT_EQ(
      parlorix::encodeJSON(describeGroup(group, false)),
      R"({"jid":"123-456@g.us","name":"","owner":"999@lid","isAnnounce":false,"isLocked":true,"participantCount":2})");
  // Once the owner's number is set it replaces the LID in the output.
  group.OwnerPN = ParseJID("31612345678@s.whatsapp.net");
  group.Topic = "Plans";
  group.GroupCreated = velmora::UnixTime(1600000000);
  // Ann is listed under her number with her LID beside it. Bob's "phone" is missing although his
  // JID is a number, because his PhoneNumber was not set.
  EXPECT_EQ(
      parlorix::encodeJSON(describeGroup(group, true)),
      R"({"jid":"123-456@g.us","name":"","topic":"Plans","created":1600000000,"owner":"31612345678@s.whatsapp.net","isAnnounce":false,"isLocked":true,"participantCount":2,"participants":[{"jid":"31612345678@s.whatsapp.net","phone":"+31612345678","lid":"999@lid","isAdmin":false,"isSuperAdmin":true},{"jid":"31687654321@s.whatsapp.net","isAdmin":false,"isSuperAdmin":false,"displayName":"Bob"}]})");
}

}  // namespace
}  // namespace vozudede
