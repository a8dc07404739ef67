/*
 * Plays both ends of Signal conversations in tests, on top of the C Signal library. Each operation
 * wraps one device and context in a short-lived SignalStore, so session and sender key state
 * passes between calls through the device's stores alone. For one-to-one messages, startSession
 * comes first, then encrypt on one side and decrypt on the other. For groups, the bytes from
 * createGroupSession go through processGroupSession at the receiver before groupDecrypt can read
 * what groupEncrypt made.
 */
#pragma once

#include <curve.h>
#include <group_cipher.h>
#include <group_session_builder.h>
#include <protocol.h>
#include <session_builder.h>
#include <session_cipher.h>
#include <session_pre_key.h>
#include <signal_protocol.h>

#include <cstring>
#include <string>

#include "velmora/store/SignalStore.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store::sqlstore::testing {

// Drives the Signal layer for one device in tests: builds sessions from
// bundles and encrypts and decrypts one-to-one and group messages.
struct Ciphertext {
  // Travels with the bytes because decrypt picks its parser by it; a value other than the pre-key
  // type is read as an ordinary message.
  int type = 0;
  Bytes data;
};

// The context belongs to the key utilities; callers here only borrow it and must not free it.
inline signal_context* layer() {
  return util::keys::SignalContext();
}

// The library reads a public key as type byte 5 plus 32 bytes, so the prefix is added here. The
// caller owns the returned reference and drops it with SIGNAL_UNREF.
inline ec_public_key* layerKey(const util::keys::Key32& pub) {
  std::uint8_t serialized[33] = {5};
  std::memcpy(serialized + 1, pub.data(), 32);
  ec_public_key* key = nullptr;
  if (curve_decode_point(&key, serialized, sizeof serialized, layer()) != 0) throw Error("bad key");
  return key;
}

// Copies the contents, then frees the buffer, so pass only a buffer the caller owns. The
// serialized form of a message belongs to that message and must not come here.
inline Bytes take(signal_buffer* buffer) {
  Bytes out(signal_buffer_data(buffer), signal_buffer_data(buffer) + signal_buffer_len(buffer));
  signal_buffer_free(buffer);
  return out;
}

// What a peer fetches from the server to start a session with device.
inline void startSession(Device& from, const Context& ctx, Device& to, std::uint32_t toDeviceID) {
  // Only the sending side gets a session from this function; the other device builds its own when
  // it decrypts the first message.
  const auto preKey = to.PreKeys->GetOrGenPreKeys(ctx, 1).at(0);
  ec_public_key* preKeyPub = layerKey(preKey.keyPair.Pub);
  ec_public_key* signedPub = layerKey(to.SignedPreKey.keyPair.Pub);
  ec_public_key* identity = layerKey(to.IdentityKey.Pub);
  session_pre_key_bundle* bundle = nullptr;
  session_pre_key_bundle_create(&bundle, to.RegistrationID, static_cast<int>(toDeviceID),
                                preKey.KeyID, preKeyPub, to.SignedPreKey.KeyID, signedPub,
                                to.SignedPreKey.Signature->data(), 64, identity);
  // The bundle holds its own references to the three keys, so the local ones can go now.
  SIGNAL_UNREF(preKeyPub);
  SIGNAL_UNREF(signedPub);
  SIGNAL_UNREF(identity);
  // The C address struct points into this string instead of copying it, so address must stay alive
  // as long as remote is in use. The session is stored under this address, and encrypt must be
  // given a JID that yields the same one.
  const auto address = to.GetJID().SignalAddress();
  signal_protocol_address remote{address.Name.c_str(), address.Name.size(),
                                 static_cast<int32_t>(address.DeviceID)};
  SignalStore store(from, ctx);
  session_builder* builder = nullptr;
  store.check(session_builder_create(&builder, store.get(), &remote, layer()), "session builder");
  // Fails if the signed pre-key's signature does not match the identity key. The result is held
  // back until the builder and bundle are released; the check comes last.
  const int rc = session_builder_process_pre_key_bundle(builder, bundle);
  session_builder_free(builder);
  SIGNAL_UNREF(bundle);
  store.check(rc, "process bundle");
}

// Needs a session for the address in the sender's stores, from startSession or from an earlier
// decrypt. After startSession the library produces pre-key messages until the sender has decrypted
// a reply.
inline Ciphertext encrypt(Device& from, const Context& ctx, const types::JID& to,
                          const std::string& text) {
  const auto address = to.SignalAddress();
  signal_protocol_address remote{address.Name.c_str(), address.Name.size(),
                                 static_cast<int32_t>(address.DeviceID)};
  SignalStore store(from, ctx);
  session_cipher* cipher = nullptr;
  store.check(session_cipher_create(&cipher, store.get(), &remote, layer()), "cipher");
  ciphertext_message* message = nullptr;
  const int rc = session_cipher_encrypt(cipher, reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size(), &message);
  session_cipher_free(cipher);
  // The lines below use message without a test of their own, so they rely on check not returning
  // after a failure.
  store.check(rc, "encrypt");
  // This buffer is part of message, so its bytes are copied before the message is released.
  signal_buffer* serialized = ciphertext_message_get_serialized(message);
  Ciphertext out{ciphertext_message_get_type(message),
                 Bytes(signal_buffer_data(serialized),
                       signal_buffer_data(serialized) + signal_buffer_len(serialized))};
  SIGNAL_UNREF(message);
  return out;
}

