/*
 * Drives two paired devices, kept in one database, through Signal sessions and sender keys, and
 * checks both the decrypted text and the JSON documents left in the tables. Messages go through
 * the helpers of the testing namespace, while the stored bytes are read back by SQL or through the
 * store, so a fault in either layer shows up. Key order in the documents counts, because they must
 * come back byte for byte after being parsed and written again. Several tests reopen the database
 * midway, after which the devices have to be loaded anew.
 */
#include "HubletJSON/JSON.hpp"
#include "SignalPeer.hpp"
#include "StoreFixture.hpp"
#include "velmora/store/SignalRecordJSON.hpp"

namespace velmora::store::sqlstore {
namespace {

using hublet::JSON;
using testing::Ciphertext;
using testing::StoreFixture;

// Its Signal address is "4915:3", the user and the device number.
const types::JID aliceJID = types::ParseJID("4915:3@s.whatsapp.net");
// A LID user gets "_1" in its Signal address, so this peer is stored under "123_1:7".
const types::JID bobJID = types::ParseJID("123:7@lid");

// Gives the keys in document order, so comparing with a vector also checks the order. A null
// pointer or a value that is no object records a failure and yields an empty list, which lets the
// test go on without a crash.
std::vector<std::string> keysOf(const JSON* value) {
  EXPECT_TRUE(value && value->objectValue());
  return value && value->objectValue() ? value->objectValue()->keys() : std::vector<std::string>{};
}

// The devices are paired in the member initialisers. That works because the base fixture's
// constructor has already opened the container.
class SignalSessionTests : public StoreFixture {
 protected:
  std::shared_ptr<Device> alice = pairedDevice(aliceJID.String());
  std::shared_ptr<Device> bob = pairedDevice(bobJID.String());
  const Context ctx{};

