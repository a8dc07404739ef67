/*
 * Runs the companion's side of passkey linking as steps driven by server notifications and by the
 * application. The first notification yields the WebAuthn options, derives a handoff key from the
 * current ADV secret, replaces that secret and raises a request event. The continuation needs a
 * linking already begun in passkeyLinking_; it combines the phone's ephemeral key with the cached
 * one, stores an encryption key in that linking and raises an event with a code to compare.
 * sendPasskeyConfirmation then encrypts this device's keys and the ADV secret under that key,
 * sends them and ends the linking.
 */
#include "velmora/client/Passkey.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "velmora/client/Client.hpp"
#include "velmora/client/Linking.hpp"
#include "velmora/client/PairCode.hpp"
#include "velmora/socket/NoiseHandshake.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/gcmutil/GCM.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using binary::NodeList;

namespace {

// Names the content for an error message. contentOf calls it only after finding no bytes, so bytes
// need no case here.
const char* contentTypeName(const Node& node) {
  if (node.contentNodes()) return "[]binary.Node";
  if (node.contentText()) return "string";
  return "<nil>";
}

// Returns a copy, since the bytes belong to the local list of children. The last argument only
// names the surrounding node in the error.
socket::Bytes contentOf(const Node& parent, std::string_view tag, std::string_view in) {
  const auto children = parent.GetChildrenByTag(tag);
  if (children.empty()) throw ElementMissingError(std::string(tag), std::string(in));
  const auto* bytes = children.front().contentBytes();
  if (!bytes)
    throw Error(util::format("unexpected content type %s for <%s> node",
                             contentTypeName(children.front()), tag));
  return *bytes;
}

InfoQuery mdQuery(std::string type, Node child) {
  InfoQuery query;
  query.Namespace = "md";
  query.Type = std::move(type);
  query.To = types::ServerJID;
  query.Content = NodeList{std::move(child)};
  return query;
}

}  // namespace

socket::Bytes passkeyHandoffKey(std::span<const std::uint8_t> advSecret) {
  static constexpr std::string_view info = "shortcake-passkey-handoff-v1";
  return util::hkdfutil::SHA256(
      advSecret, std::nullopt,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(info.data()),
                                    info.size()),
      32);
}

// Installs a new object and leaves the old one unchanged, so anyone still holding the earlier
// pointer keeps a matching key and time.
void PasskeyLinking::deriveHandoffKey(std::span<const std::uint8_t> advSecret, Time now) {
  handoffKey_ = std::make_shared<const PasskeyHandoffKey>(
      PasskeyHandoffKey{velmora::passkeyHandoffKey(advSecret), now});
}

// Serves both the pushed notification and the answer to getPasskeyRequestOptions, as both carry
// the options as JSON bytes in the same child.
types::WebAuthnPublicKey parsePasskeyNotification(const Node& node) {
  const auto content = contentOf(node, "passkey_request_options", "passkey notification");
  types::WebAuthnPublicKey key;
  try {
    key.UnmarshalJSON(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  } catch (...) {
    throw Error::wrap("failed to unmarshal <passkey_request_options> content");
  }
  return key;
}

WACompanionReg::PrimaryEphemeralIdentity parsePasskeyContinuationNotification(const Node& node) {
  const auto content =
      contentOf(node, "primary_ephemeral_identity", "passkey continuation notification");
  WACompanionReg::PrimaryEphemeralIdentity identity;
  if (!identity.ParseFromArray(content.data(), static_cast<int>(content.size())))
    throw Error::wrap("failed to unmarshal primary ephemeral identity",
                      Error("proto: cannot parse invalid wire-format data"));
  // X25519 takes a 32-byte public key, and the confirmation code reads the first five bytes of the
  // nonce, so both lengths are settled here before either is used.
  if (identity.publickey().size() != 32)
    throw Error(util::format("unexpected public key length %d primary ephemeral identity",
                             identity.publickey().size()));
  if (identity.nonce().size() != 32)
    throw Error(util::format("unexpected nonce length %d primary ephemeral identity",
                             identity.nonce().size()));
  return identity;
}

// Hashes the companion nonce followed by the phone's key, then XORs the first five hash bytes with
// the first five of the phone's nonce, so all three inputs affect the code. Hash byte 0x0F with
// nonce byte 0xA5 gives 0xAA. Five bytes encode to eight characters; five zero bytes would show as
// "1111-1111". A phone nonce under five bytes makes at() throw.
std::string passkeyConfirmationCode(std::span<const std::uint8_t> companionNonce,
                                    const std::string& phonePublicKey,
                                    const std::string& phoneNonce) {
  socket::Bytes input(companionNonce.begin(), companionNonce.end());
  input.insert(input.end(), phonePublicKey.begin(), phonePublicKey.end());
  std::uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), hash);
  std::array<std::uint8_t, 5> mixed{};
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<std::uint8_t>(phoneNonce.at(i)) ^ hash[i];
  return formatLinkingCode(linkingBase32Encode(mixed));
}

