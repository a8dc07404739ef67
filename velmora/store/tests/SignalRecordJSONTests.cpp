#include <gtest/gtest.h>
#include <sender_key_record.h>
#include <session_record.h>
#include <signal_protocol.h>

#include <random>

#include "HubletJSON/JSON.hpp"
#include "velmora/store/ProtoWire.hpp"
#include "velmora/store/SignalRecordJSON.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

bool layerReadsSession(const SignalRecordBytes& record) {
  session_record* parsed = nullptr;
  const int rc = session_record_deserialize(&parsed, record.data(), record.size(),
                                            util::keys::SignalContext());
  SIGNAL_UNREF(parsed);
  return rc == 0;
}

TEST(SignalRecordJSONTests, DocumentsWithNullsAndShortKeysReachTheLayer) {
  const std::string key32(43, 'A');  // 32 zero bytes in Base64 without padding
  const std::string pub = "\"" + key32 + "=\"";
  const auto record = SessionRecordFromJSON(bytes(
      "{\"SessionState\":{\"LocalIdentityPublic\":" + pub +
      ",\"LocalRegistrationID\":7,\"NeedsRefresh\":false,"
      "\"PendingKeyExchange\":null,\"PendingPreKey\":{\"PreKeyID\":{\"Value\":0,\"IsEmpty\":true},"
      "\"SignedPreKeyID\":1,"
      "\"BaseKey\":" +
      pub + "},\"PreviousCounter\":0,\"ReceiverChains\":null,\"RemoteIdentityPublic\":" + pub +
      ","
      "\"RemoteRegistrationID\":9,\"RootKey\":" +
      pub +
      ",\"SenderBaseKey\":null,\"SenderChain\":null,\"SessionVersion\":3},"
      "\"PreviousStates\":null}"));
  EXPECT_TRUE(layerReadsSession(record));
  const auto back = hublet::JSON::parse(std::span<const std::uint8_t>(SessionRecordToJSON(record)));
  const auto* state = back["SessionState"];
  EXPECT_EQ(*(*state)["LocalIdentityPublic"],
            hublet::JSON(key32 + "="));  // still without the type byte
  EXPECT_EQ(*(*(*(*state)["PendingPreKey"])["PreKeyID"])["IsEmpty"], hublet::JSON(true));
  EXPECT_TRUE((*state)["SenderChain"]->isNull());

  EXPECT_TRUE(layerReadsSession(
      SessionRecordFromJSON(bytes("{\"SessionState\":null,\"PreviousStates\":[]}"))));
}

// ---- The session document as the JSON tree writes it ----
// Sessions are stored as text written directly; the tree written out is
// the form it must keep, byte for byte.

using protowire::Field;
using Buffer = std::vector<std::uint8_t>;
using hublet::JSON;
using hublet::JSONObject;

const Field* lastOf(const std::vector<Field>& fields, std::uint32_t number) {
  const Field* last = nullptr;
  for (const auto& f : fields)
    if (f.number == number) last = &f;
  return last;
}
std::uint32_t u32Of(const std::vector<Field>& fields, std::uint32_t number) {
  auto f = lastOf(fields, number);
  return f ? static_cast<std::uint32_t>(f->number64) : 0;
}
JSON bytesOf(const std::vector<Field>& fields, std::uint32_t number) {
  auto f = lastOf(fields, number);
  return f ? JSON(util::base64Encode(f->bytes)) : JSON();
}
JSON keyOf(const std::vector<Field>& fields, std::uint32_t number) {
  auto f = lastOf(fields, number);
  if (!f) return JSON();
  if (f->bytes.size() == 33 && f->bytes[0] == 5)
    return JSON(util::base64Encode(Buffer(f->bytes.begin() + 1, f->bytes.end())));
  return JSON(util::base64Encode(f->bytes));
}
template <class F>
JSON listOf(const std::vector<Field>& fields, std::uint32_t number, F element) {
  JSON::Array items;
  for (const auto& f : fields)
    if (f.number == number) items.push_back(element(protowire::Parse(f.bytes)));
  return items.empty() ? JSON() : JSON(std::move(items));
}
template <class F>
JSON objectOf(const std::vector<Field>& fields, std::uint32_t number, F build) {
  auto f = lastOf(fields, number);
  return f ? build(protowire::Parse(f->bytes)) : JSON();
}

JSON chainTree(const std::vector<Field>& c) {
  JSONObject out;
  out.set("SenderRatchetKeyPublic", keyOf(c, 1));
  out.set("SenderRatchetKeyPrivate", bytesOf(c, 2));
  out.set("ChainKey", objectOf(c, 3, [](const std::vector<Field>& k) {
            return JSON(JSONObject{{"Key", bytesOf(k, 2)}, {"Index", u32Of(k, 1)}});
          }));
  out.set("MessageKeys", listOf(c, 4, [](const std::vector<Field>& k) {
            return JSON(JSONObject{{"CipherKey", bytesOf(k, 2)},
                                   {"MacKey", bytesOf(k, 3)},
                                   {"IV", bytesOf(k, 4)},
                                   {"Index", u32Of(k, 1)}});
          }));
  return JSON(std::move(out));
}

