// The interfaces through which the client reaches persistent state. Every
// operation takes the operation context first (its transaction is joined)
// and throws velmora::Error on failure.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/store/Records.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora::store {

class Device;
using util::keys::Key32;
using util::keys::PreKey;

// Address texts are "<signal user>:<device>"; a user is the part before the
// colon.
class IdentityStore {
 public:
  virtual ~IdentityStore() = default;
  virtual void PutIdentity(const Context& ctx, const std::string& address, const Key32& key) = 0;
  virtual void DeleteAllIdentities(const Context& ctx, const std::string& user) = 0;
  virtual void DeleteIdentity(const Context& ctx, const std::string& address) = 0;
  virtual bool IsTrustedIdentity(const Context& ctx, const std::string& address,
                                 const Key32& key) = 0;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::optional<Bytes> GetSession(const Context& ctx, const std::string& address) = 0;
  virtual bool HasSession(const Context& ctx, const std::string& address) = 0;
  // An entry for every requested address, none where absent.
  virtual std::map<std::string, std::optional<Bytes>> GetManySessions(
      const Context& ctx, const std::vector<std::string>& addresses) = 0;
  virtual void PutSession(const Context& ctx, const std::string& address, const Bytes& session) = 0;
  virtual void PutManySessions(const Context& ctx,
                               const std::map<std::string, Bytes>& sessions) = 0;
  virtual void DeleteAllSessions(const Context& ctx, const std::string& user) = 0;
  virtual void DeleteSession(const Context& ctx, const std::string& address) = 0;
  virtual void MigratePNToLID(const Context& ctx, const types::JID& pn, const types::JID& lid) = 0;
};

class PreKeyStore {
 public:
  virtual ~PreKeyStore() = default;
  virtual std::vector<PreKey> GetOrGenPreKeys(const Context& ctx, std::uint32_t count) = 0;
  virtual PreKey GenOnePreKey(const Context& ctx) = 0;
  virtual std::optional<PreKey> GetPreKey(const Context& ctx, std::uint32_t id) = 0;
  virtual void RemovePreKey(const Context& ctx, std::uint32_t id) = 0;
  virtual void MarkPreKeysAsUploaded(const Context& ctx, std::uint32_t upToID) = 0;
  virtual int UploadedPreKeyCount(const Context& ctx) = 0;
};

class SenderKeyStore {
 public:
  virtual ~SenderKeyStore() = default;
  virtual void PutSenderKey(const Context& ctx, const std::string& group, const std::string& sender,
                            const Bytes& senderKey) = 0;
  virtual std::optional<Bytes> GetSenderKey(const Context& ctx, const std::string& group,
                                            const std::string& sender) = 0;
};

class AppStateSyncKeyStore {
 public:
  virtual ~AppStateSyncKeyStore() = default;
  virtual void PutAppStateSyncKey(const Context& ctx, const Bytes& id,
                                  const AppStateSyncKey& key) = 0;
  virtual std::optional<AppStateSyncKey> GetAppStateSyncKey(const Context& ctx,
                                                            const Bytes& id) = 0;
};

class AppStateStore {
 public:
  virtual ~AppStateStore() = default;
  virtual void PutAppStateVersion(const Context& ctx, const std::string& name,
                                  std::uint64_t version, const LTHash& hash) = 0;
  virtual std::pair<std::uint64_t, LTHash> GetAppStateVersion(const Context& ctx,
                                                              const std::string& name) = 0;
  virtual void DeleteAppStateVersion(const Context& ctx, const std::string& name) = 0;
  virtual void PutAppStateMutationMACs(const Context& ctx, const std::string& name,
                                       std::uint64_t version,
                                       const std::vector<AppStateMutationMAC>& mutations) = 0;
  virtual void DeleteAppStateMutationMACs(const Context& ctx, const std::string& name,
                                          const std::vector<Bytes>& indexMACs) = 0;
  virtual std::optional<Bytes> GetAppStateMutationMAC(const Context& ctx, const std::string& name,
                                                      const Bytes& indexMAC) = 0;
};

class ContactStore {
 public:
  virtual ~ContactStore() = default;
  // Whether the name changed, and the previous one.
  virtual std::pair<bool, std::string> PutPushName(const Context& ctx, const types::JID& user,
                                                   const std::string& pushName) = 0;
  virtual std::pair<bool, std::string> PutBusinessName(const Context& ctx, const types::JID& user,
                                                       const std::string& businessName) = 0;
  virtual void PutContactName(const Context& ctx, const types::JID& user,
                              const std::string& firstName, const std::string& fullName) = 0;
  virtual void PutAllContactNames(const Context& ctx, std::vector<ContactEntry> contacts) = 0;
  virtual void PutManyRedactedPhones(const Context& ctx,
                                     std::vector<RedactedPhoneEntry> entries) = 0;
  virtual std::map<types::JID, ContactInfo> GetAllContacts(const Context& ctx) = 0;
};

class ChatSettingsStore {
 public:
  virtual ~ChatSettingsStore() = default;
  virtual void PutMutedUntil(const Context& ctx, const types::JID& chat, Time mutedUntil) = 0;
  virtual void PutPinned(const Context& ctx, const types::JID& chat, bool pinned) = 0;
  virtual void PutArchived(const Context& ctx, const types::JID& chat, bool archived) = 0;
  virtual void PutWASARootSecretID(const Context& ctx, const types::JID& chat,
                                   const std::string& id) = 0;
  virtual std::string GetWASARootSecretID(const Context& ctx, const types::JID& chat) = 0;
};

