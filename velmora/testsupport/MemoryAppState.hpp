// The app-state side of a device store kept in memory for tests: sync keys,
// collection versions with their mutation MACs, contacts, chat settings and
// message secrets, with counters and a failure switch per operation.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/store/Stores.hpp"

namespace velmora::testsupport {

class MemoryAppState : public store::AppStateSyncKeyStore,
                       public store::AppStateStore,
                       public store::ContactStore,
                       public store::ChatSettingsStore,
                       public store::MsgSecretStore {
 public:
  using Bytes = store::Bytes;

  void PutAppStateSyncKey(const Context&, const Bytes& id,
                          const store::AppStateSyncKey& key) override;
  std::optional<store::AppStateSyncKey> GetAppStateSyncKey(const Context&,
                                                           const Bytes& id) override;

  void PutAppStateVersion(const Context&, const std::string& name, std::uint64_t version,
                          const store::LTHash& hash) override;
  std::pair<std::uint64_t, store::LTHash> GetAppStateVersion(const Context&,
                                                             const std::string& name) override;
  void DeleteAppStateVersion(const Context&, const std::string& name) override;
  void PutAppStateMutationMACs(const Context&, const std::string& name, std::uint64_t version,
                               const std::vector<store::AppStateMutationMAC>& mutations) override;
  void DeleteAppStateMutationMACs(const Context&, const std::string& name,
                                  const std::vector<Bytes>& indexMACs) override;
  std::optional<Bytes> GetAppStateMutationMAC(const Context&, const std::string& name,
                                              const Bytes& indexMAC) override;

  std::pair<bool, std::string> PutPushName(const Context&, const types::JID& user,
                                           const std::string& pushName) override;
  std::pair<bool, std::string> PutBusinessName(const Context&, const types::JID& user,
                                               const std::string& businessName) override;
  void PutContactName(const Context&, const types::JID& user, const std::string& firstName,
                      const std::string& fullName) override;
  void PutAllContactNames(const Context&, std::vector<store::ContactEntry> contacts) override;
  void PutManyRedactedPhones(const Context&,
                             std::vector<store::RedactedPhoneEntry> entries) override;
  std::map<types::JID, store::ContactInfo> GetAllContacts(const Context&) override;

  void PutMutedUntil(const Context&, const types::JID& chat, Time mutedUntil) override;
  void PutPinned(const Context&, const types::JID& chat, bool pinned) override;
  void PutArchived(const Context&, const types::JID& chat, bool archived) override;
  void PutWASARootSecretID(const Context&, const types::JID& chat, const std::string& id) override;
  std::string GetWASARootSecretID(const Context&, const types::JID& chat) override;

  void PutMessageSecrets(const Context&,
                         const std::vector<store::MessageSecretInsert>& inserts) override;
  void PutMessageSecret(const Context&, const types::JID& chat, const types::JID& sender,
                        const std::string& id, const Bytes& secret) override;
  std::pair<std::optional<Bytes>, types::JID> GetMessageSecret(const Context&,
                                                               const types::JID& chat,
                                                               const types::JID& sender,
                                                               const std::string& id) override;

  struct Collection {
    std::uint64_t version = 0;
    store::LTHash hash{};
    // index MAC -> (version, value MAC)
    std::map<Bytes, std::pair<std::uint64_t, Bytes>> macs;
  };
  std::map<Bytes, store::AppStateSyncKey> keys;
  std::map<std::string, Collection> collections;
  std::map<types::JID, std::pair<std::string, std::string>> contactNames;
  std::vector<std::size_t> contactBatches;
  std::map<types::JID, Time> mutedUntil;
  std::map<types::JID, bool> pinned;
  std::map<types::JID, bool> archived;
  std::map<types::JID, std::string> rootSecretIDs;
  std::vector<store::MessageSecretInsert> secrets;
  std::vector<store::RedactedPhoneEntry> redactedPhones;
  int keyLookups = 0;
  // Operations (by name, such as "PutMutedUntil") that throw.
  std::set<std::string> failing;

 private:
  void maybeFail(const std::string& operation) const;
};

}  // namespace velmora::testsupport