asio::awaitable<types::WebAuthnPublicKey> Linking::getPasskeyRequestOptions(Context ctx) {
  const Node answer = co_await client_.infoQueries().sendIQ(
      ctx, mdQuery("get", Node("passkey_request_options", binary::AttrMap{})));
  co_return parsePasskeyNotification(answer);
}

// The secret is replaced only once options are in hand, from the notification or from a fetch. If
// both fail, an error event carries both causes and the stored secret stays as it was.
asio::awaitable<void> Linking::handlePasskeyNotification(Context ctx, Node node) {
  const JID from = node.AttrGetter().OptionalJIDOrEmpty("from");
  if (from != types::ServerJID) {
    client_.Log->Warnf("Ignoring passkey notification from non-server JID %s", from.String());
    co_return;
  }
  std::optional<types::WebAuthnPublicKey> options;
  std::exception_ptr parseFailure;
  try {
    options = parsePasskeyNotification(node);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block, and recovery has to
    // await a fetch.
    parseFailure = std::current_exception();
  }
  if (parseFailure) {
    client_.Log->Warnf("Failed to parse passkey notification: %v", parseFailure);
    std::exception_ptr fetchFailure;
    try {
      options = co_await getPasskeyRequestOptions(ctx);
    } catch (...) {
      fetchFailure = std::current_exception();
    }
    if (fetchFailure) {
      client_.Log->Warnf("Failed to fetch passkey options: %v", fetchFailure);
      client_.dispatchEvent(events::PairPasskeyError{
          std::make_exception_ptr(
              Error("failed to parse passkey notification: " + errorText(parseFailure) +
                        " (fetching key also failed: " + errorText(fetchFailure) + ")",
                    std::vector<std::exception_ptr>{parseFailure, fetchFailure})),
          false});
      co_return;
    }
    client_.Log->Infof("Successfully fetched passkey options after failing to parse notification");
  }
  // The handoff key comes from the secret being replaced.
  passkeyLinking_.deriveHandoffKey(client_.Store->AdvSecretKey, client_.timing_->wallNow());
  // A fresh secret for this linking; codes shown earlier keep the old one.
  socket::Bytes fresh(32);
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) std::abort();
  client_.Store->AdvSecretKey = std::move(fresh);
  // Raised last, so a handler that reads the store finds the new secret.
  client_.dispatchEvent(events::PairPasskeyRequest{options});
}

asio::awaitable<void> Linking::tryHandlePasskeyContinuationNotification(Context ctx, Node node) {
  const JID from = node.AttrGetter().OptionalJIDOrEmpty("from");
  if (from != types::ServerJID) {
    client_.Log->Warnf("Ignoring passkey continuation notification from non-server JID %s",
                       from.String());
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await handlePasskeyContinuationNotification(ctx, std::move(node));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    client_.Log->Warnf("Failed to handle passkey continuation notification: %v", failure);
    // The flag is true for a failure in this continuation step and false for one in the request
    // step.
    client_.dispatchEvent(events::PairPasskeyError{failure, true});
  }
}

