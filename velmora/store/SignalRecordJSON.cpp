/*
 * Converts session and sender key records between the Signal layer's protobuf bytes and JSON
 * documents. Outward, Message parses one level of wire fields and refuses unknown ones; sessions
 * are then written straight to text through DocumentText, sender keys through a JSON tree. Inward,
 * Doc reads one JSON object with type checks, and a protowire Writer builds each nested message
 * before its parent takes it as bytes. An absent bytes field and a JSON null stand for each other
 * in both directions, which is what lets optional parts survive the round trip. The code keeps no
 * state of its own between calls.
 */
#include "velmora/store/SignalRecordJSON.hpp"

#include <sender_key.h>
#include <signal_protocol.h>

#include <optional>
#include <string>

#include "HubletJSON/JSON.hpp"
#include "velmora/store/ProtoWire.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store {

using hublet::JSON;
using hublet::JSONObject;
using protowire::Field;
using protowire::Writer;
using Buffer = std::vector<std::uint8_t>;

namespace {

// The layer's stored structures, by field number.
namespace session {
// These numbers are the wire format of the layer's records: changing one makes its bytes land in
// the wrong member. A number added to any of these enums has to be handled in both directions and
// in the matching allow() list.
enum : std::uint32_t { current = 1, previous = 2 };
}
namespace state {
enum : std::uint32_t {
  version = 1,
  localIdentity = 2,
  remoteIdentity = 3,
  rootKey = 4,
  previousCounter = 5,
  senderChain = 6,
  receiverChains = 7,
  pendingKeyExchange = 8,
  pendingPreKey = 9,
  remoteRegistrationID = 10,
  localRegistrationID = 11,
  needsRefresh = 12,
  aliceBaseKey = 13
};
}
namespace chain {
enum : std::uint32_t { ratchetKey = 1, ratchetKeyPrivate = 2, chainKey = 3, messageKeys = 4 };
}
namespace chainkey {
enum : std::uint32_t { index = 1, key = 2 };
}
namespace messagekey {
enum : std::uint32_t { index = 1, cipherKey = 2, macKey = 3, iv = 4 };
}
namespace keyexchange {
// Number 6 has no entry, so allow() refuses a key exchange that carries it.
enum : std::uint32_t {
  sequence = 1,
  baseKey = 2,
  baseKeyPrivate = 3,
  ratchetKey = 4,
  ratchetKeyPrivate = 5,
  identityKey = 7,
  identityKeyPrivate = 8
};
}
namespace pendingprekey {
enum : std::uint32_t { preKeyID = 1, baseKey = 2, signedPreKeyID = 3 };
}
namespace senderrecord {
enum : std::uint32_t { states = 1 };
}
namespace senderstate {
enum : std::uint32_t { keyID = 1, chainKey = 2, signingKey = 3, messageKeys = 4 };
}
namespace senderkey {  // chain key and message key share their layout
enum : std::uint32_t { iteration = 1, seed = 2 };
}
namespace signingkey {
enum : std::uint32_t { publicKey = 1, privateKey = 2 };
}

std::string base64(const Buffer& data) {
  return util::base64Encode(data);
}
Buffer unbase64(const std::string& text) {
  return util::base64Decode(text);
}

// ---- reading the layer's structures ----

class Message {
 public:
  // Parses one level only: a nested message comes out as the bytes of its field and needs a
  // Message of its own. Only the pointer to what is kept, so the text has to outlive this object,
  // as the string literals passed here do.
  Message(const Buffer& data, const char* what) : what_(what) {
    try {
      fields_ = protowire::Parse(data);
    } catch (const Error& e) {
      throw Error(std::string("malformed ") + what + ": " + e.what());
    }
  }
  // Refuses what this code would silently drop.
  void allow(std::initializer_list<std::uint32_t> known) const {
    // A field skipped here would be missing from the document, and so from the record rebuilt from
    // it. Each level has to be checked on its own, as a list covers just the fields of one
    // message.
    for (const auto& f : fields_) {
      bool ok = false;
      for (auto n : known)
        ok = ok || f.number == n;
      if (!ok)
        throw Error(std::string("unexpected field ") + std::to_string(f.number) + " in " + what_);
    }
  }
  // When a number occurs twice the last one wins, as protobuf has it for a single-valued field.
  // The pointer leads into fields_ and is good as long as this Message lives; null means absent.
  const Field* find(std::uint32_t number) const {
    const Field* last = nullptr;
    for (const auto& f : fields_)
      if (f.number == number) last = &f;
    return last;
  }
  // Keeps the order of the wire, which becomes the order of the JSON list and, on the way back, of
  // the rebuilt record.
  std::vector<const Field*> all(std::uint32_t number) const {
    std::vector<const Field*> out;
    for (const auto& f : fields_)
      if (f.number == number) out.push_back(&f);
    return out;
  }
  // Absent reads as 0, the protobuf default, so a caller that has to tell the two apart must ask
  // find(), as writeState() does for the prekey ID. A wider value is cut to its low 32 bits.
  std::uint32_t u32(std::uint32_t number) const {
    auto f = find(number);
    return f ? static_cast<std::uint32_t>(f->number64) : 0;
  }
  JSON bytes(std::uint32_t number) const {
    auto f = find(number);
    return f ? JSON(base64(f->bytes)) : JSON();
  }
  // A public key, without the layer's type byte.
  JSON publicKey(std::uint32_t number) const {
    auto f = find(number);
    if (!f) return JSON();
    // Only the exact form of 33 bytes starting with 5 loses its first byte, leaving 32; any other
    // value is kept whole. Doc::publicKey() puts the byte back when it sees 32 bytes.
    if (f->bytes.size() == 33 && f->bytes[0] == 5)
      return JSON(base64(Buffer(f->bytes.begin() + 1, f->bytes.end())));
    return JSON(base64(f->bytes));
  }

