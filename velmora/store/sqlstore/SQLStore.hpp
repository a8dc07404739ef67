// The per-device stores over the session database: one object serves all
// twelve per-device slots of one attached device. Every key column it
// writes or reads holds the device JID's text form.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "velmora/store/Stores.hpp"
#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::store::sqlstore {

// A declaration is enough here, since the header only holds a shared_ptr to it; code that calls
// into the container includes its header.
class Container;

// Thrown when a stored key or hash does not have its fixed size. throw copies the object, so a
// handler should catch it by type and not compare addresses.
inline const Error ErrInvalidLength{"database returned byte array with illegal length"};

// Holds little state of its own: the rows live in the database, and the members are the device's
// text key, the shared container, and two in-memory collections. There are three mutexes, each for
// one concern: making prekeys, the contact cache, and the set of migrated users. They are plain
// std::mutex, so a method that holds one must not call another that takes the same one. The
// mutexes also make the object impossible to copy.
class SQLStore : public store::AllSessionSpecificStores {
 public:
  SQLStore(std::shared_ptr<Container> container, const types::JID& jid);

  // Bound as the first value in the statements, so it decides which rows this object sees. It is
  // const because changing it would switch the object to another device's rows while its caches
  // still described the first.
  const std::string JID;

  // Passed on to the container.
  void PutDevice(const Context& ctx, store::Device& device);
  void DeleteDevice(const Context& ctx, store::Device& device);
  void Close();

  // Identity keys
  void PutIdentity(const Context& ctx, const std::string& address, const Key32& key) override;
  // Takes the user part alone, such as "123", and removes that user's addresses on all devices,
  // "123:0" and "123:4" alike. DeleteIdentity takes one full address.
  void DeleteAllIdentities(const Context& ctx, const std::string& user) override;
  void DeleteIdentity(const Context& ctx, const std::string& address) override;
  // An address with no stored identity counts as trusted, so the first key seen for it is
  // accepted. False means a different key is stored. The call stores nothing itself; that is left
  // to PutIdentity.
  bool IsTrustedIdentity(const Context& ctx, const std::string& address, const Key32& key) override;

  // Sessions
  std::optional<Bytes> GetSession(const Context& ctx, const std::string& address) override;
  // Asks only whether a row exists, without reading the session itself.
  bool HasSession(const Context& ctx, const std::string& address) override;
  // The result has an entry for each distinct address asked for, empty where no session is stored,
  // so callers can look one up without checking for it. An empty list gives an empty map and runs
  // no query.
  std::map<std::string, std::optional<Bytes>> GetManySessions(
      const Context& ctx, const std::vector<std::string>& addresses) override;
  void PutSession(const Context& ctx, const std::string& address, const Bytes& session) override;
  // Stores all of the sessions or, if one fails, none.
  void PutManySessions(const Context& ctx, const std::map<std::string, Bytes>& sessions) override;
  // Takes the user part, as DeleteAllIdentities does; DeleteSession takes the full address.
  void DeleteAllSessions(const Context& ctx, const std::string& user) override;
  void DeleteSession(const Context& ctx, const std::string& address) override;
  // Does its work for a given PN user at most once in this object's lifetime; later calls return
  // at once, even when they name another LID. A new object starts with an empty set and looks at
  // the tables again.
  void MigratePNToLID(const Context& ctx, const types::JID& pn, const types::JID& lid) override;

  // Prekeys
  std::vector<PreKey> GetOrGenPreKeys(const Context& ctx, std::uint32_t count) override;
  // Always makes a new key and stores it as already uploaded, so GetOrGenPreKeys will not hand it
  // out and UploadedPreKeyCount includes it.
  PreKey GenOnePreKey(const Context& ctx) override;
  std::optional<PreKey> GetPreKey(const Context& ctx, std::uint32_t id) override;
  void RemovePreKey(const Context& ctx, std::uint32_t id) override;
  // Call this with the highest ID of an uploaded batch; until then GetOrGenPreKeys keeps returning
  // those keys.
  void MarkPreKeysAsUploaded(const Context& ctx, std::uint32_t upToID) override;
  int UploadedPreKeyCount(const Context& ctx) override;

  // Sender keys
  void PutSenderKey(const Context& ctx, const std::string& group, const std::string& sender,
                    const Bytes& senderKey) override;
  std::optional<Bytes> GetSenderKey(const Context& ctx, const std::string& group,
                                    const std::string& sender) override;

  // App state
  void PutAppStateSyncKey(const Context& ctx, const Bytes& id, const AppStateSyncKey& key) override;
  // Empty when the device has no key with this ID.
  std::optional<AppStateSyncKey> GetAppStateSyncKey(const Context& ctx, const Bytes& id) override;
  // Replaces the version and hash stored for the name. The version must not be 0, because
  // GetAppStateVersion throws on a stored 0.
  void PutAppStateVersion(const Context& ctx, const std::string& name, std::uint64_t version,
                          const LTHash& hash) override;
  // Gives version 0 and an all-zero hash when nothing is stored for the name, so 0 can be read as
  // "no state yet".
  std::pair<std::uint64_t, LTHash> GetAppStateVersion(const Context& ctx,
                                                      const std::string& name) override;
  void DeleteAppStateVersion(const Context& ctx, const std::string& name) override;
  void PutAppStateMutationMACs(const Context& ctx, const std::string& name, std::uint64_t version,
                               const std::vector<AppStateMutationMAC>& mutations) override;
  void DeleteAppStateMutationMACs(const Context& ctx, const std::string& name,
                                  const std::vector<Bytes>& indexMACs) override;
  // When the same index was written at several versions, gives the value of the highest one.
  std::optional<Bytes> GetAppStateMutationMAC(const Context& ctx, const std::string& name,
                                              const Bytes& indexMAC) override;