JSON stateTree(const std::vector<Field>& s) {
  JSONObject out;
  out.set("LocalIdentityPublic", keyOf(s, 2));
  out.set("LocalRegistrationID", u32Of(s, 11));
  out.set("NeedsRefresh", u32Of(s, 12) != 0);
  out.set("PendingKeyExchange", objectOf(s, 8, [](const std::vector<Field>& p) {
            return JSON(JSONObject{{"Sequence", u32Of(p, 1)},
                                   {"LocalBaseKeyPublic", keyOf(p, 2)},
                                   {"LocalBaseKeyPrivate", bytesOf(p, 3)},
                                   {"LocalRatchetKeyPublic", keyOf(p, 4)},
                                   {"LocalRatchetKeyPrivate", bytesOf(p, 5)},
                                   {"LocalIdentityKeyPublic", keyOf(p, 7)},
                                   {"LocalIdentityKeyPrivate", bytesOf(p, 8)}});
          }));
  out.set("PendingPreKey", objectOf(s, 9, [](const std::vector<Field>& p) {
            return JSON(JSONObject{
                {"PreKeyID",
                 JSON(JSONObject{{"Value", u32Of(p, 1)}, {"IsEmpty", lastOf(p, 1) == nullptr}})},
                {"SignedPreKeyID", u32Of(p, 3)},
                {"BaseKey", keyOf(p, 2)}});
          }));
  out.set("PreviousCounter", u32Of(s, 5));
  out.set("ReceiverChains", listOf(s, 7, chainTree));
  out.set("RemoteIdentityPublic", keyOf(s, 3));
  out.set("RemoteRegistrationID", u32Of(s, 10));
  out.set("RootKey", bytesOf(s, 4));
  out.set("SenderBaseKey", keyOf(s, 13));
  out.set("SenderChain", objectOf(s, 6, chainTree));
  out.set("SessionVersion", u32Of(s, 1));
  return JSON(std::move(out));
}

std::string sessionTree(const SignalRecordBytes& record) {
  const auto fields = protowire::Parse(record);
  return JSON(JSONObject{{"SessionState", objectOf(fields, 1, stateTree)},
                         {"PreviousStates", listOf(fields, 2, stateTree)}})
      .stringified();
}

// Random records with every field present or not, keys with and without
// their type byte, and zero to three of each repeated part.
class RecordMaker {
 public:
  explicit RecordMaker(std::uint32_t seed) : random_(seed) {}

  SignalRecordBytes session() {
    protowire::Writer w;
    if (coin()) w.bytes(1, state());
    for (int i = count(); i > 0; --i)
      w.bytes(2, state());
    return w.data();
  }

 private:
  bool coin() { return random_() % 2 == 0; }
  int count() { return static_cast<int>(random_() % 4); }
  std::uint64_t number() {
    static const std::uint64_t edges[] = {0, 1, 127, 128, 65535, 4294967295u};
    return coin() ? edges[random_() % 6] : random_();
  }
  Buffer bytes(std::size_t size) {
    Buffer out(size);
    for (auto& b : out)
      b = static_cast<std::uint8_t>(random_());
    return out;
  }
  Buffer key() {
    Buffer out = bytes(coin() ? 33 : 32);
    if (out.size() == 33 && coin()) out[0] = 5;
    return out;
  }
  void maybe(protowire::Writer& w, std::uint32_t n, const Buffer& value) {
    if (coin()) w.bytes(n, value);
  }
  void maybeNumber(protowire::Writer& w, std::uint32_t n) {
    if (coin()) w.varint(n, number());
  }
  Buffer chain() {
    protowire::Writer w;
    maybe(w, 1, key());
    maybe(w, 2, bytes(32));
    if (coin()) {
      protowire::Writer k;
      maybeNumber(k, 1);
      maybe(k, 2, bytes(32));
      w.bytes(3, k.data());
    }
    for (int i = count(); i > 0; --i) {
      protowire::Writer k;
      maybeNumber(k, 1);
      maybe(k, 2, bytes(32));
      maybe(k, 3, bytes(32));
      maybe(k, 4, bytes(16));
      w.bytes(4, k.data());
    }
    return w.data();
  }
  Buffer state() {
    protowire::Writer w;
    for (std::uint32_t n : {1u, 5u, 10u, 11u, 12u})
      maybeNumber(w, n);
    for (std::uint32_t n : {2u, 3u, 13u})
      maybe(w, n, key());
    maybe(w, 4, bytes(32));
    if (coin()) w.bytes(6, chain());
    for (int i = count(); i > 0; --i)
      w.bytes(7, chain());
    if (coin()) {
      protowire::Writer p;
      maybeNumber(p, 1);
      for (std::uint32_t n : {2u, 4u, 7u})
        maybe(p, n, key());
      for (std::uint32_t n : {3u, 5u, 8u})
        maybe(p, n, bytes(32));
      w.bytes(8, p.data());
    }
    if (coin()) {
      protowire::Writer p;
      maybeNumber(p, 1);
      maybe(p, 2, key());
      maybeNumber(p, 3);
      w.bytes(9, p.data());
    }
    return w.data();
  }

  std::mt19937 random_;
};

TEST(SignalRecordJSONTests, SessionDocumentsAreTheTreesTextByteForByte) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    RecordMaker maker(seed);
    const SignalRecordBytes record = maker.session();
    const Buffer document = SessionRecordToJSON(record);
    ASSERT_EQ(std::string(document.begin(), document.end()), sessionTree(record)) << seed;
  }
  // An empty record is a document of nulls.
  EXPECT_EQ(SessionRecordToJSON({}), bytes(R"({"SessionState":null,"PreviousStates":null})"));
}

TEST(SignalRecordJSONTests, MalformedDocumentsAreErrors) {
  for (const char* doc : {"", "[]", "{\"SessionState\":{\"RootKey\":\"***\"}}",
                          "{\"SessionState\":{\"SessionVersion\":-1}}", "{\"PreviousStates\":{}}"})
    EXPECT_THROW(SessionRecordFromJSON(bytes(doc)), Error) << doc;
  EXPECT_THROW(SenderKeyRecordFromJSON(bytes("{\"SenderKeyStates\":[{\"KeyID\":\"x\"}]}")), Error);
  EXPECT_THROW(SessionRecordToJSON({0xff, 0xff}), Error);
}

}  // namespace
}  // namespace velmora::store
