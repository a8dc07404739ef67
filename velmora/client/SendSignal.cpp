/*
 * Runs the Signal protocol library's session and group operations against a device's store and
 * returns plain byte vectors. Each operation builds a SignalStore for the call, creates a library
 * builder or cipher on it, runs one step, frees that object and only then checks the result code.
 * Session state lives in the store between calls, so order counts: processBundle sets up the
 * session that encrypt uses, and senderKeyDistribution sets up the sender key that groupEncrypt
 * uses.
 */
#include "velmora/client/SendSignal.hpp"

#include <curve.h>
#include <group_cipher.h>
#include <group_session_builder.h>
#include <protocol.h>
#include <session_builder.h>
#include <session_cipher.h>
#include <session_pre_key.h>
#include <signal_protocol.h>

#include <cstring>

#include "velmora/store/SignalStore.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::sendsignal {
namespace {

signal_context* layer() {
  return util::keys::SignalContext();
}

// A layer object released when it goes out of scope.
template <class T>
struct Ref {
  // Starts null so a creation call can fill it through &p; the destructor skips whatever was never
  // created.
  T* p = nullptr;
  ~Ref() {
    if (p) SIGNAL_UNREF(p);
  }
};

// The caller owns the returned reference and puts it in a Ref. The decoder wants a type byte ahead
// of the 32 key bytes, hence 33.
ec_public_key* publicKey(const util::keys::Key32& key) {
  std::uint8_t serialized[33] = {5};
  std::memcpy(serialized + 1, key.data(), 32);
  ec_public_key* out = nullptr;
  if (curve_decode_point(&out, serialized, sizeof serialized, layer()) != 0)
    throw Error("invalid public key in prekey bundle");
  return out;
}

// raw points into this object's own name buffer, so an Address must not be copied or moved, and it
// has to outlive the builder or cipher that was given &raw.
struct Address {
  explicit Address(const types::SignalAddress& a) : name(a.Name) {
    raw = {name.c_str(), name.size(), static_cast<std::int32_t>(a.DeviceID)};
  }
  std::string name;
  signal_protocol_address raw{};
};

binary::Bytes bytesOf(signal_buffer* buffer) {
  return binary::Bytes(signal_buffer_data(buffer),
                       signal_buffer_data(buffer) + signal_buffer_len(buffer));
}

}  // namespace

void processBundle(store::Device& device, const Context& ctx, const types::SignalAddress& address,
                   const PreKeyBundle& bundle) {
  Ref<ec_public_key> preKey, signedKey, identity;
  // The one-time prekey is optional: without it preKey.p stays null and the bundle is created with
  // prekey ID 0.
  if (bundle.PreKeyPublic) preKey.p = publicKey(*bundle.PreKeyPublic);
  signedKey.p = publicKey(bundle.SignedPreKeyPublic);
  identity.p = publicKey(bundle.IdentityKey);
  Ref<session_pre_key_bundle> layerBundle;
  if (session_pre_key_bundle_create(&layerBundle.p, bundle.RegistrationID,
                                    static_cast<int>(bundle.DeviceID), bundle.PreKeyID.value_or(0),
                                    preKey.p, bundle.SignedPreKeyID, signedKey.p,
                                    bundle.SignedPreKeySignature.data(),
                                    bundle.SignedPreKeySignature.size(), identity.p) != 0)
    throw Error("failed to build prekey bundle");
  Address remote(address);
  store::SignalStore store(device, ctx);
  session_builder* builder = nullptr;
  store.check(session_builder_create(&builder, store.get(), &remote.raw, layer()),
              "session builder");
  const int rc = session_builder_process_pre_key_bundle(builder, layerBundle.p);
  // Freed before rc is examined, because either throw below would otherwise leak the builder.
  session_builder_free(builder);
  if (rc == SG_ERR_UNTRUSTED_IDENTITY) throw ErrUntrustedIdentity;
  store.check(rc, "process prekey bundle");
}

Ciphertext encrypt(store::Device& device, const Context& ctx, const types::SignalAddress& address,
                   const binary::Bytes& plaintext) {
  Address remote(address);
  store::SignalStore store(device, ctx);
  session_cipher* cipher = nullptr;
  store.check(session_cipher_create(&cipher, store.get(), &remote.raw, layer()), "session cipher");
  Ref<ciphertext_message> message;
  const int rc = session_cipher_encrypt(cipher, plaintext.data(), plaintext.size(), &message.p);
  session_cipher_free(cipher);
  store.check(rc, "encrypt");
  // The library reports the prekey type until the other side has answered on a session built from
  // a bundle. The serialized buffer belongs to message, so bytesOf copies it before the Ref lets
  // go.
  return Ciphertext{ciphertext_message_get_type(message.p) == CIPHERTEXT_PREKEY_TYPE,
                    bytesOf(ciphertext_message_get_serialized(message.p))};
}

// An existing sender key for this group and sender is reused; a new one is generated only if the
// store has none. The result describes the key's current position, so a recipient can read group
// messages from there on, not earlier ones.
binary::Bytes senderKeyDistribution(store::Device& device, const Context& ctx,
                                    const std::string& group, const types::SignalAddress& sender) {
  Address from(sender);
  const signal_protocol_sender_key_name name{group.c_str(), group.size(), from.raw};
  store::SignalStore store(device, ctx);
  group_session_builder* builder = nullptr;
  store.check(group_session_builder_create(&builder, store.get(), layer()),
              "group session builder");
  Ref<sender_key_distribution_message> message;
  const int rc = group_session_builder_create_session(builder, &message.p, &name);
  group_session_builder_free(builder);
  store.check(rc, "create sender key");
  return bytesOf(
      ciphertext_message_get_serialized(reinterpret_cast<ciphertext_message*>(message.p)));
}

// Needs a sender key already stored for the same group and sender, otherwise the library returns
// an error code. Each successful call advances the stored chain, so encrypting the same plaintext
// twice gives different bytes.
binary::Bytes groupEncrypt(store::Device& device, const Context& ctx, const std::string& group,
                           const types::SignalAddress& sender, const binary::Bytes& plaintext) {
  Address from(sender);
  // Holds borrowed pointers into group and from, which both outlive the cipher that keeps the
  // address of name.
  const signal_protocol_sender_key_name name{group.c_str(), group.size(), from.raw};
  store::SignalStore store(device, ctx);
  group_cipher* cipher = nullptr;
  store.check(group_cipher_create(&cipher, store.get(), &name, layer()), "group cipher");
  Ref<ciphertext_message> message;
  const int rc = group_cipher_encrypt(cipher, plaintext.data(), plaintext.size(), &message.p);
  group_cipher_free(cipher);
  store.check(rc, "group encrypt");
  return bytesOf(ciphertext_message_get_serialized(message.p));
}

}  // namespace velmora::sendsignal
