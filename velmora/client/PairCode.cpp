/*
 * Links this device by an eight-character code that a person types on the phone, in two steps
 * joined by phoneLinking_. pairPhone makes an ephemeral key pair, wraps its public half under a
 * key stretched from the code, registers it with the server and stores the pair, code and returned
 * reference. A later notification must carry that reference; its handler unwraps the phone's
 * ephemeral key with the stored code, derives the ADV secret from two X25519 exchanges, and sends
 * back a sealed key bundle.
 */
#include "velmora/client/PairCode.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "velmora/client/Client.hpp"
#include "velmora/client/Linking.hpp"
#include "velmora/socket/NoiseHandshake.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/gcmutil/GCM.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora {

namespace asio = boost::asio;
using binary::NodeList;

namespace {

socket::Bytes randomBytes(std::size_t n) {
  socket::Bytes out(n);
  // A failing generator ends the process, so callers need no error path and never work with an
  // unfilled buffer.
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

socket::Bytes textBytes(std::string_view text) {
  return socket::Bytes(text.begin(), text.end());
}

socket::Bytes keyBytes(const util::keys::Key32& key) {
  return socket::Bytes(key.begin(), key.end());
}

// The byte content of a child, or nothing when it is missing or not bytes.
const socket::Bytes* childBytes(const Node& parent, std::string_view tag, Node& holder) {
  const auto children = parent.GetChildrenByTag(tag);
  if (children.empty()) return nullptr;
  holder = children.front();
  return holder.contentBytes();
}

}  // namespace

// The bytes form one 40-bit big-endian number, which splits evenly into eight 5-bit digits. Digits
// come off the low end, so the text is filled from right to left. Bytes 00 00 00 00 21 (hex) make
// 33, which is 1 * 32 + 1, and give "11111122", because index 0 is '1' and index 1 is '2'.
std::string linkingBase32Encode(std::span<const std::uint8_t, 5> bytes) {
  std::uint64_t bits = 0;
  for (auto b : bytes)
    bits = (bits << 8) | b;
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = linkingBase32[bits & 31];
    bits >>= 5;
  }
  return out;
}

// Needs at least four characters, or substr throws. The dash is for display; passed to
// linkingCodeKey it would produce a different key.
std::string formatLinkingCode(const std::string& code) {
  return code.substr(0, 4) + "-" + code.substr(4);
}

// PBKDF2 runs its full iteration count on the calling thread, so every call costs noticeable time.
// Unwrapping needs the salt used for wrapping, which is why the salt travels with the wrapped key.
socket::Bytes linkingCodeKey(const std::string& code, std::span<const std::uint8_t> salt) {
  socket::Bytes key(32);
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(),
                        static_cast<int>(salt.size()), LinkingCodeIterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    throw Error("pbkdf2 failed");
  return key;
}

socket::Bytes aesCTR(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> data) {
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  if (key.size() != 32 || iv.size() != 16) throw Error("crypto/aes: invalid key or iv size");
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx(EVP_CIPHER_CTX_new());
  socket::Bytes out(data.size());
  int length = 0;
  // CTR mode works as a stream cipher: the output is as long as the input, so no final call is
  // needed to flush a padded block.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &length, data.data(),
                        static_cast<int>(data.size())) != 1)
    throw Error("crypto/aes: cipher failed");
  return out;
}

std::tuple<util::keys::KeyPair, socket::Bytes, std::string> generateCompanionEphemeralKey() {
  const auto keyPair = util::keys::NewKeyPair();
  const auto salt = randomBytes(32);
  const auto iv = randomBytes(16);
  const auto codeBytes = randomBytes(5);
  const std::string code =
      linkingBase32Encode(std::span<const std::uint8_t, 5>(codeBytes.data(), 5));
  const auto encrypted = aesCTR(linkingCodeKey(code, salt), iv, keyPair.Pub);
  // Salt fills bytes 0 to 31, the IV 32 to 47 and the encrypted key 48 to 79. Salt and IV stay
  // unencrypted because they are needed to decrypt the rest; the notification handler cuts the
  // phone's key at the same offsets.
  socket::Bytes wrapped = salt;
  wrapped.insert(wrapped.end(), iv.begin(), iv.end());
  wrapped.insert(wrapped.end(), encrypted.begin(), encrypted.end());
  return {keyPair, std::move(wrapped), code};
}

