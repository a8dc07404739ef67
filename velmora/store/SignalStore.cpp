/*
 * Lets the Signal C layer read and write its state through a Device and its stores. The
 * constructor registers tables of the free functions here with the layer, with this as their user
 * data; the layer then calls them while it works, and they convert keys, addresses and records and
 * pass the context on. Because an exception must not cross the C code, guarded() parks it in the
 * SignalStore and returns a failure code. The result of the layer's call has to go through
 * check(), which throws the parked error to the C++ caller.
 */
#include "velmora/store/SignalStore.hpp"

#include <signal_protocol.h>

#include <cstring>
#include <string>

#include "velmora/store/SessionCache.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store {
namespace {

SignalStore& self(void* userData) {
  return *static_cast<SignalStore*>(userData);
}

types::SignalAddress addressOf(const signal_protocol_address* address) {
  return types::SignalAddress{std::string(address->name, address->name_len),
                              static_cast<std::uint32_t>(address->device_id)};
}

// The layer hands keys over with their type byte; the stores keep 32 bytes.
Key32 keyOf(const std::uint8_t* data, std::size_t length) {
  // The type byte is dropped only in the form of 33 bytes starting with 5. 32 bytes are taken as
  // they are, and 33 bytes with another first byte throw with a reported length of 33.
  if (length == 33 && data[0] == 5) {
    ++data;
    --length;
  }
  if (length != 32) throw Error("invalid identity key length " + std::to_string(length));
  Key32 key{};
  std::memcpy(key.data(), data, 32);
  return key;
}

// The layer's buffer is a copy of the bytes, so the vector may go away afterwards. Whoever
// receives the buffer has to free it, which for a load callback is the layer.
signal_buffer* bufferOf(const SignalRecordBytes& bytes) {
  signal_buffer* buffer = signal_buffer_create(bytes.data(), bytes.size());
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

// Runs fn; a thrown error is kept for check() and becomes a layer failure.
template <class F>
int guarded(void* userData, F&& fn) {
  try {
    return fn(self(userData));
  } catch (...) {
    self(userData).fail(std::current_exception());
    return SG_ERR_UNKNOWN;
  }
}

// ---- sessions ----

int loadSession(signal_buffer** record, signal_buffer** userRecord,
                const signal_protocol_address* address, void* userData) {
  // Answers 1 with a record or 0 for none, on which the layer starts a fresh one; a failure is
  // negative. An empty record from the device counts as none.
  return guarded(userData, [&](SignalStore& s) {
    *userRecord = nullptr;
    const auto bytes = s.device().LoadSession(s.context(), addressOf(address));
    if (bytes.empty()) return 0;
    *record = bufferOf(bytes);
    return 1;
  });
}

int subDeviceSessions(signal_int_list** sessions, const char*, std::size_t, void*) {
  *sessions = signal_int_list_alloc();
  return *sessions ? SG_SUCCESS : SG_ERR_NOMEM;
}

int storeSession(const signal_protocol_address* address, std::uint8_t* record,
                 std::size_t recordLen, std::uint8_t*, std::size_t, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    // The record belongs to the layer, so its bytes are copied. The user record is not kept, which
    // is why loadSession() hands back null for it.
    s.device().StoreSession(s.context(), addressOf(address),
                            SignalRecordBytes(record, record + recordLen));
    return SG_SUCCESS;
  });
}

int containsSession(const signal_protocol_address* address, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    return s.device().ContainsSession(s.context(), addressOf(address)) ? 1 : 0;
  });
}

int deleteSession(const signal_protocol_address* address, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    s.device().Sessions->DeleteSession(s.context(), addressOf(address).String());
    return SG_SUCCESS;
  });
}

int deleteAllSessions(const char* name, std::size_t nameLen, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    s.device().Sessions->DeleteAllSessions(s.context(), std::string(name, nameLen));
    return SG_SUCCESS;
  });
}

// ---- prekeys ----

int loadPreKey(signal_buffer** record, std::uint32_t id, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    auto bytes = s.device().LoadPreKey(s.context(), id);
    // An unknown ID is answered with a code and not thrown: nothing is parked, so check() would
    // build its Error from the layer's result.
    if (!bytes) return SG_ERR_INVALID_KEY_ID;
    *record = bufferOf(*bytes);
    return SG_SUCCESS;
  });
}

int storePreKey(std::uint32_t, std::uint8_t*, std::size_t, void*) {
  // Prekeys are made and stored by the prekey store, never by the layer.
  return SG_ERR_UNKNOWN;
}

int containsPreKey(std::uint32_t id, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    return s.device().PreKeys->GetPreKey(s.context(), id) ? 1 : 0;
  });
}

int removePreKey(std::uint32_t id, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    s.device().RemovePreKey(s.context(), id);
    return SG_SUCCESS;
  });
}

int loadSignedPreKey(signal_buffer** record, std::uint32_t id, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    auto bytes = s.device().LoadSignedPreKey(s.context(), id);
    if (!bytes) return SG_ERR_INVALID_KEY_ID;
    *record = bufferOf(*bytes);
    return SG_SUCCESS;
  });
}

int storeSignedPreKey(std::uint32_t, std::uint8_t*, std::size_t, void*) {
  return SG_ERR_UNKNOWN;
}

int containsSignedPreKey(std::uint32_t id, void* userData) {
  return self(userData).device().SignedPreKey.KeyID == id ? 1 : 0;
}

int removeSignedPreKey(std::uint32_t, void*) {
  return SG_ERR_UNKNOWN;
}

