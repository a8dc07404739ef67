/*
 * Simulates a remote messaging device with real Signal-protocol cryptography, keeping its keys,
 * sessions and sender keys in memory. Constructing a peer wires the library's store callbacks to
 * the maps in State and then generates the identity, prekeys and signed prekey. For one-to-one
 * traffic, startSession() turns a bundle into a session that encrypt() and decrypt() load and
 * update through those callbacks; an incoming pkmsg can also set one up. Group traffic uses sender
 * keys filed by group and sender, so a sender's distribution message has to be processed before
 * decryptGroup() can open its messages. Library errors surface as std::runtime_error through
 * check().
 */
#include "velmora/testsupport/FakePeer.hpp"

#include <curve.h>
#include <group_cipher.h>
#include <group_session_builder.h>
#include <key_helper.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <protocol.h>
#include <session_builder.h>
#include <session_cipher.h>
#include <session_pre_key.h>
#include <signal_protocol.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "velmora/testsupport/FakeServer.hpp"
#include "velmora/testsupport/ServerCrypto.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::testsupport {

namespace {

[[noreturn]] void fail(const std::string& what, int rc) {
  throw std::runtime_error("fake peer: " + what + " failed (" + std::to_string(rc) + ")");
}
// Only negative codes count as errors, because the library also uses positive results, such as 1
// for a record that was found.
void check(int rc, const std::string& what) {
  if (rc < 0) fail(what, rc);
}

// Copies the bytes out and frees the buffer, so the caller must own it and must not touch it
// afterwards. Buffers that still belong to a message object are copied by hand in encrypt() and
// its siblings instead.
std::string take(signal_buffer* buffer) {
  std::string out(reinterpret_cast<const char*>(signal_buffer_data(buffer)),
                  signal_buffer_len(buffer));
  signal_buffer_free(buffer);
  return out;
}

// Key format of the sessions and identities maps, for example "123_1:4" for name "123_1" and
// device 4. hasSession() builds the same text by hand, so the two must change together.
std::string addressKey(const signal_protocol_address* a) {
  return std::string(a->name, a->name_len) + ":" + std::to_string(a->device_id);
}

// Writes the lowest `bytes` bytes of the value, highest first: 0x0102 in 3 bytes becomes 00 01 02.
// Higher bytes that do not fit are dropped.
std::string bigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Inverse of bigEndian() for any width up to four bytes: 00 01 02 gives 0x0102. Empty input gives
// 0, and with longer input only the last four bytes remain in the result.
std::uint32_t readBigEndian(const std::string& bytes) {
  std::uint32_t v = 0;
  for (unsigned char c : bytes)
    v = (v << 8) | c;
  return v;
}

// Appends n bytes that each hold the value n, with n from 1 to 15. A random byte of 0x35 gives n =
// 5, so five bytes of 05 follow the text.
std::string pad(std::string plaintext) {
  unsigned char r = 0;
  RAND_bytes(&r, 1);
  int n = r & 0x0F;
  // Zero would append nothing and leave unpad() without a length byte to read, so it becomes 15.
  if (n == 0) n = 15;
  plaintext.append(static_cast<std::size_t>(n), static_cast<char>(n));
  return plaintext;
}

// Reverses pad(): the last byte tells how many bytes to strip, and each of those must hold the
// same value. "hi" followed by 03 03 03 comes back as "hi", while "hi" followed by 01 03 03
// throws. Version "3" bodies carry no padding and are returned unchanged.
std::string unpad(const std::string& plaintext, const std::string& version) {
  if (version == "3") return plaintext;
  if (plaintext.empty()) throw std::runtime_error("fake peer: empty plaintext");
  const auto n = static_cast<unsigned char>(plaintext.back());
  // Guards the subtraction below, which would wrap around if the claimed padding were longer than
  // the text.
  if (n > plaintext.size()) throw std::runtime_error("fake peer: bad padding");
  for (std::size_t i = plaintext.size() - n; i < plaintext.size(); ++i)
    if (static_cast<unsigned char>(plaintext[i]) != n)
      throw std::runtime_error("fake peer: bad padding");
  return plaintext.substr(0, plaintext.size() - n);
}

// Fetches the payload of a required child; a missing child and a child without bytes are the same
// error.
std::string childBytes(const WireNode& node, std::string_view tag) {
  const WireNode* child = node.child(tag);
  if (!child || !child->bytes())
    throw std::runtime_error("fake peer: upload lacks " + std::string(tag));
  return *child->bytes();
}

FakePeer::PreKey keyOf(const WireNode& node) {
  return {readBigEndian(childBytes(node, "id")), childBytes(node, "value")};
}

}  // namespace

// Holds the library objects and the in-memory records behind them. The store callbacks keep a raw
// pointer to this object, so it must stay at one address for as long as the store exists; FakePeer
// ensures that by holding it through a unique_ptr.
struct FakePeer::State {
  // The three handles start as null so that the destructor can also clean up a State whose
  // install() or makeKeys() threw halfway.
  signal_context* context = nullptr;
  signal_protocol_store_context* store = nullptr;
  ratchet_identity_key_pair* identity = nullptr;
  std::uint32_t registrationID = 0;

