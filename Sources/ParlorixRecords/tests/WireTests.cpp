/*
 * Tests of how the Wire records go to JSON and back through decodeJSON and encodeJSON. Some cases
 * decode a literal and compare it with a record built by hand, others compare encoded text
 * exactly, which pins key order and omitted keys too. Refusals are checked as DecodingError, in
 * one test together with the path of the bad key. The later message tests build their input
 * through messageWith, which adds keys to a shared minimal message.
 */
#include "ParlorixRecords/Wire.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

// Holds a key the record has no field for, "future", so decoding must skip unknown keys, nested
// objects included.
constexpr std::string_view kImageMessage = R"({
  "id": "3EB0C767D26A1A3A", "chat": "4915112345678@s.whatsapp.net",
  "sender": "4915112345678@s.whatsapp.net", "rawChat": "123456789@lid",
  "rawSender": "123456789@lid", "pushName": "Anna", "fromMe": false, "isGroup": false,
  "timestamp": 1735689600, "kind": "image", "text": "Look", "quotedId": "3EB0AA",
  "media": {"mimeType": "image/jpeg", "fileSize": 48213, "width": 1280, "height": 960,
            "raw": "CgRtZWRpYQ=="},
  "future": {"ignored": true}
})";

TEST(Wire, MessageReadsEveryField) {
  auto message = decodeJSON<Wire::Message>(kImageMessage);
  Wire::Message expected{
      .id = "3EB0C767D26A1A3A",
      .chat = "4915112345678@s.whatsapp.net",
      .sender = "4915112345678@s.whatsapp.net",
      .rawChat = "123456789@lid",
      .rawSender = "123456789@lid",
      .pushName = "Anna",
      .fromMe = false,
      .isGroup = false,
      .timestamp = 1735689600,
      .kind = "image",
      .text = "Look",
      .quotedId = "3EB0AA",
      .media = Wire::Message::Media{.mimeType = "image/jpeg",
                                    .fileSize = 48213,
                                    .width = 1280,
                                    .height = 960,
                                    .raw = {0x0A, 0x04, 'm', 'e', 'd', 'i', 'a'}},
  };
  EXPECT_EQ(message, expected);
  // Compares values, not text: the input's spacing and its unknown key cannot come back from the
  // record.
  EXPECT_EQ(decodeJSON<Wire::Message>(encodeJSON(message)), message);
  // Seven bytes encode to twelve base64 characters, the last two being padding, and the encoder
  // must write that padding.
  EXPECT_NE(encodeJSON(message).find(R"("raw":"CgRtZWRpYQ==")"), std::string::npos);
}

TEST(Wire, AbsentOptionalsAreNotWrittenAndDifferFromEmptyOnes) {
  Wire::Message plain{.id = "1", .chat = "c", .sender = "s", .timestamp = 5, .kind = "text"};
  // The two flags are written although false and never set here, while unset optionals leave no
  // key at all, not even a null.
  EXPECT_EQ(
      encodeJSON(plain),
      R"({"id":"1","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":5,"kind":"text"})");
  Wire::Message empty = plain;
  empty.text = "";
  EXPECT_NE(plain, empty);
  // Null reads as absent, for a string and for a nested object alike.
  EXPECT_EQ(
      decodeJSON<Wire::Message>(
          R"({"id":"1","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":5,"kind":"text","text":null,"media":null})"),
      plain);
}

