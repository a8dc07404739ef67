#include "velmora/store/Device.hpp"

#include <curve.h>
#include <session_pre_key.h>
#include <signal_protocol.h>

#include <cstring>
#include <mutex>

#include "velmora/store/NoopStore.hpp"
#include "velmora/store/SessionCache.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store {

using types::JID;
using util::errorf;

namespace {

std::exception_ptr current() {
  return std::current_exception();
}

// A Signal-layer key pair made from the device's raw halves.
struct LayerKeyPair {
  explicit LayerKeyPair(const KeyPair& pair) {
    std::uint8_t serialized[33];
    serialized[0] = 5;
    std::memcpy(serialized + 1, pair.Pub.data(), 32);
    ec_public_key* pub = nullptr;
    ec_private_key* priv = nullptr;
    int rc = curve_decode_point(&pub, serialized, sizeof serialized, util::keys::SignalContext());
    if (rc == 0)
      rc = curve_decode_private_point(&priv, pair.Priv.data(), 32, util::keys::SignalContext());
    if (rc == 0) rc = ec_key_pair_create(&keyPair, pub, priv);
    SIGNAL_UNREF(pub);
    SIGNAL_UNREF(priv);
    if (rc != 0) throw Error("invalid key pair: " + util::keys::SignalErrorText(rc));
  }
  ~LayerKeyPair() { SIGNAL_UNREF(keyPair); }
  LayerKeyPair(const LayerKeyPair&) = delete;
  LayerKeyPair& operator=(const LayerKeyPair&) = delete;
  ec_key_pair* keyPair = nullptr;
};

SignalRecordBytes takeBuffer(signal_buffer* buffer) {
  SignalRecordBytes out(signal_buffer_data(buffer),
                        signal_buffer_data(buffer) + signal_buffer_len(buffer));
  signal_buffer_bzero_free(buffer);
  return out;
}

util::log::LoggerPtr loggerOf(const Context& ctx, const util::log::LoggerPtr& fallback) {
  if (auto log = ctx.value<util::log::Logger>()) return log;
  return fallback ? fallback : util::log::Noop();
}

}  // namespace

void Device::SetStores(const std::shared_ptr<AllSessionSpecificStores>& stores) {
  Identities = stores;
  Sessions = stores;
  PreKeys = stores;
  SenderKeys = stores;
  AppStateKeys = stores;
  AppState = stores;
  Contacts = stores;
  ChatSettings = stores;
  MsgSecrets = stores;
  PrivacyTokens = stores;
  NCTSalt = stores;
  EventBuffer = stores;
}

JID Device::GetJID() const {
  return ID.value_or(types::EmptyJID);
}

JID Device::GetLID() const {
  return LID;
}

void Device::Save(const Context& ctx) {
  if (Deleted) throw ErrDeviceDeleted;
  Container->PutDevice(ctx, *this);
}

void Device::Delete(const Context& ctx) {
  if (Deleted) return;
  Container->DeleteDevice(ctx, *this);
  ID.reset();
  LID = types::EmptyJID;
  Deleted = true;
  SetStores(std::make_shared<NoopStore>(ErrDeviceDeleted));
}

JID Device::GetAltJID(const Context& ctx, const JID& jid) {
  if (!LIDs) return types::EmptyJID;  // not attached to a container yet
  if (jid.Server == types::DefaultUserServer) return LIDs->GetLIDForPN(ctx, jid);
  if (jid.Server == types::LIDServer) return LIDs->GetPNForLID(ctx, jid);
  return types::EmptyJID;
}

std::pair<std::map<std::string, bool>, Context> Device::WithCachedSessions(
    const Context& ctx, const std::vector<types::SignalAddress>& addresses) {
  if (addresses.empty()) return {{}, ctx};
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const auto& address : addresses)
    texts.push_back(address.String());
  std::map<std::string, std::optional<Bytes>> stored;
  try {
    stored = Sessions->GetManySessions(ctx, texts);
  } catch (...) {
    throw errorf("failed to prefetch sessions: %w", current());
  }
  auto cache = std::make_shared<SessionCache>();
  std::map<std::string, bool> found;
  for (auto& [address, document] : stored) {
    sessionCacheEntry entry;
    if (document) {
      try {
        entry.Record = sessionRecordOf(address, *document);
      } catch (...) {
        loggerOf(ctx, Log)->Errorf("Failed to deserialize session (address=%s): %v", address,
                                   current());
        continue;
      }
    }
    entry.Found = document.has_value();
    found[address] = entry.Found;
    cache->state.entries.emplace(address, std::move(entry));
  }
  return {std::move(found), ctx.withValue(cache)};
}