  // Serialized records, exactly as the library handed them over. Sessions and identities are keyed
  // by addressKey(), sender keys by senderKeyID(), and both prekey maps by key id.
  std::map<std::string, std::string> sessions;
  std::map<std::uint32_t, std::string> preKeys;
  std::map<std::uint32_t, std::string> signedPreKeys;
  std::map<std::string, std::string> identities;
  std::map<std::string, std::string> senderKeys;
  // Prekeys of other devices' bundles already used by this peer.
  std::set<std::pair<std::string, std::uint32_t>> usedPreKeys;
  // Lowest prekey id that bundleNode() may still hand out; it only moves forward, so no prekey is
  // offered twice.
  std::uint32_t nextHandedOut = 1;
  std::uint32_t signedID = 7;

  // The store and the identity go before the context they were created with. The maps are
  // destroyed after this body has run, so they are still alive while the store is being torn down.
  ~State() {
    if (store) signal_protocol_store_context_destroy(store);
    if (identity) SIGNAL_UNREF(identity);
    if (context) signal_context_destroy(context);
  }

  // The callbacks are lambdas without captures, since they must convert to plain C function
  // pointers. The State therefore reaches them through the user_data pointer, which this turns
  // back into a reference.
  static State& of(void* data) { return *static_cast<State*>(data); }

  // Gives "group/name:device", so one sender has a separate key in each group. groupEncrypt() uses
  // the same text to look up its own key.
  static std::string senderKeyID(const signal_protocol_sender_key_name* n) {
    return std::string(n->group_id, n->group_id_len) + "/" + addressKey(&n->sender);
  }

  // Creates the context and store and connects every store interface to the maps. The crypto
  // provider has to be in place before makeKeys() runs, because key generation draws on it for
  // random bytes.
  void install() {
    check(signal_context_create(&context, nullptr), "context");
    crypto::installProvider(context);
    check(signal_protocol_store_context_create(&store, context), "store");

    signal_protocol_session_store sessionStore{};
    sessionStore.load_session_func = [](signal_buffer** record, signal_buffer** user,
                                        const signal_protocol_address* a, void* d) -> int {
      *user = nullptr;
      auto& s = of(d).sessions;
      auto it = s.find(addressKey(a));
      // Zero tells the library that there is no session yet, which is not an error; 1 means a
      // record was returned.
      if (it == s.end()) return 0;
      *record = signal_buffer_create(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                     it->second.size());
      return 1;
    };
    sessionStore.get_sub_device_sessions_func = [](signal_int_list** sessions, const char* name,
                                                   std::size_t len, void* d) -> int {
      *sessions = signal_int_list_alloc();
      // The colon belongs to the prefix so that name "12" does not also match "123:4". What
      // follows it in the key is the device id, which is parsed below.
      const std::string prefix = std::string(name, len) + ":";
      int n = 0;
      for (const auto& [key, record] : of(d).sessions)
        if (key.rfind(prefix, 0) == 0) {
          signal_int_list_push_back(*sessions, std::stoi(key.substr(prefix.size())));
          ++n;
        }
      return n;
    };
    sessionStore.store_session_func = [](const signal_protocol_address* a, std::uint8_t* record,
                                         std::size_t len, std::uint8_t*, std::size_t,
                                         void* d) -> int {
      of(d).sessions[addressKey(a)] = std::string(reinterpret_cast<char*>(record), len);
      return 0;
    };
    sessionStore.contains_session_func = [](const signal_protocol_address* a, void* d) -> int {
      return of(d).sessions.count(addressKey(a)) ? 1 : 0;
    };
    sessionStore.delete_session_func = [](const signal_protocol_address* a, void* d) -> int {
      return of(d).sessions.erase(addressKey(a)) ? 1 : 0;
    };
    sessionStore.delete_all_sessions_func = [](const char* name, std::size_t len, void* d) -> int {
      const std::string prefix = std::string(name, len) + ":";
      // Returns the number of sessions removed, matching on the same "name:" prefix as the device
      // listing above.
      return static_cast<int>(std::erase_if(
          of(d).sessions, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; }));
    };
    // The interface struct is a local, but the library copies it when it is set, so only the
    // pointer to this State has to outlive install().
    sessionStore.user_data = this;
    signal_protocol_store_context_set_session_store(store, &sessionStore);

