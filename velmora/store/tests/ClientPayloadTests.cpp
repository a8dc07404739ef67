#include "velmora/store/ClientPayload.hpp"

#include <gtest/gtest.h>

#include "velmora/store/DeviceProps.hpp"

namespace velmora::store {
namespace {

Device linked(std::string user, std::uint16_t device) {
  Device d;
  d.ID = types::JID{std::move(user), 0, device, 0, "s.whatsapp.net"};
  return d;
}

TEST(ClientPayloads, LoginPayloadNamesTheDevice) {
  const auto payload = GetClientPayload(linked("12345", 7));
  EXPECT_EQ(payload->username(), 12345u);
  EXPECT_EQ(payload->device(), 7u);
  EXPECT_TRUE(payload->passive());
  EXPECT_TRUE(payload->pull());
  EXPECT_TRUE(payload->liddbmigrated());
  EXPECT_EQ(payload->lc(), 1);
  EXPECT_FALSE(payload->has_devicepairingdata());
  // A user part that is no number still gives a payload.
  EXPECT_EQ(GetClientPayload(linked("12a45", 1))->username(), 0u);

  Device empty;
  empty.ID = types::JID{};
  try {
    GetClientPayload(empty);
    ADD_FAILURE() << "no error for an empty JID";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "GetClientPayload called with empty JID");
  }
}

TEST(ClientPayloads, RegistrationPayloadsAreStableAndCopiesAreDeep) {
  Device fresh;
  fresh.IdentityKey = util::keys::NewKeyPair();
  fresh.SignedPreKey = util::keys::CreateSignedPreKey(fresh.IdentityKey, 0x01ABCDEF);
  fresh.RegistrationID = 0x01020304;
  const auto first = GetClientPayload(fresh);
  EXPECT_EQ(first->SerializeAsString(), GetClientPayload(fresh)->SerializeAsString());
  // An id of 2^24 or more loses its top byte.
  EXPECT_EQ(first->devicepairingdata().eskeyid(), "\xAB\xCD\xEF");
  EXPECT_EQ(first->devicepairingdata().eregid(), "\x01\x02\x03\x04");

  first->mutable_useragent()->set_device("changed");
  EXPECT_EQ(BaseClientPayload().useragent().device(), "Desktop");
}

TEST(ClientPayloads, OSInfoReachesTheUserAgent) {
  const auto saved = BaseClientPayload();
  const auto savedProps = DeviceProps();
  SetOSInfo("Mac OS", {14, 5, 0});
  const auto payload = GetClientPayload(linked("1", 1));
  EXPECT_EQ(payload->useragent().osversion(), "14.5.0");
  EXPECT_EQ(payload->useragent().osbuildnumber(), "14.5.0");
  EXPECT_EQ(DeviceProps().version().primary(), 14u);
  EXPECT_EQ(DeviceProps().version().secondary(), 5u);
  BaseClientPayload() = saved;
  DeviceProps() = savedProps;
}

}  // namespace
}  // namespace velmora::store