void Device::PutCachedSessions(const Context& ctx) {
  auto cache = ctx.value<SessionCache>();
  if (!cache) return;
  std::map<std::string, Bytes> dirty;
  {
    std::shared_lock lock(cache->lock);
    for (const auto& [address, entry] : cache->state.entries) {
      if (entry.Dirty) dirty.emplace(address, sessionDocumentOf(address, entry.Record));
    }
  }
  if (!dirty.empty()) {
    try {
      Sessions->PutManySessions(ctx, dirty);
    } catch (...) {
      throw errorf("failed to store cached sessions: %w", current());
    }
  }
  std::unique_lock lock(cache->lock);
  cache->state.entries.clear();
}

void Device::SaveIdentity(const Context& ctx, const types::SignalAddress& address,
                          const Key32& identityKey) {
  const std::string text = address.String();
  auto cache = ctx.value<SessionCache>();
  if (cache && cache->KeepLoaded) {
    std::shared_lock lock(cache->lock);
    auto it = cache->state.identities.find(text);
    // The store already holds this key, and saving it again writes nothing.
    if (it != cache->state.identities.end() && it->second == identityKey) return;
  }
  try {
    Identities->PutIdentity(ctx, text, identityKey);
  } catch (...) {
    throw errorf("failed to save identity of %s: %w", text, current());
  }
  if (cache && cache->KeepLoaded) {
    std::unique_lock lock(cache->lock);
    cache->state.identities[text] = identityKey;
  }
}

bool Device::IsTrustedIdentity(const Context& ctx, const types::SignalAddress& address,
                               const Key32& identityKey) {
  const std::string text = address.String();
  if (auto cache = ctx.value<SessionCache>(); cache && cache->KeepLoaded) {
    std::shared_lock lock(cache->lock);
    auto it = cache->state.identities.find(text);
    if (it != cache->state.identities.end()) return it->second == identityKey;
  }
  try {
    return Identities->IsTrustedIdentity(ctx, text, identityKey);
  } catch (...) {
    throw errorf("failed to check if %s's identity is trusted: %w", text, current());
  }
}

std::optional<SignalRecordBytes> Device::LoadPreKey(const Context& ctx, std::uint32_t id) {
  std::optional<PreKey> preKey;
  try {
    preKey = PreKeys->GetPreKey(ctx, id);
  } catch (...) {
    throw errorf("failed to load prekey %d: %w", id, current());
  }
  if (!preKey) return std::nullopt;
  LayerKeyPair pair(preKey->keyPair);
  session_pre_key* record = nullptr;
  signal_buffer* buffer = nullptr;
  int rc = session_pre_key_create(&record, preKey->KeyID, pair.keyPair);
  if (rc == 0) rc = session_pre_key_serialize(&buffer, record);
  SIGNAL_UNREF(record);
  if (rc != 0) throw Error("failed to encode prekey: " + util::keys::SignalErrorText(rc));
  return takeBuffer(buffer);
}

void Device::RemovePreKey(const Context& ctx, std::uint32_t id) {
  try {
    PreKeys->RemovePreKey(ctx, id);
  } catch (...) {
    throw errorf("failed to remove prekey %d: %w", id, current());
  }
}

std::optional<SignalRecordBytes> Device::LoadSignedPreKey(const Context&, std::uint32_t id) {
  if (id != SignedPreKey.KeyID) return std::nullopt;
  LayerKeyPair pair(SignedPreKey.keyPair);
  const util::keys::Signature64 signature =
      SignedPreKey.Signature.value_or(util::keys::Signature64{});
  session_signed_pre_key* record = nullptr;
  signal_buffer* buffer = nullptr;
  int rc = session_signed_pre_key_create(&record, id, 0, pair.keyPair, signature.data(),
                                         signature.size());
  if (rc == 0) rc = session_signed_pre_key_serialize(&buffer, record);
  SIGNAL_UNREF(record);
  if (rc != 0) throw Error("failed to encode signed prekey: " + util::keys::SignalErrorText(rc));
  return takeBuffer(buffer);
}

