// A store that keeps nothing: every operation fails with its Error, except
// the event-buffer operations, which quietly do nothing. A deleted device's
// stores are one of these.
#pragma once

#include "velmora/store/Stores.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::store {

inline const Error ErrDeviceDeleted{"invalid use of deleted device"};

class NoopStore : public AllSessionSpecificStores, public LIDStore, public DeviceContainer {
 public:
  explicit NoopStore(Error error) : Error_(std::move(error)) {}
  const velmora::Error& error() const { return Error_; }

  void PutIdentity(const Context&, const std::string&, const Key32&) override;
  void DeleteAllIdentities(const Context&, const std::string&) override;
  void DeleteIdentity(const Context&, const std::string&) override;
  bool IsTrustedIdentity(const Context&, const std::string&, const Key32&) override;

  std::optional<Bytes> GetSession(const Context&, const std::string&) override;
  bool HasSession(const Context&, const std::string&) override;
  std::map<std::string, std::optional<Bytes>> GetManySessions(
      const Context&, const std::vector<std::string>&) override;
  void PutSession(const Context&, const std::string&, const Bytes&) override;
  void PutManySessions(const Context&, const std::map<std::string, Bytes>&) override;
  void DeleteAllSessions(const Context&, const std::string&) override;
  void DeleteSession(const Context&, const std::string&) override;
  void MigratePNToLID(const Context&, const types::JID&, const types::JID&) override;

  std::vector<PreKey> GetOrGenPreKeys(const Context&, std::uint32_t) override;
  PreKey GenOnePreKey(const Context&) override;
  std::optional<PreKey> GetPreKey(const Context&, std::uint32_t) override;
  void RemovePreKey(const Context&, std::uint32_t) override;
  void MarkPreKeysAsUploaded(const Context&, std::uint32_t) override;
  int UploadedPreKeyCount(const Context&) override;

  void PutSenderKey(const Context&, const std::string&, const std::string&, const Bytes&) override;
  std::optional<Bytes> GetSenderKey(const Context&, const std::string&,
                                    const std::string&) override;

  void PutAppStateSyncKey(const Context&, const Bytes&, const AppStateSyncKey&) override;
  std::optional<AppStateSyncKey> GetAppStateSyncKey(const Context&, const Bytes&) override;

  void PutAppStateVersion(const Context&, const std::string&, std::uint64_t,
                          const LTHash&) override;
  std::pair<std::uint64_t, LTHash> GetAppStateVersion(const Context&, const std::string&) override;
  void DeleteAppStateVersion(const Context&, const std::string&) override;
  void PutAppStateMutationMACs(const Context&, const std::string&, std::uint64_t,
                               const std::vector<AppStateMutationMAC>&) override;
  void DeleteAppStateMutationMACs(const Context&, const std::string&,
                                  const std::vector<Bytes>&) override;
  std::optional<Bytes> GetAppStateMutationMAC(const Context&, const std::string&,
                                              const Bytes&) override;

  std::pair<bool, std::string> PutPushName(const Context&, const types::JID&,
                                           const std::string&) override;
  std::pair<bool, std::string> PutBusinessName(const Context&, const types::JID&,
                                               const std::string&) override;
  void PutContactName(const Context&, const types::JID&, const std::string&,
                      const std::string&) override;
  void PutAllContactNames(const Context&, std::vector<ContactEntry>) override;
  void PutManyRedactedPhones(const Context&, std::vector<RedactedPhoneEntry>) override;
  std::map<types::JID, ContactInfo> GetAllContacts(const Context&) override;

  void PutMutedUntil(const Context&, const types::JID&, Time) override;
  void PutPinned(const Context&, const types::JID&, bool) override;
  void PutArchived(const Context&, const types::JID&, bool) override;
  void PutWASARootSecretID(const Context&, const types::JID&, const std::string&) override;
  std::string GetWASARootSecretID(const Context&, const types::JID&) override;

  void PutMessageSecrets(const Context&, const std::vector<MessageSecretInsert>&) override;
  void PutMessageSecret(const Context&, const types::JID&, const types::JID&, const std::string&,
                        const Bytes&) override;
  std::pair<std::optional<Bytes>, types::JID> GetMessageSecret(const Context&, const types::JID&,
                                                               const types::JID&,
                                                               const std::string&) override;

  void PutPrivacyTokens(const Context&, const std::vector<PrivacyToken>&) override;
  std::optional<PrivacyToken> GetPrivacyToken(const Context&, const types::JID&) override;
  std::int64_t DeleteExpiredPrivacyTokens(const Context&, Time) override;

  void PutNCTSalt(const Context&, const Bytes&) override;
  std::optional<Bytes> GetNCTSalt(const Context&) override;
  void DeleteNCTSalt(const Context&) override;

  std::optional<BufferedEvent> GetBufferedEvent(const Context&, const Hash32&) override;
  void PutBufferedEvent(const Context&, const Hash32&, const std::optional<Bytes>&, Time) override;
  void DoDecryptionTxn(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void DoDecryptionStep(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void ClearBufferedEventPlaintext(const Context&, const Hash32&) override;
  bool PutNewBufferedEvent(const Context&, const Hash32&, Time) override;
  void SetBufferedEventPlaintext(const Context&, const Hash32&, const Bytes&) override;
  void MakeDurable(const Context&) override;
  void DeleteOldBufferedHashes(const Context&) override;
  void AddOutgoingEvent(const Context&, const types::JID&, const std::string&, const std::string&,
                        const Bytes&) override;
  std::pair<std::string, Bytes> GetOutgoingEvent(const Context&, const types::JID&,
                                                 const types::JID&, const std::string&) override;
  void DeleteOldOutgoingEvents(const Context&) override;

  types::JID GetLIDForPN(const Context&, const types::JID&) override;
  types::JID GetPNForLID(const Context&, const types::JID&) override;
  std::map<types::JID, types::JID> GetManyLIDsForPNs(const Context&,
                                                     const std::vector<types::JID>&) override;
  void PutLIDMapping(const Context&, const types::JID&, const types::JID&) override;
  void PutManyLIDMappings(const Context&, const std::vector<LIDMapping>&) override;

  void PutDevice(const Context&, Device&) override;
  void DeleteDevice(const Context&, Device&) override;

 private:
  [[noreturn]] void fail() const { throw Error_; }
  velmora::Error Error_;
};

}  // namespace velmora::store