    signal_protocol_pre_key_store preKeyStore{};
    preKeyStore.load_pre_key = [](signal_buffer** record, std::uint32_t id, void* d) -> int {
      auto& m = of(d).preKeys;
      auto it = m.find(id);
      // Unlike the session store, a missing key is an error here: a message that names an unknown
      // prekey cannot be decrypted.
      if (it == m.end()) return SG_ERR_INVALID_KEY_ID;
      *record = signal_buffer_create(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                     it->second.size());
      return SG_SUCCESS;
    };
    preKeyStore.store_pre_key = [](std::uint32_t id, std::uint8_t* record, std::size_t len,
                                   void* d) -> int {
      of(d).preKeys[id] = std::string(reinterpret_cast<char*>(record), len);
      return 0;
    };
    preKeyStore.contains_pre_key = [](std::uint32_t id, void* d) -> int {
      return of(d).preKeys.count(id) ? 1 : 0;
    };
    // The library calls this once a pkmsg that used the one-time prekey has been decrypted, so ids
    // disappear from the map over time. bundleNode() allows for such gaps.
    preKeyStore.remove_pre_key = [](std::uint32_t id, void* d) -> int {
      of(d).preKeys.erase(id);
      return 0;
    };
    preKeyStore.user_data = this;
    signal_protocol_store_context_set_pre_key_store(store, &preKeyStore);

    signal_protocol_signed_pre_key_store signedStore{};
    signedStore.load_signed_pre_key = [](signal_buffer** record, std::uint32_t id, void* d) -> int {
      auto& m = of(d).signedPreKeys;
      auto it = m.find(id);
      if (it == m.end()) return SG_ERR_INVALID_KEY_ID;
      *record = signal_buffer_create(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                     it->second.size());
      return SG_SUCCESS;
    };
    signedStore.store_signed_pre_key = [](std::uint32_t id, std::uint8_t* record, std::size_t len,
                                          void* d) -> int {
      of(d).signedPreKeys[id] = std::string(reinterpret_cast<char*>(record), len);
      return 0;
    };
    signedStore.contains_signed_pre_key = [](std::uint32_t id, void* d) -> int {
      return of(d).signedPreKeys.count(id) ? 1 : 0;
    };
    signedStore.remove_signed_pre_key = [](std::uint32_t id, void* d) -> int {
      of(d).signedPreKeys.erase(id);
      return 0;
    };
    signedStore.user_data = this;
    signal_protocol_store_context_set_signed_pre_key_store(store, &signedStore);

    signal_protocol_identity_key_store identityStore{};
    // Hands out fresh serialized copies of both halves of the identity, which the library then
    // owns. It needs the identity that makeKeys() creates, so sessions can be used only after that
    // step.
    identityStore.get_identity_key_pair = [](signal_buffer** pub, signal_buffer** priv,
                                             void* d) -> int {
      auto& self = of(d);
      check(ec_public_key_serialize(pub, ratchet_identity_key_pair_get_public(self.identity)),
            "serialize identity");
      check(ec_private_key_serialize(priv, ratchet_identity_key_pair_get_private(self.identity)),
            "serialize identity");
      return 0;
    };
    identityStore.get_local_registration_id = [](void* d, std::uint32_t* id) -> int {
      *id = of(d).registrationID;
      return 0;
    };
    identityStore.save_identity = [](const signal_protocol_address* a, std::uint8_t* key,
                                     std::size_t len, void* d) -> int {
      // A null key is a request to forget the identity, not to store an empty one.
      if (key)
        of(d).identities[addressKey(a)] = std::string(reinterpret_cast<char*>(key), len);
      else
        of(d).identities.erase(addressKey(a));
      return 0;
    };
    // Trust on first use, like a phone that has not been told otherwise.
    identityStore.is_trusted_identity = [](const signal_protocol_address* a, std::uint8_t* key,
                                           std::size_t len, void* d) -> int {
      auto& m = of(d).identities;
      auto it = m.find(addressKey(a));
      // The whole "or" is the condition of the ternary. An unknown address gives 1 and so does an
      // unchanged key; a different key for a known address gives 0, and the library then refuses
      // the operation as untrusted.
      return it == m.end() || it->second == std::string(reinterpret_cast<char*>(key), len) ? 1 : 0;
    };
    identityStore.user_data = this;
    signal_protocol_store_context_set_identity_key_store(store, &identityStore);