TEST(Wire, MessageRefusesMissingKeysFractionsAndBadBase64) {
  const std::string good =
      R"({"id":"1","chat":"c","sender":"s","fromMe":true,"isGroup":false,"timestamp":5,"kind":"voice","media":{"seconds":3,"raw":"AAAA"}})";
  // Stops the test here if the base text is refused, since each case below would then fail for a
  // reason other than its own edit.
  ASSERT_NO_THROW(decodeJSON<Wire::Message>(good));
  struct Case {
    std::string from, to, path;
  };
  // Each case makes one edit to the good text and names the key to blame, with a dot before a
  // nested one. Edits that drop a key take one comma along, so the text stays valid JSON and only
  // the record's rules can refuse it. A missing key and a null one report the same path. "AAAA" is
  // three bytes; "AAA" has lost a character and has no padding, so it is refused.
  const Case cases[] = {
      {R"("kind":"voice",)", "", "kind"},
      {R"("kind":"voice")", R"("kind":null)", "kind"},
      {R"("timestamp":5)", R"("timestamp":5.5)", "timestamp"},
      {R"("timestamp":5)", R"("timestamp":"5")", "timestamp"},
      {R"("seconds":3)", R"("seconds":3.25)", "media.seconds"},
      {R"("raw":"AAAA")", R"("raw":"AAA")", "media.raw"},
      {R"("raw":"AAAA")", R"("raw":"not base64!")", "media.raw"},
      {R"(,"raw":"AAAA")", "", "media.raw"},
  };
  for (const auto& c : cases) {
    std::string text = good;
    // A `from` that does not occur in the good text makes find return npos and replace throw
    // std::out_of_range outside the try, so a mistyped case fails the test instead of passing
    // unnoticed.
    text.replace(text.find(c.from), c.from.size(), c.to);
    try {
      decodeJSON<Wire::Message>(text);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "decoded " << text;
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.path(), c.path) << text;
    }
  }
}

TEST(Wire, OneBadElementFailsTheWholeList) {
  // Only the second chat is faulty, lacking isGroup; the call throws rather than return the first
  // one alone.
  EXPECT_THROW(
      decodeJSON<std::vector<Wire::Chat>>(R"([{"jid":"a@g.us","isGroup":true},{"jid":"b@g.us"}])"),
      DecodingError);
  auto chats = decodeJSON<std::vector<Wire::Chat>>(
      R"([{"jid":"a@g.us","name":"Book club","isGroup":true,"unreadCount":3,"archived":true},{"jid":"b@s.whatsapp.net","isGroup":false}])");
  ASSERT_EQ(chats.size(), 2u);
  // The values are positional, so they depend on the order in which Chat declares its fields.
  EXPECT_EQ(chats[0], (Wire::Chat{"a@g.us", "Book club", true, 3, true}));
  EXPECT_EQ(chats[1].unreadCount, std::nullopt);
  EXPECT_EQ(chats[1].archived, std::nullopt);
}

TEST(Wire, GroupsWithAndWithoutParticipants) {
  auto group = decodeJSON<Wire::Group>(R"({
    "jid": "120363021234567890@g.us", "name": "", "topic": "Saturdays", "created": 1600000000,
    "owner": "4915112345678@s.whatsapp.net", "isAnnounce": false, "isLocked": true,
    "participantCount": 2,
    "participants": [
      {"jid": "4915112345678@s.whatsapp.net", "phone": "+4915112345678", "isAdmin": true,
       "isSuperAdmin": true},
      {"jid": "987@lid", "lid": "987@lid", "isAdmin": false, "isSuperAdmin": false,
       "displayName": "Ben"}]})");
  // Must stop the test when the list is absent, as the next line dereferences it.
  ASSERT_TRUE(group.participants);
  EXPECT_EQ(group.participants->at(1),
            (Wire::Group::Participant{"987@lid", std::nullopt, "987@lid", false, false, "Ben"}));
  EXPECT_EQ(group.created, 1600000000);
  EXPECT_EQ(decodeJSON<Wire::Group>(encodeJSON(group)), group);
  // Only participantCount is missing here; the other absent keys are optional.
  EXPECT_THROW(
      decodeJSON<Wire::Group>(R"({"jid":"1@g.us","name":"x","isAnnounce":false,"isLocked":false})"),
      DecodingError);
}

