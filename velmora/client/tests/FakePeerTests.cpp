// The fake peer must speak Signal correctly on its own before it can judge
// the client: two peers talk to each other, and it reads what a client
// uploads.
#include <gtest/gtest.h>

#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;

TEST(FakePeer, TwoPeersExchangeOneToOneAndGroupMessages) {
  FakePeer alice("15550100001", "100001");
  FakePeer bob("15550100002", "100002", 4);
  // Only alice needs bob's bundle. Bob gets his side of the session from her first message, so he
  // has to decrypt that before he can encrypt the reply.
  alice.startSession(bob.lidJID(), FakePeer::bundleFromUpload(bob.bundleNode(bob.lidJID())));
  const auto first = alice.encrypt(bob.lidJID(), "hello");
  EXPECT_EQ(first.type, "pkmsg");
  EXPECT_EQ(bob.decrypt(FakePeer::encNode(first), alice.lidJID()), "hello");
  const auto reply = bob.encrypt(alice.lidJID(), "hi back");
  // Plain "msg", because the session exists on both sides by now; a "pkmsg" is what opens one.
  EXPECT_EQ(reply.type, "msg");
  EXPECT_EQ(alice.decrypt(FakePeer::encNode(reply), bob.lidJID()), "hi back");
  // A tampered ciphertext is refused, not decrypted to something.
  auto broken = alice.encrypt(bob.lidJID(), "again");
  // A Signal message ends in its authentication code, so flipping one bit of the last byte is
  // enough to make the check fail.
  broken.data.back() ^= 1;
  EXPECT_THROW(bob.decrypt(FakePeer::encNode(broken), alice.lidJID()), std::runtime_error);

  const std::string group = "120363000000000001@g.us";
  // Bob has to take in alice's sender key for this group first; without it decryptGroup has
  // nothing to read her message with.
  bob.processSenderKeyDistribution(group, alice.lidJID(), alice.senderKeyDistribution(group));
  const auto toGroup = alice.groupEncrypt(group, "to all");
  EXPECT_EQ(bob.decryptGroup(FakePeer::encNode(toGroup), group, alice.lidJID()), "to all");
}

TEST(FakePeer, AddressesFollowTheAccountKind) {
  EXPECT_EQ(FakePeer::addressOf("15550001111:3@s.whatsapp.net").name, "15550001111");
  EXPECT_EQ(FakePeer::addressOf("15550001111:3@s.whatsapp.net").device, 3u);
  // The suffix keeps accounts of different kinds apart when their digits are equal. Phone numbers
  // get none, and an address without a device part is accepted as well.
  EXPECT_EQ(FakePeer::addressOf("99887766:7@lid").name, "99887766_1");
  EXPECT_EQ(FakePeer::addressOf("99887766@hosted.lid").name, "99887766_129");
}

TEST(FakePeer, ReadsTheBundleTheClientUploaded) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    co_await w.connect();
    // The upload runs on its own after the connection, so the test waits for it instead of reading
    // the record at once.
    const bool uploaded =
        co_await w.until([&] { return FakePeer::uploadedBundle(w.server).has_value(); });
    CO_REQUIRE(uploaded);
    const auto bundle = *FakePeer::uploadedBundle(w.server);
    EXPECT_EQ(bundle.registrationID, w.device->RegistrationID);
    EXPECT_EQ(bundle.identity,
              std::string(w.device->IdentityKey.Pub.begin(), w.device->IdentityKey.Pub.end()));
    EXPECT_FALSE(bundle.preKeys.empty());
    EXPECT_EQ(bundle.signedPreKey.id, w.device->SignedPreKey.KeyID);
    FakePeer peer;
    peer.startSession(w.device->GetJID().String(), bundle);
    EXPECT_TRUE(peer.hasSession(w.device->GetJID().String()));
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
