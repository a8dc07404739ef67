/*
 * Checks the SQL store beneath the devices: identities, sessions, the move from phone number to
 * LID, and prekeys. Tests act through the store's methods and then look at the tables directly,
 * using a second account where rows must stay apart. Some rows are written by plain SQL to create
 * states that the methods would not produce, such as a NULL session or an identity of the wrong
 * length. Addresses are chosen so that a careless prefix or pattern match would hit a neighbour.
 */
#include <set>
#include <thread>

#include "StoreFixture.hpp"

namespace velmora::store::sqlstore {
namespace {

using testing::StoreFixture;

// A key of one repeated byte, so key(1) and key(2) are certain to differ.
util::keys::Key32 key(std::uint8_t fill) {
  util::keys::Key32 k;
  k.fill(fill);
  return k;
}

class SignalStoreTests : public StoreFixture {
 protected:
  std::shared_ptr<Device> device = pairedDevice("4915:3@s.whatsapp.net");
  std::shared_ptr<Device> other = pairedDevice("4916:0@s.whatsapp.net");
  const Context ctx{};
  // Must stay below device, from which it is initialised.
  std::shared_ptr<SQLStore> store = sqlStore(*device);

  // Lists the addresses of this account only. They sort as text, byte by byte: "12341:0" comes
  // before "123_1:0" because "4" is less than "_". The table name is joined into the SQL since
  // names cannot be bound as parameters.
  std::vector<std::string> ids(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& row : container->db().query(
             {}, "SELECT their_id FROM " + table + " WHERE our_jid=$1 ORDER BY their_id",
             {store->JID}))
      out.push_back(row.text(0));
    return out;
  }
};

TEST_F(SignalStoreTests, IdentityTrustAndDeletionByUser) {
  EXPECT_TRUE(store->IsTrustedIdentity(ctx, "4915:0", key(1)));  // a first identity is trusted
  // Two addresses belong to user 4915. "49150:0" merely starts with the same digits, and "12341:0"
  // would match "123_1:0" if "_" stood for any character.
  for (const char* address : {"4915:0", "4915:12", "49150:0", "123_1:0", "12341:0"})
    store->PutIdentity(ctx, address, key(1));
  // The same address under another account, which the deletions below must leave alone.
  sqlStore(*other)->PutIdentity(ctx, "4915:0", key(1));
  EXPECT_TRUE(store->IsTrustedIdentity(ctx, "4915:0", key(1)));
  EXPECT_FALSE(store->IsTrustedIdentity(ctx, "4915:0", key(2)));

  store->DeleteAllIdentities(ctx, "4915");
  EXPECT_EQ(ids("velmora_identity_keys"),
            (std::vector<std::string>{"12341:0", "123_1:0", "49150:0"}));
  // "_" in a LID user is no wildcard.
  store->DeleteAllIdentities(ctx, "123_1");
  EXPECT_EQ(ids("velmora_identity_keys"), (std::vector<std::string>{"12341:0", "49150:0"}));
  store->DeleteIdentity(ctx, "49150:0");
  EXPECT_EQ(ids("velmora_identity_keys"), (std::vector<std::string>{"12341:0"}));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM velmora_identity_keys WHERE our_jid=$1", {sqlStore(*other)->JID}),
      1);

  container->db().doTxn({}, [&](const Context& tx) {
    container->db().exec(tx, "PRAGMA ignore_check_constraints = ON");
    container->db().exec(
        tx, "UPDATE velmora_identity_keys SET identity=zeroblob(33) WHERE their_id='12341:0'");
    container->db().exec(tx, "PRAGMA ignore_check_constraints = OFF");
  });
  // A stored identity of the wrong length is an error, not merely an untrusted key.
  EXPECT_THROW(store->IsTrustedIdentity(ctx, "12341:0", key(1)), Error);
}

