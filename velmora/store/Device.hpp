// The client's record of one linked device: its keys, its identity as the
// account's companion, its names, and the store slots through which the
// client reaches persistent state. The Device is also the store that the
// Signal layer reads and writes (the Signal role below).
//
// The Device has no lock of its own: the one client that owns it changes its
// fields; the stores behind the slots lock for themselves.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/store/SessionDocuments.hpp"
#include "velmora/store/SignalRecordJSON.hpp"
#include "velmora/store/Stores.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "velmora/util/log/Logger.hpp"
#include "waAdv/WAAdv.pb.h"

namespace velmora::store {

using util::keys::KeyPair;

// A group's sender key is kept per group and sending device.
struct SenderKeyName {
  std::string GroupID;
  types::SignalAddress Sender;
};

class Device {
 public:
  util::log::LoggerPtr Log = util::log::Noop();

  KeyPair NoiseKey;
  KeyPair IdentityKey;
  PreKey SignedPreKey;
  std::uint32_t RegistrationID = 0;
  // 32 bytes as made for pairing.
  Bytes AdvSecretKey;

  std::optional<types::JID> ID;
  types::JID LID;
  WAAdv::ADVSignedDeviceIdentity Account;
  std::string Platform;
  std::string BusinessName;
  std::string PushName;
  std::int64_t LIDMigrationTimestamp = 0;
  std::string CompanionMetaNonce;
  // All zero means none.
  std::array<std::uint8_t, 16> FacebookUUID{};

  bool Initialized = false;
  bool Deleted = false;

  std::shared_ptr<IdentityStore> Identities;
  std::shared_ptr<SessionStore> Sessions;
  std::shared_ptr<PreKeyStore> PreKeys;
  std::shared_ptr<SenderKeyStore> SenderKeys;
  std::shared_ptr<AppStateSyncKeyStore> AppStateKeys;
  std::shared_ptr<AppStateStore> AppState;
  std::shared_ptr<ContactStore> Contacts;
  std::shared_ptr<ChatSettingsStore> ChatSettings;
  std::shared_ptr<MsgSecretStore> MsgSecrets;
  std::shared_ptr<PrivacyTokenStore> PrivacyTokens;
  std::shared_ptr<NCTSaltStore> NCTSalt;
  std::shared_ptr<velmora::store::EventBuffer> EventBuffer;
  std::shared_ptr<LIDStore> LIDs;
  std::shared_ptr<DeviceContainer> Container;

  // Puts one object into all twelve per-device slots.
  void SetStores(const std::shared_ptr<AllSessionSpecificStores>& stores);

  // ID, or the empty JID when there is none.
  types::JID GetJID() const;
  types::JID GetLID() const;

  // Stores the device row; ErrDeviceDeleted once deleted.
  void Save(const Context& ctx);
  // Deletes the device's rows; afterwards every per-device store fails with
  // ErrDeviceDeleted (the event buffer quietly does nothing). Deleting twice
  // is no error.
  void Delete(const Context& ctx);
  // The other identity of a person (LID for a phone number and back), or the
  // empty JID for other servers.
  types::JID GetAltJID(const Context& ctx, const types::JID& jid);

  // Prefetches the sessions of the addresses into a cache carried by the
  // returned context, so that the Signal layer works on cached records;
  // the map says whether each address had a stored session. An empty list
  // returns no map and the same context.
  std::pair<std::map<std::string, bool>, Context> WithCachedSessions(
      const Context& ctx, const std::vector<types::SignalAddress>& addresses);
  // Writes the changed cached sessions back in one batch and empties the
  // cache (left as it was when the write fails).
  void PutCachedSessions(const Context& ctx);

  // ---- Signal role. Records are the Signal layer's serialized records; an
  // empty session or sender key record stands for a fresh one. ----
  KeyPair GetIdentityKeyPair() const { return IdentityKey; }
  std::uint32_t GetLocalRegistrationID() const { return RegistrationID; }
  void SaveIdentity(const Context& ctx, const types::SignalAddress& address,
                    const Key32& identityKey);
  bool IsTrustedIdentity(const Context& ctx, const types::SignalAddress& address,
                         const Key32& identityKey);
  std::optional<SignalRecordBytes> LoadPreKey(const Context& ctx, std::uint32_t id);
  void RemovePreKey(const Context& ctx, std::uint32_t id);
  std::optional<SignalRecordBytes> LoadSignedPreKey(const Context& ctx, std::uint32_t id);
  SignalRecordBytes LoadSession(const Context& ctx, const types::SignalAddress& address);
  void StoreSession(const Context& ctx, const types::SignalAddress& address,
                    const SignalRecordBytes& record);
  bool ContainsSession(const Context& ctx, const types::SignalAddress& address);
  SignalRecordBytes LoadSenderKey(const Context& ctx, const SenderKeyName& name);
  void StoreSenderKey(const Context& ctx, const SenderKeyName& name,
                      const SignalRecordBytes& record);

 private:
  // The record of a stored document and the document of a record, through
  // the documents remembered (shared by copies of the device, which read
  // the same rows).
  SignalRecordBytes sessionRecordOf(const std::string& address, const Bytes& document);
  Bytes sessionDocumentOf(const std::string& address, const SignalRecordBytes& record);
  std::shared_ptr<SessionDocuments> sessionDocuments_ = std::make_shared<SessionDocuments>();
};

}  // namespace velmora::store
