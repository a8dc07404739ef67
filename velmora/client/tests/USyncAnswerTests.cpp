#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/client/USync.hpp"
#include "velmora/client/USyncAnswers.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waVnameCert/WAWebProtobufsVnameCert.pb.h"

namespace velmora {
namespace {

using binary::AttrMap;
using binary::Bytes;
using binary::Node;
using binary::NodeList;
using types::JID;

JID pn(std::string user) {
  return types::NewJID(std::move(user), types::DefaultUserServer);
}
JID lid(std::string user) {
  return types::NewJID(std::move(user), types::LIDServer);
}

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Node list(NodeList users) {
  return Node("list", AttrMap{}, std::move(users));
}

// A "business" child holding a certificate whose details name `name`.
Node business(std::string_view name) {
  WAWebProtobufsVnameCert::VerifiedNameCertificate_Details details;
  details.set_verifiedname(std::string(name));
  WAWebProtobufsVnameCert::VerifiedNameCertificate certificate;
  certificate.set_details(details.SerializeAsString());
  return Node("business", AttrMap{},
              NodeList{Node("verified_name", AttrMap{}, bytes(certificate.SerializeAsString()))});
}

// Bytes that are no certificate: a field header claiming more than follows.
Node brokenBusiness() {
  return Node("business", AttrMap{}, NodeList{Node("verified_name", AttrMap{}, bytes("\x0a\x7f"))});
}

std::string refusal(auto parse) {
  try {
    parse();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(PhoneLookupAnswer, ReadsEachUsableUserAskedAndPassesOverTheRest) {
  const Node answer = list({
      Node("user", AttrMap{{"jid", lid("77")}, {"pn_jid", pn("1555")}},
           NodeList{Node("contact", AttrMap{{"type", "in"}}, bytes("+1555@c.us")),
                    Node("contact", AttrMap{{"type", "out"}}, bytes("ignored")), business("Shop")}),
      // Neither JID usable: a text that reads like a JID is not one.
      Node("user", AttrMap{{"jid", "1666@s.whatsapp.net"}}),
      Node("member", AttrMap{{"jid", pn("1777")}}),
      // Only a phone JID: it stands for both, and pairs with nothing; a
      // contact whose echo is not bytes gives no query text.
      Node("user", AttrMap{{"pn_jid", pn("1888")}},
           NodeList{Node("contact", AttrMap{{"type", "in"}}, NodeList{Node("x")}),
                    brokenBusiness()}),
      // Not asked: passed over, its LID pair with it, whatever it says.
      Node("user", AttrMap{{"jid", lid("99")}, {"pn_jid", pn("1999")}},
           NodeList{Node("contact", AttrMap{{"type", "in"}}, bytes("+1999@c.us"))}),
      // A LID whose "phone" is another LID names no asked number either.
      Node("user", AttrMap{{"jid", lid("98")}, {"pn_jid", lid("97")}}),
  });
  const auto got = parsePhoneLookupAnswer(answer, {"+1555", "1888", "+1666"});
  ASSERT_EQ(got.responses.size(), 2u);
  EXPECT_EQ(got.responses[0].JID, lid("77"));
  EXPECT_EQ(got.responses[0].PhoneNumber, pn("1555"));
  EXPECT_TRUE(got.responses[0].IsIn);
  EXPECT_EQ(got.responses[0].Query, "+1555");
  ASSERT_TRUE(got.responses[0].VerifiedName.has_value());
  EXPECT_EQ(got.responses[0].VerifiedName->Details->verifiedname(), "Shop");

  EXPECT_EQ(got.responses[1].JID, pn("1888"));
  EXPECT_EQ(got.responses[1].PhoneNumber, pn("1888"));
  EXPECT_TRUE(got.responses[1].IsIn);
  EXPECT_EQ(got.responses[1].Query, "");
  EXPECT_FALSE(got.responses[1].VerifiedName.has_value());

  EXPECT_EQ(got.pairs, (std::vector<store::LIDMapping>{{lid("77"), pn("1555")}}));
  // The unreadable name is kept for the log, under the user it came with.
  ASSERT_EQ(got.unreadableNames.size(), 1u);
  EXPECT_TRUE(got.unreadableNames[0].user.IsEmpty());
  EXPECT_TRUE(got.unreadableNames[0].error);
}

TEST(PhoneLookupAnswer, NumbersAskedTwiceMayBeAnsweredTwiceButNoMore) {
  const Node twice = list(
      {Node("user", AttrMap{{"jid", pn("1555")}}), Node("user", AttrMap{{"jid", pn("1555")}})});
  EXPECT_EQ(parsePhoneLookupAnswer(twice, {"+1555", "1555"}).responses.size(), 2u);
  EXPECT_EQ(refusal([&] { parsePhoneLookupAnswer(twice, {"+1555"}); }),
            "usync answer names more users than the 1 asked");
  // Nothing asked: nothing in the answer is for the client.
  EXPECT_TRUE(parsePhoneLookupAnswer(twice, {}).responses.empty());
  // Not a list of children at all: nothing to read, nothing refused.
  EXPECT_TRUE(
      parsePhoneLookupAnswer(Node("list", AttrMap{}, bytes("user")), {"1555"}).responses.empty());
}

TEST(UserInfoAnswer, ReadsEveryProtocolOfTheFirstMentionOfAUser) {
  const NodeList devices{
      Node("device-list", AttrMap{},
           NodeList{Node("device", AttrMap{{"id", "0"}}),
                    Node("device", AttrMap{{"id", "4"}, {"is_hosted", "true"}})})};
  const Node answer = list({
      Node("user", AttrMap{{"jid", pn("1555")}},
           NodeList{business("Shop"), Node("status", AttrMap{}, bytes("away")),
                    Node("status", AttrMap{}, bytes("second")),
                    Node("picture", AttrMap{{"id", "123"}}), Node("devices", AttrMap{}, devices),
                    Node("lid", AttrMap{{"val", lid("77")}}),
                    Node("lid", AttrMap{{"val", lid("78")}})}),
      // The same user again, saying otherwise: the first mention stands and
      // its LID is paired once.
      Node("user", AttrMap{{"jid", pn("1555")}},
           NodeList{Node("status", AttrMap{}, bytes("other")),
                    Node("lid", AttrMap{{"val", lid("66")}})}),
      // Wrong kinds everywhere: a JID as picture id, a text as LID, a status
      // holding children, and a name that does not parse.
      Node("user", AttrMap{{"jid", pn("1666")}},
           NodeList{Node("picture", AttrMap{{"id", pn("1")}}),
                    Node("lid", AttrMap{{"val", "77@lid"}}),
                    Node("status", AttrMap{}, NodeList{Node("x")}), brokenBusiness(),
                    Node("devices", AttrMap{}, bytes("device-list"))}),
      Node("user", AttrMap{{"jid", "1777@s.whatsapp.net"}}),
      Node("other", AttrMap{{"jid", pn("1888")}}),
  });
  const auto got = parseUserInfoAnswer(answer, {pn("1555"), pn("1666"), pn("1777"), pn("1888")});
  ASSERT_EQ(got.users.size(), 2u);
  const auto& first = got.users[0];
  EXPECT_EQ(first.user, pn("1555"));
  EXPECT_EQ(first.info.Status, "away");
  EXPECT_EQ(first.info.PictureID, "123");
  EXPECT_EQ(first.info.LID, lid("77"));
  EXPECT_EQ(first.info.Devices, (std::vector<JID>{JID{"1555", 0, 0, 0, "s.whatsapp.net"},
                                                  JID{"1555", 0, 4, 0, "hosted"}}));
  ASSERT_TRUE(first.verified.has_value());
  EXPECT_EQ(first.verified->Details->verifiedname(), "Shop");
  EXPECT_FALSE(first.info.VerifiedName.has_value());

  const auto& second = got.users[1];
  EXPECT_EQ(second.user, pn("1666"));
  EXPECT_EQ(second.info.PictureID, "");
  EXPECT_TRUE(second.info.LID.IsEmpty());
  EXPECT_EQ(second.info.Status, "");
  EXPECT_TRUE(second.info.Devices.empty());
  EXPECT_FALSE(second.verified.has_value());

  EXPECT_EQ(got.pairs, (std::vector<store::LIDMapping>{{lid("77"), pn("1555")}}));
  ASSERT_EQ(got.unreadableNames.size(), 1u);
  EXPECT_EQ(got.unreadableNames[0].user, pn("1666"));
}

TEST(UserInfoAnswer, AFloodHoldsOnlyTheUsersAsked) {
  // Repeats of one user cost nothing; of a flood of distinct users only
  // those asked are read, in every lookup.
  NodeList repeats(100000, Node("user", AttrMap{{"jid", pn("1555")}},
                                NodeList{Node("lid", AttrMap{{"val", lid("77")}})}));
  const auto got = parseUserInfoAnswer(list(std::move(repeats)), {pn("1555")});
  EXPECT_EQ(got.users.size(), 1u);
  EXPECT_EQ(got.pairs.size(), 1u);

  NodeList distinct;
  std::vector<JID> all;
  for (int i = 0; i < 100000; ++i) {
    all.push_back(pn(std::to_string(1000 + i)));
    distinct.emplace_back("user", AttrMap{{"jid", all.back()}},
                          NodeList{Node("lid", AttrMap{{"val", lid(std::to_string(i))}})});
  }
  const Node flood = list(std::move(distinct));
  const auto two = parseUserInfoAnswer(flood, {pn("1000"), JID{"1001", 0, 3, 0, "s.whatsapp.net"}});
  ASSERT_EQ(two.users.size(), 2u);
  EXPECT_EQ(two.users[1].user, pn("1001"));
  EXPECT_EQ(two.pairs.size(), 2u);
  EXPECT_EQ(parsePhoneLookupAnswer(flood, {"+1000", "1002"}).responses.size(), 2u);
  EXPECT_EQ(parseDevicesAnswer(flood, {pn("1003")}, false).size(), 1u);
  EXPECT_EQ(parseUserInfoAnswer(flood, all).users.size(), 100000u);
}

TEST(DevicesAnswer, OnlyAskedUsersOnceEachAndEachListBounded) {
  auto devices = [](int count, bool messenger) {
    NodeList entries;
    for (int i = 0; i < count; ++i)
      entries.emplace_back("device", AttrMap{{"id", std::to_string(i)}});
    if (messenger) return Node("devices", AttrMap{{"dhash", "h"}}, std::move(entries));
    return Node("devices", AttrMap{}, NodeList{Node("device-list", AttrMap{}, std::move(entries))});
  };
  for (const bool messenger : {false, true}) {
    SCOPED_TRACE(messenger ? "messenger" : "user sync");
    const Node answer = list({
        Node("user", AttrMap{{"jid", pn("2")}}, NodeList{devices(1, messenger)}),
        Node("user", AttrMap{{"jid", pn("1")}}, NodeList{devices(2, messenger)}),
        // Named again: the first mention stands.
        Node("user", AttrMap{{"jid", pn("1")}}, NodeList{devices(5, messenger)}),
        Node("user", AttrMap{{"jid", pn("1")}, {"x", "y"}}),
    });
    const auto got = parseDevicesAnswer(answer, {pn("1")}, messenger);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, pn("1"));
    EXPECT_EQ(got[0].devices.size(), 2u);
    EXPECT_EQ(got[0].hash, messenger ? "h" : "");

    const Node full = list({Node("user", AttrMap{{"jid", pn("1")}},
                                 NodeList{devices(int(MaxDevicesPerUser), messenger)})});
    EXPECT_EQ(parseDevicesAnswer(full, {pn("1")}, messenger)[0].devices.size(), MaxDevicesPerUser);
    const Node over = list({Node("user", AttrMap{{"jid", pn("1")}},
                                 NodeList{devices(int(MaxDevicesPerUser) + 1, messenger)})});
    EXPECT_EQ(refusal([&] { parseDevicesAnswer(over, {pn("1")}, messenger); }),
              "device list of 1@s.whatsapp.net holds more than 64 devices");
    // An unasked user's list is not even read.
    EXPECT_TRUE(parseDevicesAnswer(over, {pn("2")}, messenger).empty());
  }
}

// A server answering for users the client did not ask about gets nothing
// of theirs returned or stored.
TEST(UserInfoAnswer, TheClientKeepsNothingOfUsersItDidNotAsk) {
  using namespace testsupport;
  runWorld([](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    // Each user under the JID the lookup would name it by, with a LID.
    auto answerWith = [&](const char* jidServer, const char* lidDigit) {
      w.server.answers[{"usync", "get"}] = [=](const WireNode& iq, FakeServer::Connection&) {
        std::vector<WireNode> users;
        for (const char* n : {"1666", "1555"}) {
          const std::string lid = std::string(n) + lidDigit + "@lid";
          const std::string phone = std::string(n) + "@s.whatsapp.net";
          std::map<std::string, std::string> attrs{{"jid", jidServer[0] ? phone : lid}};
          if (!jidServer[0]) attrs["pn_jid"] = phone;
          users.push_back(WireNode("user", attrs, {WireNode("lid", {{"val", lid}})}));
        }
        return FakeServer::result(iq, {WireNode("usync", {}, {WireNode("list", {}, users)})});
      };
    };
    answerWith("", "9");
    const std::vector<std::string> phones{"+1555"};
    const auto found = co_await w.client->IsOnWhatsApp(Context(), phones);
    CO_REQUIRE(found.size() == 1);
    EXPECT_EQ(found[0].JID, lid("15559"));
    EXPECT_EQ(w.memory->lidToPN.count(lid("16669")), 0u);
    EXPECT_EQ(w.memory->lidToPN[lid("15559")], pn("1555"));

    answerWith("pn", "8");
    const std::vector<JID> jids{pn("1555")};
    const auto info = co_await w.client->GetUserInfo(Context(), jids);
    EXPECT_EQ(info.size(), 1u);
    EXPECT_EQ(info.count(pn("1555")), 1u);
    EXPECT_EQ(w.memory->lidToPN.count(lid("16668")), 0u);
    EXPECT_EQ(w.memory->lidToPN[lid("15558")], pn("1555"));
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