 private:
  const char* what_;
  std::vector<Field> fields_;
};

JSON listOrNull(JSON::Array items) {
  return items.empty() ? JSON() : JSON(std::move(items));
}

// The session document written as text as it goes, in the order and form
// the JSON tree writes it: a session is stored with every message received,
// and building the tree first cost more than the text itself. Every object
// written has members, so closing one leaves its parent with a member.
class DocumentText {
 public:
  // A member of the object being written; its value follows.
  DocumentText& key(std::string_view name) {
    // first_ tells whether the innermost open object still lacks a member, and so whether a comma
    // is due. After open(), key("A") writes "A": and a following key("B") writes ,"B": instead.
    if (!first_) text_.push_back(',');
    first_ = false;
    JSON::quote(name, text_);
    text_.push_back(':');
    return *this;
  }
  void null() { text_.append("null"); }
  void number(std::uint32_t n) { text_.append(std::to_string(n)); }
  void boolean(bool b) { text_.append(b ? "true" : "false"); }
  void bytes(const Message& m, std::uint32_t number) {
    if (auto f = m.find(number))
      JSON::quote(base64(f->bytes), text_);
    else
      null();
  }
  // A public key, without the layer's type byte.
  void publicKey(const Message& m, std::uint32_t number) {
    auto f = m.find(number);
    if (!f) return null();
    if (f->bytes.size() == 33 && f->bytes[0] == 5)
      JSON::quote(base64(Buffer(f->bytes.begin() + 1, f->bytes.end())), text_);
    else
      JSON::quote(base64(f->bytes), text_);
  }
  // One flag serves all depths without a stack: open() sets it for the new object, and close()
  // clears it for the parent. In {"PreKeyID":{"Value":7,"IsEmpty":false},"SignedPreKeyID":1} the
  // comma after the inner brace is there because close() cleared it.
  void open() {
    text_.push_back('{');
    first_ = true;
  }
  void close() {
    text_.push_back('}');
    first_ = false;
  }
  // A list of the fields, each written by element; none is written as null.
  template <class F>
  void list(const std::vector<const Field*>& fields, F element) {
    if (fields.empty()) return null();
    text_.push_back('[');
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text_.push_back(',');
      element(fields[i]->bytes);
    }
    text_.push_back(']');
    first_ = false;
  }
  Buffer take() { return Buffer(text_.begin(), text_.end()); }

