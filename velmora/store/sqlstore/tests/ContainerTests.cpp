/*
 * Checks how a container creates, stores, reloads and deletes devices, and which table rules back
 * that up. The tests work on the fixture's container through device objects or raw SQL, and
 * several then count rows directly, so what an object claims and what the tables hold are checked
 * apart. Expected failures are mostly compared by exact message, so rewording an error in the
 * store breaks tests here. Saving comes before loading throughout, because a new device has no row
 * until it has an ID and Save succeeds.
 */
#include <sys/stat.h>

#include "StoreFixture.hpp"
#include "velmora/store/NoopStore.hpp"
#include "velmora/store/sqlstore/upgrades/Upgrades.hpp"

namespace velmora::store::sqlstore {
namespace {

using testing::StoreFixture;

class ContainerTests : public StoreFixture {};

// Gives "no error" when fn returns normally, so a comparison with an expected message then fails
// with readable text. Exceptions not derived from std::exception pass through to the test runner.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(ContainerTests, NewFileIsAtLatestVersionWithNoDevicesAndPrivateModes) {
  // The pair is pinned as literals, so an upgrade that changes what a new file reports needs this
  // line changed too.
  EXPECT_EQ(upgrades::GetVersion({}, container->db()), std::make_pair(16, 8));
  EXPECT_TRUE(container->GetAllDevices({}).empty());
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // st_mode also holds the file type; the mask keeps the permission bits, as in 0100600 & 0777 =
  // 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(dir.file("session").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
}

TEST_F(ContainerTests, DatabaseWithoutForeignKeysIsRefused) {
  OpenOptions options;
  options.foreignKeys = false;
  // The refusal comes while the container is being opened, so the caller never gets one without
  // foreign keys, on which the cascade of a device delete depends.
  EXPECT_EQ(errorOf([&] { Container::New({}, "sqlite3", dir.file("other.db"), nullptr, options); }),
            "failed to upgrade database: foreign keys are not enabled");
  EXPECT_EQ(errorOf([&] { Container::NewWithDB(Database::open(dir.file("x.db")), "postgres"); }),
            "unknown dialect 'postgres'");
}

TEST_F(ContainerTests, FreshDeviceHasSignedPreKeyAndNoID) {
  auto device = container->NewDevice();
  EXPECT_EQ(device->SignedPreKey.KeyID, 1u);
  ASSERT_TRUE(device->SignedPreKey.Signature);
  // The signature covers the serialized key: type byte 5, then the 32 key bytes, 33 in all.
  // Verifying the bare 32 bytes would fail.
  std::uint8_t message[33] = {5};
  std::copy(device->SignedPreKey.keyPair.Pub.begin(), device->SignedPreKey.keyPair.Pub.end(),
            message + 1);
  EXPECT_TRUE(util::keys::VerifySignature(device->IdentityKey.Pub, message, sizeof message,
                                          *device->SignedPreKey.Signature));
  EXPECT_EQ(device->AdvSecretKey.size(), 32u);
  EXPECT_FALSE(device->ID);
  EXPECT_FALSE(device->Initialized);
  // A failed Save must leave no trace: the flag stays false and the table stays empty.
  EXPECT_EQ(errorOf([&] { device->Save({}); }),
            "device JID must be known before accessing database");
  EXPECT_FALSE(device->Initialized);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_device"), 0);
}

TEST_F(ContainerTests, StoredDeviceLoadsWithSameKeysAndOnlyNamesUpdate) {
  // The device is already stored here, so the Save below takes the update path. Names and LID must
  // change; the replaced noise key and the UUID must not.
  auto device = pairedDevice("4915:3@s.whatsapp.net");
  EXPECT_TRUE(device->Initialized);
  device->PushName = "Mia";
  device->LID = types::ParseJID("777:3@lid");
  device->FacebookUUID[0] = 0xab;
  // Kept aside because the object will hold a key that differs from the stored one after Save.
  const auto originalNoise = device->NoiseKey;
  device->NoiseKey = util::keys::NewKeyPair();
  device->Save({});

  auto loaded = container->GetAllDevices({});
  ASSERT_EQ(loaded.size(), 1u);
  const auto& d = *loaded[0];
  EXPECT_EQ(d.ID, device->ID);
  EXPECT_EQ(d.LID, device->LID);
  EXPECT_EQ(d.PushName, "Mia");
  EXPECT_EQ(d.NoiseKey, originalNoise);  // keys keep their first write
  EXPECT_EQ(d.IdentityKey, device->IdentityKey);
  EXPECT_EQ(d.SignedPreKey, device->SignedPreKey);
  EXPECT_EQ(d.RegistrationID, device->RegistrationID);
  EXPECT_EQ(d.AdvSecretKey, device->AdvSecretKey);
  EXPECT_EQ(d.Account.accountsignaturekey(), std::string(32, 'k'));
  EXPECT_EQ(d.FacebookUUID, (std::array<std::uint8_t, 16>{}));  // kept from the first write
  EXPECT_TRUE(d.Initialized);
  // Loading also attaches the stores, so a loaded device can be used at once.
  EXPECT_TRUE(d.Sessions && d.LIDs && d.Container);
  // A UUID left at zeros is stored as NULL and, as checked above, reads back as zeros.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_device WHERE facebook_uuid IS NULL"), 1);
}

TEST_F(ContainerTests, UUIDIsStoredAsTextAndReadFromTextOrBytes) {
  auto device = container->NewDevice();
  device->ID = types::ParseJID("1:1@s.whatsapp.net");
  // Bytes 0x10 to 0x1f are all different, so a swapped or dropped byte would show in the text
  // form.
  for (std::uint8_t i = 0; i < 16; ++i)
    device->FacebookUUID[i] = static_cast<std::uint8_t>(0x10 + i);
  device->Account.set_accountsignature(std::string(64, 'a'));
  device->Account.set_accountsignaturekey(std::string(32, 'k'));
  device->Account.set_devicesignature(std::string(64, 'd'));
  device->Save({});
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_device WHERE "
                  "facebook_uuid='10111213-1415-1617-1819-1a1b1c1d1e1f'"),
            1);
  EXPECT_EQ(container->GetAllDevices({})[0]->FacebookUUID, device->FacebookUUID);
  // Binds the 16 raw bytes as a blob over the text, since a load has to accept both forms.
  container->db().exec({}, "UPDATE velmora_device SET facebook_uuid=$1",
                       {Bytes(device->FacebookUUID.begin(), device->FacebookUUID.end())});
  EXPECT_EQ(container->GetAllDevices({})[0]->FacebookUUID, device->FacebookUUID);
}

