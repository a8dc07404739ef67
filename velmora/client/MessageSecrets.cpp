// Message secrets: kept for every message that carries one, so that later
// messages keyed on them (a bot's answer to a prompt) can be opened.
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/ReceiveInternal.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/gcmutil/GCM.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"
#include "velmora/util/keys/SignalContext.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

using binary::Bytes;

namespace {

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// HKDF-SHA256 without a salt, giving 32 bytes. The info text is what tells keys derived from the
// same secret apart, so it must match to the byte on both ends.
Bytes hkdf(const Bytes& key, std::string_view info) {
  const Bytes infoBytes = bytesOf(info);
  return util::hkdfutil::SHA256(key, std::nullopt, infoBytes, 32);
}

}  // namespace

// Derives the key for a message that refers to an earlier one. The HKDF info is target ID, target
// sender, modification sender and use case, joined without separators in that order; changing the
// order or a JID's form gives another key. Additional data is returned only for an empty use case,
// so callers that pass one must not dereference the second value.
std::pair<Bytes, std::optional<Bytes>> generateMsgSecretKey(std::string_view useCase,
                                                            const JID& modificationSender,
                                                            const std::string& targetMessageID,
                                                            const Bytes& secret,
                                                            const JID& targetMessageSender) {
  const std::string origin = targetMessageSender.ToNonAD().String();
  const std::string modifier = modificationSender.ToNonAD().String();
  const std::string info = targetMessageID + origin + modifier + std::string(useCase);
  Bytes key = hkdf(secret, info);
  if (!useCase.empty()) return {std::move(key), std::nullopt};
  // The zero byte marks where the ID ends: target ID "A1" and modifier "m" give the four bytes A,
  // 1, 0, m.
  Bytes additional = bytesOf(targetMessageID);
  additional.push_back(0);
  additional.insert(additional.end(), modifier.begin(), modifier.end());
  return {std::move(key), std::move(additional)};
}

// Opens a payload in two derivations: the stored secret gives an intermediate key under "Bot
// Message", and that gives the message key bound to the ID and both senders. The use case is left
// empty so that generateMsgSecretKey also returns the additional data dereferenced below. Throws
// on a bad nonce or failed authentication, which decryptBotChild relies on for its second try.
Bytes decryptBotMessage(const Bytes& messageSecret,
                        const WAWebProtobufsE2E::MessageSecretMessage& encrypted,
                        const std::string& messageID, const types::MessageInfo& info,
                        const JID& targetSender) {
  const Bytes derived = hkdf(messageSecret, "Bot Message");
  const auto [key, additional] =
      generateMsgSecretKey("", info.Sender, messageID, derived, targetSender);
  const Bytes iv = bytesOf(encrypted.enciv());
  const Bytes payload = bytesOf(encrypted.encpayload());
  // The nonce comes from the received protobuf, so its length is checked before it is given to the
  // cipher.
  if (iv.size() != util::gcmutil::AEAD::NonceSize)
    throw Error("failed to decrypt secret message: invalid nonce length");
  try {
    return util::gcmutil::Decrypt(key, iv, payload, *additional);
  } catch (...) {
    throw util::errorf("failed to decrypt secret message: %w", std::current_exception());
  }
}

