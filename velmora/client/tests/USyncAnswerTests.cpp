#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(PhoneLookupAnswer, ReadsEachUsableUserAndPassesOverTheRest) {
  const Node answer = list({
      Node("user", AttrMap{{"jid", lid("77")}, {"pn_jid", pn("1555")}},
           NodeList{Node("contact", AttrMap{{"type", "in"}}, bytes("+1555@c.us")),
                    Node("contact", AttrMap{{"type", "out"}}, bytes("ignored")), business("Shop")}),
      // Neither JID usable: a text that reads like a JID is not one.
      Node("user", AttrMap{{"jid", "1666@s.whatsapp.net"}}),
      Node("member", AttrMap{{"jid", pn("1777")}}),
      // Only a phone JID: it stands for both, and pairs with nothing.
      Node("user", AttrMap{{"pn_jid", pn("1888")}}),
      // A LID whose "phone" is another LID gives no pair; a contact whose
      // echo is not bytes gives no query text.
      Node("user", AttrMap{{"jid", lid("99")}, {"pn_jid", lid("98")}},
           NodeList{Node("contact", AttrMap{{"type", "in"}}, NodeList{Node("x")}),
                    brokenBusiness()}),
  });
  const auto got = parsePhoneLookupAnswer(answer, 3);
  ASSERT_EQ(got.responses.size(), 3u);
  EXPECT_EQ(got.responses[0].JID, lid("77"));
  EXPECT_EQ(got.responses[0].PhoneNumber, pn("1555"));
  EXPECT_TRUE(got.responses[0].IsIn);
  EXPECT_EQ(got.responses[0].Query, "+1555");
  ASSERT_TRUE(got.responses[0].VerifiedName.has_value());
  EXPECT_EQ(got.responses[0].VerifiedName->Details->verifiedname(), "Shop");

  EXPECT_EQ(got.responses[1].JID, pn("1888"));
  EXPECT_EQ(got.responses[1].PhoneNumber, pn("1888"));
  EXPECT_FALSE(got.responses[1].IsIn);
  EXPECT_EQ(got.responses[1].Query, "");

  EXPECT_TRUE(got.responses[2].IsIn);
  EXPECT_EQ(got.responses[2].Query, "");
  EXPECT_FALSE(got.responses[2].VerifiedName.has_value());

  EXPECT_EQ(got.pairs, (std::vector<store::LIDMapping>{{lid("77"), pn("1555")}}));
  // The unreadable name is kept for the log, under the user it came with.
  ASSERT_EQ(got.unreadableNames.size(), 1u);
  EXPECT_EQ(got.unreadableNames[0].user, lid("99"));
  EXPECT_TRUE(got.unreadableNames[0].error);
}

TEST(PhoneLookupAnswer, NumbersAskedTwiceMayBeAnsweredTwiceButNoMore) {
  const Node twice = list(
      {Node("user", AttrMap{{"jid", pn("1555")}}), Node("user", AttrMap{{"jid", pn("1555")}})});
  EXPECT_EQ(parsePhoneLookupAnswer(twice, 2).responses.size(), 2u);
  EXPECT_EQ(refusal([&] { parsePhoneLookupAnswer(twice, 1); }),
            "usync answer names more users than the 1 asked");
  EXPECT_EQ(refusal([&] { parsePhoneLookupAnswer(twice, 0); }),
            "usync answer names more users than the 0 asked");
  // Not a list of children at all: nothing to read, nothing refused.
  EXPECT_TRUE(parsePhoneLookupAnswer(Node("list", AttrMap{}, bytes("user")), 1).responses.empty());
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
  const auto got = parseUserInfoAnswer(answer, 2);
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

TEST(UserInfoAnswer, AFloodIsBoundedByTheUsersAsked) {
  // Repeats of one user cost nothing; a flood of distinct users is refused
  // at the first one past the query, before it is read.
  NodeList repeats(100000, Node("user", AttrMap{{"jid", pn("1555")}},
                                NodeList{Node("lid", AttrMap{{"val", lid("77")}})}));
  const auto got = parseUserInfoAnswer(list(std::move(repeats)), 1);
  EXPECT_EQ(got.users.size(), 1u);
  EXPECT_EQ(got.pairs.size(), 1u);

  NodeList distinct;
  for (int i = 0; i < 100000; ++i)
    distinct.emplace_back("user", AttrMap{{"jid", pn(std::to_string(1000 + i))}});
  const Node flood = list(std::move(distinct));
  EXPECT_EQ(refusal([&] { parseUserInfoAnswer(flood, 2); }),
            "usync answer names more users than the 2 asked");
  EXPECT_EQ(refusal([&] { parsePhoneLookupAnswer(flood, 5); }),
            "usync answer names more users than the 5 asked");
  EXPECT_EQ(parseUserInfoAnswer(flood, 100000).users.size(), 100000u);
}

// The client asks with the number of users it sends: a server answering
// for more gets an error back and its pairs are not stored.
TEST(UserInfoAnswer, TheClientRefusesAnAnswerForMoreUsersThanItAsked) {
  using namespace testsupport;
  runWorld([](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"usync", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      std::vector<WireNode> users;
      for (const char* n : {"1555", "1666"})
        users.push_back(WireNode("user", {{"jid", std::string(n) + "@s.whatsapp.net"}},
                                 {WireNode("lid", {{"val", std::string(n) + "9@lid"}})}));
      return FakeServer::result(iq, {WireNode("usync", {}, {WireNode("list", {}, users)})});
    };
    const auto pairsBefore = w.memory->lidToPN.size();
    std::vector<std::string> texts;
    const std::vector<std::string> phones{"+1555"};
    const std::vector<JID> jids{pn("1555")};
    try {
      co_await w.client->IsOnWhatsApp(Context(), phones);
    } catch (const Error& e) {
      texts.push_back(e.what());
    }
    try {
      co_await w.client->GetUserInfo(Context(), jids);
    } catch (const Error& e) {
      texts.push_back(e.what());
    }
    EXPECT_EQ(texts, std::vector<std::string>(2, "usync answer names more users than the 1 asked"));
    EXPECT_EQ(w.memory->lidToPN.size(), pairsBefore);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