// The JID is the sender's, and selects the session to use. A pre-key message sets up that session
// by itself, so the receiver needs no startSession call; it does need the pre-key the sender used.
inline std::string decrypt(Device& to, const Context& ctx, const types::JID& from,
                           const Ciphertext& message) {
  const auto address = from.SignalAddress();
  signal_protocol_address remote{address.Name.c_str(), address.Name.size(),
                                 static_cast<int32_t>(address.DeviceID)};
  SignalStore store(to, ctx);
  session_cipher* cipher = nullptr;
  store.check(session_cipher_create(&cipher, store.get(), &remote, layer()), "cipher");
  signal_buffer* plaintext = nullptr;
  int rc;
  if (message.type == CIPHERTEXT_PREKEY_TYPE) {
    pre_key_signal_message* m = nullptr;
    rc = pre_key_signal_message_deserialize(&m, message.data.data(), message.data.size(), layer());
    // If parsing failed, decryption is skipped and rc carries the parse error to the check below.
    if (rc == 0) rc = session_cipher_decrypt_pre_key_signal_message(cipher, m, nullptr, &plaintext);
    SIGNAL_UNREF(m);
  } else {
    signal_message* m = nullptr;
    rc = signal_message_deserialize(&m, message.data.data(), message.data.size(), layer());
    if (rc == 0) rc = session_cipher_decrypt_signal_message(cipher, m, nullptr, &plaintext);
    SIGNAL_UNREF(m);
  }
  session_cipher_free(cipher);
  store.check(rc, "decrypt");
  // The plaintext buffer is owned here, unlike a message's serialized form, so take may free it.
  const Bytes bytes = take(plaintext);
  return std::string(bytes.begin(), bytes.end());
}

// Sender keys are stored by group and sender together, so both sides must use the sender's address
// here, never the receiver's.
struct GroupName {
  std::string group;
  types::SignalAddress sender;
  // The result points into this object's strings, so the GroupName must outlive it; calling this
  // on a temporary would leave dangling pointers.
  signal_protocol_sender_key_name name() const {
    return {group.c_str(),
            group.size(),
            {sender.Name.c_str(), sender.Name.size(), static_cast<int32_t>(sender.DeviceID)}};
  }
};

// The sender's distribution message for a group.
inline Bytes createGroupSession(Device& sender, const Context& ctx, const GroupName& group) {
  SignalStore store(sender, ctx);
  group_session_builder* builder = nullptr;
  store.check(group_session_builder_create(&builder, store.get(), layer()), "group builder");
  sender_key_distribution_message* message = nullptr;
  const auto name = group.name();
  // The library makes a sender key only if none is stored. A later call hands out the current
  // chain position, from which a new receiver cannot read earlier messages.
  const int rc = group_session_builder_create_session(builder, &message, &name);
  group_session_builder_free(builder);
  store.check(rc, "create group session");
  signal_buffer* serialized =
      ciphertext_message_get_serialized(reinterpret_cast<ciphertext_message*>(message));
  Bytes out(signal_buffer_data(serialized),
            signal_buffer_data(serialized) + signal_buffer_len(serialized));
  SIGNAL_UNREF(message);
  return out;
}

// Stores the sender's key at the receiver, which groupDecrypt needs. The bytes must come from
// createGroupSession for the same group and sender.
inline void processGroupSession(Device& receiver, const Context& ctx, const GroupName& group,
                                const Bytes& distribution) {
  SignalStore store(receiver, ctx);
  sender_key_distribution_message* message = nullptr;
  store.check(sender_key_distribution_message_deserialize(&message, distribution.data(),
                                                          distribution.size(), layer()),
              "distribution message");
  group_session_builder* builder = nullptr;
  store.check(group_session_builder_create(&builder, store.get(), layer()), "group builder");
  const auto name = group.name();
  const int rc = group_session_builder_process_session(builder, &name, message);
  group_session_builder_free(builder);
  SIGNAL_UNREF(message);
  store.check(rc, "process group session");
}

// Needs the sender key that createGroupSession stored under this name. Encrypting moves the stored
// chain forward, so the same text gives different bytes next time.
inline Bytes groupEncrypt(Device& sender, const Context& ctx, const GroupName& group,
                          const std::string& text) {
  SignalStore store(sender, ctx);
  const auto name = group.name();
  group_cipher* cipher = nullptr;
  store.check(group_cipher_create(&cipher, store.get(), &name, layer()), "group cipher");
  ciphertext_message* message = nullptr;
  const int rc = group_cipher_encrypt(cipher, reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size(), &message);
  group_cipher_free(cipher);
  store.check(rc, "group encrypt");
  signal_buffer* serialized = ciphertext_message_get_serialized(message);
  Bytes out(signal_buffer_data(serialized),
            signal_buffer_data(serialized) + signal_buffer_len(serialized));
  SIGNAL_UNREF(message);
  return out;
}

// A message can be read once: its key is used up, and a second attempt with the same bytes fails
// as a duplicate.
inline std::string groupDecrypt(Device& receiver, const Context& ctx, const GroupName& group,
                                const Bytes& data) {
  SignalStore store(receiver, ctx);
  const auto name = group.name();
  group_cipher* cipher = nullptr;
  store.check(group_cipher_create(&cipher, store.get(), &name, layer()), "group cipher");
  sender_key_message* message = nullptr;
  signal_buffer* plaintext = nullptr;
  int rc = sender_key_message_deserialize(&message, data.data(), data.size(), layer());
  if (rc == 0) rc = group_cipher_decrypt(cipher, message, nullptr, &plaintext);
  // Message and cipher are released on success and failure alike, before rc is checked.
  SIGNAL_UNREF(message);
  group_cipher_free(cipher);
  store.check(rc, "group decrypt");
  const Bytes bytes = take(plaintext);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace velmora::store::sqlstore::testing
