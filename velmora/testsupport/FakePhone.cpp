/*
 * Plays the primary phone in three ways of linking a companion: a scanned QR text, a typed code
 * and a passkey. The QR path needs just the account key pair: scan reads the fields, pairSuccess
 * signs the companion's identity and checkDeviceSign verifies what comes back. The typed-code path
 * must call answerCompanionHello before finishCompanion, which uses the ephemeral keys the first
 * call stored. The passkey path starts with passkeyContinuation, whose key and nonce passkeyCode
 * and openPairingRequest use. Both of these paths share one ephemeral key pair, so starting one
 * replaces the keys of the other.
 */
#include "velmora/testsupport/FakePhone.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "velmora/testsupport/ServerCrypto.hpp"
#include "waAdv/WAAdv.pb.h"
#include "waCompanionReg/WACompanionReg.pb.h"

#include <openssl/sha.h>

namespace velmora::testsupport {

namespace {

// Throws when the generator fails, so the zero-filled buffer can never pass for a random salt, iv
// or nonce.
std::string random(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no randomness");
  return out;
}

// A view for OpenSSL's calls, not a copy: the pointer holds only while the string lives and is not
// changed.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Deleter for unique_ptr, so the context is released also when a failing step makes hkdf throw.
// CipherFree does the same for the cipher functions.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// A clamped Curve25519 private key and its public key.
std::pair<std::string, std::string> newCurveKeys() {
  // The private key comes first in the pair. Callers unpack it with std::tie in that order, so
  // swapping the two would publish the private key.
  const crypto::KeyPair pair = crypto::newKeyPair();
  return {crypto::bytes(pair.Priv), crypto::bytes(pair.Pub)};
}

// The raw shared secret. The callers here feed it to hkdf and do not use it as a cipher key
// directly.
std::string x25519(const std::string& priv, const std::string& pub) {
  return crypto::agree(priv, pub);
}

// Any key length is accepted, so a wrong key gives a different 32-byte tag and not an error.
// pairSuccess relies on that when it is given another hmacKey.
std::string hmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u(data), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// HKDF with SHA-256, extract and expand, giving 32 bytes. Changing any of key, salt or info gives
// an unrelated key, so both sides must build all three byte for byte alike.
std::string hkdf(const std::string& key, const std::string& salt, const std::string& info) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::string out(32, '\0');
  std::size_t len = 32;
  // The derivation has to be initialised before its parameters are set, and the chain stops at the
  // first failure. An empty salt is left out, which HKDF defines as a salt of 32 zero bytes;
  // finishCompanion derives the ADV secret that way.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      (!salt.empty() &&
       EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u(salt), static_cast<int>(salt.size())) != 1) ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u(key), static_cast<int>(key.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(info), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
    throw std::runtime_error("hkdf");
  return out;
}

// The key that wraps an ephemeral key under the typed code.
std::string codeKey(const std::string& code, const std::string& salt) {
  // The iteration count (131072) and the hash must be the same on both sides. The salt is not
  // secret: it travels in front of the wrapped key.
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), u(salt),
                        static_cast<int>(salt.size()), 131072, EVP_sha256(), 32,
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("pbkdf2");
  return out;
}

// CTR mode XORs a key stream, so this one function both wraps and unwraps, and the output is as
// long as the input. Nothing is authenticated: a wrong code yields other bytes here without an
// error and shows up later, when the key bundle does not open. OpenSSL reads 32 key bytes and 16
// iv bytes without knowing the strings' sizes.
std::string aesCtr(const std::string& key, const std::string& iv, const std::string& data) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(data.size(), '\0');
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, u(key), u(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(data),
                        static_cast<int>(data.size())) != 1)
    throw std::runtime_error("ctr");
  return out;
}

// Expects the 16-byte tag at the end of the sealed bytes: 112 bytes in give 96 bytes of plaintext.
// Throws unless the tag matches.
std::string gcmOpen(const std::string& key, const std::string& nonce, const std::string& sealed) {
  if (sealed.size() < 16) throw std::runtime_error("bundle too short");
  const std::string body = sealed.substr(0, sealed.size() - 16);
  std::string tag = sealed.substr(sealed.size() - 16);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int len = 0;
  // The order matters: the cipher first, then the nonce length, then key and nonce, because the
  // last call reads as many nonce bytes as were set. The tag must be in place before the final
  // step, which compares it; until then the decrypted bytes are unverified.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(body),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), nullptr, &len) != 1)
    throw std::runtime_error("key bundle does not open");
  return out;
}