 private:
  std::string text_;
  bool first_ = true;
};

// Serves the sender chain and each receiver chain alike; a chain without a private ratchet key
// gets null there. The order of the key() calls is the key order of the document, so moving a line
// changes the stored text.
void writeChain(DocumentText& out, const Buffer& data) {
  Message m(data, "chain");
  m.allow({chain::ratchetKey, chain::ratchetKeyPrivate, chain::chainKey, chain::messageKeys});
  out.open();
  out.key("SenderRatchetKeyPublic").publicKey(m, chain::ratchetKey);
  out.key("SenderRatchetKeyPrivate").bytes(m, chain::ratchetKeyPrivate);
  out.key("ChainKey");
  if (auto f = m.find(chain::chainKey)) {
    Message ck(f->bytes, "chain key");
    ck.allow({chainkey::index, chainkey::key});
    out.open();
    out.key("Key").bytes(ck, chainkey::key);
    out.key("Index").number(ck.u32(chainkey::index));
    out.close();
  } else {
    out.null();
  }
  out.key("MessageKeys").list(m.all(chain::messageKeys), [&](const Buffer& bytes) {
    Message mk(bytes, "message key");
    mk.allow({messagekey::index, messagekey::cipherKey, messagekey::macKey, messagekey::iv});
    out.open();
    out.key("CipherKey").bytes(mk, messagekey::cipherKey);
    out.key("MacKey").bytes(mk, messagekey::macKey);
    out.key("IV").bytes(mk, messagekey::iv);
    out.key("Index").number(mk.u32(messagekey::index));
    out.close();
  });
  out.close();
}

void writeState(DocumentText& out, const Buffer& data) {
  Message m(data, "session state");
  m.allow({state::version, state::localIdentity, state::remoteIdentity, state::rootKey,
           state::previousCounter, state::senderChain, state::receiverChains,
           state::pendingKeyExchange, state::pendingPreKey, state::remoteRegistrationID,
           state::localRegistrationID, state::needsRefresh, state::aliceBaseKey});
  out.open();
  out.key("LocalIdentityPublic").publicKey(m, state::localIdentity);
  out.key("LocalRegistrationID").number(m.u32(state::localRegistrationID));
  out.key("NeedsRefresh").boolean(m.u32(state::needsRefresh) != 0);
  out.key("PendingKeyExchange");
  // An absent exchange becomes null, not an object of defaults, so that stateFromJSON() leaves the
  // field out again instead of writing an empty exchange.
  if (auto f = m.find(state::pendingKeyExchange)) {
    Message p(f->bytes, "pending key exchange");
    p.allow({keyexchange::sequence, keyexchange::baseKey, keyexchange::baseKeyPrivate,
             keyexchange::ratchetKey, keyexchange::ratchetKeyPrivate, keyexchange::identityKey,
             keyexchange::identityKeyPrivate});
    out.open();
    out.key("Sequence").number(p.u32(keyexchange::sequence));
    out.key("LocalBaseKeyPublic").publicKey(p, keyexchange::baseKey);
    out.key("LocalBaseKeyPrivate").bytes(p, keyexchange::baseKeyPrivate);
    out.key("LocalRatchetKeyPublic").publicKey(p, keyexchange::ratchetKey);
    out.key("LocalRatchetKeyPrivate").bytes(p, keyexchange::ratchetKeyPrivate);
    out.key("LocalIdentityKeyPublic").publicKey(p, keyexchange::identityKey);
    out.key("LocalIdentityKeyPrivate").bytes(p, keyexchange::identityKeyPrivate);
    out.close();
  } else {
    out.null();
  }
  out.key("PendingPreKey");
  if (auto f = m.find(state::pendingPreKey)) {
    Message p(f->bytes, "pending prekey");
    p.allow({pendingprekey::preKeyID, pendingprekey::baseKey, pendingprekey::signedPreKeyID});
    out.open();
    // Through u32() an ID of 0 reads the same as no ID, so absence is recorded apart in IsEmpty.
    // ID 7 gives {"Value":7,"IsEmpty":false}; no ID gives {"Value":0,"IsEmpty":true}.
    out.key("PreKeyID").open();
    out.key("Value").number(p.u32(pendingprekey::preKeyID));
    out.key("IsEmpty").boolean(p.find(pendingprekey::preKeyID) == nullptr);
    out.close();
    out.key("SignedPreKeyID").number(p.u32(pendingprekey::signedPreKeyID));
    out.key("BaseKey").publicKey(p, pendingprekey::baseKey);
    out.close();
  } else {
    out.null();
  }
  out.key("PreviousCounter").number(m.u32(state::previousCounter));
  out.key("ReceiverChains").list(m.all(state::receiverChains), [&](const Buffer& bytes) {
    writeChain(out, bytes);
  });
  out.key("RemoteIdentityPublic").publicKey(m, state::remoteIdentity);
  out.key("RemoteRegistrationID").number(m.u32(state::remoteRegistrationID));
  out.key("RootKey").bytes(m, state::rootKey);
  out.key("SenderBaseKey").publicKey(m, state::aliceBaseKey);
  out.key("SenderChain");
  if (auto f = m.find(state::senderChain))
    writeChain(out, f->bytes);
  else
    out.null();
  out.key("SessionVersion").number(m.u32(state::version));
  out.close();
}