// Decrypts a bot's node with the secret of the message it answers. Two IDs are at work:
// MsgMetaInfo.TargetID finds the stored secret, while messageID, the node's own or its edit
// target's, goes into the key. Throws when the secret is missing, the content does not parse or
// decryption fails.
Bytes decryptBotChild(Client& client, const Context& ctx, const types::MessageInfo& info,
                      const Node& child) {
  JID targetSender = info.MsgMetaInfo.TargetSender;
  // Without a named target sender the answered message is taken to be our own, under the LID for a
  // sender on the bot server and under the ordinary ID otherwise. The same address is used for the
  // store lookup and the key derivation.
  if (targetSender.IsEmpty())
    targetSender = info.Sender.Server == types::BotServer ? client.getOwnLID() : client.getOwnID();
  std::string messageID = info.ID;
  // Inner and last edits are tried with the ID of the message they edit. A node "B2" that edits
  // "B1" is first opened with "B1", then with "B2" if that fails.
  const bool editTarget =
      (info.MsgBotInfo.EditType == "inner" || info.MsgBotInfo.EditType == "last") &&
      !info.MsgBotInfo.EditTargetID.empty();
  if (editTarget) messageID = info.MsgBotInfo.EditTargetID;
  std::optional<Bytes> secret;
  try {
    secret = client.Store->MsgSecrets
                 ->GetMessageSecret(ctx, info.Chat, targetSender, info.MsgMetaInfo.TargetID)
                 .first;
  } catch (...) {
    throw util::errorf("failed to get message secret for %s: %v", info.MsgMetaInfo.TargetID,
                       std::current_exception());
  }
  if (!secret) throw util::errorf("message secret for %s not found", info.MsgMetaInfo.TargetID);
  const Bytes* content = child.contentBytes();
  WAWebProtobufsE2E::MessageSecretMessage encrypted;
  if (!content || !encrypted.ParseFromArray(content->data(), static_cast<int>(content->size())))
    throw Error("failed to unmarshal MessageSecretMessage protobuf: cannot parse protobuf");
  try {
    return decryptBotMessage(*secret, encrypted, messageID, info, targetSender);
  } catch (...) {
    // Without an edit target the first try already used info.ID, so a second would only repeat the
    // same failure.
    if (!editTarget) throw;
  }
  Bytes plaintext = decryptBotMessage(*secret, encrypted, info.ID, info, targetSender);
  client.Log->Debugf("Decrypted bot message %s using own ID instead of edit target ID %s", info.ID,
                     messageID);
  return plaintext;
}