    signal_protocol_sender_key_store senderStore{};
    senderStore.store_sender_key = [](const signal_protocol_sender_key_name* n,
                                      std::uint8_t* record, std::size_t len, std::uint8_t*,
                                      std::size_t, void* d) -> int {
      of(d).senderKeys[senderKeyID(n)] = std::string(reinterpret_cast<char*>(record), len);
      return 0;
    };
    senderStore.load_sender_key = [](signal_buffer** record, signal_buffer** user,
                                     const signal_protocol_sender_key_name* n, void* d) -> int {
      *user = nullptr;
      auto& m = of(d).senderKeys;
      auto it = m.find(senderKeyID(n));
      // Zero means no sender key yet. The library then works with an empty record, which is how
      // senderKeyDistribution() comes to generate a new key.
      if (it == m.end()) return 0;
      *record = signal_buffer_create(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                     it->second.size());
      return 1;
    };
    senderStore.user_data = this;
    signal_protocol_store_context_set_sender_key_store(store, &senderStore);
  }

  // Must run after install(), and the identity must come first because it signs the signed prekey.
  // The generated objects are stored in serialized form, so the library objects can be released
  // here.
  void makeKeys() {
    check(signal_protocol_key_helper_generate_identity_key_pair(&identity, context), "identity");
    check(signal_protocol_key_helper_generate_registration_id(&registrationID, 0, context),
          "registration id");
    signal_protocol_key_helper_pre_key_list_node* head = nullptr;
    // Start 1 and count 20 give the ids 1 to 20, which matches nextHandedOut starting at 1.
    check(signal_protocol_key_helper_generate_pre_keys(&head, 1, 20, context), "prekeys");
    for (auto* node = head; node; node = signal_protocol_key_helper_key_list_next(node)) {
      session_pre_key* key = signal_protocol_key_helper_key_list_element(node);
      signal_buffer* buffer = nullptr;
      check(session_pre_key_serialize(&buffer, key), "prekey");
      preKeys[session_pre_key_get_id(key)] = take(buffer);
    }
    signal_protocol_key_helper_key_list_free(head);
    session_signed_pre_key* signedKey = nullptr;
    check(signal_protocol_key_helper_generate_signed_pre_key(&signedKey, identity, signedID, 0,
                                                             context),
          "signed prekey");
    signal_buffer* buffer = nullptr;
    check(session_signed_pre_key_serialize(&buffer, signedKey), "signed prekey");
    signedPreKeys[signedID] = take(buffer);
    SIGNAL_UNREF(signedKey);
  }

  // Accepts a key with or without its leading type byte: 32 raw bytes, as sent on the wire, get
  // 0x05 put in front, and other lengths go to the decoder as they are. The caller owns the
  // returned reference and must release it with SIGNAL_UNREF.
  ec_public_key* publicKey(const std::string& raw) const {
    std::string serialized = raw.size() == 32 ? std::string(1, '\x05') + raw : raw;
    ec_public_key* key = nullptr;
    check(curve_decode_point(&key, reinterpret_cast<const std::uint8_t*>(serialized.data()),
                             serialized.size(), context),
          "decode key");
    return key;
  }

  // Opposite of publicKey(): drops the type byte from the 33 serialized bytes and leaves the 32
  // that go on the wire.
  std::string publicRaw(const ec_public_key* key) const {
    signal_buffer* buffer = nullptr;
    check(ec_public_key_serialize(&buffer, key), "serialize key");
    return take(buffer).substr(1);
  }
};

FakePeer::FakePeer(std::string user, std::string lid, std::uint16_t device)
    : state_(std::make_unique<State>()),
      user_(std::move(user)),
      lid_(std::move(lid)),
      device_(device) {
  // The order matters: makeKeys() uses the context and provider that install() sets up.
  state_->install();
  state_->makeKeys();
  // Copied only now, since the id is 0 until makeKeys() has run. bundleNode() advertises this copy
  // while the identity store reports the one in State, so the two must stay equal.
  registrationID_ = state_->registrationID;
}

FakePeer::~FakePeer() = default;

std::string FakePeer::jid() const {
  return user_ + (device_ ? ":" + std::to_string(device_) : "") + "@s.whatsapp.net";
}

std::string FakePeer::lidJID() const {
  return lid_ + (device_ ? ":" + std::to_string(device_) : "") + "@lid";
}

std::string FakePeer::identityPub() const {
  return state_->publicRaw(ratchet_identity_key_pair_get_public(state_->identity));
}

// Reads both node shapes: many prekeys under "list", or a single "key" child as bundleNode()
// produces. A bundle without one-time prekeys is accepted, but the signed prekey and its signature
// are required.
FakePeer::Bundle FakePeer::bundleFromUpload(const WireNode& iq) {
  Bundle bundle;
  bundle.registrationID = readBigEndian(childBytes(iq, "registration"));
  bundle.identity = childBytes(iq, "identity");
  if (const WireNode* list = iq.child("list"); list && list->children())
    for (const auto& key : *list->children())
      bundle.preKeys.push_back(keyOf(key));
  if (const WireNode* key = iq.child("key")) bundle.preKeys.push_back(keyOf(*key));
  const WireNode* skey = iq.child("skey");
  if (!skey) throw std::runtime_error("fake peer: upload lacks skey");
  bundle.signedPreKey = keyOf(*skey);
  bundle.signature = childBytes(*skey, "signature");
  // The identity must be the raw 32 bytes without a type byte, and the signature the full 64.
  if (bundle.identity.size() != 32 || bundle.signature.size() != 64)
    throw std::runtime_error("fake peer: malformed upload");
  return bundle;
}

// Goes through everything the server recorded and keeps the last match, so a later upload replaces
// an earlier one. Requests without a signed prekey are skipped, and the result is empty if nothing
// matches.
std::optional<FakePeer::Bundle> FakePeer::uploadedBundle(const FakeServer& server) {
  std::optional<Bundle> last;
  for (const auto& iq : server.sent("iq", "encrypt"))
    if (iq.attr("type") == "set" && iq.child("skey")) last = bundleFromUpload(iq);
  return last;
}