Buffer toBytes(const JSON& json) {
  const std::string text = json.stringified();
  return Buffer(text.begin(), text.end());
}

// ---- reading the documents ----

class Doc {
 public:
  // Holds a pointer into the caller's JSON tree, as do the results of get() and list(), so the
  // tree has to outlive them; the callers keep it in a local variable for that. A null pointer, a
  // JSON null or a value of another type throws, with what naming the place.
  Doc(const JSON* value, const char* what) : what_(what) {
    if (!value || !value->objectValue())
      throw Error(std::string("expected a JSON object for ") + what);
    object_ = value->objectValue();
  }
  const JSON* get(const char* key) const {
    const JSON* v = object_->get(key);
    return v && !v->isNull() ? v : nullptr;
  }
  std::optional<Buffer> bytes(const char* key) const {
    auto v = get(key);
    if (!v) return std::nullopt;
    auto s = v->stringValue();
    if (!s) throw Error(std::string(what_) + "." + key + " is not a string");
    return unbase64(*s);
  }
  std::optional<Buffer> publicKey(const char* key) const {
    auto b = bytes(key);
    // Undoes the strip made on the way out: 32 bytes become 33 with 5 in front, while a key of
    // another length was stored whole and passes unchanged.
    if (b && b->size() == 32) b->insert(b->begin(), 5);
    return b;
  }
  std::uint32_t u32(const char* key) const {
    auto v = get(key);
    if (!v) return 0;
    auto n = v->numberValue();
    // The range tests have to come before the cast, since converting a double outside the range of
    // uint64_t is undefined. The cast then finds fractions: 7.5 becomes 7, which differs, and
    // throws. 4294967295 passes and 4294967296 does not.
    if (!n || *n < 0 || *n > 4294967295.0 ||
        *n != static_cast<double>(static_cast<std::uint64_t>(*n)))
      throw Error(std::string(what_) + "." + key + " is not an unsigned 32-bit number");
    return static_cast<std::uint32_t>(*n);
  }
  bool boolean(const char* key) const {
    auto v = get(key);
    if (!v) return false;
    auto b = v->boolValue();
    if (!b) throw Error(std::string(what_) + "." + key + " is not a boolean");
    return *b;
  }
  std::vector<const JSON*> list(const char* key) const {
    std::vector<const JSON*> out;
    auto v = get(key);
    if (!v) return out;
    auto a = v->arrayValue();
    if (!a) throw Error(std::string(what_) + "." + key + " is not a list");
    for (const auto& item : *a)
      out.push_back(&item);
    return out;
  }