TEST(Wire, TheSmallRecordsRoundTrip) {
  auto account = decodeJSON<std::vector<Wire::Account>>(
      R"([{"account":"4915112345678","jid":"4915112345678@s.whatsapp.net","pushName":"Me","connected":true,"loggedIn":true}])");
  EXPECT_EQ(account.at(0).lid, std::nullopt);
  EXPECT_TRUE(account.at(0).loggedIn);
  auto sent = decodeJSON<Wire::SendResult>(
      R"({"account":"4915112345678","chat":"c@s.whatsapp.net","id":"3EB1","timestamp":1735689601,"message":{"id":"3EB1","chat":"c@s.whatsapp.net","sender":"me@s.whatsapp.net","fromMe":true,"isGroup":false,"timestamp":1735689601,"kind":"text","text":"Hi"}})");
  EXPECT_TRUE(sent.message && sent.message->fromMe);
  EXPECT_EQ(encodeJSON(Wire::ReplyReference{"3EB0", "", "See you"}),
            R"({"id":"3EB0","sender":"","text":"See you"})");
  // The sender may be empty, as just above, but its key may not be left out.
  EXPECT_THROW(decodeJSON<Wire::ReplyReference>(R"({"id":"3EB0","text":"x"})"), DecodingError);
  EXPECT_EQ(decodeJSON<Wire::Lookup>(
                R"({"query":"+4915","jid":"4915@s.whatsapp.net","isOnWhatsApp":true})"),
            (Wire::Lookup{"+4915", "4915@s.whatsapp.net", true}));
  EXPECT_EQ(decodeJSON<Wire::LIDMapping>(R"({"lid":"9@lid","phone":"4915@s.whatsapp.net"})"),
            (Wire::LIDMapping{"9@lid", "4915@s.whatsapp.net"}));
  auto contact = decodeJSON<Wire::Contact>(R"({"jid":"4915@s.whatsapp.net","fullName":"Anna B"})");
  EXPECT_EQ(encodeJSON(contact), R"({"jid":"4915@s.whatsapp.net","fullName":"Anna B"})");
}

// Without braces, so that messageWith can append to it, and in the encoder's key order, because
// the next test compares it with encoded text.
const std::string minimalMessageKeys =
    R"("id":"A1","chat":"1@s.whatsapp.net","sender":"2@s.whatsapp.net","fromMe":false,)"
    R"("isGroup":false,"timestamp":1700000000,"kind":"text")";

// `extra` is empty or starts with a comma: `,"text":null` gives an object ending in
// `"kind":"text","text":null}`. A DecodingError passes through to the caller.
Wire::Message messageWith(const std::string& extra) {
  return decodeJSON<Wire::Message>("{" + minimalMessageKeys + extra + "}");
}

TEST(Wire, MessageKeysFollowTheirDeclaredPresence) {
  Wire::Message minimal = messageWith("");
  EXPECT_FALSE(minimal.text || minimal.rawChat || minimal.media || minimal.pushName);
  EXPECT_EQ(encodeJSON(minimal), "{" + minimalMessageKeys + "}");
  EXPECT_FALSE(messageWith(R"(,"text":null)").text);
  // The minimal keys already hold a timestamp, so this text has two; the result of -5 shows that
  // the later one wins and that negative times are accepted.
  EXPECT_EQ(messageWith(R"(,"timestamp":-5)").timestamp, -5);
  EXPECT_EQ(messageWith(R"(,"media":{"raw":""})").media->raw, Bytes{});
  // An absent optional never equals "", so this also proves pushName is present. "Text" and
  // "extra" are ignored.
  EXPECT_EQ(messageWith(R"(,"pushName":"","Text":"x","extra":[1])").pushName, "");

  // The timestamp and fromMe entries repeat a minimal key and rely on the later value being the
  // one read. The last entry gives a valid empty raw, so that only the fractional width can be at
  // fault.
  const char* failing[] = {
      R"(,"text":5)",
      R"(,"timestamp":null)",
      R"(,"timestamp":1.5)",
      R"(,"media":{})",
      R"(,"media":{"raw":null})",
      R"(,"media":{"raw":"%%"})",
      R"(,"fromMe":"true")",
      R"(,"media":{"raw":"","width":2.5})",
  };
  for (const char* extra : failing) {
    EXPECT_THROW(messageWith(extra), DecodingError) << extra;
  }
  // A key in other letter case fills nothing, so the message lacks its id.
  EXPECT_THROW(decodeJSON<Wire::Message>(R"({"ID":"A1","chat":"c","sender":"s","fromMe":false,)"
                                         R"("isGroup":false,"timestamp":1,"kind":"text"})"),
               DecodingError);
  // The faulty element stands between two good ones, and the whole list is still refused.
  EXPECT_THROW(decodeJSON<std::vector<Wire::Message>>(
                   "[{" + minimalMessageKeys + "},{\"chat\":\"c\"},{" + minimalMessageKeys + "}]"),
               DecodingError);
}

