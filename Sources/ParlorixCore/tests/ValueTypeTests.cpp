/*
 * Checks that message kinds and accounts keep their exact text through reading, writing and
 * comparing. Both are coded in JSON as plain strings, so the tests compare the encoded text with a
 * literal, decode the same literal back to an equal value, and expect a DecodingError when a
 * number stands where the string should be.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "ParlorixCore/Account.hpp"
#include "ParlorixCore/MessageKind.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {
namespace {

// Every name the service sends reads as its own case and writes back as the
// same text, so rows in existing databases and the tools' JSON keep theirs.
TEST(MessageKindText, EveryNamedKindReadsAsItsCaseAndWritesItsOwnName) {
  const struct {
    const char* name;
    MessageKind::Case value;
  } cases[] = {
      {"text", MessageKind::text},         {"image", MessageKind::image},
      {"video", MessageKind::video},       {"gif", MessageKind::gif},
      {"audio", MessageKind::audio},       {"voice", MessageKind::voice},
      {"document", MessageKind::document}, {"sticker", MessageKind::sticker},
      {"location", MessageKind::location}, {"contact", MessageKind::contact},
      {"poll", MessageKind::poll},         {"reaction", MessageKind::reaction},
      {"edit", MessageKind::edit},         {"revoke", MessageKind::revoke},
  };
  for (const auto& c : cases) {
    const MessageKind kind = MessageKind::fromText(c.name);
    EXPECT_EQ(kind.value(), c.value) << c.name;
    // A kind read from text has to equal one built from its case, so reading a known name may
    // leave no trace that counts in the comparison.
    EXPECT_EQ(kind, MessageKind(c.value)) << c.name;
    EXPECT_EQ(kind.name(), c.name);
  }
}

TEST(MessageKindText, CodesAsItsNameInRecordsKeptAsJSON) {
  const std::vector<MessageKind> kinds = {MessageKind::voice, MessageKind::fromText("hologram")};
  EXPECT_EQ(encodeJSON(kinds), R"(["voice","hologram"])");
  EXPECT_EQ(decodeJSON<std::vector<MessageKind>>(R"(["voice","hologram"])"), kinds);
  EXPECT_THROW(decodeJSON<MessageKind>("3"), DecodingError);
}

TEST(MessageKindText, AnyOtherTextIsAnUnknownKindThatKeepsIt) {
  // Matching is exact: a capital letter or a space on either side makes another text. Even
  // "unknown" is kept as the text it came as.
  for (const char* text : {"hologram", "Text", " text", "text ", "", "unknown"}) {
    const MessageKind kind = MessageKind::fromText(text);
    EXPECT_EQ(kind.value(), MessageKind::unknown) << text;
    EXPECT_EQ(kind.name(), text);
  }
  EXPECT_NE(MessageKind::fromText("hologram"), MessageKind::fromText("holo"));
  EXPECT_EQ(MessageKind::fromText(""), MessageKind());
  // Both sides have the case unknown but differ in text, so telling whether a kind is unknown
  // takes value() and not a comparison with the case.
  EXPECT_NE(MessageKind::fromText("hologram"), MessageKind::unknown);
}

// Holds an account both as a member and as list items, so one round trip covers both places.
struct Kept {
  Account account;
  std::vector<Account> others;
  friend bool operator==(const Kept&, const Kept&) = default;
};
BOOST_DESCRIBE_STRUCT(Kept, (), (account, others))

// Records kept as JSON text hold accounts as plain strings; they must read
// and write exactly as before the account had a type of its own.
TEST(AccountValue, CodesAsItsTextAndOrdersAndHashesByIt) {
  // The keys run against the order of the accounts: "a" holds the greater number, so the
  // comparison below follows the account's text.
  const std::map<std::string, Account> byName = {{"a", Account("+15550002")},
                                                 {"b", Account("+15550001")}};
  const Kept kept{Account("+15550002"), {Account("+15550001"), Account("")}};
  const std::string text = R"({"account":"+15550002","others":["+15550001",""]})";
  EXPECT_EQ(encodeJSON(kept), text);
  EXPECT_EQ(decodeJSON<Kept>(text), kept);
  EXPECT_THROW(decodeJSON<Kept>(R"({"account":15550002,"others":[]})"), DecodingError);

  EXPECT_LT(byName.at("b"), byName.at("a"));
  // A text that is the beginning of another sorts before it.
  EXPECT_LT(Account("+1555"), Account("+15550001"));
  // Three accounts go in and two remain, which needs equal accounts to hash alike.
  const std::unordered_set<Account> seen = {Account("+15550001"), Account("+15550001"),
                                            Account("+15550002")};
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen.contains(Account("+15550002")));
}

}  // namespace
}  // namespace parlorix
