#include <gtest/gtest.h>

#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using binary::Bytes;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

Node bytesNode(std::string tag, std::size_t size, std::uint8_t fill = 1) {
  return Node(std::move(tag), {}, Bytes(size, fill));
}

TEST(PreKeyNodes, IdsTravelAsThreeBytesAndSignedKeysCarryTheirSignature) {
  util::keys::PreKey key;
  key.KeyID = 70000;
  key.keyPair = util::keys::NewKeyPair();
  const Node node = preKeyToNode(key);
  EXPECT_EQ(node.Tag, "key");
  EXPECT_EQ(*node.GetChildByTag("id").contentBytes(), (Bytes{0x01, 0x11, 0x70}));
  EXPECT_EQ(node.GetChildren().size(), 2u);
  EXPECT_EQ(nodeToPreKey(node).KeyID, 70000u);
  EXPECT_EQ(nodeToPreKey(node).keyPair.Pub, key.keyPair.Pub);

  const auto signedKey = util::keys::CreateSignedPreKey(util::keys::NewKeyPair(), 0x01ABCDEF);
  const Node skey = preKeyToNode(signedKey);
  EXPECT_EQ(skey.Tag, "skey");
  // Only the low three bytes of the id travel.
  EXPECT_EQ(*skey.GetChildByTag("id").contentBytes(), (Bytes{0xAB, 0xCD, 0xEF}));
  const auto back = nodeToPreKey(skey);
  EXPECT_EQ(back.Signature, signedKey.Signature);
  EXPECT_EQ(back.keyPair.Priv, util::keys::Key32{});
}

TEST(PreKeyNodes, MalformedKeyNodesAreRefusedWithTheirReason) {
  struct Case {
    Node node;
    std::string expected;
  };
  const std::vector<Case> cases{
      {Node("key", {}, binary::NodeList{bytesNode("value", 32)}),
       "prekey node doesn't contain ID tag"},
      {Node("key", {},
            binary::NodeList{Node("id", {}, std::string("abc")), bytesNode("value", 32)}),
       "prekey ID has unexpected content (string)"},
      {Node("key", {}, binary::NodeList{bytesNode("id", 4), bytesNode("value", 32)}),
       "prekey ID has unexpected number of bytes (4, expected 3)"},
      {Node("key", {}, binary::NodeList{bytesNode("id", 3)}),
       "prekey node doesn't contain value tag"},
      {Node("key", {}, binary::NodeList{bytesNode("id", 3), bytesNode("value", 31)}),
       "prekey value has unexpected number of bytes (31, expected 32)"},
      {Node("skey", {}, binary::NodeList{bytesNode("id", 3), bytesNode("value", 32)}),
       "prekey node doesn't contain signature tag"},
      {Node("skey", {},
            binary::NodeList{bytesNode("id", 3), bytesNode("value", 32),
                             bytesNode("signature", 63)}),
       "prekey signature has unexpected number of bytes (63, expected 64)"},
  };
  for (const auto& c : cases) {
    std::string text;
    try {
      nodeToPreKey(c.node);
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_EQ(text, c.expected);
  }
}

// A device's keys as the server hands them out.
WireNode userKeys(const std::string& jid, std::uint32_t registration, std::size_t signatureLength,
                  bool withOneTime) {
  auto raw = [](std::size_t n, char fill) { return std::string(n, fill); };
  std::vector<WireNode> children{
      WireNode("registration", {}, std::string("\x00\x00\x30\x39", 4)),
      WireNode("identity", {}, raw(32, 'I')),
  };
  (void)registration;
  if (withOneTime)
    children.push_back(
        WireNode("key", {},
                 std::vector<WireNode>{WireNode("id", {}, std::string("\x00\x00\x07", 3)),
                                       WireNode("value", {}, raw(32, 'K'))}));
  children.push_back(
      WireNode("skey", {},
               std::vector<WireNode>{WireNode("id", {}, std::string("\x00\x00\x02", 3)),
                                     WireNode("value", {}, raw(32, 'S')),
                                     WireNode("signature", {}, raw(signatureLength, 'G'))}));
  return WireNode("user", {{"jid", jid}}, std::move(children));
}

TEST(PreKeyFetch, BundlesPerDeviceWithErrorsKeptToTheirDevice) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"encrypt", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return (FakeServer::result(
          iq,
          {WireNode("list", {},
                    std::vector<WireNode>{userKeys("1555:2@s.whatsapp.net", 12345, 64, true),
                                          userKeys("1555:4@s.whatsapp.net", 12345, 63, true),
                                          userKeys("1666:0@s.whatsapp.net", 12345, 64, false)})}));
    };
    const JID good{"1555", 0, 2, 0, "s.whatsapp.net"};
    const JID bad{"1555", 0, 4, 0, "s.whatsapp.net"};
    const JID noOneTime{"1666", 0, 0, 0, "s.whatsapp.net"};
    const JID missing{"1777", 0, 1, 0, "s.whatsapp.net"};
    std::vector<JID> devices{good, bad, noOneTime, missing};
    auto result = co_await w.client->preKeys().fetchPreKeysNoError(Context(), devices);
    CO_REQUIRE(result);

    const auto request = w.server.sent("iq", "encrypt").back();
    const WireNode* key = request.child("key");
    CO_REQUIRE(key && key->children() && key->children()->size() == 4);
    EXPECT_EQ(key->children()->at(0).attr("jid"), "1555:2@s.whatsapp.net");
    EXPECT_EQ(key->children()->at(0).attr("reason"), "identity");

    CO_REQUIRE(result->count(good) == 1 && (*result)[good]);
    const PreKeyBundle& bundle = *(*result)[good];
    EXPECT_EQ(bundle.RegistrationID, 12345u);
    EXPECT_EQ(bundle.DeviceID, 2u);
    EXPECT_EQ(bundle.PreKeyID, 7u);
    EXPECT_EQ(bundle.SignedPreKeyID, 2u);
    EXPECT_EQ(bundle.IdentityKey[0], 'I');
    EXPECT_EQ(result->count(bad), 0u);
    EXPECT_EQ(w.log->containing("Failed to fetch prekey for 1555:4@s.whatsapp.net: invalid signed "
                                "prekey in prekey response: prekey signature has unexpected number "
                                "of bytes (63, expected 64)"),
              1u);
    CO_REQUIRE(result->count(noOneTime) == 1 && (*result)[noOneTime]);
    EXPECT_FALSE((*result)[noOneTime]->PreKeyID.has_value());
    CO_REQUIRE(result->count(missing) == 1);
    EXPECT_FALSE((*result)[missing].has_value());

    std::vector<JID> noDevices;
    auto none = co_await w.client->preKeys().fetchPreKeysNoError(Context(), noDevices);
    EXPECT_FALSE(none.has_value());
    co_await w.shutdown();
  });
}

