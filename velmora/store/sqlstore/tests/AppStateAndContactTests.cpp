/*
 * Tests app state, contacts, chat settings, message secrets, privacy tokens and event buffers
 * against the database that StoreFixture provides. Besides results, the tests look at the
 * statements recorded since the last takeStatements call, which shows chunk sizes and whether the
 * cache spared a query. They also read tables directly through count. Where rows must stay
 * separate per account, a second paired device supplies another store on the same database.
 */
#include "StoreFixture.hpp"

namespace velmora::store::sqlstore {
namespace {

using std::chrono::seconds;
using testing::StoreFixture;

// Makes a distinct 32-byte value for each number by writing it into the first four bytes, lowest
// byte first: 999 is 0x3E7 and gives e7 03 00 00, then zeros.
Bytes mac(std::uint32_t n) {
  Bytes b(32, 0);
  for (int i = 0; i < 4; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return b;
}

// Counts the rows of a multi-row INSERT when `part` is the text each row's placeholder group
// starts with.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// `device` must stay declared before `store`: members are initialized in declaration order, and
// the store is made from the device.
class AppStateAndContactTests : public StoreFixture {
 protected:
  std::shared_ptr<Device> device = pairedDevice("4915:3@s.whatsapp.net");
  const Context ctx{};
  std::shared_ptr<SQLStore> store = sqlStore(*device);
  const types::JID alice = types::ParseJID("4917@s.whatsapp.net");
  const types::JID bob = types::ParseJID("4918@s.whatsapp.net");

  // Empties the record of statements as it reads it, so a test sees only what ran since the
  // previous take. Comparing rfind at position 0 with 0 is a prefix test.
  std::vector<std::string> selectsOfContacts() {
    std::vector<std::string> out;
    for (auto& sql : takeStatements())
      if (sql.rfind("SELECT", 0) == 0 && sql.find("velmora_contacts") != std::string::npos)
        out.push_back(sql);
    return out;
  }
};

// With 100 stored, neither an equal timestamp nor 99 replaces the key; 101 does. An unknown key id
// gives an empty result.
TEST_F(AppStateAndContactTests, SyncKeysAreReplacedOnlyByNewerOnes) {
  store->PutAppStateSyncKey(ctx, {1}, AppStateSyncKey{{10}, {11}, 100});
  store->PutAppStateSyncKey(ctx, {1}, AppStateSyncKey{{20}, {21}, 100});
  store->PutAppStateSyncKey(ctx, {1}, AppStateSyncKey{{30}, {31}, 99});
  EXPECT_EQ(store->GetAppStateSyncKey(ctx, {1}), (AppStateSyncKey{{10}, {11}, 100}));
  store->PutAppStateSyncKey(ctx, {1}, AppStateSyncKey{{40}, {41}, 101});
  EXPECT_EQ(store->GetAppStateSyncKey(ctx, {1}), (AppStateSyncKey{{40}, {41}, 101}));
  EXPECT_FALSE(store->GetAppStateSyncKey(ctx, {2}));
}

TEST_F(AppStateAndContactTests, VersionsAndTheirErrors) {
  // A name never stored reads as version 0 with a zero hash, which is no error.
  EXPECT_EQ(store->GetAppStateVersion(ctx, "regular"), std::make_pair(std::uint64_t{0}, LTHash{}));
  LTHash hash{};
  hash[0] = 0xab;
  store->PutAppStateVersion(ctx, "regular", 7, hash);
  EXPECT_EQ(store->GetAppStateVersion(ctx, "regular"), std::make_pair(std::uint64_t{7}, hash));
  // A row that really holds version 0 is different from a missing one and must be refused on
  // reading.
  store->PutAppStateVersion(ctx, "critical", 0, hash);
  try {
    store->GetAppStateVersion(ctx, "critical");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The hash is printed in full: ab and 254 zeros are 256 hex digits, that is 128 bytes.
    EXPECT_EQ(std::string(e.what()),
              "invalid saved app state version 0 for name critical (hash ab" +
                  std::string(254, '0') + ")");
  }
}

// Covers the chunked insert, its rollback as a whole, and lookup and deletion over several
// versions.
TEST_F(AppStateAndContactTests, MutationMACsGoInChunksAndAllOrNothing) {
  LTHash hash{};
  store->PutAppStateVersion(ctx, "regular", 1, hash);
  std::vector<AppStateMutationMAC> macs;
  for (std::uint32_t i = 0; i < 1000; ++i)
    macs.push_back({mac(i), mac(i + 5000)});

  // Discards what the setup ran, so that only the inserts of the next call are counted.
  takeStatements();
  store->PutAppStateMutationMACs(ctx, "regular", 1, macs);
  std::vector<std::size_t> groups;
  // Recorded statements show placeholders as ?1, not $1. Each row begins with the three shared
  // values, so counting that start gives the rows per chunk: 1000 split by 400 is 400, 400 and
  // 200.
  for (const auto& sql : takeStatements())
    if (sql.rfind("INSERT INTO velmora_app_state_mutation_macs", 0) == 0)
      groups.push_back(countOf(sql, "(?1, ?2, ?3, "));
  EXPECT_EQ(groups, (std::vector<std::size_t>{400, 400, 200}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_app_state_mutation_macs"), 1000);
  EXPECT_EQ(store->GetAppStateMutationMAC(ctx, "regular", mac(999)), mac(5999));

  // A duplicate in the third chunk undoes the first two.
  store->PutAppStateVersion(ctx, "other", 1, hash);
  // Index 900 falls in the chunk from 800 to 999, so two chunks have already been written when the
  // error comes.
  macs[900] = macs[10];
  EXPECT_THROW(store->PutAppStateMutationMACs(ctx, "other", 1, macs), Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_app_state_mutation_macs WHERE name='other'"), 0);

  store->PutAppStateMutationMACs(ctx, "regular", 2, {{mac(1), mac(77)}});
  EXPECT_EQ(store->GetAppStateMutationMAC(ctx, "regular", mac(1)), mac(77));  // newest version wins
  store->DeleteAppStateMutationMACs(ctx, "regular", {mac(1), mac(2)});
  EXPECT_FALSE(store->GetAppStateMutationMAC(ctx, "regular", mac(1)));
  // There were 1001 rows, because mac(1) existed in versions 1 and 2. Deleting takes both of those
  // and the single mac(2), which leaves 998.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_app_state_mutation_macs"), 998);
  // Deleting the version must take its remaining MAC rows along.
  store->DeleteAppStateVersion(ctx, "regular");
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_app_state_mutation_macs"), 0);
}

TEST_F(AppStateAndContactTests, PushNamesUseTheCache) {
  EXPECT_EQ(store->PutPushName(ctx, alice, "Alice"), std::make_pair(true, std::string()));
  EXPECT_EQ(store->PutPushName(ctx, alice, "Alice"), std::make_pair(false, std::string()));
  // The second value is the name being replaced, here the one from the first put.
  EXPECT_EQ(store->PutPushName(ctx, alice, "Ally"), std::make_pair(true, std::string("Alice")));
  takeStatements();
  EXPECT_EQ(store->PutPushName(ctx, alice, "Ally"), std::make_pair(false, std::string()));
  // An unchanged name is answered from the cache, without reading or writing the database.
  EXPECT_TRUE(takeStatements().empty());
  EXPECT_EQ(store->PutBusinessName(ctx, alice, "Shop"), std::make_pair(true, std::string()));
  store->PutContactName(ctx, alice, "Alice", "Alice Liddell");
  const auto all = store->GetAllContacts(ctx);
  // Three separate writes have each filled their own columns of one row; the phone was never
  // written and reads as empty.
  EXPECT_EQ(all.at(alice), (ContactInfo{true, "Alice", "Alice Liddell", "Ally", "Shop", ""}));
}

// The write joins the surrounding transaction, which the exception rolls back.
TEST_F(AppStateAndContactTests, PushNameWrittenInRolledBackUnitIsWrittenAgain) {
  try {
    device->EventBuffer->DoDecryptionTxn(ctx, [&](const Context& tx) {
      store->PutPushName(tx, alice, "Alice");
      throw Error("decryption failed");
    });
  } catch (const Error&) {
  }
  // Had the cache kept the name from the undone write, this put would see no change, return false
  // and leave the table without the row.
  EXPECT_EQ(store->PutPushName(ctx, alice, "Alice"), std::make_pair(true, std::string()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_contacts WHERE push_name='Alice'"), 1);
}

TEST_F(AppStateAndContactTests, BulkNamesKeepLastDuplicateAndRedactedPhonesTheFirst) {
  // Caches alice before the bulk write, so the later check can tell whether her entry was dropped.
  store->PutPushName(ctx, alice, "Alice");
  std::vector<ContactEntry> names;
  for (int i = 0; i < 650; ++i)
    names.push_back(
        {types::NewJID(std::to_string(1000 + i), types::DefaultUserServer), "F", "Full"});
  // These two share a JID: 652 entries become 651 unique ones, written as 300, 300 and 51.
  names.push_back({alice, "Old", "Old Name"});
  names.push_back({alice, "New", "New Name"});
  takeStatements();
  store->PutAllContactNames(ctx, names);
  std::vector<std::size_t> groups;
  for (const auto& sql : takeStatements())
    if (sql.rfind("INSERT INTO velmora_contacts", 0) == 0) groups.push_back(countOf(sql, "(?1, "));
  EXPECT_EQ(groups, (std::vector<std::size_t>{300, 300, 51}));
  EXPECT_EQ(logger->lines.back(),
            std::make_pair(util::log::Logger::Level::Warn,
                           std::string("1 duplicate contacts found in PutAllContactNames")));
  // The cache was reset: the next single write reads the database again.
  EXPECT_EQ(store->PutPushName(ctx, alice, "Alice"), std::make_pair(false, std::string()));
  // Exactly one SELECT shows that the put had to reload the contact; with her entry still cached
  // there would be none.
  EXPECT_EQ(selectsOfContacts().size(), 1u);
  auto all = store->GetAllContacts(ctx);
  // The 650 generated contacts and alice, whose row existed already and was updated.
  EXPECT_EQ(all.size(), 651u);
  EXPECT_EQ(all.at(alice).FirstName, "New");

  store->PutManyRedactedPhones(ctx, {{bob, "+49 1** first"}, {bob, "+49 1** second"}});
  EXPECT_EQ(store->GetAllContacts(ctx).at(bob).RedactedPhone, "+49 1** first");
}

// Checks the stored numbers for the three kinds of mute, and that settings of one chat do not
// disturb each other or another chat.
TEST_F(AppStateAndContactTests, ChatSettings) {
  const auto chat = types::ParseJID("120363@g.us");
  store->PutMutedUntil(ctx, chat, MutedForever);
  // `count` serves here to read a single stored number. The query has no condition, so these
  // checks must come before alice gets a row of her own.
  EXPECT_EQ(count("SELECT muted_until FROM velmora_chat_settings"), -1);
  store->PutMutedUntil(ctx, chat, Time{});
  EXPECT_EQ(count("SELECT muted_until FROM velmora_chat_settings"), 0);
  store->PutMutedUntil(ctx, chat, Time(seconds(1700000000)));
  EXPECT_EQ(count("SELECT muted_until FROM velmora_chat_settings"), 1700000000);
  store->PutPinned(ctx, chat, true);
  store->PutArchived(ctx, alice, true);
  // The chat is pinned and not archived, so the sum is 1; archiving alice must not add to it.
  EXPECT_EQ(count("SELECT pinned + archived FROM velmora_chat_settings WHERE chat_jid=$1",
                  {chat.String()}),
            1);
  // The row exists by now through the other settings, yet no id has been set.
  EXPECT_EQ(store->GetWASARootSecretID(ctx, chat), "");
  store->PutWASARootSecretID(ctx, chat, "secret-7");
  EXPECT_EQ(store->GetWASARootSecretID(ctx, chat), "secret-7");
}

TEST_F(AppStateAndContactTests, MessageSecretsAcrossIdentities) {
  const auto chatPN = types::ParseJID("4917@s.whatsapp.net");
  const auto chatLID = types::ParseJID("555@lid");
  const auto senderDevice = types::ParseJID("4918:2@s.whatsapp.net");
  // Only the first entry is complete. The others lack, in turn, the secret, the message id and the
  // sender's server, and are skipped without an error.
  store->PutMessageSecrets(ctx, {{chatPN, senderDevice, "M1", {1}},
                                 {chatPN, senderDevice, "M2", {}},
                                 {chatPN, senderDevice, "", {2}},
                                 {chatPN, types::JID{}, "M3", {3}}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_message_secrets"), 1);
  store->PutMessageSecret(ctx, chatPN, senderDevice, "M1", {9});  // never replaced
  auto [secret, sender] = store->GetMessageSecret(ctx, chatPN, senderDevice, "M1");
  EXPECT_EQ(secret, Bytes{1});
  // The sender was put with device 2 and comes back as bob's plain JID, because device parts are
  // dropped before storing.
  EXPECT_EQ(sender, bob);

  // The secret is stored under the phone number, so the LID finds nothing until the mapping links
  // 555 to 4917; no secret is rewritten in between.
  EXPECT_FALSE(store->GetMessageSecret(ctx, chatLID, bob, "M1").first);
  device->LIDs->PutLIDMapping(ctx, chatLID, chatPN);
  EXPECT_EQ(store->GetMessageSecret(ctx, chatLID, bob, "M1").first, Bytes{1});
}

TEST_F(AppStateAndContactTests, PrivacyTokensKeepNewestAndSenderTimestamp) {
  store->PutPrivacyTokens(ctx, {PrivacyToken{alice, {1}, Time(seconds(100)), Time(seconds(90))},
                                PrivacyToken{bob, {2}, Time(seconds(100)), {}}});
  // A token of time 50 is older than the stored 100 and must change neither the token nor its
  // timestamps.
  store->PutPrivacyTokens(ctx, {PrivacyToken{alice, {3}, Time(seconds(50)), {}}});
  EXPECT_EQ(store->GetPrivacyToken(ctx, alice),
            (PrivacyToken{alice, {1}, Time(seconds(100)), Time(seconds(90))}));
  // The device part 4 is dropped, so this updates alice's existing row. It is newer and brings no
  // sender timestamp, so the 90 survives.
  store->PutPrivacyTokens(
      ctx, {PrivacyToken{types::ParseJID("4917:4@s.whatsapp.net"), {4}, Time(seconds(200)), {}}});
  EXPECT_EQ(store->GetPrivacyToken(ctx, alice),
            (PrivacyToken{alice, {4}, Time(seconds(200)), Time(seconds(90))}));
  EXPECT_FALSE(store->GetPrivacyToken(ctx, types::ParseJID("1@s.whatsapp.net")));
  // Only bob's token of time 100 lies before 150; alice's is at 200 by now.
  EXPECT_EQ(store->DeleteExpiredPrivacyTokens(ctx, Time(seconds(150))), 1);
}

// A new ciphertext's row is put without its plaintext, once per device: a
// second put finds it and changes nothing, and a plaintext written in later
// is read back from that device's row only.
TEST_F(AppStateAndContactTests, ANewCiphertextsRowIsPutOncePerDeviceWithoutItsPlaintext) {
  auto otherStore = sqlStore(*pairedDevice("4916:0@s.whatsapp.net"));
  Hash32 hash{};
  hash[0] = 2;
  EXPECT_TRUE(store->PutNewBufferedEvent(ctx, hash, Time(seconds(5))));
  // The different time must not reach the row either: the server time read back below is still 5.
  EXPECT_FALSE(store->PutNewBufferedEvent(ctx, hash, Time(seconds(9))));
  EXPECT_TRUE(otherStore->PutNewBufferedEvent(ctx, hash, Time(seconds(5))));
  const auto event = store->GetBufferedEvent(ctx, hash);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->Plaintext);
  EXPECT_EQ(event->ServerTime, Time(seconds(5)));
  store->SetBufferedEventPlaintext(ctx, hash, Bytes{7});
  EXPECT_EQ(store->GetBufferedEvent(ctx, hash)->Plaintext, Bytes{7});
  // Both devices hold the same hash, so this shows that the update was limited to one of them.
  EXPECT_FALSE(otherStore->GetBufferedEvent(ctx, hash)->Plaintext);
}

TEST_F(AppStateAndContactTests, SaltAndBuffers) {
  EXPECT_FALSE(store->GetNCTSalt(ctx));
  store->PutNCTSalt(ctx, {1, 2});
  EXPECT_EQ(store->GetNCTSalt(ctx), (Bytes{1, 2}));
  store->DeleteNCTSalt(ctx);
  EXPECT_FALSE(store->GetNCTSalt(ctx));

  auto otherStore = sqlStore(*pairedDevice("4916:0@s.whatsapp.net"));
  Time now = Time(seconds(2'000'000'000));
  // Both stores read the local `now` by reference, so advancing that variable later moves both
  // clocks.
  store->now = otherStore->now = [&] { return now; };
  Hash32 hash{};
  hash[0] = 1;
  otherStore->PutBufferedEvent(ctx, hash, Bytes{7}, Time(seconds(5)));
  store->PutBufferedEvent(ctx, hash, std::nullopt, Time(seconds(5)));
  // This account already has the hash from the line before, and a plain put does not accept a
  // repeat. The other account's row with the same hash was no obstacle.
  EXPECT_THROW(store->PutBufferedEvent(ctx, hash, Bytes{}, Time{}), Error);
  const auto event = otherStore->GetBufferedEvent(ctx, hash);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Plaintext, Bytes{7});
  EXPECT_EQ(event->ServerTime, Time(seconds(5)));
  // The insert time comes from the replaced clock, not from the server time passed in.
  EXPECT_EQ(event->InsertTime, now);
  otherStore->ClearBufferedEventPlaintext(ctx, hash);
  EXPECT_FALSE(otherStore->GetBufferedEvent(ctx, hash)->Plaintext);

  // Old hashes go for every device; old outgoing events only for this one.
  now += std::chrono::hours(24 * 15);
  // Fifteen days exceed the limit of 14, and a call on one store removes both accounts' rows.
  store->DeleteOldBufferedHashes(ctx);
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_event_buffer"), 0);

  const auto chat = types::ParseJID("4917@s.whatsapp.net");
  store->AddOutgoingEvent(ctx, chat, "M1", "text", {1});
  // The second put of M1 replaces format and content instead of failing.
  store->AddOutgoingEvent(ctx, chat, "M1", "text2", {2});
  // The event was stored under the phone number and is found through the alternative chat,
  // although the first JID matches nothing.
  EXPECT_EQ(store->GetOutgoingEvent(ctx, types::ParseJID("555@lid"), chat, "M1"),
            std::make_pair(std::string("text2"), Bytes{2}));
  try {
    store->GetOutgoingEvent(ctx, chat, chat, "M9");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrNoRows));
  }
  otherStore->AddOutgoingEvent(ctx, chat, "M1", "text", {1});
  now += std::chrono::hours(24 * 8);
  store->DeleteOldOutgoingEvents(ctx);
  // After eight days both events exceed the limit of seven, but only this account's is deleted;
  // the one left belongs to otherStore.
  EXPECT_EQ(count("SELECT COUNT(*) FROM velmora_retry_buffer"), 1);
}

}  // namespace
}  // namespace velmora::store::sqlstore
