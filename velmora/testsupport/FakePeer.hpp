// Another WhatsApp user for tests: one device of a contact with its own
// Signal identity, prekeys, sessions and sender keys, all in memory. It
// starts sessions from the bundle a client uploaded to the fake server,
// encrypts to the client (one-to-one and group messages, sender-key
// distribution) and decrypts what the client sends it.
//
// Its Signal state goes through its own store callbacks and its own layer
// context with its own crypto provider (OpenSSL), never through the
// client's adapter, so that a misreading on the client's side is not
// mirrored here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/testsupport/WireNode.hpp"

namespace velmora::testsupport {

class FakeServer;

class FakePeer {
 public:
  // user: the phone number; lid: the LID user; device: this device's number.
  explicit FakePeer(std::string user = "15550102030", std::string lid = "123456789012",
                    std::uint16_t device = 0);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // "user[:device]@s.whatsapp.net" and "lid[:device]@lid".
  std::string jid() const;
  std::string lidJID() const;
  std::uint32_t registrationID() const { return registrationID_; }
  // The 32-byte public identity key.
  std::string identityPub() const;

  // ---- The other side's keys ----
  struct PreKey {
    std::uint32_t id = 0;
    std::string pub;  // 32 bytes
  };
  struct Bundle {
    std::uint32_t registrationID = 0;
    std::string identity;  // 32 bytes
    std::vector<PreKey> preKeys;
    PreKey signedPreKey;
    std::string signature;  // 64 bytes
  };
  // Reads a prekey upload (<iq xmlns="encrypt" type="set">) or the <user>
  // node of a prekey fetch answer; throws on a malformed one.
  static Bundle bundleFromUpload(const WireNode& iq);
  // The bundle of the last prekey upload the server received, if any.
  static std::optional<Bundle> uploadedBundle(const FakeServer& server);

  // The Signal address of a JID text: the user (with "_<agent>" for LIDs
  // and hosted accounts) and the device number.
  struct Address {
    std::string name;
    std::uint32_t device = 0;
  };
  static Address addressOf(const std::string& jidText);

  // Starts a session with the device at `to` from its bundle, using the
  // bundle's first prekey not used before (none left: a session without
  // a one-time prekey).
  void startSession(const std::string& to, const Bundle& bundle);
  bool hasSession(const std::string& to) const;

  // ---- Encrypting to another device ----
  struct Ciphertext {
    std::string type;  // "pkmsg", "msg" or "skmsg"
    std::string data;
  };
  // Pads with N bytes of value N (N from 1 to 15) unless pad is false.
  Ciphertext encrypt(const std::string& to, const std::string& plaintext, bool pad = true);
  // The serialized sender-key distribution message of this device for the
  // group (a sender key is made on first use).
  std::string senderKeyDistribution(const std::string& group);
  Ciphertext groupEncrypt(const std::string& group, const std::string& plaintext, bool pad = true);

  // ---- Decrypting what another device sent ----
  // The plaintext of an <enc> child (pkmsg, msg) from the device at `from`,
  // with its padding removed. Throws on any failure.
  std::string decrypt(const WireNode& enc, const std::string& from);
  // The plaintext of a group <enc type="skmsg">, after the sender's
  // distribution message was processed with processSenderKeyDistribution.
  std::string decryptGroup(const WireNode& enc, const std::string& group, const std::string& from);
  // Installs another device's sender key for the group.
  void processSenderKeyDistribution(const std::string& group, const std::string& from,
                                    const std::string& distribution);
  // Decrypts a plaintext-encoded protobuf payload from any <enc> child:
  // chooses decrypt or decryptGroup by its type.
  std::string decryptAny(const WireNode& enc, const std::string& from,
                         const std::string& group = {});

  // ---- Nodes ----
  // <enc v="2" type=...>ciphertext</enc>
  static WireNode encNode(const Ciphertext& ciphertext,
                          std::map<std::string, std::string> extra = {});
  // The <user> node of a prekey fetch answer carrying one of this device's
  // prekeys (each call hands out the next one) and its signed prekey.
  WireNode bundleNode(const std::string& jidText);
  // <message id from=<jid> sender_lid=<lid> t type="text">children</message>
  WireNode messageFrom(const std::string& id, std::vector<WireNode> children,
                       std::int64_t t = 1'700'000'000) const;
  // The same in a group: from=group participant=<jid> participant_lid.
  WireNode groupMessageFrom(const std::string& group, const std::string& id,
                            std::vector<WireNode> children, std::int64_t t = 1'700'000'000) const;

  // A bot's answer to a prompt whose message secret is `secret`: the
  // serialized secret message of an <enc type="msmsg">, keyed for the
  // message `messageID` (the prompt's sender `targetSender`, the bot
  // `bot`, both JID texts without device).
  static std::string botSecretMessage(const std::string& secret, const std::string& messageID,
                                      const std::string& targetSender, const std::string& bot,
                                      const std::string& plaintext);

  // What the AI bot chat reads from a message sealed under its root secret:
  // the inner message's bytes. `sender` and `chat` are JID texts without
  // device. Throws when it does not open.
  static std::string openBotChatMessage(const std::string& rootSecret, const std::string& id,
                                        const std::string& sender, const std::string& chat,
                                        const std::string& serialized);

  // A WAWebProtobufsE2E.Message with a conversation text, serialized.
  static std::string textMessage(const std::string& text);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string user_;
  std::string lid_;
  std::uint16_t device_;
  std::uint32_t registrationID_ = 0;
};

}  // namespace velmora::testsupport