TEST_F(ContainerTests, CorruptKeyLengthFailsTheLoad) {
  pairedDevice("4915:3@s.whatsapp.net");
  // The pool may hand out another connection; write through one that ignores checks.
  container->db().doTxn({}, [&](const Context& ctx) {
    container->db().exec(ctx, "PRAGMA ignore_check_constraints = ON");
    // One byte short of a 32-byte key. With checks on, the table itself would refuse it and the
    // load would never meet it.
    container->db().exec(ctx, "UPDATE velmora_device SET noise_key=zeroblob(31)");
    // The setting belongs to the connection, which is used again later, so it has to be switched
    // back.
    container->db().exec(ctx, "PRAGMA ignore_check_constraints = OFF");
  });
  EXPECT_EQ(errorOf([&] { container->GetAllDevices({}); }),
            "database returned byte array with illegal length");
}

TEST_F(ContainerTests, TableChecksRejectOutOfRangeValues) {
  // Both arguments are pasted in as SQL text because zeroblob(32) is an expression, not a value to
  // bind.
  auto insert = [&](const std::string& registration, const std::string& noise) {
    container->db().exec(
        {},
        "INSERT INTO velmora_device (jid, registration_id, noise_key, identity_key, "
        "signed_pre_key, "
        "signed_pre_key_id, signed_pre_key_sig, adv_key, adv_details, adv_account_sig, "
        "adv_account_sig_key, adv_device_sig) VALUES ('x@s.whatsapp.net', " +
            registration + ", " + noise +
            ", zeroblob(32), zeroblob(32), 1, zeroblob(64), x'', x'', zeroblob(64), zeroblob(32), "
            "zeroblob(64))");
  };
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold; 4294967295 is the largest
  // accepted. The valid row goes last, so the refused ones cannot fail just because the jid is
  // already there.
  EXPECT_THROW(insert("4294967296", "zeroblob(32)"), Error);
  EXPECT_THROW(insert("1", "zeroblob(31)"), Error);
  EXPECT_NO_THROW(insert("4294967295", "zeroblob(32)"));
}

TEST_F(ContainerTests, DeletingDeviceCascadesButKeepsTokensAndLIDMap) {
  auto device = pairedDevice("4915:3@s.whatsapp.net");
  // The second device shows that the delete is limited to one owner: both store a session under
  // "1:0", and one must remain.
  auto other = pairedDevice("4916:3@s.whatsapp.net");
  const Context ctx{};
  device->Sessions->PutSession(ctx, "1:0", {1});
  device->PreKeys->GenOnePreKey(ctx);
  device->Contacts->PutPushName(ctx, types::ParseJID("1@s.whatsapp.net"), "A");
  device->PrivacyTokens->PutPrivacyTokens(
      ctx,
      {PrivacyToken{types::ParseJID("1@s.whatsapp.net"), {1}, Time(std::chrono::seconds(5)), {}}});
  device->LIDs->PutLIDMapping(ctx, types::ParseJID("9@lid"), types::ParseJID("1@s.whatsapp.net"));
  other->Sessions->PutSession(ctx, "1:0", {2});

  device->Delete(ctx);
  EXPECT_TRUE(device->Deleted);
  EXPECT_FALSE(device->ID);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_pre_keys"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_contacts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_privacy_tokens"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_lid_map"), 1);

  // A deleted device refuses its stores, except the event buffer.
  EXPECT_EQ(errorOf([&] { device->Sessions->HasSession(ctx, "1:0"); }),
            "invalid use of deleted device");
  EXPECT_EQ(errorOf([&] { device->Save(ctx); }), "invalid use of deleted device");
  EXPECT_FALSE(device->EventBuffer->GetBufferedEvent(ctx, Hash32{}));
  // Deleting again does nothing and leaves the other device in place.
  EXPECT_NO_THROW(device->Delete(ctx));
  EXPECT_EQ(container->GetAllDevices(ctx).size(), 1u);
}

}  // namespace
}  // namespace velmora::store::sqlstore