FakePeer::Address FakePeer::addressOf(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos) throw std::runtime_error("fake peer: not a JID: " + text);
  const std::string server = text.substr(at + 1);
  std::string user = text.substr(0, at);
  std::uint32_t device = 0;
  // The device is cut off before the agent is looked for. In "123.2:5" the dot comes first, and
  // shortening there at once would lose the ":5"; this order gives agent 2 and device 5, hence
  // "123_2".
  if (auto colon = user.find(':'); colon != std::string::npos) {
    device = static_cast<std::uint32_t>(std::stoul(user.substr(colon + 1)));
    user.resize(colon);
  }
  int agent = 0;
  if (auto dot = user.find('.'); dot != std::string::npos) {
    agent = std::stoi(user.substr(dot + 1));
    user.resize(dot);
  }
  // These servers imply a fixed agent, which overrides one written in the user part.
  if (server == "lid") agent = 1;
  if (server == "hosted") agent = 128;
  if (server == "hosted.lid") agent = 129;
  if (agent != 0) user += "_" + std::to_string(agent);
  return {user, device};
}

// Sets up an outgoing session from another device's bundle, as the side that sends first. The
// library checks the bundle's signature and the identity, then saves the session through the store
// callbacks.
void FakePeer::startSession(const std::string& to, const Bundle& bundle) {
  auto& s = *state_;
  const Address address = addressOf(to);
  std::optional<PreKey> preKey;
  // Takes the first prekey not yet used for this recipient. With ids 5 and 6 in the bundle, the
  // first call uses 5, the second 6, and a third proceeds with no one-time prekey, which the
  // protocol permits.
  for (const auto& key : bundle.preKeys)
    if (!s.usedPreKeys.count({to, key.id})) {
      preKey = key;
      s.usedPreKeys.insert({to, key.id});
      break;
    }
  ec_public_key* preKeyPub = preKey ? s.publicKey(preKey->pub) : nullptr;
  ec_public_key* signedPub = s.publicKey(bundle.signedPreKey.pub);
  ec_public_key* identity = s.publicKey(bundle.identity);
  session_pre_key_bundle* signalBundle = nullptr;
  const int created = session_pre_key_bundle_create(
      &signalBundle, bundle.registrationID, static_cast<int>(address.device),
      preKey ? preKey->id : 0, preKeyPub, bundle.signedPreKey.id, signedPub,
      reinterpret_cast<const std::uint8_t*>(bundle.signature.data()), bundle.signature.size(),
      identity);
  // The bundle holds its own references to the keys, so ours are dropped at once. The result is
  // checked only afterwards, so that a failure does not leak them.
  if (preKeyPub) SIGNAL_UNREF(preKeyPub);
  SIGNAL_UNREF(signedPub);
  SIGNAL_UNREF(identity);
  check(created, "bundle");
  // Only points into address.name, so address has to outlive the builder that uses it.
  signal_protocol_address remote{address.name.c_str(), address.name.size(),
                                 static_cast<int32_t>(address.device)};
  session_builder* builder = nullptr;
  check(session_builder_create(&builder, s.store, &remote, s.context), "session builder");
  const int rc = session_builder_process_pre_key_bundle(builder, signalBundle);
  session_builder_free(builder);
  SIGNAL_UNREF(signalBundle);
  check(rc, "process bundle");
}

bool FakePeer::hasSession(const std::string& to) const {
  const Address a = addressOf(to);
  return state_->sessions.count(a.name + ":" + std::to_string(a.device)) > 0;
}

// Encrypts for one device and advances the stored session. The result is a "pkmsg" until the other
// side has answered in this session, and a "msg" after that. Pass padded as false for bodies sent
// as version "3", which unpad() does not strip.
FakePeer::Ciphertext FakePeer::encrypt(const std::string& to, const std::string& plaintext,
                                       bool padded) {
  auto& s = *state_;
  const Address address = addressOf(to);
  signal_protocol_address remote{address.name.c_str(), address.name.size(),
                                 static_cast<int32_t>(address.device)};
  session_cipher* cipher = nullptr;
  check(session_cipher_create(&cipher, s.store, &remote, s.context), "cipher");
  const std::string body = padded ? pad(plaintext) : plaintext;
  ciphertext_message* message = nullptr;
  const int rc = session_cipher_encrypt(cipher, reinterpret_cast<const std::uint8_t*>(body.data()),
                                        body.size(), &message);
  session_cipher_free(cipher);
  check(rc, "encrypt");
  // The serialized buffer belongs to the message, so its bytes are copied before the message is
  // released, and take() must not be used on it.
  signal_buffer* serialized = ciphertext_message_get_serialized(message);
  Ciphertext out{ciphertext_message_get_type(message) == CIPHERTEXT_PREKEY_TYPE ? "pkmsg" : "msg",
                 std::string(reinterpret_cast<const char*>(signal_buffer_data(serialized)),
                             signal_buffer_len(serialized))};
  SIGNAL_UNREF(message);
  return out;
}