  // Reads the stored bytes by SQL, past whatever the device or a cached context holds, so it shows
  // what is really written. The row must exist, as the result is dereferenced unchecked.
  Bytes document(const Device& device, const std::string& address) {
    return container->db()
        .queryRow({}, "SELECT session FROM velmora_sessions WHERE our_jid=$1 AND their_id=$2",
                  {device.GetJID().String(), address})
        ->blob(0);
  }
  // Brings both sides to an established session, and the order matters. Alice's first message has
  // the prekey type because Bob has not answered yet; decrypting it creates Bob's session and uses
  // up his one-time prekey. Once Alice has read his reply, her later messages no longer carry
  // prekey data.
  void converse() {
    testing::startSession(*alice, ctx, *bob, bobJID.Device);
    const Ciphertext first = testing::encrypt(*alice, ctx, bobJID, "hello");
    EXPECT_EQ(first.type, CIPHERTEXT_PREKEY_TYPE);
    EXPECT_EQ(testing::decrypt(*bob, ctx, aliceJID, first), "hello");
    EXPECT_EQ(testing::decrypt(*alice, ctx, bobJID, testing::encrypt(*bob, ctx, aliceJID, "hi")),
              "hi");
  }
  // Finds the device by its full JID among those read from the database. A missing one is reported
  // as a failure and gives null, which the callers would then dereference.
  std::shared_ptr<Device> loaded(const types::JID& jid) {
    for (auto& device : container->GetAllDevices({}))
      if (device->GetJID() == jid) return device;
    ADD_FAILURE() << "device not stored: " << jid;
    return nullptr;
  }
};

TEST_F(SignalSessionTests, SessionIsStoredAsOrderedDocumentAndDecryptsAfterReopen) {
  converse();
  // The peer's address text and its identity key without the type byte.
  const Bytes stored =
      container->db()
          .queryRow(
              {},
              "SELECT identity FROM velmora_identity_keys WHERE our_jid=$1 AND their_id='123_1:7'",
              {aliceJID.String()})
          ->blob(0);
  EXPECT_EQ(stored, Bytes(bob->IdentityKey.Pub.begin(), bob->IdentityKey.Pub.end()));

  const Bytes doc = document(*alice, "123_1:7");
  const JSON json = JSON::parse(std::span<const std::uint8_t>(doc));
  // The top level holds the current state first and the archived ones after it.
  EXPECT_EQ(keysOf(&json), (std::vector<std::string>{"SessionState", "PreviousStates"}));
  const JSON* state = json["SessionState"];
  EXPECT_EQ(keysOf(state), (std::vector<std::string>{
                               "LocalIdentityPublic", "LocalRegistrationID", "NeedsRefresh",
                               "PendingKeyExchange", "PendingPreKey", "PreviousCounter",
                               "ReceiverChains", "RemoteIdentityPublic", "RemoteRegistrationID",
                               "RootKey", "SenderBaseKey", "SenderChain", "SessionVersion"}));
  EXPECT_EQ(keysOf((*state)["SenderChain"]),
            (std::vector<std::string>{"SenderRatchetKeyPublic", "SenderRatchetKeyPrivate",
                                      "ChainKey", "MessageKeys"}));
  EXPECT_EQ(keysOf((*(*state)["SenderChain"])["ChainKey"]),
            (std::vector<std::string>{"Key", "Index"}));
  EXPECT_EQ(*(*state)["SessionVersion"], JSON(3));
  EXPECT_EQ(*(*state)["RemoteRegistrationID"], JSON(bob->RegistrationID));
  EXPECT_EQ((*state)["RemoteIdentityPublic"]->stringValue()->size(), 44u);  // 32 bytes in Base64
  // Parsing and writing again must give identical bytes, which also covers fields not checked by
  // name above.
  EXPECT_EQ(SessionRecordToJSON(SessionRecordFromJSON(doc)), doc);
  EXPECT_FALSE(bob->PreKeys->GetPreKey(ctx, 1));  // the one-time prekey is used up

  // From here on the old alice and bob belong to a closed container, so only the freshly loaded
  // devices may be used.
  reopen();
  auto alice2 = loaded(aliceJID);
  auto bob2 = loaded(bobJID);
  const Ciphertext next = testing::encrypt(*alice2, ctx, bobJID, "after restart");
  // The plain type proves that the reply read before the restart was saved: a state still waiting
  // for an answer would send a prekey message again.
  EXPECT_EQ(next.type, CIPHERTEXT_SIGNAL_TYPE);
  EXPECT_EQ(testing::decrypt(*bob2, ctx, aliceJID, next), "after restart");
}

TEST_F(SignalSessionTests, ReplacedSessionIsKeptAsPreviousState) {
  converse();
  // A second bundle from the same peer archives the first session.
  testing::startSession(*alice, ctx, *bob, bobJID.Device);
  const Bytes doc = document(*alice, "123_1:7");
  const JSON json = JSON::parse(std::span<const std::uint8_t>(doc));
  // An assertion that ends the test, because the next line dereferences the array.
  ASSERT_TRUE(json["PreviousStates"]->arrayValue());
  EXPECT_EQ(json["PreviousStates"]->arrayValue()->size(), 1u);
  // The round trip is repeated here because the document now has an archived state, which the
  // first test did not cover.
  EXPECT_EQ(SessionRecordToJSON(SessionRecordFromJSON(doc)), doc);
  reopen();
  auto alice2 = loaded(aliceJID);
  auto bob2 = loaded(bobJID);
  // Alice encrypts with the replacement session, while Bob's stored state still comes from the
  // first one, so he has to take up the new session from this message.
  EXPECT_EQ(testing::decrypt(*bob2, ctx, aliceJID, testing::encrypt(*alice2, ctx, bobJID, "again")),
            "again");
}

TEST_F(SignalSessionTests, SenderKeysRoundTripThroughTheirDocument) {
  // A sender key is found by group and sender together; here the sender is "4915:3".
  const testing::GroupName group{"120363@g.us", aliceJID.SignalAddress()};
  // Alice's call runs first, as the argument: it creates and stores her sender key and returns the
  // message from which Bob builds his copy.
  testing::processGroupSession(*bob, ctx, group, testing::createGroupSession(*alice, ctx, group));
  const Bytes doc = alice->SenderKeys->GetSenderKey(ctx, "120363@g.us", "4915:3").value();
  const JSON json = JSON::parse(std::span<const std::uint8_t>(doc));
  EXPECT_EQ(keysOf(&json), (std::vector<std::string>{"SenderKeyStates"}));
  const JSON* state = (*json["SenderKeyStates"])[0];
  EXPECT_EQ(keysOf(state), (std::vector<std::string>{"Keys", "KeyID", "SenderChainKey",
                                                     "SigningKeyPrivate", "SigningKeyPublic"}));
  EXPECT_EQ(keysOf((*state)["SenderChainKey"]),
            (std::vector<std::string>{"Iteration", "ChainKey"}));
  EXPECT_EQ(SenderKeyRecordToJSON(SenderKeyRecordFromJSON(doc)), doc);

  reopen();
  auto alice2 = loaded(aliceJID);
  auto bob2 = loaded(bobJID);
  // Both messages are encrypted before either is read, so Bob can be given the second one first.
  const Bytes first = testing::groupEncrypt(*alice2, ctx, group, "one");
  const Bytes second = testing::groupEncrypt(*alice2, ctx, group, "two");
  // Out of order: the skipped message key is kept in the document.
  EXPECT_EQ(testing::groupDecrypt(*bob2, ctx, group, second), "two");
  const Bytes withKey = bob2->SenderKeys->GetSenderKey(ctx, "120363@g.us", "4915:3").value();
  const JSON parsed = JSON::parse(std::span<const std::uint8_t>(withKey));
  const JSON* keys = (*(*parsed["SenderKeyStates"])[0])["Keys"];
  // Exactly one key is expected, the one for "one", which was passed over when "two" was
  // decrypted. The test stops here otherwise, since the next line reads element 0.
  ASSERT_TRUE(keys && keys->arrayValue() && keys->arrayValue()->size() == 1);
  EXPECT_EQ(keysOf((*keys)[0]), (std::vector<std::string>{"Iteration", "IV", "CipherKey", "Seed"}));
  // This can only succeed with the kept key, as Bob's chain has already moved past this message.
  EXPECT_EQ(testing::groupDecrypt(*bob2, ctx, group, first), "one");
}

TEST_F(SignalSessionTests, CachedSessionsAreWrittenBackTogether) {
  converse();
  const types::SignalAddress stranger{"999", 0};
  // The call returns a map telling which addresses have a session, and a context that carries the
  // loaded records. Work done with that context stays in memory until PutCachedSessions.
  auto [found, cached] = alice->WithCachedSessions(ctx, {bobJID.SignalAddress(), stranger});
  EXPECT_EQ(found, (std::map<std::string, bool>{{"123_1:7", true}, {"999:0", false}}));
  EXPECT_TRUE(alice->LoadSession(cached, stranger).empty());  // a fresh record

  const Bytes before = document(*alice, "123_1:7");
  // Encrypting moves the sender chain on, but only in the cached record.
  const Ciphertext message = testing::encrypt(*alice, cached, bobJID, "batched");
  EXPECT_EQ(document(*alice, "123_1:7"), before);  // not written yet
  // The load uses an empty context and so gets Bob's record from the database, not the changed one
  // in the cache. Storing it under the stranger's address gives the cache a second entry to write,
  // one that had no row before.
  alice->StoreSession(cached, stranger, alice->LoadSession({}, bobJID.SignalAddress()));
  alice->PutCachedSessions(cached);
  // Bob's document differs now because the chain step made by "batched" has reached the table.
  EXPECT_NE(document(*alice, "123_1:7"), before);
  EXPECT_TRUE(alice->Sessions->HasSession(ctx, "999:0"));
  EXPECT_EQ(testing::decrypt(*bob, ctx, aliceJID, message), "batched");

  // An emptied cache with nothing dirty writes nothing.
  takeStatements();
  alice->PutCachedSessions(cached);
  for (const auto& sql : takeStatements())
    EXPECT_EQ(sql.find("velmora_sessions"), std::string::npos) << sql;
}

// Writing through alice->Sessions goes straight to the store, past the device's own bookkeeping,
// which is how the test makes the stored and the remembered document differ.
TEST_F(SignalSessionTests, ALoadGivesWhatItsStoredDocumentSaysEvenWhenItChangedBehindTheDevice) {
  converse();
  const types::SignalAddress address = bobJID.SignalAddress();
  // The device remembers the document it wrote; what it hands the layer is
  // what a fresh reading of the stored document gives.
  const Bytes first = document(*alice, "123_1:7");
  EXPECT_EQ(alice->LoadSession(ctx, address), SessionRecordFromJSON(first));
  // With previous states too.
  testing::startSession(*alice, ctx, *bob, bobJID.Device);
  EXPECT_EQ(alice->LoadSession(ctx, address), SessionRecordFromJSON(document(*alice, "123_1:7")));
  // An older document put back, as a rolled-back write leaves it, is read
  // anew rather than taken for the one remembered.
  alice->Sessions->PutSession(ctx, "123_1:7", first);
  EXPECT_EQ(alice->LoadSession(ctx, address), SessionRecordFromJSON(first));
  alice->Sessions->PutSession(ctx, "123_1:7", Bytes{'{', 'x'});
  // The bytes "{x" are not valid JSON. The load must fail here and not fall back on the good
  // record read just before.
  EXPECT_THROW(alice->LoadSession(ctx, address), Error);
}

TEST_F(SignalSessionTests, UnreadableDocumentIsSkippedByCacheButFailsALoad) {
  converse();
  alice->Sessions->PutSession(ctx, "123_1:7", Bytes{'{', 'x'});
  auto [found, cached] = alice->WithCachedSessions(ctx, {bobJID.SignalAddress()});
  // The address is left out altogether, unlike one without a session, which is listed as false.
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(logger->count(util::log::Logger::Level::Error), 1u);
  try {
    // The skipped address is not in the cache, so loading it with the cached context meets the bad
    // document and throws.
    alice->LoadSession(cached, bobJID.SignalAddress());
    FAIL() << "no error";
  } catch (const Error& e) {
    // rfind with position 0 tests for a prefix, so the parser's own wording after the colon may
    // vary.
    EXPECT_EQ(std::string(e.what()).rfind("failed to deserialize session with 123_1:7: ", 0), 0u)
        << e.what();
  }
}

TEST_F(SignalSessionTests, SignedPreKeyAndAlternateJIDs) {
  // Only the device's current signed prekey can be loaded; another id gives an empty result and no
  // error.
  EXPECT_FALSE(alice->LoadSignedPreKey(ctx, alice->SignedPreKey.KeyID + 1));
  EXPECT_TRUE(alice->LoadSignedPreKey(ctx, alice->SignedPreKey.KeyID));

  const auto pn = types::ParseJID("4917@s.whatsapp.net");
  const auto lid = types::ParseJID("555@lid");
  alice->LIDs->PutLIDMapping(ctx, lid, pn);
  // One stored pair answers both ways, from phone number to LID and back.
  EXPECT_EQ(alice->GetAltJID(ctx, pn), lid);
  EXPECT_EQ(alice->GetAltJID(ctx, lid), pn);
  takeStatements();
  // A group has no alternate JID, and this must be settled from the JID alone, without a query.
  EXPECT_EQ(alice->GetAltJID(ctx, types::ParseJID("120363@g.us")), types::EmptyJID);
  EXPECT_TRUE(takeStatements().empty());
}

}  // namespace
}  // namespace velmora::store::sqlstore