asio::awaitable<std::string> Linking::pairPhone(Context ctx, std::string phone,
                                                bool showPushNotification, std::string clientType,
                                                std::string clientDisplayName) {
  auto [keyPair, wrapped, code] = generateCompanionEphemeralKey();
  std::string digits;
  // Drops signs, spaces and punctuation: "+1 555-0100" becomes "15550100", whose eight digits pass
  // the length test. That test comes first, so front() has a digit to read.
  for (char c : phone)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() < 7) throw ErrPhoneNumberTooShort;
  if (digits.front() == '0') throw ErrPhoneNumberIsNotInternational;
  const JID jid = types::NewJID(digits, types::DefaultUserServer);

  Node reg(
      "link_code_companion_reg",
      {{"jid", jid},
       {"stage", std::string("companion_hello")},
       {"should_show_push_notification", std::string(showPushNotification ? "true" : "false")}},
      NodeList{
          Node("link_code_pairing_wrapped_companion_ephemeral_pub", {}, wrapped),
          Node("companion_server_auth_key_pub", {}, keyBytes(client_.Store->NoiseKey.Pub)),
          Node("companion_platform_id", {}, textBytes(clientType)),
          Node("companion_platform_display", {}, textBytes(clientDisplayName)),
          Node("link_code_pairing_nonce", {}, socket::Bytes{0}),
      });
  InfoQuery query;
  query.Namespace = "md";
  query.Type = "set";
  query.To = types::ServerJID;
  query.Content = NodeList{std::move(reg)};
  const Node answer = co_await client_.infoQueries().sendIQ(ctx, std::move(query));

  const auto regs = answer.GetChildrenByTag("link_code_companion_reg");
  const auto refs =
      regs.empty() ? NodeList{} : regs.front().GetChildrenByTag("link_code_pairing_ref");
  if (refs.empty())
    throw ElementMissingError("link_code_pairing_ref", "code link registration response");
  std::string ref;
  if (const auto* bytes = refs.front().contentBytes())
    ref.assign(bytes->begin(), bytes->end());
  else if (const auto* text = refs.front().contentText())
    ref = *text;
  else
    throw Error(util::format("unexpected type %s in content of link_code_pairing_ref tag",
                             refs.front().hasContent() ? "[]binary.Node" : "<nil>"));
  // Stored only once the reference is known, so a failed request leaves an earlier pairing in
  // place. The code is kept without its dash, as the key derivation needs it.
  phoneLinking_ = std::make_shared<PhoneLinkingCache>(PhoneLinkingCache{jid, keyPair, code, ref});
  co_return formatLinkingCode(code);
}

asio::awaitable<void> Linking::tryHandleCodePairNotification(Context ctx, Node node) {
  std::exception_ptr failure;
  try {
    co_await handleCodePairNotification(ctx, std::move(node));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) client_.Log->Errorf("Failed to handle code pair notification: %s", failure);
}

