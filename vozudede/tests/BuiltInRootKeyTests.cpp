// A client built with a root key of its own (this program compiles the
// build's key file with a test key) checks the fake server's chain against
// it, as a product build checks WhatsApp's.
#include <gtest/gtest.h>

#include "velmora/ServerCert.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "vozudede/tests/FakeServerLinking.hpp"

namespace vozudede {
namespace {

// The private half of the key this program is built to trust.
velmora::util::keys::KeyPair testRoot() {
  velmora::util::keys::Key32 priv{};
  priv.fill(0x77);
  return velmora::util::keys::NewKeyPairFromPrivateKey(priv);
}

TEST(BuiltInRootKey, LinksAgainstAServerItsKeyCertifiesAndNoOther) {
  const auto root = testRoot();
  ASSERT_EQ(velmora::builtInWhatsAppRootKey(), root.Pub);

  const auto linked = linkAgainstFakeServer([&](auto& server) {
    server.chain.root = {root.Pub, root.Priv};
  });
  EXPECT_NE(linked.answer.find("\"result\""), std::string::npos) << linked.answer;
  ASSERT_FALSE(linked.events.empty());
  EXPECT_NE(linked.events.back().find("\"pair_qr\""), std::string::npos) << linked.events.back();

  // A chain rooted elsewhere is refused at the certificate check.
  const auto refused = linkAgainstFakeServer([](auto&) {});
  EXPECT_NE(refused.answer.find("failed to verify intermediate cert signature"), std::string::npos)
      << refused.answer;
}

}  // namespace
}  // namespace vozudede
