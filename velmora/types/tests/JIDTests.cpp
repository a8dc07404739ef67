#include "velmora/types/JID.hpp"

#include <gtest/gtest.h>

#include <map>

#include "velmora/util/Error.hpp"

namespace velmora::types {
namespace {

TEST(JID, ParsesAndPrintsEveryForm) {
  struct Case {
    std::string text;
    JID expected;
    std::string printed;
  };
  JID device = NewJID("123", LIDServer);
  device.Device = 4;
  JID agent = NewJID("123", DefaultUserServer);
  agent.RawAgent = 1;
  agent.Device = 2;
  JID agentOnly = agent;
  agentOnly.Device = 0;
  JID wrapped = NewJID("123", "x");
  wrapped.Device = 4464;  // 70000 keeps its low 16 bits
  const Case cases[] = {
      {"", EmptyJID, ""},
      {"12345", NewJID("", "12345"), "12345"},
      {"123:4@lid", device, "123:4@lid"},
      {"123.1:2@" + std::string(DefaultUserServer), agent,
       "123.1:2@" + std::string(DefaultUserServer)},
      {"123.1@" + std::string(DefaultUserServer), agentOnly,
       "123.1:0@" + std::string(DefaultUserServer)},
      {"123:70000@x", wrapped, "123:4464@x"},
      {"status@broadcast@extra", StatusBroadcastJID, "status@broadcast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto jid = ParseJID(c.text);
    EXPECT_EQ(jid, c.expected);
    EXPECT_EQ(jid.String(), c.printed);
  }
}

TEST(JID, MalformedTextFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.b.c@x", "unexpected number of dots in JID"},
      {"123:4:5@x", "unexpected number of colons in JID"},
      {"123.1:2:3@x", "unexpected number of colons in JID"},
      {"123:x@lid", "failed to parse device from JID: "},
      {"123.y@lid", "failed to parse device from JID: "},
      {"123:99999999999999999999@lid", "failed to parse device from JID: "},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseJID(text);
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
  }
  JID kept = PSAJID;
  EXPECT_THROW(kept.UnmarshalText("a.b.c@x"), Error);
  EXPECT_EQ(kept, PSAJID);
}

TEST(JID, SignalAddressesAndDomains) {
  auto lid = ParseJID("123:4@lid");
  EXPECT_EQ(lid.Device, 4);
  EXPECT_EQ(lid.SignalAddressUser(), "123_1");
  EXPECT_EQ(lid.SignalAddress().String(), "123_1:4");
  EXPECT_EQ(NewJID("5", HostedServer).SignalAddressUser(), "5_128");
  EXPECT_EQ(NewJID("5", HostedLIDServer).SignalAddressUser(), "5_129");
  EXPECT_EQ(NewJID("5", DefaultUserServer).SignalAddressUser(), "5");

  EXPECT_EQ(NewADJID("9", 1, 3), ParseJID("9:3@lid"));
  EXPECT_EQ(NewADJID("9", 129, 0).Server, HostedLIDServer);
  auto other = NewADJID("9", 7, 2);
  EXPECT_EQ(other.Server, DefaultUserServer);
  EXPECT_EQ(other.RawAgent, 7);

  JID deviceJID = NewJID("123", DefaultUserServer);
  deviceJID.Device = 7;
  deviceJID.Integrator = 5;
  auto account = deviceJID.ToNonAD();
  EXPECT_EQ(account.Device, 0);
  EXPECT_EQ(account.Integrator, 5);
  EXPECT_EQ(account.String(), "123@" + std::string(DefaultUserServer));
}

TEST(JID, Bots) {
  auto phone = [](std::string user, std::uint16_t device = 0) {
    auto jid = NewJID(std::move(user), DefaultUserServer);
    jid.Device = device;
    return jid;
  };
  EXPECT_TRUE(phone("13135550002").IsBot());
  EXPECT_FALSE(phone("13135550002", 1).IsBot());
  EXPECT_TRUE(NewJID("anything", BotServer).IsBot());
  EXPECT_TRUE(phone("13165550064").IsBot());
  EXPECT_FALSE(phone("13165551064").IsBot());   // ninth digit differs
  EXPECT_FALSE(phone("131355500021").IsBot());  // twelve digits
  for (const auto& [bot, mapped] : BotJIDMap()) {
    EXPECT_EQ(bot.Server, BotServer);
    EXPECT_TRUE(mapped.IsBot());
  }
  EXPECT_EQ(BotJIDMap().at(NewJID("867051314767696", BotServer)), phone("13135550002"));
}

TEST(JID, DatabaseFormAndMapKeys) {
  JID jid = PSAJID;
  EXPECT_EQ(NewJID("", "x").Value(), "x");
  EXPECT_EQ(EmptyJID.Value(), std::nullopt);
  jid.Scan(nullptr);
  EXPECT_EQ(jid, PSAJID);
  jid.Scan(std::string("123:4@lid"));
  EXPECT_EQ(jid, ParseJID("123:4@lid"));
  jid.Scan(std::vector<std::uint8_t>{'a', '@', 'b'});
  EXPECT_EQ(jid, NewJID("a", "b"));
  try {
    jid.Scan(std::int64_t{5});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unsupported type int64 for scanning JID");
  }
  EXPECT_EQ(jid, NewJID("a", "b"));

  EXPECT_EQ(NewJID("18446744073709551616", "x").UserInt(), UINT64_MAX);
  EXPECT_EQ(NewJID("12a", "x").UserInt(), 0u);
  EXPECT_EQ(NewJID("42", "x").UserInt(), 42u);

  std::unordered_map<JID, int> hashed{{ParseJID("1:2@lid"), 1}, {ParseJID("1@lid"), 2}};
  std::map<JID, int> ordered{{ParseJID("1:2@lid"), 1}, {ParseJID("1@lid"), 2}};
  EXPECT_EQ(hashed.size(), 2u);
  EXPECT_EQ(ordered.size(), 2u);
  EXPECT_EQ(hashed.at(ParseJID("1@lid")), 2);
}

}  // namespace
}  // namespace velmora::types