// Logs in with enough keys on both sides, so the login itself uploads none.
awaitable<bool> loginWithKeys(ClientWorld& w) {
  w.server.preKeyCount = 100;
  w.memory->GetOrGenPreKeys(Context(), 10);
  w.memory->MarkPreKeysAsUploaded(Context(), 10);
  co_await w.connect();
  co_return co_await w.until([&] { return w.events.count<events::Connected>() == 1; });
}

TEST(PreKeyUpload, RecentUploadIsNotRepeatedWhileTheServerHoldsEnough) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await loginWithKeys(w));
    auto uploads = [&] { return w.server.sent("iq", "encrypt").size(); };
    const auto start = uploads();

    // The first upload of a client asks nobody first and sends 50 keys.
    co_await w.client->preKeys().uploadPreKeys(Context(), false);
    CO_REQUIRE(uploads() == start + 1);
    const auto first = w.server.sent("iq", "encrypt").back();
    CO_REQUIRE(first.attr("type") == "set");
    EXPECT_EQ(first.child("list")->children()->size(), 50u);
    const auto& firstKeys = *first.child("list")->children();
    EXPECT_EQ(*firstKeys.front().child("id")->bytes(), std::string("\x00\x00\x0B", 3));

    // Within ten minutes: a count first, and no upload at 50 or more.
    w.server.preKeyCount = 50;
    co_await w.client->preKeys().uploadPreKeys(Context(), false);
    EXPECT_EQ(uploads(), start + 2);
    EXPECT_EQ(w.server.sent("iq", "encrypt").back().attr("type"), "get");

    w.server.preKeyCount = 49;
    co_await w.client->preKeys().uploadPreKeys(Context(), false);
    CO_REQUIRE(uploads() == start + 4);
    const auto second = w.server.sent("iq", "encrypt").back();
    EXPECT_EQ(second.attr("type"), "set");
    // Key ids go on after the ones already uploaded.
    EXPECT_EQ(*second.child("list")->children()->front().child("id")->bytes(),
              std::string("\x00\x00\x3D", 3));
    co_await w.shutdown();
  });
}

TEST(PreKeyUpload, UnmarkedUploadIsRetriedWithTheSameKeys) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await loginWithKeys(w));
    w.memory->failMarkUploaded = true;
    co_await w.client->preKeys().uploadPreKeys(Context(), false);
    EXPECT_EQ(w.log->containing("Failed to mark prekeys as uploaded: disk full"), 1u);
    EXPECT_FALSE(w.client->PreKeysUploaded->isSet());
    w.memory->failMarkUploaded = false;
    co_await w.client->preKeys().uploadPreKeys(Context(), false);
    const auto sets = w.server.sent("iq", "encrypt");
    std::vector<std::string> firstIDs;
    for (const auto& iq : sets)
      if (iq.attr("type") == "set")
        firstIDs.push_back(*iq.child("list")->children()->front().child("id")->bytes());
    CO_REQUIRE(firstIDs.size() == 2);
    EXPECT_EQ(firstIDs[0], firstIDs[1]);
    EXPECT_TRUE(w.client->PreKeysUploaded->isSet());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