namespace {
// Owns the strings behind a library sender key name. get() returns bare pointers into this object,
// so it must be kept in a named variable for as long as that result is in use.
struct SenderName {
  std::string group;
  FakePeer::Address sender;
  signal_protocol_sender_key_name get() const {
    return {group.c_str(),
            group.size(),
            {sender.name.c_str(), sender.name.size(), static_cast<int32_t>(sender.device)}};
  }
};
}  // namespace

// Returns the message that lets others read this peer's group messages. The sender key is filed
// under the peer's LID and created on first use; later calls describe the same key at its current
// position, so a receiver cannot open messages encrypted before that point.
std::string FakePeer::senderKeyDistribution(const std::string& group) {
  auto& s = *state_;
  const SenderName name{group, addressOf(lidJID())};
  const auto n = name.get();
  group_session_builder* builder = nullptr;
  check(group_session_builder_create(&builder, s.store, s.context), "group builder");
  sender_key_distribution_message* message = nullptr;
  const int rc = group_session_builder_create_session(builder, &message, &n);
  group_session_builder_free(builder);
  check(rc, "group session");
  signal_buffer* serialized =
      ciphertext_message_get_serialized(reinterpret_cast<ciphertext_message*>(message));
  std::string out(reinterpret_cast<const char*>(signal_buffer_data(serialized)),
                  signal_buffer_len(serialized));
  SIGNAL_UNREF(message);
  return out;
}

FakePeer::Ciphertext FakePeer::groupEncrypt(const std::string& group, const std::string& plaintext,
                                            bool padded) {
  auto& s = *state_;
  const SenderName name{group, addressOf(lidJID())};
  const auto n = name.get();
  // Creates the key if there is none, but the distribution message is discarded here. When a
  // receiver must read this message, call senderKeyDistribution() first and deliver its result.
  if (!s.senderKeys.count(State::senderKeyID(&n))) senderKeyDistribution(group);
  group_cipher* cipher = nullptr;
  check(group_cipher_create(&cipher, s.store, &n, s.context), "group cipher");
  const std::string body = padded ? pad(plaintext) : plaintext;
  ciphertext_message* message = nullptr;
  const int rc = group_cipher_encrypt(cipher, reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size(), &message);
  group_cipher_free(cipher);
  check(rc, "group encrypt");
  signal_buffer* serialized = ciphertext_message_get_serialized(message);
  Ciphertext out{"skmsg", std::string(reinterpret_cast<const char*>(signal_buffer_data(serialized)),
                                      signal_buffer_len(serialized))};
  SIGNAL_UNREF(message);
  return out;
}

// Opens a one-to-one message. `from` must have the address form under which the session was filed,
// because a LID and a phone JID lead to different sessions. A pkmsg creates the session if needed,
// using this peer's stored prekeys.
std::string FakePeer::decrypt(const WireNode& enc, const std::string& from) {
  auto& s = *state_;
  const std::string* data = enc.bytes();
  if (!data) throw std::runtime_error("fake peer: enc without bytes");
  const Address address = addressOf(from);
  signal_protocol_address remote{address.name.c_str(), address.name.size(),
                                 static_cast<int32_t>(address.device)};
  session_cipher* cipher = nullptr;
  check(session_cipher_create(&cipher, s.store, &remote, s.context), "cipher");
  signal_buffer* plaintext = nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
  int rc;
  const std::string type = enc.attr("type");
  if (type == "pkmsg") {
    pre_key_signal_message* m = nullptr;
    rc = pre_key_signal_message_deserialize(&m, bytes, data->size(), s.context);
    if (rc == 0) rc = session_cipher_decrypt_pre_key_signal_message(cipher, m, nullptr, &plaintext);
    // The message is still null if parsing failed, so it is released only when it exists.
    if (m) SIGNAL_UNREF(m);
  } else if (type == "msg") {
    signal_message* m = nullptr;
    rc = signal_message_deserialize(&m, bytes, data->size(), s.context);
    if (rc == 0) rc = session_cipher_decrypt_signal_message(cipher, m, nullptr, &plaintext);
    if (m) SIGNAL_UNREF(m);
  } else {
    session_cipher_free(cipher);
    throw std::runtime_error("fake peer: not a one-to-one ciphertext: " + type);
  }
  session_cipher_free(cipher);
  // Must come before take(): on failure no plaintext buffer was produced.
  check(rc, "decrypt");
  return unpad(take(plaintext), enc.attr("v"));
}

