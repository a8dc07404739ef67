/*
 * Checks the building blocks of a session: its token and the token's digest, the key that names a
 * chat, the idle limit, and the stored record that brings them together. Tokens are made, checked
 * for form and hashed; chat keys must order, hash and encode consistently, since records hold
 * lists of them. The record tests fix the exact JSON text and which members may be absent, because
 * rows already stored must stay readable.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "ParlorixEngine/Handles.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {
namespace {

using namespace std::chrono_literals;

// 2001-01-01 00:00:00 UTC, the zero of stored record times.
const Date referenceDate = Date(std::chrono::seconds(978307200));

// Gives a time as seconds after the reference date, the same number the record JSON shows: at(1.5)
// is written as 1.5. The cast drops any fraction finer than the clock's tick.
Date at(double seconds) {
  return referenceDate +
         std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

TEST(HandleToken, MadeTokensAreWellFormedAndDiffer) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 2000; ++i) {
    std::string token = HandleToken::make();
    // Two characters of prefix and 22 drawn ones.
    ASSERT_EQ(token.size(), 24u);
    ASSERT_TRUE(token.starts_with("w_"));
    ASSERT_TRUE(HandleToken::isWellFormed(token)) << token;
    seen.insert(token);
    // Leaves out the prefix, or its underscore would join the set as a 63rd character.
    characters.insert(token.begin() + 2, token.end());
  }
  EXPECT_EQ(seen.size(), 2000u);
  // 44,000 draws miss a character of the alphabet only by a broken draw.
  EXPECT_EQ(characters.size(), 62u);
  // The set yields its characters in byte order, so this also requires the alphabet to be listed
  // in ascending order without repeats.
  EXPECT_EQ(std::string(characters.begin(), characters.end()), HandleToken::alphabet());
}

TEST(HandleToken, RefusesMalformedTokens) {
  const std::string body22 = "0123456789ABCDEFGHIJKL";
  struct Case {
    std::string text;
    bool wellFormed;
  };
  // Each refused case breaks one rule: a body of 21 or 23 characters, a prefix that is not exactly
  // "w_", or a last character outside the alphabet. The underscore is allowed in the prefix only.
  const Case cases[] = {
      {"w_" + body22, true},
      {"w_" + body22.substr(0, 21), false},
      {"w_" + body22 + "z", false},
      {"W_" + body22, false},
      {"w-" + body22, false},
      {"w_" + body22.substr(0, 21) + "-", false},
      {"w_" + body22.substr(0, 21) + "_", false},
      // A non-ASCII letter in place of the last character keeps 24 bytes.
      {"w_" + body22.substr(0, 20) + "\u00e9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HandleToken::isWellFormed(c.text), c.wellFormed) << c.text;
  }
}

TEST(HandleToken, DigestIsLowerCaseHexSHA256) {
  // "abc" is the well-known test input for SHA-256. It is no well-formed token, so digest() hashes
  // whatever text it gets without checking the form.
  EXPECT_EQ(HandleToken::digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string token = "w_0123456789ABCDEFGHIJKL";
  const std::string digest = HandleToken::digest(token);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(HandleToken::digest(token), digest);
  // The two tokens differ in their last character only.
  EXPECT_NE(HandleToken::digest("w_0123456789ABCDEFGHIJKM"), digest);
}

// Two loose strings never become a chat by themselves: only a spelled-out
// ChatKey(...) or ChatKey{...} makes one.
template <class T>
concept TakesTwoStringsInBraces = requires(void (*take)(T)) {
  // A braced argument is copy-list-initialisation, which may not use an explicit constructor. For
  // such a type this expression is ill-formed and the concept false, which keeps an account and a
  // JID from being swapped unnoticed in a loose pair.
  take({std::string(), std::string()});
};
static_assert(!TakesTwoStringsInBraces<ChatKey>);
static_assert(!std::is_convertible_v<std::string, ChatKey>);

TEST(ChatKey, OrderHashAndEqualityAgree) {
  // In the expected order: by account first (byte by byte, so "+1" before
  // "+12"), then by JID; the swapped pair is a different key.
  const std::vector<ChatKey> ordered{
      ChatKey(Account(""), ""),
      ChatKey(Account("+1"), "a@g.us"),
      ChatKey(Account("+1"), "a@s.whatsapp.net"),
      ChatKey(Account("+1"), "b@s.whatsapp.net"),
      ChatKey(Account("+12"), "a@s.whatsapp.net"),
      ChatKey(Account("+2"), "+1"),
      ChatKey(Account("a@s.whatsapp.net"), "+1"),
  };
  // Compares every pair in both directions, so an ordering that held one way only, or called two
  // different keys equal, would fail.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const ChatKey& a = ordered[i];
      const ChatKey& b = ordered[j];
      EXPECT_EQ(a == b, i == j) << i << " " << j;
      EXPECT_EQ(a < b, i < j) << i << " " << j;
      EXPECT_EQ((a <=> b) == 0, a == b) << i << " " << j;
    }
    // Built separately from the same parts, since unordered containers need equal keys to have
    // equal hashes.
    const ChatKey copy(ordered[i].account, ordered[i].jid);
    EXPECT_EQ(std::hash<ChatKey>{}(copy), std::hash<ChatKey>{}(ordered[i]));
  }
  // Inserted in reverse, so the set must do the sorting itself.
  const std::set<ChatKey> sorted(ordered.rbegin(), ordered.rend());
  EXPECT_EQ(std::vector<ChatKey>(sorted.begin(), sorted.end()), ordered);
  std::unordered_set<ChatKey> hashed(ordered.begin(), ordered.end());
  // A key already present must not add an eighth entry.
  hashed.insert(ChatKey(Account("+1"), "a@g.us"));
  EXPECT_EQ(hashed.size(), ordered.size());
}

TEST(ChatKey, RecordCodingIsAccountThenJid) {
  EXPECT_EQ(encodeJSON(ChatKey(Account("+1"), "a@g.us")), R"({"account":"+1","jid":"a@g.us"})");
  // Members are found by name, so their order in the text does not matter when reading, though
  // writing always puts the account first.
  EXPECT_EQ(decodeJSON<ChatKey>(R"({"jid":"a@g.us","account":"+1"})"),
            ChatKey(Account("+1"), "a@g.us"));
  EXPECT_EQ(encodeJSON(std::vector<ChatKey>{ChatKey(Account("+1"), "a@g.us"),
                                            ChatKey(Account("+2"), "b@g.us")}),
            R"([{"account":"+1","jid":"a@g.us"},{"account":"+2","jid":"b@g.us"}])");
  // A key without its JID is refused instead of being read with an empty one.
  EXPECT_THROW(decodeJSON<ChatKey>(R"({"account":"+1"})"), DecodingError);
}

TEST(IdleLimit, CasesTitlesAndSeconds) {
  struct Case {
    IdleLimit limit;
    std::string raw;
    std::string title;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {IdleLimit::hour, "hour", "1 hour", 3600},
      {IdleLimit::day, "day", "24 hours", 86400},
      {IdleLimit::week, "week", "7 days", 604800},
      {IdleLimit::month, "month", "30 days", 2592000},
      {IdleLimit::never, "never", "Never", std::nullopt},
  };
  std::vector<IdleLimit> order;
  for (const auto& c : cases) {
    order.push_back(c.limit);
    EXPECT_EQ(rawValueOf(c.limit), c.raw);
    EXPECT_EQ(fromRawValue<IdleLimit>(c.raw), c.limit);
    EXPECT_EQ(title(c.limit), c.title);
    EXPECT_EQ(seconds(c.limit), c.seconds);
    EXPECT_EQ(encodeJSON(c.limit), "\"" + c.raw + "\"");
  }
  // The cases must come from shortest to longest with never at the end, the order of the table
  // above.
  EXPECT_EQ(allCases<IdleLimit>(), order);
  // Raw values match case exactly. The plain lookup returns nothing for an unknown one, while
  // decoding throws.
  EXPECT_EQ(fromRawValue<IdleLimit>("Day"), std::nullopt);
  EXPECT_THROW(decodeJSON<IdleLimit>("\"Day\""), DecodingError);
}

TEST(IdleLimit, ExactlyTheLimitIsStillAccepted) {
  const Date used = at(5000);
  struct Case {
    IdleLimit limit;
    double idle;
    bool past;
  };
  // The comparison is strict: 3600 idle seconds are within an hour and 3600.5 are past it. With
  // never, even 1e9 seconds, over 31 years, is not past.
  const Case cases[] = {
      {IdleLimit::hour, 3600, false},    {IdleLimit::hour, 3600.5, true},
      {IdleLimit::hour, 0, false},       {IdleLimit::day, 86400, false},
      {IdleLimit::day, 86400.001, true}, {IdleLimit::month, 2592001, true},
      {IdleLimit::never, 1e9, false},
  };
  for (const auto& c : cases) {
    // Both times are offsets from the same date, so an idle time of 3600 means last used at 5000
    // and now at 8600.
    EXPECT_EQ(idledPast(c.limit, used, at(5000 + c.idle)), c.past)
        << rawValueOf(c.limit) << " " << c.idle;
  }
}

TEST(HandleRecord, NewRecordAndLabel) {
  const Date created = at(1000);
  HandleRecord record("h12", std::nullopt, std::nullopt, created, false, std::nullopt, {}, {});
  EXPECT_EQ(record.lastUsed, created);
  EXPECT_EQ(record.name, std::nullopt);
  EXPECT_EQ(record.label(), "Agent chat h12");

  struct Case {
    std::optional<std::string> name, purpose, client;
    std::string label;
  };
  // The label is the first non-empty one of name, purpose and client, and otherwise is made from
  // the id. Empty text counts as absent, but two spaces do not, because label() trims nothing.
  const Case cases[] = {
      {std::nullopt, "", "Claude", "Claude"},
      {"Notes", "Plan a trip", "Claude", "Notes"},
      {"", "Plan a trip", "Claude", "Plan a trip"},
      {"  ", "Plan a trip", std::nullopt, "  "},
      {"", "", "", "Agent chat h3"},
  };
  for (const auto& c : cases) {
    HandleRecord r("h3", c.purpose, c.client, created, false, std::nullopt, {}, {});
    r.name = c.name;
    EXPECT_EQ(r.label(), c.label);
  }
}

TEST(HandleRecord, StoredJSONForm) {
  HandleRecord record("h1", std::nullopt, std::nullopt, at(1.5), true, std::nullopt, {}, {});
  // Absent optional members are left out instead of written as null, and an empty rule map becomes
  // an empty array.
  EXPECT_EQ(encodeJSON(record), R"({"id":"h1","createdAt":1.5,"lastUsed":1.5,"madeByPerson":true,)"
                                R"("allowedChats":[],"rules":[]})");

  HandleRecord full(
      "h2", "Plan", "Claude", at(10), false, std::vector<ChatKey>{ChatKey(Account("+1"), "a@g.us")},
      {ChatKey(Account("+1"), "b@s.whatsapp.net")}, {{Action::send, ActionRule::allow}});
  full.name = "Trip";
  full.lastUsed = at(20);
  const std::string text = encodeJSON(full);
  // Rules are written as one flat array in which each action is followed by its rule, so {send:
  // allow} becomes ["send","allow"]. The members keep a fixed order, with optional ones in their
  // places.
  EXPECT_EQ(
      text,
      R"({"id":"h2","purpose":"Plan","name":"Trip","client":"Claude","createdAt":10,)"
      R"("lastUsed":20,"madeByPerson":false,"limitedTo":[{"account":"+1","jid":"a@g.us"}],)"
      R"("allowedChats":[{"account":"+1","jid":"b@s.whatsapp.net"}],"rules":["send","allow"]})");
  EXPECT_EQ(decodeJSON<HandleRecord>(text), full);
}

TEST(HandleRecord, Decoding) {
  const std::string base = R"("id":"h4","createdAt":0,"lastUsed":0,"madeByPerson":false)";
  // Without "limitedTo" there is no limit, which differs from an empty limit.
  auto unlimited = decodeJSON<HandleRecord>("{" + base + R"(,"allowedChats":[],"rules":[]})");
  EXPECT_EQ(unlimited.limitedTo, std::nullopt);
  // The unknown member "extra" is passed over, so a record with additional data can still be read.
  auto none = decodeJSON<HandleRecord>(
      "{" + base + R"(,"limitedTo":[],"allowedChats":[],"rules":[],"extra":1})");
  ASSERT_TRUE(none.limitedTo.has_value());
  EXPECT_TRUE(none.limitedTo->empty());
  EXPECT_NE(unlimited, none);
  // An explicit null reads the same as a missing member: no purpose and no limit.
  auto nulls = decodeJSON<HandleRecord>(
      "{" + base + R"(,"purpose":null,"limitedTo":null,"allowedChats":[],"rules":[]})");
  EXPECT_EQ(nulls, unlimited);

  // In turn: no allowed chats, no rules, an action without its rule, an unknown rule, an unknown
  // action, and no creation time. An empty list has to be written out; leaving it away is an
  // error.
  const std::string failing[] = {
      "{" + base + R"(,"rules":[]})",
      "{" + base + R"(,"allowedChats":[]})",
      "{" + base + R"(,"allowedChats":[],"rules":["send"]})",
      "{" + base + R"(,"allowedChats":[],"rules":["send","sometimes"]})",
      "{" + base + R"(,"allowedChats":[],"rules":["write","allow"]})",
      R"({"id":"h4","lastUsed":0,"madeByPerson":false,"allowedChats":[],"rules":[]})",
  };
  for (const auto& text : failing) {
    EXPECT_THROW(decodeJSON<HandleRecord>(text), DecodingError) << text;
  }
}

}  // namespace
}  // namespace parlorix