// Encrypts a message under the root secret stored for the recipient's chat and returns the
// serialized envelope. The id goes into both the key and the additional data but not into the
// envelope, so the message has to be sent under that same id. Throws when the settings store, the
// root secret or the own LID is missing.
Bytes MessageSender::encryptWASAMessage(const Context& ctx, JID recipient, std::string id,
                                        const WAWebProtobufsE2E::Message& message) {
  auto marshal = [](const WAWebProtobufsE2E::Message& m) {
    std::string out;
    if (!m.SerializeToString(&out)) throw Error("failed to marshal message");
    return bytesOf(out);
  };
  // Feedback messages skip encryption and need no root secret; they are serialized as they are.
  if (message.protocolmessage().type() ==
      WAWebProtobufsE2E::ProtocolMessage_Type_BOT_FEEDBACK_MESSAGE)
    return marshal(message);
  if (!client_.Store->ChatSettings)
    throw Error("chat settings store is required for WASA messages");
  std::string rootID;
  try {
    rootID = client_.Store->ChatSettings->GetWASARootSecretID(ctx, recipient);
  } catch (...) {
    throw util::errorf("failed to get WASA root secret ID: %w", std::current_exception());
  }
  if (rootID.empty()) throw util::errorf("no active WASA root secret for %s", recipient);
  const JID ownLID = client_.getOwnLID().ToNonAD();
  if (ownLID.IsEmpty()) throw Error("own LID not available for WASA message");
  std::optional<Bytes> root;
  try {
    // The lookup uses the recipient as chat and our own LID as sender, so the root secret must
    // have been filed under exactly those.
    root = client_.Store->MsgSecrets->GetMessageSecret(ctx, recipient, ownLID, rootID).first;
  } catch (...) {
    throw util::errorf("failed to get WASA root secret: %w", std::current_exception());
  }
  if (!root || root->size() != 32) throw util::errorf("invalid WASA root secret for %s", recipient);

  WAWebProtobufsE2E::Message copy = message;
  // A captioned document is lifted out of its wrapper to the top level. It is copied before the
  // clear, since clearing the wrapper destroys the message it is read from. Anything else inside
  // the wrapper is dropped.
  if (copy.documentwithcaptionmessage().message().has_documentmessage()) {
    WAWebProtobufsE2E::DocumentMessage document =
        copy.documentwithcaptionmessage().message().documentmessage();
    copy.clear_documentwithcaptionmessage();
    *copy.mutable_documentmessage() = std::move(document);
  }
  // The mutable calls create each parent that is absent, so the plaintext always carries a
  // capability metadata field, present but empty, whatever the caller had set.
  copy.mutable_messagecontextinfo()->mutable_botmetadata()->mutable_capabilitymetadata()->Clear();
  const Bytes plaintext = marshal(copy);

  const std::string own = ownLID.String();
  const Bytes first = hkdf(*root, "Bot Message");
  const Bytes key = hkdf(first, id + own + recipient.String());
  Bytes nonce(util::gcmutil::AEAD::NonceSize);
  // GCM must not see the same nonce twice under one key, so a fresh one is drawn for every call
  // and travels in the envelope as enciv.
  util::keys::SecureRandom(nonce.data(), nonce.size());
  Bytes additional = bytesOf(id);
  additional.push_back(0);
  additional.insert(additional.end(), own.begin(), own.end());
  const Bytes sealed = util::gcmutil::Encrypt(key, nonce, plaintext, additional);

  WAWebProtobufsE2E::Message outer;
  auto* secret = outer.mutable_secretencryptedmessage();
  // The envelope names the root message by chat and ID, so the receiver can find the secret; the
  // secret itself is not included.
  secret->mutable_targetmessagekey()->set_remotejid(recipient.String());
  secret->mutable_targetmessagekey()->set_fromme(true);
  secret->mutable_targetmessagekey()->set_id(rootID);
  secret->set_encpayload(std::string(sealed.begin(), sealed.end()));
  secret->set_enciv(std::string(nonce.begin(), nonce.end()));
  return marshal(outer);
}

// Files the secret a message carries under chat, sender and message ID, the triple that
// decryptBotChild looks up later. A message without one is ignored, and a store failure is logged
// without reaching the caller.
void MessageReceiver::storeMessageSecret(const Context& ctx, const types::MessageInfo& info,
                                         const WAWebProtobufsE2E::Message& msg) {
  const std::string& secret = msg.messagecontextinfo().messagesecret();
  if (secret.empty()) return;
  JID chat = info.Chat;
  // A message sent from another of our devices may arrive wrapped, so the root secret's chat is
  // looked for on the outer message first and then in the wrapped one.
  const WAWebProtobufsE2E::Message& inner =
      msg.has_devicesentmessage() && msg.devicesentmessage().has_message()
          ? msg.devicesentmessage().message()
          : msg;
  const std::string& rootChat = msg.has_rootsecretdistributemessage()
                                    ? msg.rootsecretdistributemessage().chatjid()
                                    : inner.rootsecretdistributemessage().chatjid();
  // Only our own messages may name another chat for their secret; from anyone else the field is
  // ignored and the secret stays under the chat it came in.
  if (!rootChat.empty() && info.IsFromMe) {
    try {
      chat = types::ParseJID(rootChat);
    } catch (...) {
      client_.Log->Warnf("Failed to parse chat JID %s from root secret distribute message: %v",
                         rootChat, std::current_exception());
      // An unreadable chat drops the secret instead of filing it under the wrong chat.
      return;
    }
  }
  try {
    client_.Store->MsgSecrets->PutMessageSecret(ctx, chat, info.Sender, info.ID, bytesOf(secret));
    client_.Log->Debugf("Stored message secret key for %s/%s/%s", info.Chat, info.Sender, info.ID);
  } catch (...) {
    client_.Log->Errorf("Failed to store message secret key for %s: %v", info.ID,
                        std::current_exception());
  }
}