// Stores another sender's key for a group. decryptGroup() finds it only when called with the same
// group and a `from` that gives the same address.
void FakePeer::processSenderKeyDistribution(const std::string& group, const std::string& from,
                                            const std::string& distribution) {
  auto& s = *state_;
  const SenderName name{group, addressOf(from)};
  const auto n = name.get();
  sender_key_distribution_message* message = nullptr;
  check(sender_key_distribution_message_deserialize(
            &message, reinterpret_cast<const std::uint8_t*>(distribution.data()),
            distribution.size(), s.context),
        "distribution message");
  group_session_builder* builder = nullptr;
  check(group_session_builder_create(&builder, s.store, s.context), "group builder");
  const int rc = group_session_builder_process_session(builder, &n, message);
  group_session_builder_free(builder);
  SIGNAL_UNREF(message);
  check(rc, "process distribution");
}

std::string FakePeer::decryptGroup(const WireNode& enc, const std::string& group,
                                   const std::string& from) {
  auto& s = *state_;
  const std::string* data = enc.bytes();
  if (!data || enc.attr("type") != "skmsg")
    throw std::runtime_error("fake peer: not a group ciphertext");
  const SenderName name{group, addressOf(from)};
  const auto n = name.get();
  group_cipher* cipher = nullptr;
  check(group_cipher_create(&cipher, s.store, &n, s.context), "group cipher");
  sender_key_message* message = nullptr;
  signal_buffer* plaintext = nullptr;
  // Decryption runs only if parsing succeeded, and both objects are released before the result is
  // checked, so an error does not leak them.
  int rc = sender_key_message_deserialize(
      &message, reinterpret_cast<const std::uint8_t*>(data->data()), data->size(), s.context);
  if (rc == 0) rc = group_cipher_decrypt(cipher, message, nullptr, &plaintext);
  if (message) SIGNAL_UNREF(message);
  group_cipher_free(cipher);
  check(rc, "group decrypt");
  return unpad(take(plaintext), enc.attr("v"));
}

// The group is used only for skmsg nodes; for the others it may be anything.
std::string FakePeer::decryptAny(const WireNode& enc, const std::string& from,
                                 const std::string& group) {
  if (enc.attr("type") == "skmsg") return decryptGroup(enc, group, from);
  return decrypt(enc, from);
}

WireNode FakePeer::encNode(const Ciphertext& ciphertext, std::map<std::string, std::string> extra) {
  // The right side of the assignment is evaluated first, so count() still sees whether the caller
  // passed a version. If not, it becomes "2", the padded format. The type is then always taken
  // from the ciphertext, whatever the caller passed.
  extra["v"] = extra.count("v") ? extra["v"] : "2";
  extra["type"] = ciphertext.type;
  return WireNode("enc", std::move(extra), ciphertext.data);
}

// Builds this peer's entry for a prekey response, in a shape that bundleFromUpload() can also
// read. Every call uses up one one-time prekey; when none are left, the "key" child is omitted and
// only the signed prekey is offered.
WireNode FakePeer::bundleNode(const std::string& jidText) {
  auto& s = *state_;
  std::vector<WireNode> children{
      WireNode("registration", {}, bigEndian(registrationID_, 4)),
      WireNode("type", {}, std::string(1, '\x05')),
      WireNode("identity", {}, identityPub()),
  };
  // Finds the first remaining id at or above the counter, so ids removed after use are skipped. If
  // 1 was handed out and 2 is gone, the next call offers 3 and sets the counter to 4.
  if (auto it = s.preKeys.lower_bound(s.nextHandedOut); it != s.preKeys.end()) {
    session_pre_key* key = nullptr;
    check(
        session_pre_key_deserialize(&key, reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                    it->second.size(), s.context),
        "prekey");
    const std::string pub = s.publicRaw(ec_key_pair_get_public(session_pre_key_get_key_pair(key)));
    children.push_back(WireNode("key", {},
                                std::vector<WireNode>{WireNode("id", {}, bigEndian(it->first, 3)),
                                                      WireNode("value", {}, pub)}));
    s.nextHandedOut = it->first + 1;
    SIGNAL_UNREF(key);
  }
  session_signed_pre_key* signedKey = nullptr;
  const std::string& record = s.signedPreKeys.at(s.signedID);
  check(session_signed_pre_key_deserialize(&signedKey,
                                           reinterpret_cast<const std::uint8_t*>(record.data()),
                                           record.size(), s.context),
        "signed prekey");
  const std::string signedPub =
      s.publicRaw(ec_key_pair_get_public(session_signed_pre_key_get_key_pair(signedKey)));
  const std::string signature(
      reinterpret_cast<const char*>(session_signed_pre_key_get_signature(signedKey)),
      session_signed_pre_key_get_signature_len(signedKey));
  SIGNAL_UNREF(signedKey);
  children.push_back(WireNode("skey", {},
                              std::vector<WireNode>{WireNode("id", {}, bigEndian(s.signedID, 3)),
                                                    WireNode("value", {}, signedPub),
                                                    WireNode("signature", {}, signature)}));
  return WireNode("user", {{"jid", jidText}}, std::move(children));
}