class MsgSecretStore {
 public:
  virtual ~MsgSecretStore() = default;
  virtual void PutMessageSecrets(const Context& ctx,
                                 const std::vector<MessageSecretInsert>& inserts) = 0;
  virtual void PutMessageSecret(const Context& ctx, const types::JID& chat,
                                const types::JID& sender, const std::string& id,
                                const Bytes& secret) = 0;
  // The secret (none when absent) and the sender it was stored under.
  virtual std::pair<std::optional<Bytes>, types::JID> GetMessageSecret(const Context& ctx,
                                                                       const types::JID& chat,
                                                                       const types::JID& sender,
                                                                       const std::string& id) = 0;
};

class PrivacyTokenStore {
 public:
  virtual ~PrivacyTokenStore() = default;
  virtual void PutPrivacyTokens(const Context& ctx, const std::vector<PrivacyToken>& tokens) = 0;
  virtual std::optional<PrivacyToken> GetPrivacyToken(const Context& ctx,
                                                      const types::JID& user) = 0;
  virtual std::int64_t DeleteExpiredPrivacyTokens(const Context& ctx, Time before) = 0;
};

class NCTSaltStore {
 public:
  virtual ~NCTSaltStore() = default;
  virtual void PutNCTSalt(const Context& ctx, const Bytes& salt) = 0;
  virtual std::optional<Bytes> GetNCTSalt(const Context& ctx) = 0;
  virtual void DeleteNCTSalt(const Context& ctx) = 0;
};

// A unit of work committed whose sync to the disk its caller waits for,
// so that the caller can go on with other work meanwhile.
struct UnsyncedCommit {
  // Starts the sync; done runs once the commit is on the disk, with the
  // failure when it could not be synced, on a thread of the store's. Empty
  // when the commit needs no sync.
  std::function<void(std::function<void(std::exception_ptr)> done)> sync;
  // What waited for the unit to be durable, to run once it is synced on
  // the thread that committed it. May be empty.
  std::function<void()> durable;
};

class EventBuffer {
 public:
  virtual ~EventBuffer() = default;
  virtual std::optional<BufferedEvent> GetBufferedEvent(const Context& ctx,
                                                        const Hash32& ciphertextHash) = 0;
  virtual void PutBufferedEvent(const Context& ctx, const Hash32& ciphertextHash,
                                const std::optional<Bytes>& plaintext, Time serverTimestamp) = 0;
  virtual void DoDecryptionTxn(const Context& ctx,
                               const std::function<void(const Context&)>& fn) = 0;
  // As DoDecryptionTxn, but a unit that must reach the disk before what
  // waits for it runs (a kept event) is handed back unsynced.
  virtual UnsyncedCommit DoDecryptionTxnSyncingLater(
      const Context& ctx, const std::function<void(const Context&)>& fn) {
    DoDecryptionTxn(ctx, fn);
    return {};
  }
  // One step of the decryption unit ctx carries: when fn throws, only its
  // own writes are undone and the unit goes on.
  virtual void DoDecryptionStep(const Context& ctx,
                                const std::function<void(const Context&)>& fn) = 0;
  virtual void ClearBufferedEventPlaintext(const Context& ctx, const Hash32& ciphertextHash) = 0;
  // Puts the ciphertext's row, without a plaintext, unless it has one
  // already; false when it had (a repeat, for GetBufferedEvent).
  virtual bool PutNewBufferedEvent(const Context& ctx, const Hash32& ciphertextHash,
                                   Time serverTimestamp) = 0;
  // Writes the plaintext into the ciphertext's row: one put without it that
  // is to be handled from the buffer after all.
  virtual void SetBufferedEventPlaintext(const Context& ctx, const Hash32& ciphertextHash,
                                         const Bytes& plaintext) = 0;
  // The unit ctx carries reaches the disk before its commit returns and
  // before what waits for it runs, as when a kept event joined it; outside
  // any unit, what was committed before is put on the disk now. For an
  // answer read from the buffer that the server is told of.
  virtual void MakeDurable(const Context& ctx) = 0;
  virtual void DeleteOldBufferedHashes(const Context& ctx) = 0;
  virtual void AddOutgoingEvent(const Context& ctx, const types::JID& chat, const std::string& id,
                                const std::string& format, const Bytes& plaintext) = 0;
  // The format and plaintext of a kept outgoing message.
  virtual std::pair<std::string, Bytes> GetOutgoingEvent(const Context& ctx, const types::JID& chat,
                                                         const types::JID& altChat,
                                                         const std::string& id) = 0;
  virtual void DeleteOldOutgoingEvents(const Context& ctx) = 0;
};

class LIDStore {
 public:
  virtual ~LIDStore() = default;
  virtual types::JID GetLIDForPN(const Context& ctx, const types::JID& pn) = 0;
  virtual types::JID GetPNForLID(const Context& ctx, const types::JID& lid) = 0;
  virtual std::map<types::JID, types::JID> GetManyLIDsForPNs(
      const Context& ctx, const std::vector<types::JID>& pns) = 0;
  virtual void PutLIDMapping(const Context& ctx, const types::JID& lid, const types::JID& pn) = 0;
  virtual void PutManyLIDMappings(const Context& ctx, const std::vector<LIDMapping>& mappings) = 0;
};

class DeviceContainer {
 public:
  virtual ~DeviceContainer() = default;
  virtual void PutDevice(const Context& ctx, Device& device) = 0;
  virtual void DeleteDevice(const Context& ctx, Device& device) = 0;
};

// The twelve per-device stores, which one object serves for one device.
class AllSessionSpecificStores : public IdentityStore,
                                 public SessionStore,
                                 public PreKeyStore,
                                 public SenderKeyStore,
                                 public AppStateSyncKeyStore,
                                 public AppStateStore,
                                 public ContactStore,
                                 public ChatSettingsStore,
                                 public MsgSecretStore,
                                 public PrivacyTokenStore,
                                 public NCTSaltStore,
                                 public EventBuffer {};

}  // namespace velmora::store
