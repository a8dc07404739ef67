#include "velmora/client/PreKeys.hpp"

#include <boost/core/demangle.hpp>

#include "velmora/client/Client.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
using binary::Bytes;
using util::errorf;
using util::format;

namespace {

Bytes bigEndian(std::uint32_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string contentTypeName(const binary::NodeContent& content) {
  return std::visit(
      [](const auto& value) -> std::string {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::monostate>) return "<nil>";
        if constexpr (std::is_same_v<V, binary::NodeList>) return "[]binary.Node";
        if constexpr (std::is_same_v<V, std::string>) return "string";
        if constexpr (std::is_same_v<V, types::JID>) return "types.JID";
        return boost::core::demangle(typeid(V).name());
      },
      content);
}

// The bytes of a child, with the checks every field of a key node shares.
const Bytes& childBytes(const binary::Node& node, std::string_view tag, std::string_view name,
                        std::string_view tagWord, std::size_t expected, binary::Node& holder) {
  auto [child, found] = node.GetOptionalChildByTag(tag);
  if (!found) throw Error(format("prekey node doesn't contain %s tag", tagWord));
  holder = std::move(child);
  const Bytes* bytes = holder.contentBytes();
  if (!bytes)
    throw Error(
        format("prekey %s has unexpected content (%s)", name, contentTypeName(holder.Content)));
  if (bytes->size() != expected)
    throw Error(format("prekey %s has unexpected number of bytes (%d, expected %d)", name,
                       bytes->size(), expected));
  return *bytes;
}

// Every prekey query goes to the server under the "encrypt" namespace.
InfoQuery encryptQuery(std::string type, binary::NodeList content) {
  return serverIQ("encrypt", std::move(type), std::move(content));
}

// The answer, or the send's failure wrapped by the format.
asio::awaitable<binary::Node> sendWrapped(Client& client, Context ctx, InfoQuery query,
                                          std::string_view wrapFormat) {
  binary::Node answer;
  std::exception_ptr failure;
  try {
    answer = co_await client.infoQueries().sendIQ(std::move(ctx), std::move(query));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw errorf(wrapFormat, failure);
  co_return answer;
}

}  // namespace

binary::Node preKeyToNode(const util::keys::PreKey& key) {
  binary::NodeList children{
      binary::Node("id", {}, bigEndian(key.KeyID, 3)),
      binary::Node("value", {}, Bytes(key.keyPair.Pub.begin(), key.keyPair.Pub.end()))};
  if (!key.Signature) return binary::Node("key", {}, std::move(children));
  children.emplace_back("signature", binary::AttrMap{},
                        Bytes(key.Signature->begin(), key.Signature->end()));
  return binary::Node("skey", {}, std::move(children));
}

binary::NodeList preKeysToNodes(const std::vector<util::keys::PreKey>& keys) {
  binary::NodeList nodes;
  nodes.reserve(keys.size());
  for (const auto& key : keys)
    nodes.push_back(preKeyToNode(key));
  return nodes;
}

util::keys::PreKey nodeToPreKey(const binary::Node& node) {
  util::keys::PreKey key;
  binary::Node holder;
  const Bytes& id = childBytes(node, "id", "ID", "ID", 3, holder);
  key.KeyID = (std::uint32_t{id[0]} << 16) | (std::uint32_t{id[1]} << 8) | id[2];
  const Bytes& value = childBytes(node, "value", "value", "value", 32, holder);
  std::copy(value.begin(), value.end(), key.keyPair.Pub.begin());
  if (node.Tag == "skey") {
    const Bytes& signature = childBytes(node, "signature", "signature", "signature", 64, holder);
    util::keys::Signature64 sig;
    std::copy(signature.begin(), signature.end(), sig.begin());
    key.Signature = sig;
  }
  return key;
}

PreKeyBundle nodeToPreKeyBundle(std::uint32_t deviceID, const binary::Node& node) {
  if (auto [error, found] = node.GetOptionalChildByTag("error"); found)
    throw Error(format("got error getting prekeys: %s", error.String()));
  PreKeyBundle bundle;
  bundle.DeviceID = deviceID;
  const binary::Node registration = node.GetChildByTag("registration");
  const Bytes* regBytes =
      registration.Tag == "registration" ? registration.contentBytes() : nullptr;
  if (!regBytes || regBytes->size() != 4) throw Error("invalid registration ID in prekey response");
  bundle.RegistrationID = (std::uint32_t{(*regBytes)[0]} << 24) |
                          (std::uint32_t{(*regBytes)[1]} << 16) |
                          (std::uint32_t{(*regBytes)[2]} << 8) | (*regBytes)[3];
  auto [keysNode, nested] = node.GetOptionalChildByTag("keys");
  const binary::Node& keys = nested ? keysNode : node;
  auto [identity, hasIdentity] = keys.GetOptionalChildByTag("identity");
  const Bytes* identityBytes = hasIdentity ? identity.contentBytes() : nullptr;
  if (!identityBytes || identityBytes->size() != 32)
    throw Error("invalid identity key in prekey response");
  std::copy(identityBytes->begin(), identityBytes->end(), bundle.IdentityKey.begin());
  if (auto [key, found] = keys.GetOptionalChildByTag("key"); found) {
    util::keys::PreKey preKey;
    try {
      preKey = nodeToPreKey(key);
    } catch (...) {
      throw errorf("invalid prekey in prekey response: %w", std::current_exception());
    }
    bundle.PreKeyID = preKey.KeyID;
    bundle.PreKeyPublic = preKey.keyPair.Pub;
  }
  // A missing "skey" leaves the lookup on the node itself, which then
  // lacks the id.
  const binary::Node signedNode = keys.GetChildByTag("skey");
  util::keys::PreKey signedKey;
  try {
    signedKey = nodeToPreKey(signedNode);
    if (!signedKey.Signature) throw Error("prekey node doesn't contain signature tag");
  } catch (...) {
    throw errorf("invalid signed prekey in prekey response: %w", std::current_exception());
  }
  bundle.SignedPreKeyID = signedKey.KeyID;
  bundle.SignedPreKeyPublic = signedKey.keyPair.Pub;
  bundle.SignedPreKeySignature = *signedKey.Signature;
  return bundle;
}

PreKeyExchange::PreKeyExchange(Client& client) : client_(client), uploadLock_(client.executor()) {}

asio::awaitable<std::map<JID, PreKeyResp>> PreKeyExchange::fetchPreKeys(Context ctx,
                                                                        std::vector<JID> users) {
  binary::NodeList requests;
  for (const auto& user : users)
    requests.push_back(Node("user", {{"jid", user}, {"reason", "identity"}}));
  InfoQuery query = encryptQuery("get", {Node("key", {}, std::move(requests))});
  const Node answer =
      co_await sendWrapped(client_, ctx, std::move(query), "failed to send prekey request: %w");
  if (answer.GetChildren().empty()) throw Error("got empty response to prekey request");
  std::map<JID, PreKeyResp> out;
  const Node list = answer.GetChildByTag("list");
  if (list.Tag != "list") co_return out;
  for (const Node& child : list.GetChildren()) {
    if (child.Tag != "user") continue;
    auto attrs = child.AttrGetter();
    const JID jid = attrs.JID("jid");
    PreKeyResp resp;
    try {
      resp.bundle = nodeToPreKeyBundle(jid.Device, child);
    } catch (...) {
      resp.err = std::current_exception();
    }
    out[jid] = std::move(resp);
  }
  co_return out;
}

asio::awaitable<std::optional<std::map<JID, std::optional<PreKeyBundle>>>>
PreKeyExchange::fetchPreKeysNoError(Context ctx, std::vector<JID> users) {
  if (users.empty()) co_return std::nullopt;
  std::map<JID, PreKeyResp> fetched;
  std::exception_ptr failure;
  try {
    fetched = co_await fetchPreKeys(ctx, users);
  } catch (...) {
    failure = std::current_exception();
  }
  auto listText = [&users] {
    std::string text = "[";
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (i > 0) text += ' ';
      text += users[i].String();
    }
    text += ']';
    return text;
  };
  if (failure) {
    client_.Log->Warnf("Failed to fetch prekeys for %s with no existing session: %v", listText(),
                       failure);
    co_return std::nullopt;
  }
  std::map<JID, std::optional<PreKeyBundle>> out;
  for (const auto& user : users) {
    auto it = fetched.find(user);
    if (it == fetched.end()) {
      out[user] = std::nullopt;
    } else if (it->second.err) {
      client_.Log->Warnf("Failed to fetch prekey for %s: %v", user.String(), it->second.err);
    } else {
      out[user] = it->second.bundle;
    }
  }
  co_return out;
}