asio::awaitable<void> Linking::handleCodePairNotification(Context ctx, Node parentNode) {
  const auto regs = parentNode.GetChildrenByTag("link_code_companion_reg");
  if (regs.empty()) throw ElementMissingError("link_code_companion_reg", "notification");
  const Node& node = regs.front();
  // This copy of the shared pointer keeps the pairing's data alive across the request below, even
  // if pairPhone replaces phoneLinking_ meanwhile.
  const auto cache = phoneLinking_;
  if (!cache) throw Error("received code pair notification without a pending pairing");
  client_.paired_ = false;

  Node holder;
  const auto* ref = childBytes(node, "link_code_pairing_ref", holder);
  if (!ref || std::string(ref->begin(), ref->end()) != cache->pairingRef)
    throw Error("pairing ref mismatch in code pair notification");
  // childBytes returns a pointer into holder, which the next call reuses, so the bytes are copied
  // out before that.
  const socket::Bytes refBytes = *ref;

  static constexpr std::string_view wrappedTag = "link_code_pairing_wrapped_primary_ephemeral_pub";
  const auto* wrappedPtr = childBytes(node, wrappedTag, holder);
  if (!wrappedPtr) throw ElementMissingError(std::string(wrappedTag), "notification");
  // A shorter value would make the copy below read past its end. Bytes after the first 80 are
  // ignored.
  if (wrappedPtr->size() < WrappedEphemeralLength)
    throw Error(util::format("unexpected length of %s: %d", wrappedTag, wrappedPtr->size()));
  const socket::Bytes wrapped(wrappedPtr->begin(), wrappedPtr->begin() + WrappedEphemeralLength);

  const auto* primaryPtr = childBytes(node, "primary_identity_pub", holder);
  if (!primaryPtr) throw ElementMissingError("primary_identity_pub", "notification");
  const socket::Bytes primaryIdentity = *primaryPtr;

  const auto advRandom = randomBytes(32);
  const auto bundleSalt = randomBytes(32);
  const auto bundleNonce = randomBytes(12);

  const std::span<const std::uint8_t> view(wrapped);
  socket::Bytes primaryEphemeral;
  try {
    primaryEphemeral = aesCTR(linkingCodeKey(cache->linkingCode, view.subspan(0, 32)),
                              view.subspan(32, 16), view.subspan(48, 32));
  } catch (...) {
    throw Error::wrap("failed to create link cipher");
  }
  socket::Bytes ephemeralShared;
  try {
    ephemeralShared = socket::x25519(cache->keyPair.Priv, primaryEphemeral);
  } catch (...) {
    throw Error::wrap("failed to compute ephemeral shared secret");
  }
  const auto bundleKey =
      util::hkdfutil::SHA256(ephemeralShared, std::span<const std::uint8_t>(bundleSalt),
                             textBytes("link_code_pairing_key_bundle_encryption_key"), 32);
  // The three parts are joined without length marks, so their order is part of the format.
  socket::Bytes plain = keyBytes(client_.Store->IdentityKey.Pub);
  plain.insert(plain.end(), primaryIdentity.begin(), primaryIdentity.end());
  plain.insert(plain.end(), advRandom.begin(), advRandom.end());
  socket::Bytes sealed;
  try {
    sealed = util::gcmutil::Encrypt(bundleKey, bundleNonce, plain, {});
  } catch (...) {
    throw Error::wrap("failed to create key bundle GCM");
  }
  // The salt is needed to derive bundleKey and the nonce to decrypt, so both go unencrypted ahead
  // of the sealed part.
  socket::Bytes bundle = bundleSalt;
  bundle.insert(bundle.end(), bundleNonce.begin(), bundleNonce.end());
  bundle.insert(bundle.end(), sealed.begin(), sealed.end());

  socket::Bytes identityShared;
  try {
    identityShared = socket::x25519(client_.Store->IdentityKey.Priv, primaryIdentity);
  } catch (...) {
    throw Error::wrap("failed to compute identity shared key");
  }
  // The phone can compute both X25519 results from its own private keys and reads advRandom from
  // the sealed bundle, so it can derive the same secret without being sent it. The order of the
  // three inputs affects the result.
  socket::Bytes secretInput = ephemeralShared;
  secretInput.insert(secretInput.end(), identityShared.begin(), identityShared.end());
  secretInput.insert(secretInput.end(), advRandom.begin(), advRandom.end());
  // Set before the request suspends this coroutine, so code that runs during the wait already sees
  // the new secret.
  client_.Store->AdvSecretKey =
      util::hkdfutil::SHA256(secretInput, std::nullopt, textBytes("adv_secret"), 32);

  Node finish("link_code_companion_reg",
              {{"jid", cache->jid}, {"stage", std::string("companion_finish")}},
              NodeList{
                  Node("link_code_pairing_wrapped_key_bundle", {}, bundle),
                  Node("companion_identity_public", {}, keyBytes(client_.Store->IdentityKey.Pub)),
                  Node("link_code_pairing_ref", {}, refBytes),
              });
  InfoQuery query;
  query.Namespace = "md";
  query.Type = "set";
  query.To = types::ServerJID;
  query.Content = NodeList{std::move(finish)};
  co_await client_.infoQueries().sendIQ(ctx, std::move(query));
}

}  // namespace velmora