// ---- identity ----

int identityKeyPair(signal_buffer** publicData, signal_buffer** privateData, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    const KeyPair pair = s.device().GetIdentityKeyPair();
    // Puts the type byte 5 in front of the 32 key bytes, the reverse of keyOf(); the private key
    // goes over without one.
    std::uint8_t serialized[33];
    serialized[0] = 5;
    std::memcpy(serialized + 1, pair.Pub.data(), 32);
    *publicData = signal_buffer_create(serialized, sizeof serialized);
    *privateData = signal_buffer_create(pair.Priv.data(), pair.Priv.size());
    return *publicData && *privateData ? SG_SUCCESS : SG_ERR_NOMEM;
  });
}

int localRegistrationID(void* userData, std::uint32_t* registrationID) {
  *registrationID = self(userData).device().GetLocalRegistrationID();
  return SG_SUCCESS;
}

int saveIdentity(const signal_protocol_address* address, std::uint8_t* keyData, std::size_t keyLen,
                 void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    // A null key asks for the stored identity to be removed. The context's remembered copy has to
    // go as well, or a later trust check in the same unit could be answered from a key that the
    // store no longer has.
    if (!keyData) {
      const std::string text = addressOf(address).String();
      s.device().Identities->DeleteIdentity(s.context(), text);
      // A unit that remembers the keys it saved forgets this one.
      if (auto cache = s.context().value<SessionCache>()) {
        std::unique_lock lock(cache->lock);
        cache->state.identities.erase(text);
      }
      return SG_SUCCESS;
    }
    s.device().SaveIdentity(s.context(), addressOf(address), keyOf(keyData, keyLen));
    return SG_SUCCESS;
  });
}

int isTrustedIdentity(const signal_protocol_address* address, std::uint8_t* keyData,
                      std::size_t keyLen, void* userData) {
  // A key of a bad length ends as a layer failure through keyOf(), not as the answer 0 for
  // untrusted.
  return guarded(userData, [&](SignalStore& s) {
    return s.device().IsTrustedIdentity(s.context(), addressOf(address), keyOf(keyData, keyLen))
               ? 1
               : 0;
  });
}

// ---- sender keys ----

SenderKeyName senderKeyNameOf(const signal_protocol_sender_key_name* name) {
  return SenderKeyName{std::string(name->group_id, name->group_id_len), addressOf(&name->sender)};
}

int storeSenderKey(const signal_protocol_sender_key_name* name, std::uint8_t* record,
                   std::size_t recordLen, std::uint8_t*, std::size_t, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    s.device().StoreSenderKey(s.context(), senderKeyNameOf(name),
                              SignalRecordBytes(record, record + recordLen));
    return SG_SUCCESS;
  });
}

int loadSenderKey(signal_buffer** record, signal_buffer** userRecord,
                  const signal_protocol_sender_key_name* name, void* userData) {
  return guarded(userData, [&](SignalStore& s) {
    *userRecord = nullptr;
    const auto bytes = s.device().LoadSenderKey(s.context(), senderKeyNameOf(name));
    if (bytes.empty()) return 0;
    *record = bufferOf(bytes);
    return 1;
  });
}

}  // namespace

SignalStore::SignalStore(Device& device, Context ctx) : device_(device), ctx_(std::move(ctx)) {
  if (signal_protocol_store_context_create(&store_, util::keys::SignalContext()) != 0)
    throw std::bad_alloc();
  // The tables are filled by position, so the order has to match the library's structs;
  // containsSession and deleteSession have the same signature, and swapping them would compile.
  // The library copies the tables, so locals will do, but it keeps this, so the object must stay
  // at its address while the context lives. The null entries are the destroy hooks, as the tables
  // own nothing.
  signal_protocol_session_store sessions{
      loadSession,   subDeviceSessions, storeSession, containsSession,
      deleteSession, deleteAllSessions, nullptr,      this};
  signal_protocol_pre_key_store preKeys{loadPreKey,   storePreKey, containsPreKey,
                                        removePreKey, nullptr,     this};
  signal_protocol_signed_pre_key_store signedPreKeys{
      loadSignedPreKey, storeSignedPreKey, containsSignedPreKey, removeSignedPreKey, nullptr, this};
  signal_protocol_identity_key_store identity{
      identityKeyPair, localRegistrationID, saveIdentity, isTrustedIdentity, nullptr, this};
  signal_protocol_sender_key_store senderKeys{storeSenderKey, loadSenderKey, nullptr, this};
  signal_protocol_store_context_set_session_store(store_, &sessions);
  signal_protocol_store_context_set_pre_key_store(store_, &preKeys);
  signal_protocol_store_context_set_signed_pre_key_store(store_, &signedPreKeys);
  signal_protocol_store_context_set_identity_key_store(store_, &identity);
  signal_protocol_store_context_set_sender_key_store(store_, &senderKeys);
}

SignalStore::~SignalStore() {
  signal_protocol_store_context_destroy(store_);
}

int SignalStore::check(int rc, std::string_view what) {
  if (rc >= 0) {
    // Drops an error parked by a callback whose failure the layer got over; if kept, it would be
    // thrown at a later, unrelated failure.
    error_ = nullptr;
    return rc;
  }
  // A parked exception goes first, since it holds the cause, while rc is just the layer's code.
  // The exchange empties error_ before the throw, so the next call starts without it.
  if (auto error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
  throw Error(std::string(what) + ": " + util::keys::SignalErrorText(rc));
}

}  // namespace velmora::store