TEST_F(SignalStoreTests, SessionsSingleManyAndAllOrNothing) {
  store->PutSession(ctx, "4915:0", {1});
  auto many = store->GetManySessions(ctx, {"4915:0", "4915:1", "4916:0"});
  // Addresses without a session get an entry too, with an empty value, so the result has one entry
  // for each address asked for.
  EXPECT_EQ(many.size(), 3u);
  EXPECT_EQ(many["4915:0"], Bytes{1});
  EXPECT_FALSE(many["4915:1"]);
  EXPECT_TRUE(store->GetManySessions(ctx, {}).empty());

  container->db().exec(
      {}, "INSERT INTO velmora_sessions (our_jid, their_id, session) VALUES ($1, 'nulled:0', NULL)",
      {store->JID});
  // HasSession asks whether the row exists, GetSession whether it holds data; a NULL session
  // therefore gives true for one and nothing for the other.
  EXPECT_TRUE(store->HasSession(ctx, "nulled:0"));
  EXPECT_FALSE(store->GetSession(ctx, "nulled:0"));
  EXPECT_FALSE(store->HasSession(ctx, "4915:9"));

  // A trigger makes the write of one entry fail.
  container->db().exec(
      {},
      "CREATE TRIGGER fail_one BEFORE INSERT ON velmora_sessions WHEN NEW.their_id='bad:0' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The refused entry has one neighbour on either side in key order. Neither may remain, whether
  // it was written before the failure or would have come after it.
  EXPECT_THROW(store->PutManySessions(ctx, {{"a:0", {1}}, {"bad:0", {2}}, {"z:0", {3}}}), Error);
  EXPECT_FALSE(store->HasSession(ctx, "a:0"));
  EXPECT_FALSE(store->HasSession(ctx, "z:0"));

  store->PutSession(ctx, "4915:5", {5});
  store->PutSession(ctx, "49150:0", {6});
  store->DeleteAllSessions(ctx, "4915");
  // Devices 0 and 5 of user 4915 are gone, while user 49150 keeps its session.
  EXPECT_EQ(ids("velmora_sessions"), (std::vector<std::string>{"49150:0", "nulled:0"}));
}

TEST_F(SignalStoreTests, MovesPhoneNumberStateToLIDOncePerStore) {
  const auto pn = types::ParseJID("4915@s.whatsapp.net");
  const auto lid = types::ParseJID("777@lid");
  store->PutSession(ctx, "4915:0", {1});
  store->PutSession(ctx, "4915:3", {3});
  store->PutSession(ctx, "777_1:3", {9});  // overwritten by the move
  store->PutIdentity(ctx, "4915:0", key(4));
  store->PutSenderKey(ctx, "g1", "4915:3", {5});
  // User 49150 shares the leading digits but is someone else, so this session must not move.
  store->PutSession(ctx, "49150:0", {7});

  store->MigratePNToLID(ctx, pn, lid);
  EXPECT_EQ(ids("velmora_sessions"), (std::vector<std::string>{"49150:0", "777_1:0", "777_1:3"}));
  // The moved session {3} wins over the {9} that already stood under the LID address.
  EXPECT_EQ(store->GetSession(ctx, "777_1:3"), Bytes{3});
  EXPECT_EQ(ids("velmora_identity_keys"), (std::vector<std::string>{"777_1:0"}));
  EXPECT_EQ(store->GetSenderKey(ctx, "g1", "777_1:3"), Bytes{5});
  EXPECT_FALSE(store->GetSenderKey(ctx, "g1", "4915:3"));
  // The two sessions are devices 0 and 3; the overwritten one is not counted separately.
  EXPECT_EQ(logger->lines.back().second,
            "Migrated 2 sessions, 1 identity keys and 1 sender keys from 4915 to 777_1");

  // A repeated call for the same pair returns without touching the database, so a session stored
  // under the phone number afterwards stays where it is.
  store->PutSession(ctx, "4915:8", {8});
  takeStatements();
  store->MigratePNToLID(ctx, pn, lid);
  EXPECT_TRUE(takeStatements().empty());
  EXPECT_TRUE(store->HasSession(ctx, "4915:8"));
}

TEST_F(SignalStoreTests, PreKeysUnuploadedFirstThenNewAfterTheHighestID) {
  const PreKey first = store->GenOnePreKey(ctx);
  EXPECT_EQ(first.KeyID, 1u);
  // A key made singly counts as uploaded from the start.
  EXPECT_EQ(store->UploadedPreKeyCount(ctx), 1);
  EXPECT_EQ(store->GetPreKey(ctx, 1), first);

  // Ten unuploaded keys 5 to 14 and an uploaded one with id 40.
  auto insert = [&](std::uint32_t id, bool uploaded) {
    container->db().exec(
        {}, "INSERT INTO velmora_pre_keys (jid, key_id, key, uploaded) VALUES ($1, $2, $3, $4)",
        {store->JID, id, util::keys::NewKeyPair().Priv, uploaded});
  };
  container->db().exec({}, "DELETE FROM velmora_pre_keys");
  for (std::uint32_t id = 5; id <= 14; ++id)
    insert(id, false);
  insert(40, true);

  // Asking for 30 returns the ten waiting keys 5 to 14 first and then makes 20 new ones. These
  // start after the highest id of all, the uploaded 40, and run from 41 to 60.
  const auto keys = store->GetOrGenPreKeys(ctx, 30);
  ASSERT_EQ(keys.size(), 30u);
  for (std::uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(keys[i].KeyID, 5 + i);
  // Index 10 gives id 41 and index 29 gives id 60.
  for (std::uint32_t i = 10; i < 30; ++i)
    EXPECT_EQ(keys[i].KeyID, 31 + i);
  EXPECT_EQ(store->GetPreKey(ctx, 60)->keyPair, keys[29].keyPair);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_pre_keys WHERE uploaded=false"), 30);

  store->MarkPreKeysAsUploaded(ctx, 14);
  // Marking goes up to and including id 14: those ten and key 40 make 11, while 41 to 60 are still
  // waiting.
  EXPECT_EQ(store->UploadedPreKeyCount(ctx), 11);
  EXPECT_EQ(store->GetOrGenPreKeys(ctx, 2)[0].KeyID, 41u);
  store->RemovePreKey(ctx, 41);
  EXPECT_FALSE(store->GetPreKey(ctx, 41));
}

// Four threads draw ten keys each from the same store. If reading the highest id and inserting the
// next were not one guarded action, two threads could get the same id.
TEST_F(SignalStoreTests, ConcurrentPreKeyGenerationNeverRepeatsAnID) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::uint32_t> ids;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const auto id = store->GenOnePreKey(ctx).KeyID;
        // The lock covers only the set; the generation above runs outside it so that the threads
        // really compete.
        std::lock_guard lock(mutex);
        ids.insert(id);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // A repeated id would make the set smaller than 40, and a highest id of 40 shows that no number
  // was skipped.
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(*ids.rbegin(), 40u);
}

}  // namespace
}  // namespace velmora::store::sqlstore