 private:
  const char* what_;
  const JSONObject* object_ = nullptr;
};

// Writes nothing for an absent value, so that the field stays absent in the record and becomes
// null again when that record is next turned into JSON.
void putBytes(Writer& w, std::uint32_t number, const std::optional<Buffer>& value) {
  if (value) w.bytes(number, *value);
}

// The reverse of writeChain(). Nested parts are completed in a Writer of their own first, because
// protobuf stores an embedded message as a length followed by its bytes.
Buffer chainFromJSON(const JSON* json) {
  Doc d(json, "chain");
  Writer w;
  putBytes(w, chain::ratchetKey, d.publicKey("SenderRatchetKeyPublic"));
  putBytes(w, chain::ratchetKeyPrivate, d.bytes("SenderRatchetKeyPrivate"));
  if (auto ck = d.get("ChainKey")) {
    Doc c(ck, "chain key");
    Writer cw;
    cw.varint(chainkey::index, c.u32("Index"));
    putBytes(cw, chainkey::key, c.bytes("Key"));
    w.bytes(chain::chainKey, cw.data());
  }
  for (auto item : d.list("MessageKeys")) {
    Doc k(item, "message key");
    Writer kw;
    kw.varint(messagekey::index, k.u32("Index"));
    putBytes(kw, messagekey::cipherKey, k.bytes("CipherKey"));
    putBytes(kw, messagekey::macKey, k.bytes("MacKey"));
    putBytes(kw, messagekey::iv, k.bytes("IV"));
    w.bytes(chain::messageKeys, kw.data());
  }
  return w.data();
}

// The reverse of writeState(), in ascending field number. Numbers missing from the document read
// as 0 and are handed to the writer all the same, whereas absent keys and nested parts are left
// out.
Buffer stateFromJSON(const JSON* json) {
  Doc d(json, "session state");
  Writer w;
  w.varint(state::version, d.u32("SessionVersion"));
  putBytes(w, state::localIdentity, d.publicKey("LocalIdentityPublic"));
  putBytes(w, state::remoteIdentity, d.publicKey("RemoteIdentityPublic"));
  putBytes(w, state::rootKey, d.bytes("RootKey"));
  w.varint(state::previousCounter, d.u32("PreviousCounter"));
  if (auto sc = d.get("SenderChain")) w.bytes(state::senderChain, chainFromJSON(sc));
  for (auto item : d.list("ReceiverChains"))
    w.bytes(state::receiverChains, chainFromJSON(item));
  if (auto pk = d.get("PendingKeyExchange")) {
    Doc p(pk, "pending key exchange");
    Writer pw;
    pw.varint(keyexchange::sequence, p.u32("Sequence"));
    putBytes(pw, keyexchange::baseKey, p.publicKey("LocalBaseKeyPublic"));
    putBytes(pw, keyexchange::baseKeyPrivate, p.bytes("LocalBaseKeyPrivate"));
    putBytes(pw, keyexchange::ratchetKey, p.publicKey("LocalRatchetKeyPublic"));
    putBytes(pw, keyexchange::ratchetKeyPrivate, p.bytes("LocalRatchetKeyPrivate"));
    putBytes(pw, keyexchange::identityKey, p.publicKey("LocalIdentityKeyPublic"));
    putBytes(pw, keyexchange::identityKeyPrivate, p.bytes("LocalIdentityKeyPrivate"));
    w.bytes(state::pendingKeyExchange, pw.data());
  }
  if (auto pp = d.get("PendingPreKey")) {
    Doc p(pp, "pending prekey");
    Writer pw;
    if (auto id = p.get("PreKeyID")) {
      Doc i(id, "prekey id");
      // IsEmpty decides, not the value: when it is true the field is left out whatever Value says,
      // and when it is false an ID of 0 is still handed to the writer.
      if (!i.boolean("IsEmpty")) pw.varint(pendingprekey::preKeyID, i.u32("Value"));
    }
    putBytes(pw, pendingprekey::baseKey, p.publicKey("BaseKey"));
    pw.varint(pendingprekey::signedPreKeyID, p.u32("SignedPreKeyID"));
    w.bytes(state::pendingPreKey, pw.data());
  }
  w.varint(state::remoteRegistrationID, d.u32("RemoteRegistrationID"));
  w.varint(state::localRegistrationID, d.u32("LocalRegistrationID"));
  w.varint(state::needsRefresh, d.boolean("NeedsRefresh") ? 1 : 0);
  putBytes(w, state::aliceBaseKey, d.publicKey("SenderBaseKey"));
  return w.data();
}