// Collects message secrets and privacy tokens from all conversations first, then writes each kind
// as one batch. Entries that cannot be attributed are skipped one by one, so a malformed
// conversation does not cost the others.
void MessageReceiver::storeHistoricalMessageSecrets(
    const Context& ctx, const std::vector<WAWebProtobufsHistorySync::Conversation>& conversations) {
  const JID own = client_.getOwnID();
  if (own.IsEmpty()) return;
  std::vector<store::MessageSecretInsert> secrets;
  std::vector<store::PrivacyToken> tokens;
  // Turns a parse failure into an empty JID, which the checks on Server below then skip.
  auto parse = [](const std::string& text) -> JID {
    try {
      return types::ParseJID(text);
    } catch (...) {
      return {};
    }
  };
  for (const auto& conversation : conversations) {
    const JID chat = parse(conversation.id());
    if (chat.Server.empty()) continue;
    // Tokens are filed under the LID where it is known and the phone number otherwise. Other
    // chats, such as groups, leave this empty and their tokens are not stored.
    JID tokenUser;
    if (chat.Server == types::LIDServer) {
      tokenUser = chat;
    } else if (chat.Server == types::DefaultUserServer) {
      JID lid;
      try {
        lid = client_.Store->LIDs->GetLIDForPN(ctx, chat);
      } catch (...) {
        // An unknown LID leaves the token filed under the phone number.
      }
      tokenUser = lid.IsEmpty() ? chat : lid;
    }
    if (!tokenUser.IsEmpty() && conversation.has_tctoken()) {
      store::PrivacyToken token;
      token.User = tokenUser;
      token.Token = bytesOf(conversation.tctoken());
      token.Timestamp = UnixTime(static_cast<std::int64_t>(conversation.tctokentimestamp()));
      token.SenderTimestamp =
          UnixTime(static_cast<std::int64_t>(conversation.tctokensendertimestamp()));
      tokens.push_back(std::move(token));
    }
    for (const auto& history : conversation.messages()) {
      const auto& web = history.message();
      if (!web.has_messagesecret()) continue;
      JID sender;
      // The sender is settled in order: ourselves, then the other party of a one-to-one chat, then
      // the key's participant, then the message's own participant field. A group message with none
      // of these is skipped below.
      if (web.key().fromme()) {
        sender = own.ToNonAD();
      } else if (chat.Server == types::DefaultUserServer || chat.Server == types::LIDServer) {
        sender = chat;
      } else if (!web.key().participant().empty()) {
        sender = parse(web.key().participant());
      } else if (!web.participant().empty()) {
        sender = parse(web.participant());
      }
      if (sender.Server.empty() || web.key().id().empty()) continue;
      secrets.push_back({chat, sender, web.key().id(), bytesOf(web.messagesecret())});
    }
  }
  if (!secrets.empty()) {
    client_.Log->Debugf("Storing %d message secret keys in history sync", secrets.size());
    try {
      client_.Store->MsgSecrets->PutMessageSecrets(ctx, secrets);
      client_.Log->Infof("Stored %d message secret keys from history sync", secrets.size());
    } catch (...) {
      client_.Log->Errorf("Failed to store message secret keys in history sync: %v",
                          std::current_exception());
    }
  }
  if (!tokens.empty()) {
    client_.Log->Debugf("Storing %d privacy tokens in history sync", tokens.size());
    // Tried even when the secrets above failed to store, as each batch catches its own errors.
    try {
      client_.Store->PrivacyTokens->PutPrivacyTokens(ctx, tokens);
      client_.Log->Infof("Stored %d privacy tokens from history sync", tokens.size());
    } catch (...) {
      client_.Log->Errorf("Failed to store privacy tokens in history sync: %v",
                          std::current_exception());
    }
  }
}

}  // namespace velmora