  // Contacts
  std::pair<bool, std::string> PutPushName(const Context& ctx, const types::JID& user,
                                           const std::string& pushName) override;
  std::pair<bool, std::string> PutBusinessName(const Context& ctx, const types::JID& user,
                                               const std::string& businessName) override;
  void PutContactName(const Context& ctx, const types::JID& user, const std::string& firstName,
                      const std::string& fullName) override;
  void PutAllContactNames(const Context& ctx, std::vector<ContactEntry> contacts) override;
  void PutManyRedactedPhones(const Context& ctx, std::vector<RedactedPhoneEntry> entries) override;
  std::map<types::JID, ContactInfo> GetAllContacts(const Context& ctx) override;

  // Chat settings
  void PutMutedUntil(const Context& ctx, const types::JID& chat, Time mutedUntil) override;
  void PutPinned(const Context& ctx, const types::JID& chat, bool pinned) override;
  void PutArchived(const Context& ctx, const types::JID& chat, bool archived) override;
  void PutWASARootSecretID(const Context& ctx, const types::JID& chat,
                           const std::string& id) override;
  std::string GetWASARootSecretID(const Context& ctx, const types::JID& chat) override;

  // Message secrets
  void PutMessageSecrets(const Context& ctx,
                         const std::vector<MessageSecretInsert>& inserts) override;
  void PutMessageSecret(const Context& ctx, const types::JID& chat, const types::JID& sender,
                        const std::string& id, const Bytes& secret) override;
  std::pair<std::optional<Bytes>, types::JID> GetMessageSecret(const Context& ctx,
                                                               const types::JID& chat,
                                                               const types::JID& sender,
                                                               const std::string& id) override;

  // Privacy tokens
  void PutPrivacyTokens(const Context& ctx, const std::vector<PrivacyToken>& tokens) override;
  std::optional<PrivacyToken> GetPrivacyToken(const Context& ctx, const types::JID& user) override;
  std::int64_t DeleteExpiredPrivacyTokens(const Context& ctx, Time before) override;

  // NCT salt
  void PutNCTSalt(const Context& ctx, const Bytes& salt) override;
  std::optional<Bytes> GetNCTSalt(const Context& ctx) override;
  void DeleteNCTSalt(const Context& ctx) override;

  // Event buffers
  std::optional<BufferedEvent> GetBufferedEvent(const Context& ctx, const Hash32& hash) override;
  void PutBufferedEvent(const Context& ctx, const Hash32& hash,
                        const std::optional<Bytes>& plaintext, Time serverTimestamp) override;
  void DoDecryptionTxn(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  UnsyncedCommit DoDecryptionTxnSyncingLater(
      const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void DoDecryptionStep(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void ClearBufferedEventPlaintext(const Context& ctx, const Hash32& hash) override;
  bool PutNewBufferedEvent(const Context& ctx, const Hash32& hash, Time serverTimestamp) override;
  void SetBufferedEventPlaintext(const Context& ctx, const Hash32& hash,
                                 const Bytes& plaintext) override;
  void MakeDurable(const Context& ctx) override;
  void DeleteOldBufferedHashes(const Context& ctx) override;
  void AddOutgoingEvent(const Context& ctx, const types::JID& chat, const std::string& id,
                        const std::string& format, const Bytes& plaintext) override;
  std::pair<std::string, Bytes> GetOutgoingEvent(const Context& ctx, const types::JID& chat,
                                                 const types::JID& altChat,
                                                 const std::string& id) override;
  void DeleteOldOutgoingEvents(const Context& ctx) override;

  // The wall clock of "now"; tests replace it.
  std::function<Time()> now = [] { return std::chrono::system_clock::now(); };

 private:
  // Const because it leaves this object's own members alone; the Database it returns can still be
  // written through.
  Database& db() const;
  util::log::Logger& log() const;
  ContactInfo getContact(const Context& ctx, const types::JID& user);  // contactCacheLock held
  // Call with preKeyLock_ held, and with an ID derived from getNextPreKeyID under that same hold.
  PreKey genOnePreKey(const Context& ctx, std::uint32_t id, bool markUploaded);
  // Only reads the table and reserves nothing: a second call before an insert gives the same ID.
  // Call with preKeyLock_ held.
  std::uint32_t getNextPreKeyID(const Context& ctx);

  // Shared ownership keeps the container, and the database reached through it, alive as long as
  // this object.
  std::shared_ptr<Container> container_;
  // Spans reading the next ID and inserting the keys. It orders only the callers of this one
  // object.
  std::mutex preKeyLock_;
  // Guarded by contactCacheLock_. getContact expects its caller to hold that lock, so it must not
  // take it again.
  std::map<types::JID, ContactInfo> contactCache_;
  std::mutex contactCacheLock_;
  // Holds PN users as SignalAddressUser gives them, not whole addresses. Nothing in the migration
  // removes an entry. Guarded by migratedPNSessionsLock_.
  std::set<std::string> migratedPNSessionsCache_;
  std::mutex migratedPNSessionsLock_;
};

}  // namespace velmora::store::sqlstore