// Takes padded base64 only, so the length must be a multiple of four.
std::string decodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) throw std::runtime_error("base64 length");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(text),
                                static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("base64");
  // EVP_DecodeBlock counts padding as zero bytes. A 32-byte key is 44 characters ending in one
  // "=": the call returns 33, pad is 1, and the result is cut to 32.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=')
    ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Throws for a missing child and for one without byte content, so a caller never takes an absent
// part for an empty one.
std::string childBytes(const WireNode& node, std::string_view tag) {
  const WireNode* child = node.child(tag);
  if (!child || !child->bytes()) throw std::runtime_error("missing " + std::string(tag));
  return *child->bytes();
}

}  // namespace

// The account key pair stays the same for the life of the object, so everything it signs belongs
// to one account.
FakePhone::FakePhone() {
  std::tie(accountPriv_, accountPub_) = newCurveKeys();
}

// Accepts only an https link with a "#" and exactly five fields behind it. Empty fields are kept,
// so "a,b,c,d,e," counts as six and is refused.
std::optional<FakePhone::Scanned> FakePhone::scan(const std::string& qrText) {
  const auto hash = qrText.find('#');
  if (qrText.rfind("https://", 0) != 0 || hash == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string rest = qrText.substr(hash + 1);
  for (std::size_t start = 0;;) {
    const auto comma = rest.find(',', start);
    // For the last field comma is npos. The count is then still far larger than the text, and
    // substr stops at the end, so the field is stored before the loop breaks.
    fields.push_back(rest.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 5) return std::nullopt;
  // decodeBase64 throws on malformed text. To the caller that just means the text is no linking
  // code, so it becomes an empty result.
  try {
    Scanned s{fields[0], decodeBase64(fields[1]), decodeBase64(fields[2]), decodeBase64(fields[3]),
              fields[4]};
    if (s.noisePub.size() != 32 || s.identityPub.size() != 32 || s.advSecret.size() != 32)
      return std::nullopt;
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Builds three layers from the inside out: the details, the signed identity around them, and the
// container with the HMAC. Each layer covers the exact bytes of the one inside it, so nothing may
// be changed once the next layer was computed.
WireNode FakePhone::pairSuccess(const Pairing& p, const std::string& id) const {
  WAAdv::ADVDeviceIdentity details;
  details.set_rawid(4242);
  details.set_timestamp(1'700'000'000);
  details.set_keyindex(p.keyIndex);
  details.set_accounttype(p.hostedAccount ? WAAdv::HOSTED : WAAdv::E2EE);
  details.set_devicetype(p.hostedDevice ? WAAdv::HOSTED : WAAdv::E2EE);
  // Serialized once and reused, because the signature below must cover the very bytes that are
  // sent.
  const std::string detailBytes = details.SerializeAsString();

  WAAdv::ADVSignedDeviceIdentity signedIdentity;
  signedIdentity.set_details(detailBytes);
  // At the default of 32 the key goes out as it is. A smaller length shortens the key in the
  // message, while the signature is still made with the full private key.
  signedIdentity.set_accountsignaturekey(accountPub_.substr(0, p.signatureKeyLength));
  // The prefix separates the kinds of signature: 06 05 for a hosted device, 06 00 otherwise. The
  // explicit length of 2 keeps the zero byte, at which a plain C string would end.
  const std::string accountPrefix =
      p.hostedDevice ? std::string("\x06\x05", 2) : std::string("\x06\x00", 2);
  signedIdentity.set_accountsignature(
      crypto::sign(accountPriv_, accountPrefix + detailBytes + p.companionIdentityPub));

  WAAdv::ADVSignedDeviceIdentityHMAC container;
  container.set_details(signedIdentity.SerializeAsString());
  container.set_accounttype(p.hostedAccount ? WAAdv::HOSTED : WAAdv::E2EE);
  // This prefix follows hostedAccount, while the one above follows hostedDevice. It is part of the
  // HMAC input only and is not sent.
  const std::string hmacInput =
      (p.hostedAccount ? std::string("\x06\x05", 2) : std::string()) + container.details();
  container.set_hmac(hmacSha256(p.hmacKey.value_or(p.advSecret), hmacInput));

  std::vector<WireNode> children{
      WireNode("device-identity", {}, container.SerializeAsString()),
      WireNode("platform", {{"name", p.platform}}),
      WireNode("device", {{"jid", p.jid}, {"lid", p.lid}}),
  };
  if (!p.businessName.empty()) children.push_back(WireNode("biz", {{"name", p.businessName}}));
  return WireNode("iq",
                  {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", id}, {"t", "1700000100"}},
                  {WireNode("pair-success", {}, std::move(children))});
}

// Rebuilds the signed message from the prefix 06 01, the returned details, the companion's
// identity key and this phone's own account key. Returns at the first thing wrong.
std::string FakePhone::checkDeviceSign(const WireNode& iq,
                                       const std::string& companionIdentityPub) const {
  const WireNode* sign = iq.child("pair-device-sign");
  const WireNode* identity = sign ? sign->child("device-identity") : nullptr;
  if (!identity || !identity->bytes()) return "no device-identity";
  WAAdv::ADVSignedDeviceIdentity signedIdentity;
  if (!signedIdentity.ParseFromString(*identity->bytes())) return "unreadable identity";
  if (signedIdentity.has_accountsignaturekey()) return "account key sent back";
  const std::string message =
      std::string("\x06\x01", 2) + signedIdentity.details() + companionIdentityPub + accountPub_;
  if (!crypto::verify(companionIdentityPub, message, signedIdentity.devicesignature()))
    return "bad device signature";
  WAAdv::ADVDeviceIdentity details;
  details.ParseFromString(signedIdentity.details());
  // The attribute is the key index as decimal text, "3" for the default Pairing.
  if (identity->attr("key-index") != std::to_string(details.keyindex())) return "bad key-index";
  return {};
}

// The wrapped key is 32 bytes of salt, 16 of iv and 32 of encrypted key, 80 in all. The code and
// the salt give the key that unwraps it. Stores the companion's keys and platform for
// finishCompanion and for tests.
WireNode FakePhone::answerCompanionHello(const WireNode& helloIQ, const std::string& code,
                                         const std::string& ref) {
  const WireNode* reg = helloIQ.child("link_code_companion_reg");
  if (!reg) throw std::runtime_error("no link_code_companion_reg");
  const std::string wrapped = childBytes(*reg, "link_code_pairing_wrapped_companion_ephemeral_pub");
  if (wrapped.size() != 80) throw std::runtime_error("wrapped key is not 80 bytes");
  companionEphemeralPub =
      aesCtr(codeKey(code, wrapped.substr(0, 32)), wrapped.substr(32, 16), wrapped.substr(48));
  companionNoisePub = childBytes(*reg, "companion_server_auth_key_pub");
  companionPlatformID = childBytes(*reg, "companion_platform_id");
  companionPlatformDisplay = childBytes(*reg, "companion_platform_display");

  // Each hello gets a new ephemeral pair, salt and iv. The typed code is the same in both
  // directions, so reusing the companion's salt and iv would encrypt both keys with one key
  // stream.
  std::tie(ephemeralPriv_, ephemeralPub_) = newCurveKeys();
  const std::string salt = random(32);
  const std::string iv = random(16);
  const std::string mine = salt + iv + aesCtr(codeKey(code, salt), iv, ephemeralPub_);
  // The ref ties the exchange together: the companion sends it back in its finish, where the
  // server compares it with the ones handed out.
  return WireNode(
      "notification",
      {{"from", "@s.whatsapp.net"}, {"type", "link_code_companion_reg"}, {"id", "lc-1"}},
      {WireNode("link_code_companion_reg", {{"stage", "primary_hello"}},
                {WireNode("link_code_pairing_ref", {}, ref),
                 WireNode("link_code_pairing_wrapped_primary_ephemeral_pub", {}, mine),
                 WireNode("primary_identity_pub", {}, accountPub_)})});
}

// The bundle is a 32-byte salt, a 12-byte nonce and the sealed part from byte 44 on. Needs the
// ephemeral keys from answerCompanionHello.
std::string FakePhone::finishCompanion(const WireNode& finishIQ) {
  const WireNode* reg = finishIQ.child("link_code_companion_reg");
  if (!reg) throw std::runtime_error("no link_code_companion_reg");
  const std::string bundle = childBytes(*reg, "link_code_pairing_wrapped_key_bundle");
  if (bundle.size() < 44) throw std::runtime_error("bundle too short");
  const std::string shared = x25519(ephemeralPriv_, companionEphemeralPub);
  const std::string key =
      hkdf(shared, bundle.substr(0, 32), "link_code_pairing_key_bundle_encryption_key");
  const std::string plain = gcmOpen(key, bundle.substr(32, 12), bundle.substr(44));
  // Inside are the companion's identity key, this phone's account key and 32 random bytes, in that
  // order: 96 bytes with a 32-byte account key.
  if (plain.size() != 32 + accountPub_.size() + 32) throw std::runtime_error("bundle size");
  companionIdentityPub = plain.substr(0, 32);
  if (plain.substr(32, accountPub_.size()) != accountPub_)
    throw std::runtime_error("bundle names another phone");
  // The identity key also travels outside the sealed part, and the two copies must agree.
  if (childBytes(*reg, "companion_identity_public") != companionIdentityPub)
    throw std::runtime_error("identity differs from bundle");
  // The secret comes from the ephemeral secret, the identity secret and the random bytes, joined
  // in this order. The companion must join them the same way, or its ADV secret differs and the
  // HMAC in pairSuccess does not verify.
  const std::string advRandom = plain.substr(32 + accountPub_.size());
  const std::string identityShared = x25519(accountPriv_, companionIdentityPub);
  return hkdf(shared + identityShared + advRandom, "", "adv_secret");
}

WireNode FakePhone::passkeyContinuation() {
  std::tie(ephemeralPriv_, ephemeralPub_) = newCurveKeys();
  passkeyNonce = random(32);
  WACompanionReg::PrimaryEphemeralIdentity identity;
  identity.set_publickey(ephemeralPub_);
  identity.set_nonce(passkeyNonce);
  return WireNode("notification",
                  {{"from", "@s.whatsapp.net"}, {"type", "crsc_continuation"}, {"id", "pk-2"}},
                  {WireNode("primary_ephemeral_identity", {}, identity.SerializeAsString())});
}

// Needs a nonce from passkeyContinuation, as it reads the first five bytes of it. The companion's
// nonce is hashed before the phone's key; the other order would give another code.
std::string FakePhone::passkeyCode(const std::string& companionNonce) const {
  const std::string input = companionNonce + ephemeralPub_;
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(u(input), input.size(), hash);
  std::uint64_t bits = 0;
  for (int i = 0; i < 5; ++i)
    bits = (bits << 8) |
           (static_cast<unsigned char>(passkeyNonce[static_cast<std::size_t>(i)]) ^ hash[i]);
  // The 32 characters leave out 0, I, O and U, so every five-bit value has exactly one character.
  static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";
  std::string code;
  // Forty bits give eight characters, highest bits first. The bytes 00 44 32 14 C7 split into the
  // values 0 to 7, which read "12345678" and are returned as "1234-5678".
  for (int shift = 35; shift >= 0; shift -= 5)
    code.push_back(alphabet[(bits >> shift) & 31]);
  return code.substr(0, 4) + "-" + code.substr(4);
}

// Uses the phone's ephemeral key from passkeyContinuation. The parameter companionEphemeralPub
// hides the member of the same name, which belongs to phone-code linking.
FakePhone::PairingRequest FakePhone::openPairingRequest(const WireNode& iq,
                                                        const std::string& companionEphemeralPub,
                                                        int platformType,
                                                        const std::string& ref) const {
  WACompanionReg::EncryptedPairingRequest encrypted;
  if (!encrypted.ParseFromString(childBytes(iq, "encrypted_pairing_request")))
    throw std::runtime_error("unreadable encrypted pairing request");
  // Platform type and ref are part of the salt, as in "Companion Pairing 1 with ref abc". If the
  // two sides disagree on either, the keys differ and gcmOpen throws.
  const std::string key =
      hkdf(x25519(ephemeralPriv_, companionEphemeralPub),
           "Companion Pairing " + std::to_string(platformType) + " with ref " + ref,
           "Pairing Information Encryption Key");
  WACompanionReg::PairingRequest request;
  if (!request.ParseFromString(gcmOpen(key, encrypted.iv(), encrypted.encryptedpayload())))
    throw std::runtime_error("unreadable pairing request");
  return {request.companionpublickey(), request.companionidentitykey(), request.advsecret()};
}

}  // namespace velmora::testsupport