asio::awaitable<std::int64_t> PreKeyExchange::getServerPreKeyCount(Context ctx) {
  InfoQuery query = encryptQuery("get", {binary::Node("count")});
  const Node answer = co_await sendWrapped(client_, ctx, std::move(query),
                                           "failed to get prekey count on server: %w");
  const Node count = answer.GetChildByTag("count");
  // A missing child reads as one without attributes.
  static const binary::AttrMap none;
  const bool found = count.Tag == "count";
  binary::AttrUtility attrs(found ? count.Attrs : none);
  const std::int64_t value = attrs.Int("value");
  if (!attrs.OK()) std::rethrow_exception(attrs.Error());
  co_return value;
}

asio::awaitable<void> PreKeyExchange::uploadPreKeys(Context ctx, bool initialUpload) {
  co_await uploadLock_.lock();
  socket::AsyncLock::Guard guard(uploadLock_);

  if (uploadedOnce_ && client_.timing_->monotonicNow() - lastUpload_ < PreKeyRaceWindow) {
    std::int64_t count = 0;
    try {
      count = co_await getServerPreKeyCount(ctx);
    } catch (...) {
      count = 0;
    }
    if (count >= WantedPreKeyCount) {
      client_.Log->Debugf("Canceling prekey upload request due to likely race condition");
      co_return;
    }
  }

  std::vector<util::keys::PreKey> keys;
  try {
    keys = client_.Store->PreKeys->GetOrGenPreKeys(
        ctx, initialUpload ? WantedPreKeyCountInitial : WantedPreKeyCount);
  } catch (...) {
    client_.Log->Errorf("Failed to get prekeys to upload: %v", std::current_exception());
    co_return;
  }
  if (keys.empty()) {
    // Nothing to mark and nothing the server could use.
    client_.Log->Warnf("Prekey store returned no keys to upload");
    co_return;
  }
  client_.Log->Infof("Uploading %d new prekeys to server", keys.size());
  const auto& identity = client_.Store->IdentityKey.Pub;
  InfoQuery query =
      encryptQuery("set", {
                              Node("registration", {}, bigEndian(client_.Store->RegistrationID, 4)),
                              Node("type", {}, Bytes{5}),
                              Node("identity", {}, Bytes(identity.begin(), identity.end())),
                              Node("list", {}, preKeysToNodes(keys)),
                              preKeyToNode(client_.Store->SignedPreKey),
                          });
  std::exception_ptr failure;
  try {
    co_await client_.infoQueries().sendIQ(ctx, std::move(query));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    client_.Log->Errorf("Failed to send request to upload prekeys: %v", failure);
    co_return;
  }
  client_.Log->Debugf("Got response to uploading prekeys");
  try {
    client_.Store->PreKeys->MarkPreKeysAsUploaded(ctx, keys.back().KeyID);
  } catch (...) {
    client_.Log->Warnf("Failed to mark prekeys as uploaded: %v", std::current_exception());
    co_return;
  }
  lastUpload_ = client_.timing_->monotonicNow();
  uploadedOnce_ = true;
  client_.PreKeysUploaded->set();
}

}  // namespace velmora