SignalRecordBytes Device::LoadSession(const Context& ctx, const types::SignalAddress& address) {
  const std::string text = address.String();
  auto cache = ctx.value<SessionCache>();
  if (cache) {
    std::shared_lock lock(cache->lock);
    if (auto it = cache->state.entries.find(text); it != cache->state.entries.end())
      return it->second.Record;
  }
  std::optional<Bytes> document;
  try {
    document = Sessions->GetSession(ctx, text);
  } catch (...) {
    throw errorf("failed to load session with %s: %w", text, current());
  }
  SignalRecordBytes record;
  if (document) {
    try {
      record = sessionRecordOf(text, *document);
    } catch (...) {
      throw errorf("failed to deserialize session with %s: %w", text, current());
    }
  }
  if (cache && cache->KeepLoaded) {
    std::unique_lock lock(cache->lock);
    cache->state.entries.emplace(text, sessionCacheEntry{false, document.has_value(), record});
  }
  return record;
}

void Device::StoreSession(const Context& ctx, const types::SignalAddress& address,
                          const SignalRecordBytes& record) {
  const std::string text = address.String();
  if (auto cache = ctx.value<SessionCache>()) {
    std::unique_lock lock(cache->lock);
    cache->state.entries[text] = sessionCacheEntry{true, true, record};
    return;
  }
  try {
    Sessions->PutSession(ctx, text, sessionDocumentOf(text, record));
  } catch (...) {
    throw errorf("failed to store session with %s: %w", text, current());
  }
}

SignalRecordBytes Device::sessionRecordOf(const std::string& address, const Bytes& document) {
  if (auto record = sessionDocuments_->recordOf(address, document)) return std::move(*record);
  SignalRecordBytes record = SessionRecordFromJSON(document);
  sessionDocuments_->remember(address, document, record);
  return record;
}

Bytes Device::sessionDocumentOf(const std::string& address, const SignalRecordBytes& record) {
  if (auto document = sessionDocuments_->documentOf(address, record)) return std::move(*document);
  Bytes document = SessionRecordToJSON(record);
  // Remembered before the write commits: should it not, the database keeps
  // another text, which the next load then parses.
  sessionDocuments_->remember(address, document, record);
  return document;
}

bool Device::ContainsSession(const Context& ctx, const types::SignalAddress& address) {
  const std::string text = address.String();
  if (auto cache = ctx.value<SessionCache>()) {
    // A session written to the cache is not in the store yet.
    std::shared_lock lock(cache->lock);
    if (auto it = cache->state.entries.find(text); it != cache->state.entries.end())
      return !it->second.Record.empty();
  }
  try {
    return Sessions->HasSession(ctx, text);
  } catch (...) {
    throw errorf("failed to check if store has session for %s: %w", text, current());
  }
}

SignalRecordBytes Device::LoadSenderKey(const Context& ctx, const SenderKeyName& name) {
  const std::string sender = name.Sender.String();
  std::optional<Bytes> document;
  try {
    document = SenderKeys->GetSenderKey(ctx, name.GroupID, sender);
  } catch (...) {
    throw errorf("failed to load sender key from %s for %s: %w", sender, name.GroupID, current());
  }
  if (!document) return {};
  try {
    return SenderKeyRecordFromJSON(*document);
  } catch (...) {
    throw errorf("failed to deserialize sender key from %s for %s: %w", sender, name.GroupID,
                 current());
  }
}

void Device::StoreSenderKey(const Context& ctx, const SenderKeyName& name,
                            const SignalRecordBytes& record) {
  const std::string sender = name.Sender.String();
  try {
    SenderKeys->PutSenderKey(ctx, name.GroupID, sender, SenderKeyRecordToJSON(record));
  } catch (...) {
    throw errorf("failed to store sender key from %s for %s: %w", sender, name.GroupID, current());
  }
}

}  // namespace velmora::store