TEST(Wire, WireAddressesPreferTheRawOnesWhenPresent) {
  EXPECT_EQ(messageWith("").wireChat(), "1@s.whatsapp.net");
  EXPECT_EQ(messageWith(R"(,"rawChat":null)").wireChat(), "1@s.whatsapp.net");
  // The choice goes by presence, not content: an empty rawChat still wins over chat, while a null
  // one counts as absent.
  EXPECT_EQ(messageWith(R"(,"rawChat":"")").wireChat(), "");
  Wire::Message fromLID = messageWith(R"(,"rawSender":"9@lid","text":"hi")");
  EXPECT_EQ(fromLID.wireSender(), "9@lid");

  // The reference takes the raw sender when there is one; below, it falls back to sender, and a
  // missing text becomes an empty string.
  EXPECT_EQ(Wire::ReplyReference::quoting(fromLID), (Wire::ReplyReference{"A1", "9@lid", "hi"}));
  EXPECT_EQ(Wire::ReplyReference::quoting(messageWith("")),
            (Wire::ReplyReference{"A1", "2@s.whatsapp.net", ""}));
  EXPECT_EQ(encodeJSON(Wire::ReplyReference{"A1", "", ""}), R"({"id":"A1","sender":"","text":""})");
}

TEST(Wire, OptionalsKeepPresentFalseAndEmptyApartFromAbsent) {
  auto chat = decodeJSON<Wire::Chat>(R"({"jid":"g@g.us","isGroup":true,"archived":false})");
  // Compared with false rather than tested by EXPECT_FALSE on the optional, which an absent value
  // would pass as well.
  EXPECT_EQ(chat.archived, false);
  EXPECT_EQ(encodeJSON(chat), R"({"jid":"g@g.us","isGroup":true,"archived":false})");

  auto account =
      decodeJSON<Wire::Account>(R"({"account":"1","jid":"","connected":true,"loggedIn":true})");
  EXPECT_EQ(account.jid, "");

  // A count of 3 without a list is accepted: the list is optional, the count is not.
  auto listed = decodeJSON<Wire::Group>(
      R"({"jid":"g","name":"","isAnnounce":false,"isLocked":false,"participantCount":3})");
  EXPECT_FALSE(listed.participants);
  // The search cannot hit "participantCount", which has no "s" after "participant".
  EXPECT_EQ(encodeJSON(listed).find("participants"), std::string::npos);
  auto detailed = decodeJSON<Wire::Group>(
      R"({"jid":"g","name":"n","isAnnounce":false,"isLocked":false,"participantCount":0,)"
      R"("participants":[]})");
  ASSERT_TRUE(detailed.participants);
  // An empty list is present, so it is written as [] and stays distinct from no list.
  EXPECT_NE(encodeJSON(detailed).find(R"("participants":[])"), std::string::npos);
  EXPECT_THROW(decodeJSON<Wire::Group>(
                   R"({"jid":"g","isAnnounce":false,"isLocked":false,"participantCount":0})"),
               DecodingError);

  auto sent = decodeJSON<Wire::SendResult>(
      R"({"account":"1","chat":"c","id":"i","timestamp":5,"message":null})");
  EXPECT_FALSE(sent.message);
  // Unlike null, an empty object counts as a message and is refused for lacking its required keys.
  EXPECT_THROW(decodeJSON<Wire::SendResult>(
                   R"({"account":"1","chat":"c","id":"i","timestamp":5,"message":{}})"),
               DecodingError);

  EXPECT_THROW(decodeJSON<Wire::LIDMapping>(R"({"lid":"1@lid"})"), DecodingError);
  auto mapping = decodeJSON<Wire::LIDMapping>(R"({"lid":"1@lid","phone":"2@s.whatsapp.net"})");
  EXPECT_EQ(mapping, (Wire::LIDMapping{"1@lid", "2@s.whatsapp.net"}));
}

}  // namespace
}  // namespace parlorix
