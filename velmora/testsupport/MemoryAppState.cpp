#include "velmora/testsupport/MemoryAppState.hpp"

namespace velmora::testsupport {

void MemoryAppState::maybeFail(const std::string& operation) const {
  if (failing.count(operation)) throw Error("injected failure of " + operation);
}

void MemoryAppState::PutAppStateSyncKey(const Context&, const Bytes& id,
                                        const store::AppStateSyncKey& key) {
  keys[id] = key;
}
std::optional<store::AppStateSyncKey> MemoryAppState::GetAppStateSyncKey(const Context&,
                                                                         const Bytes& id) {
  ++keyLookups;
  maybeFail("GetAppStateSyncKey");
  auto it = keys.find(id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

void MemoryAppState::PutAppStateVersion(const Context&, const std::string& name,
                                        std::uint64_t version, const store::LTHash& hash) {
  maybeFail("PutAppStateVersion");
  collections[name].version = version;
  collections[name].hash = hash;
}
std::pair<std::uint64_t, store::LTHash> MemoryAppState::GetAppStateVersion(
    const Context&, const std::string& name) {
  maybeFail("GetAppStateVersion");
  auto it = collections.find(name);
  if (it == collections.end()) return {0, store::LTHash{}};
  return {it->second.version, it->second.hash};
}
void MemoryAppState::DeleteAppStateVersion(const Context&, const std::string& name) {
  collections.erase(name);
}
void MemoryAppState::PutAppStateMutationMACs(const Context&, const std::string& name,
                                             std::uint64_t version,
                                             const std::vector<store::AppStateMutationMAC>& list) {
  maybeFail("PutAppStateMutationMACs");
  for (const auto& m : list) {
    auto& slot = collections[name].macs[m.IndexMAC];
    if (slot.second.empty() || version >= slot.first) slot = {version, m.ValueMAC};
  }
}
void MemoryAppState::DeleteAppStateMutationMACs(const Context&, const std::string& name,
                                                const std::vector<Bytes>& indexMACs) {
  for (const auto& mac : indexMACs)
    collections[name].macs.erase(mac);
}
std::optional<store::Bytes> MemoryAppState::GetAppStateMutationMAC(const Context&,
                                                                   const std::string& name,
                                                                   const Bytes& indexMAC) {
  maybeFail("GetAppStateMutationMAC");
  auto it = collections.find(name);
  if (it == collections.end()) return std::nullopt;
  auto found = it->second.macs.find(indexMAC);
  if (found == it->second.macs.end()) return std::nullopt;
  return found->second.second;
}

std::pair<bool, std::string> MemoryAppState::PutPushName(const Context&, const types::JID&,
                                                         const std::string&) {
  return {false, ""};
}
std::pair<bool, std::string> MemoryAppState::PutBusinessName(const Context&, const types::JID&,
                                                             const std::string&) {
  return {false, ""};
}
void MemoryAppState::PutContactName(const Context&, const types::JID& user,
                                    const std::string& firstName, const std::string& fullName) {
  maybeFail("PutContactName");
  contactNames[user] = {firstName, fullName};
}
void MemoryAppState::PutAllContactNames(const Context&, std::vector<store::ContactEntry> contacts) {
  maybeFail("PutAllContactNames");
  contactBatches.push_back(contacts.size());
  for (const auto& c : contacts)
    contactNames[c.JID] = {c.FirstName, c.FullName};
}
void MemoryAppState::PutManyRedactedPhones(const Context&,
                                           std::vector<store::RedactedPhoneEntry> entries) {
  maybeFail("PutManyRedactedPhones");
  redactedPhones.insert(redactedPhones.end(), entries.begin(), entries.end());
}
std::map<types::JID, store::ContactInfo> MemoryAppState::GetAllContacts(const Context&) {
  return {};
}

void MemoryAppState::PutMutedUntil(const Context&, const types::JID& chat, Time until) {
  maybeFail("PutMutedUntil");
  mutedUntil[chat] = until;
}
void MemoryAppState::PutPinned(const Context&, const types::JID& chat, bool value) {
  pinned[chat] = value;
}
void MemoryAppState::PutArchived(const Context&, const types::JID& chat, bool value) {
  archived[chat] = value;
}
void MemoryAppState::PutWASARootSecretID(const Context&, const types::JID& chat,
                                         const std::string& id) {
  rootSecretIDs[chat] = id;
}
std::string MemoryAppState::GetWASARootSecretID(const Context&, const types::JID& chat) {
  auto it = rootSecretIDs.find(chat);
  return it == rootSecretIDs.end() ? std::string() : it->second;
}

void MemoryAppState::PutMessageSecrets(const Context&,
                                       const std::vector<store::MessageSecretInsert>& inserts) {
  secrets.insert(secrets.end(), inserts.begin(), inserts.end());
}
void MemoryAppState::PutMessageSecret(const Context&, const types::JID& chat,
                                      const types::JID& sender, const std::string& id,
                                      const Bytes& secret) {
  secrets.push_back({chat, sender, id, secret});
}
std::pair<std::optional<store::Bytes>, types::JID> MemoryAppState::GetMessageSecret(
    const Context&, const types::JID&, const types::JID& sender, const std::string&) {
  return {std::nullopt, sender};
}

}  // namespace velmora::testsupport
