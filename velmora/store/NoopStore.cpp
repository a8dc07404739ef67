#include "velmora/store/NoopStore.hpp"

namespace velmora::store {

void NoopStore::PutIdentity(const Context&, const std::string&, const Key32&) {
  fail();
}

void NoopStore::DeleteAllIdentities(const Context&, const std::string&) {
  fail();
}

void NoopStore::DeleteIdentity(const Context&, const std::string&) {
  fail();
}

bool NoopStore::IsTrustedIdentity(const Context&, const std::string&, const Key32&) {
  fail();
}

std::optional<Bytes> NoopStore::GetSession(const Context&, const std::string&) {
  fail();
}

bool NoopStore::HasSession(const Context&, const std::string&) {
  fail();
}

std::map<std::string, std::optional<Bytes>> NoopStore::GetManySessions(
    const Context&, const std::vector<std::string>&) {
  fail();
}

void NoopStore::PutSession(const Context&, const std::string&, const Bytes&) {
  fail();
}

void NoopStore::PutManySessions(const Context&, const std::map<std::string, Bytes>&) {
  fail();
}

void NoopStore::DeleteAllSessions(const Context&, const std::string&) {
  fail();
}

void NoopStore::DeleteSession(const Context&, const std::string&) {
  fail();
}

void NoopStore::MigratePNToLID(const Context&, const types::JID&, const types::JID&) {
  fail();
}

std::vector<PreKey> NoopStore::GetOrGenPreKeys(const Context&, std::uint32_t) {
  fail();
}

PreKey NoopStore::GenOnePreKey(const Context&) {
  fail();
}

std::optional<PreKey> NoopStore::GetPreKey(const Context&, std::uint32_t) {
  fail();
}

void NoopStore::RemovePreKey(const Context&, std::uint32_t) {
  fail();
}

void NoopStore::MarkPreKeysAsUploaded(const Context&, std::uint32_t) {
  fail();
}

int NoopStore::UploadedPreKeyCount(const Context&) {
  fail();
}

void NoopStore::PutSenderKey(const Context&, const std::string&, const std::string&, const Bytes&) {
  fail();
}

std::optional<Bytes> NoopStore::GetSenderKey(const Context&, const std::string&,
                                             const std::string&) {
  fail();
}

void NoopStore::PutAppStateSyncKey(const Context&, const Bytes&, const AppStateSyncKey&) {
  fail();
}

std::optional<AppStateSyncKey> NoopStore::GetAppStateSyncKey(const Context&, const Bytes&) {
  fail();
}

void NoopStore::PutAppStateVersion(const Context&, const std::string&, std::uint64_t,
                                   const LTHash&) {
  fail();
}

std::pair<std::uint64_t, LTHash> NoopStore::GetAppStateVersion(const Context&, const std::string&) {
  fail();
}

void NoopStore::DeleteAppStateVersion(const Context&, const std::string&) {
  fail();
}

void NoopStore::PutAppStateMutationMACs(const Context&, const std::string&, std::uint64_t,
                                        const std::vector<AppStateMutationMAC>&) {
  fail();
}

void NoopStore::DeleteAppStateMutationMACs(const Context&, const std::string&,
                                           const std::vector<Bytes>&) {
  fail();
}

std::optional<Bytes> NoopStore::GetAppStateMutationMAC(const Context&, const std::string&,
                                                       const Bytes&) {
  fail();
}

std::pair<bool, std::string> NoopStore::PutPushName(const Context&, const types::JID&,
                                                    const std::string&) {
  fail();
}

std::pair<bool, std::string> NoopStore::PutBusinessName(const Context&, const types::JID&,
                                                        const std::string&) {
  fail();
}

void NoopStore::PutContactName(const Context&, const types::JID&, const std::string&,
                               const std::string&) {
  fail();
}

void NoopStore::PutAllContactNames(const Context&, std::vector<ContactEntry>) {
  fail();
}

void NoopStore::PutManyRedactedPhones(const Context&, std::vector<RedactedPhoneEntry>) {
  fail();
}

std::map<types::JID, ContactInfo> NoopStore::GetAllContacts(const Context&) {
  fail();
}

void NoopStore::PutMutedUntil(const Context&, const types::JID&, Time) {
  fail();
}

void NoopStore::PutPinned(const Context&, const types::JID&, bool) {
  fail();
}

void NoopStore::PutArchived(const Context&, const types::JID&, bool) {
  fail();
}

void NoopStore::PutWASARootSecretID(const Context&, const types::JID&, const std::string&) {
  fail();
}

std::string NoopStore::GetWASARootSecretID(const Context&, const types::JID&) {
  fail();
}

void NoopStore::PutMessageSecrets(const Context&, const std::vector<MessageSecretInsert>&) {
  fail();
}

void NoopStore::PutMessageSecret(const Context&, const types::JID&, const types::JID&,
                                 const std::string&, const Bytes&) {
  fail();
}

std::pair<std::optional<Bytes>, types::JID> NoopStore::GetMessageSecret(const Context&,
                                                                        const types::JID&,
                                                                        const types::JID&,
                                                                        const std::string&) {
  fail();
}

void NoopStore::PutPrivacyTokens(const Context&, const std::vector<PrivacyToken>&) {
  fail();
}

std::optional<PrivacyToken> NoopStore::GetPrivacyToken(const Context&, const types::JID&) {
  fail();
}

std::int64_t NoopStore::DeleteExpiredPrivacyTokens(const Context&, Time) {
  fail();
}

void NoopStore::PutNCTSalt(const Context&, const Bytes&) {
  fail();
}

std::optional<Bytes> NoopStore::GetNCTSalt(const Context&) {
  fail();
}

void NoopStore::DeleteNCTSalt(const Context&) {
  fail();
}

std::optional<BufferedEvent> NoopStore::GetBufferedEvent(const Context&, const Hash32&) {
  return std::nullopt;
}

void NoopStore::PutBufferedEvent(const Context&, const Hash32&, const std::optional<Bytes>&, Time) {
}

void NoopStore::DoDecryptionTxn(const Context& ctx, const std::function<void(const Context&)>& fn) {
  fn(ctx);
}

void NoopStore::DoDecryptionStep(const Context& ctx,
                                 const std::function<void(const Context&)>& fn) {
  fn(ctx);
}

void NoopStore::ClearBufferedEventPlaintext(const Context&, const Hash32&) {}

bool NoopStore::PutNewBufferedEvent(const Context&, const Hash32&, Time) {
  return true;
}

void NoopStore::SetBufferedEventPlaintext(const Context&, const Hash32&, const Bytes&) {}

void NoopStore::MakeDurable(const Context&) {}

void NoopStore::DeleteOldBufferedHashes(const Context&) {}

void NoopStore::AddOutgoingEvent(const Context&, const types::JID&, const std::string&,
                                 const std::string&, const Bytes&) {}

std::pair<std::string, Bytes> NoopStore::GetOutgoingEvent(const Context&, const types::JID&,
                                                          const types::JID&, const std::string&) {
  return {};
}

void NoopStore::DeleteOldOutgoingEvents(const Context&) {}

types::JID NoopStore::GetLIDForPN(const Context&, const types::JID&) {
  fail();
}

types::JID NoopStore::GetPNForLID(const Context&, const types::JID&) {
  fail();
}

std::map<types::JID, types::JID> NoopStore::GetManyLIDsForPNs(const Context&,
                                                              const std::vector<types::JID>&) {
  fail();
}

void NoopStore::PutLIDMapping(const Context&, const types::JID&, const types::JID&) {
  fail();
}

void NoopStore::PutManyLIDMappings(const Context&, const std::vector<LIDMapping>&) {
  fail();
}

void NoopStore::PutDevice(const Context&, Device&) {
  fail();
}

void NoopStore::DeleteDevice(const Context&, Device&) {
  fail();
}

}  // namespace velmora::store