JSON parseDocument(const Buffer& document) {
  try {
    return JSON::parse(std::span<const std::uint8_t>(document));
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

// The message keys of a sender chain are derived from their seed; the
// document carries the derived halves too.
std::pair<Buffer, Buffer> deriveSenderMessageKey(std::uint32_t iteration, const Buffer& seed) {
  signal_buffer* seedBuffer = signal_buffer_create(seed.data(), seed.size());
  sender_message_key* key = nullptr;
  const int rc =
      sender_message_key_create(&key, iteration, seedBuffer, util::keys::SignalContext());
  // Freed before rc is looked at, so that both outcomes release it; the layer makes its own copy
  // of the seed.
  signal_buffer_free(seedBuffer);
  if (rc != 0)
    throw Error("cannot derive a sender message key: " + util::keys::SignalErrorText(rc));
  // The getters hand out buffers that belong to key, so their bytes have to be copied before the
  // unref below.
  auto copy = [](signal_buffer* b) {
    return Buffer(signal_buffer_data(b), signal_buffer_data(b) + signal_buffer_len(b));
  };
  // IV first, cipher key second: both halves have the same type, so swapping them here or in the
  // caller's binding would still compile.
  std::pair<Buffer, Buffer> out{copy(sender_message_key_get_iv(key)),
                                copy(sender_message_key_get_cipher_key(key))};
  SIGNAL_UNREF(key);
  return out;
}

}  // namespace

// A record without fields gives {"SessionState":null,"PreviousStates":null}. An error in one
// state, current or previous, fails the whole conversion, so no partial text is returned.
Buffer SessionRecordToJSON(const SignalRecordBytes& record) {
  Message m(record, "session record");
  m.allow({session::current, session::previous});
  DocumentText out;
  out.open();
  out.key("SessionState");
  if (auto current = m.find(session::current))
    writeState(out, current->bytes);
  else
    out.null();
  out.key("PreviousStates").list(m.all(session::previous), [&](const Buffer& bytes) {
    writeState(out, bytes);
  });
  out.close();
  return out.take();
}

SignalRecordBytes SessionRecordFromJSON(const Buffer& document) {
  const JSON json = parseDocument(document);
  Doc d(&json, "session document");
  Writer w;
  if (auto s = d.get("SessionState")) w.bytes(session::current, stateFromJSON(s));
  for (auto item : d.list("PreviousStates"))
    w.bytes(session::previous, stateFromJSON(item));
  return w.data();
}

Buffer SenderKeyRecordToJSON(const SignalRecordBytes& record) {
  Message m(record, "sender key record");
  m.allow({senderrecord::states});
  JSON::Array states;
  for (auto f : m.all(senderrecord::states)) {
    Message s(f->bytes, "sender key state");
    s.allow({senderstate::keyID, senderstate::chainKey, senderstate::signingKey,
             senderstate::messageKeys});
    JSON::Array keys;
    for (auto k : s.all(senderstate::messageKeys)) {
      Message mk(k->bytes, "sender message key");
      mk.allow({senderkey::iteration, senderkey::seed});
      const std::uint32_t iteration = mk.u32(senderkey::iteration);
      const auto seed = mk.find(senderkey::seed);
      JSONObject key;
      key.set("Iteration", iteration);
      // Without a seed there is nothing to derive from, so IV, CipherKey and Seed all become null.
      if (seed) {
        auto [iv, cipherKey] = deriveSenderMessageKey(iteration, seed->bytes);
        key.set("IV", base64(iv));
        key.set("CipherKey", base64(cipherKey));
      } else {
        key.set("IV", JSON());
        key.set("CipherKey", JSON());
      }
      key.set("Seed", mk.bytes(senderkey::seed));
      keys.push_back(JSON(std::move(key)));
    }
    JSONObject out;
    out.set("Keys", listOrNull(std::move(keys)));
    out.set("KeyID", s.u32(senderstate::keyID));
    if (auto ck = s.find(senderstate::chainKey)) {
      Message c(ck->bytes, "sender chain key");
      c.allow({senderkey::iteration, senderkey::seed});
      out.set("SenderChainKey", JSON(JSONObject{{"Iteration", c.u32(senderkey::iteration)},
                                                {"ChainKey", c.bytes(senderkey::seed)}}));
    } else {
      out.set("SenderChainKey", JSON());
    }
    // Both stay null when the state has no signing key; a key with only the public half gives null
    // for the private one.
    JSON signingPrivate, signingPublic;
    if (auto sk = s.find(senderstate::signingKey)) {
      Message k(sk->bytes, "sender signing key");
      k.allow({signingkey::publicKey, signingkey::privateKey});
      signingPrivate = k.bytes(signingkey::privateKey);
      signingPublic = k.publicKey(signingkey::publicKey);
    }
    out.set("SigningKeyPrivate", signingPrivate);
    out.set("SigningKeyPublic", signingPublic);
    states.push_back(JSON(std::move(out)));
  }
  return toBytes(JSON(JSONObject{{"SenderKeyStates", listOrNull(std::move(states))}}));
}

// The reverse of SenderKeyRecordToJSON(). IV and CipherKey are not read, as they can be derived
// from the seed again, so changing them in a document has no effect on the record.
SignalRecordBytes SenderKeyRecordFromJSON(const Buffer& document) {
  const JSON json = parseDocument(document);
  Doc d(&json, "sender key document");
  Writer w;
  for (auto item : d.list("SenderKeyStates")) {
    Doc s(item, "sender key state");
    Writer sw;
    sw.varint(senderstate::keyID, s.u32("KeyID"));
    if (auto ck = s.get("SenderChainKey")) {
      Doc c(ck, "sender chain key");
      Writer cw;
      cw.varint(senderkey::iteration, c.u32("Iteration"));
      putBytes(cw, senderkey::seed, c.bytes("ChainKey"));
      sw.bytes(senderstate::chainKey, cw.data());
    }
    auto pub = s.publicKey("SigningKeyPublic");
    auto priv = s.bytes("SigningKeyPrivate");
    // One half is enough to write the signing key field, and the absent half is left out of it.
    // With both absent the whole field is left out, so the next document shows two nulls again.
    if (pub || priv) {
      Writer kw;
      putBytes(kw, signingkey::publicKey, pub);
      putBytes(kw, signingkey::privateKey, priv);
      sw.bytes(senderstate::signingKey, kw.data());
    }
    for (auto key : s.list("Keys")) {
      Doc k(key, "sender message key");
      Writer kw;
      kw.varint(senderkey::iteration, k.u32("Iteration"));
      putBytes(kw, senderkey::seed, k.bytes("Seed"));
      sw.bytes(senderstate::messageKeys, kw.data());
    }
    w.bytes(senderrecord::states, sw.data());
  }
  return w.data();
}

}  // namespace velmora::store