asio::awaitable<void> Linking::handlePasskeyContinuationNotification(Context ctx, Node node) {
  // Holding the pointer keeps this linking alive while the nonce is being sent, even if
  // passkeyLinking_ moves on to another.
  const auto cache = passkeyLinking_.current();
  if (!cache) throw Error("received passkey continuation notification without a linking cache");
  WACompanionReg::PrimaryEphemeralIdentity identity;
  try {
    identity = parsePasskeyContinuationNotification(node);
  } catch (...) {
    throw Error::wrap("failed to parse passkey continuation notification");
  }
  socket::Bytes shared;
  try {
    // Computed before anything is sent, so an unusable phone key stops the step early.
    shared = socket::x25519(cache->keyPair.Priv,
                            std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(identity.publickey().data()),
                                identity.publickey().size()));
  } catch (...) {
    throw Error::wrap("failed to compute shared secret");
  }
  std::exception_ptr sendFailure;
  try {
    // The companion nonce goes out only after the phone's key and nonce have arrived and passed
    // their checks. If sending fails, no encryption key is stored and no code is shown.
    co_await client_.infoQueries().sendIQ(
        ctx, mdQuery("set", Node("companion_nonce", {}, cache->companionNonce)));
  } catch (...) {
    sendFailure = std::current_exception();
  }
  if (sendFailure) throw Error::wrap("failed to send companion nonce", sendFailure);
  // Ties the key to this linking: device type 1 and reference "abc" give "Companion Pairing 1 with
  // ref abc", and a change in either yields another key.
  const std::string salt = util::format("Companion Pairing %d with ref %s",
                                        static_cast<int>(cache->deviceType), cache->pairingRef);
  const std::string info = "Pairing Information Encryption Key";
  // Stored before the event is raised, so its handler can call sendPasskeyConfirmation at once.
  cache->encryptionKey =
      util::hkdfutil::SHA256(shared,
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()),
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                             32);
  client_.dispatchEvent(events::PairPasskeyConfirmation{
      passkeyConfirmationCode(cache->companionNonce, identity.publickey(), identity.nonce()),
      passkeyLinking_.skipHandoffUX()});
}

asio::awaitable<void> Linking::sendPasskeyConfirmation(Context ctx) {
  const auto cache = passkeyLinking_.current();
  if (!cache) throw Error("no passkey linking cache available");
  // Empty from the start of a linking until its continuation has been handled, so an early
  // confirmation is refused here.
  if (cache->encryptionKey.empty())
    throw Error("passkey linking cache does not have an encryption key yet");
  WACompanionReg::PairingRequest request;
  request.set_companionpublickey(client_.Store->NoiseKey.Pub.data(),
                                 client_.Store->NoiseKey.Pub.size());
  request.set_companionidentitykey(client_.Store->IdentityKey.Pub.data(),
                                   client_.Store->IdentityKey.Pub.size());
  request.set_advsecret(client_.Store->AdvSecretKey.data(), client_.Store->AdvSecretKey.size());
  const std::string plain = request.SerializeAsString();
  // Drawn anew on each call, because GCM must not reuse a nonce under the same key. It travels
  // beside the ciphertext as the IV.
  socket::Bytes nonce(12);
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) std::abort();
  socket::Bytes sealed;
  try {
    sealed = util::gcmutil::Encrypt(
        cache->encryptionKey, nonce,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()),
                                      plain.size()),
        {});
  } catch (...) {
    throw Error::wrap("failed to encrypt PairingRequest");
  }
  WACompanionReg::EncryptedPairingRequest encrypted;
  encrypted.set_encryptedpayload(sealed.data(), sealed.size());
  encrypted.set_iv(nonce.data(), nonce.size());
  const std::string bytes = encrypted.SerializeAsString();
  co_await client_.infoQueries().sendIQ(
      ctx, mdQuery("set", Node("encrypted_pairing_request", {},
                               socket::Bytes(bytes.begin(), bytes.end()))));
  // Reached only when the request succeeded; after a throw the linking and its key remain, so the
  // confirmation can be sent again.
  passkeyLinking_.finish();
}

}  // namespace velmora