// A direct message names the peer's phone JID as its origin and adds the LID as a separate
// attribute.
WireNode FakePeer::messageFrom(const std::string& id, std::vector<WireNode> children,
                               std::int64_t t) const {
  return WireNode("message",
                  {{"id", id},
                   {"from", jid()},
                   {"sender_lid", lidJID()},
                   {"t", std::to_string(t)},
                   {"type", "text"}},
                  std::move(children));
}

// In a group, "from" is the group itself, so the peer's two addresses move to the participant
// attributes.
WireNode FakePeer::groupMessageFrom(const std::string& group, const std::string& id,
                                    std::vector<WireNode> children, std::int64_t t) const {
  return WireNode("message",
                  {{"id", id},
                   {"from", group},
                   {"participant", jid()},
                   {"participant_lid", lidJID()},
                   {"t", std::to_string(t)},
                   {"type", "text"}},
                  std::move(children));
}

namespace {

// Derives 32 bytes, the size of an AES-256 key, from the key and info with no salt set. The steps
// are chained with &&, so the first failure skips the rest, yet the context is still freed before
// the throw.
std::string hkdfSHA256(const std::string& key, const std::string& info) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::string out(32, '\0');
  std::size_t length = out.size();
  const bool ok =
      EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(key.data()),
                                 static_cast<int>(key.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) == 1 &&
      EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("fake peer: hkdf failed");
  return out;
}

// AES-256-GCM with the 16-byte tag appended to the ciphertext, so 5 bytes of plaintext give 21
// bytes. The key must be 32 bytes and the nonce 12, the cipher's default, because no other length
// is set.
std::string gcmSeal(const std::string& key, const std::string& nonce, const std::string& plaintext,
                    const std::string& aad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plaintext.size() + 16, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, o + n, &m) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("fake peer: gcm failed");
  return out;
}

// Reverses gcmSeal(): the last 16 bytes are the tag and the rest is ciphertext, so 21 bytes hold 5
// of plaintext. The minimum size check keeps the subtraction from wrapping around.
std::string gcmOpen(const std::string& key, const std::string& nonce, const std::string& sealed,
                    const std::string& aad) {
  if (sealed.size() < 16 || nonce.size() != 12) throw std::runtime_error("fake peer: short seal");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::size_t length = sealed.size() - 16;
  std::string out(length + 16, '\0');
  std::string tag = sealed.substr(length);
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The null output in the first update marks the data as authenticated but not encrypted. The tag
  // has to be set before the final call, which compares it; until that succeeds the decrypted
  // bytes are unverified, so a mismatch throws and returns nothing.
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, o + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("fake peer: does not open");
  out.resize(length);
  return out;
}

}  // namespace

// Opens a secret message nested in an outer Message. The key takes two derivations: the root
// secret with a fixed label, then that result with id, sender and chat joined in this order. Any
// different value or order gives another key, and the open fails.
std::string FakePeer::openBotChatMessage(const std::string& rootSecret, const std::string& id,
                                         const std::string& sender, const std::string& chat,
                                         const std::string& serialized) {
  WAWebProtobufsE2E::Message outer;
  if (!outer.ParseFromString(serialized) || !outer.has_secretencryptedmessage())
    throw std::runtime_error("fake peer: not a secret message");
  const auto& secret = outer.secretencryptedmessage();
  const std::string key = hkdfSHA256(hkdfSHA256(rootSecret, "Bot Message"), id + sender + chat);
  // The authenticated data is the id, a zero byte and the sender; the chat enters only through the
  // key.
  return gcmOpen(key, secret.enciv(), secret.encpayload(), id + std::string(1, '\0') + sender);
}

// Builds the encrypted reply of a bot with the same two-step derivation as openBotChatMessage().
// It is not that method's inverse: the result is a bare MessageSecretMessage, and the
// authenticated data ends with the bot, the last part of the key info, where the other uses the
// middle part.
std::string FakePeer::botSecretMessage(const std::string& secret, const std::string& messageID,
                                       const std::string& targetSender, const std::string& bot,
                                       const std::string& plaintext) {
  const std::string derived = hkdfSHA256(secret, "Bot Message");
  const std::string key = hkdfSHA256(derived, messageID + targetSender + bot);
  // A fresh nonce for each message, since the key depends only on the arguments and GCM must not
  // repeat a nonce under one key. It travels in the message so that the receiver can use it.
  std::string nonce(12, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
  const std::string aad = messageID + std::string(1, '\0') + bot;
  WAWebProtobufsE2E::MessageSecretMessage message;
  message.set_version(0);
  message.set_enciv(nonce);
  message.set_encpayload(gcmSeal(key, nonce, plaintext, aad));
  return message.SerializeAsString();
}

// Gives the serialized plaintext for a simple text, ready to be passed to encrypt() or
// groupEncrypt().
std::string FakePeer::textMessage(const std::string& text) {
  WAWebProtobufsE2E::Message message;
  message.set_conversation(text);
  return message.SerializeAsString();
}

}  // namespace velmora::testsupport
