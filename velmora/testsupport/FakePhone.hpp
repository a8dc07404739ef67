// The account's primary phone, for linking tests. It holds the account key
// pair, reads a scanned QR text, signs the companion into the account (the
// signed device identity and its HMAC under the ADV secret), checks the
// companion's countersignature, and plays the phone's half of phone-code
// linking. Its crypto is its own: OpenSSL and the Signal library's curve
// functions, never the client's helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/testsupport/WireNode.hpp"

namespace velmora::testsupport {

class FakePhone {
 public:
  FakePhone();

  struct Scanned {
    std::string ref;
    std::string noisePub;     // 32 bytes
    std::string identityPub;  // 32 bytes
    std::string advSecret;    // 32 bytes
    std::string clientType;
  };
  // The five comma-separated fields after the "#" of a QR text; nothing
  // when the text is not a linking code.
  static std::optional<Scanned> scan(const std::string& qrText);

  // What goes into the signed identity and the pair-success around it.
  struct Pairing {
    std::string companionIdentityPub;
    std::string advSecret;
    std::string jid = "15550001111:7@s.whatsapp.net";
    std::string lid = "99887766:7@lid";
    std::string businessName;
    std::string platform = "android";
    std::uint32_t keyIndex = 3;
    bool hostedAccount = false;
    bool hostedDevice = false;
    // Tampering for tests: a different key for the HMAC, a signature key cut
    // short.
    std::optional<std::string> hmacKey;
    std::size_t signatureKeyLength = 32;
  };
  // <iq from=@s.whatsapp.net type=set id t><pair-success>...</pair-success></iq>
  WireNode pairSuccess(const Pairing& pairing, const std::string& id = "pair-1") const;

  // Checks the companion's <pair-device-sign> answer: the device signature
  // over the details, the companion's identity key and the account key, with
  // the account key itself left out. Empty when good, else what is wrong.
  std::string checkDeviceSign(const WireNode& iq, const std::string& companionIdentityPub) const;

  // ---- Phone-code linking ----
  // Reads the companion_hello, unwraps the companion's ephemeral key with
  // the code and returns the <link_code_companion_reg> notification the
  // server forwards once the person typed the code. Throws when the hello
  // cannot be unwrapped.
  WireNode answerCompanionHello(const WireNode& helloIQ, const std::string& code,
                                const std::string& ref);
  // Reads the companion_finish key bundle and derives the ADV secret the
  // companion now holds; throws when the bundle does not open.
  std::string finishCompanion(const WireNode& finishIQ);
  // What the companion sent in its hello and bundle, once read.
  std::string companionEphemeralPub;
  std::string companionNoisePub;
  std::string companionIdentityPub;
  std::string companionPlatformID;
  std::string companionPlatformDisplay;

  // ---- Passkey linking ----
  // The <crsc_continuation> notification carrying a fresh ephemeral
  // identity of the phone (key and nonce).
  WireNode passkeyContinuation();
  // The code the phone shows: its nonce XOR SHA-256(companion nonce ‖ its
  // key), five bytes in the linking alphabet, "ABCD-EFGH".
  std::string passkeyCode(const std::string& companionNonce) const;
  struct PairingRequest {
    std::string noisePub, identityPub, advSecret;
  };
  // Opens the companion's <encrypted_pairing_request> with the key both
  // sides derive; throws when it does not open.
  PairingRequest openPairingRequest(const WireNode& iq, const std::string& companionEphemeralPub,
                                    int platformType, const std::string& ref) const;
  std::string passkeyNonce;

  std::string accountPub() const { return accountPub_; }

 private:
  std::string accountPriv_;
  std::string accountPub_;
  std::string ephemeralPriv_;
  std::string ephemeralPub_;
};

}  // namespace velmora::testsupport
