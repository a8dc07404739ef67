// Sending a chat message: recipient resolution, the send lock, the paths for
// people, groups, newsletters and the own devices, and the server's answer.
#include <openssl/sha.h>

#include <algorithm>

#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/MessagePadding.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/client/SendSignal.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"
#include "velmora/util/keys/SignalContext.hpp"
#include "waAICommon/WAWebProtobufsAICommon.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
using util::errorf;
using WAWebProtobufsE2E::Message;

namespace {

constexpr std::string_view MusePersonaID = "1807055946647697$1";
constexpr std::string_view DefaultBotPersonaID = "867051314767696$760019659443059";
constexpr Duration DefaultSendTimeout = std::chrono::seconds(75);

std::exception_ptr current() {
  return std::current_exception();
}

// Reactions, encrypted reactions, event responses and poll votes carry no
// message secret of their own and no reporting token.
bool isSecretless(const Message& msg) {
  return msg.has_reactionmessage() || msg.has_encreactionmessage() ||
         msg.has_enceventresponsemessage() || msg.has_pollupdatemessage();
}

bool isUserServer(std::string_view server) {
  return server == types::DefaultUserServer;
}

// Writes the message node, timed; the frame is kept for a resend after a
// lost stream.
asio::awaitable<socket::Bytes> sendMessageNode(Client& client, Context ctx, Node node,
                                               SendTimings& timings) {
  Stopwatch watch(timings.NodeSend);
  std::exception_ptr failure;
  try {
    socket::Bytes data = co_await client.infoQueries().sendNodeAndGetData(ctx, std::move(node));
    co_return data;
  } catch (...) {
    failure = current();
  }
  throw errorf("failed to send message node: %w", failure);
}

}  // namespace

std::int64_t GenerateFacebookMessageID() {
  std::uint8_t random[4];
  util::keys::SecureRandom(random, sizeof random);
  const std::uint32_t draw = (std::uint32_t(random[0]) << 24) | (std::uint32_t(random[1]) << 16) |
                             (std::uint32_t(random[2]) << 8) | random[3];
  return (UnixMilli(Now()) << 22) | (draw & 0x3FFFFF);
}

std::string Client::GenerateMessageID() {
  if (MessengerConfig) return std::to_string(GenerateFacebookMessageID());
  binary::Bytes data;
  const std::uint64_t now = static_cast<std::uint64_t>(Unix(timing_->wallNow()));
  for (int shift = 56; shift >= 0; shift -= 8)
    data.push_back(static_cast<std::uint8_t>(now >> shift));
  if (const JID own = getOwnID(); !own.IsEmpty()) {
    const std::string suffix = own.User + "@" + std::string(types::LegacyUserServer);
    data.insert(data.end(), suffix.begin(), suffix.end());
  }
  std::uint8_t random[16];
  util::keys::SecureRandom(random, sizeof random);
  data.insert(data.end(), random, random + sizeof random);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string id = "3EB0";
  for (int i = 0; i < 9; ++i) {
    id += hex[digest[i] >> 4];
    id += hex[digest[i] & 0xF];
  }
  return id;
}

WACommon::MessageKey Client::BuildMessageKey(JID chat, JID sender, std::string id) const {
  WACommon::MessageKey key;
  key.set_id(std::move(id));
  key.set_remotejid(chat.String());
  key.set_fromme(true);
  if (!sender.IsEmpty() && sender.User != getOwnID().User && sender.User != getOwnLID().User) {
    key.set_fromme(false);
    if (chat.Server != types::DefaultUserServer && chat.Server != types::LIDServer &&
        chat.Server != types::MessengerServer)
      key.set_participant(sender.ToNonAD().String());
  }
  return key;
}

Message Client::BuildReaction(JID chat, JID sender, std::string id, std::string reaction) const {
  Message msg;
  auto* r = msg.mutable_reactionmessage();
  *r->mutable_key() = BuildMessageKey(std::move(chat), std::move(sender), std::move(id));
  r->set_text(std::move(reaction));
  r->set_sendertimestampms(UnixMilli(timing_->wallNow()));
  return msg;
}

Message Client::BuildUnavailableMessageRequest(JID chat, JID sender, std::string id) {
  Message msg;
  auto* protocol = msg.mutable_protocolmessage();
  protocol->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_PEER_DATA_OPERATION_REQUEST_MESSAGE);
  auto* request = protocol->mutable_peerdataoperationrequestmessage();
  request->set_peerdataoperationrequesttype(WAWebProtobufsE2E::PLACEHOLDER_MESSAGE_RESEND);
  *request->add_placeholdermessageresendrequest()->mutable_messagekey() =
      BuildMessageKey(std::move(chat), std::move(sender), std::move(id));
  return msg;
}

MessageSender::MessageSender(Client& client) : client_(client) {}

asio::awaitable<SendOutcome> MessageSender::sendPeer(Context ctx, Message message) {
  const JID own = client_.getOwnID();
  if (own.IsEmpty()) throw ErrNotLoggedIn;
  SendOptions options;
  options.PeerMessage = true;
  auto shared = std::make_shared<Message>(std::move(message));
  SendOutcome out =
      co_await send(std::move(ctx), own.ToNonAD(), std::move(shared), std::move(options));
  co_return out;
}

asio::awaitable<SendOutcome> MessageSender::send(Context ctx, JID to,
                                                 std::shared_ptr<Message> message,
                                                 SendOptions options) {
  SendOutcome outcome;
  std::exception_ptr failure;
  try {
    SendOutcome done = co_await sendMessageLocked(std::move(ctx), std::move(to), std::move(message),
                                                  options, outcome);
    co_return done;
  } catch (...) {
    failure = current();
  }
  throw SendError(std::move(outcome), failure);
}

// The steps of a send, in order: the options settled, the message's secret
// and bot parts, the recipients resolved, the extra nodes; then, under the
// send lock, the message remembered and checked, sent by the recipient's
// path, and the server's acknowledgement awaited and read.
asio::awaitable<SendOutcome> MessageSender::sendMessageLocked(Context ctx, JID to,
                                                              std::shared_ptr<Message> message,
                                                              SendOptions& options,
                                                              SendOutcome& outcome) {
  JID ownID = settleSendOptions(to, message, options, outcome);
  const std::string id = options.MessageID;
  messageNodeExtras extras;
  co_await addSecretAndBotParts(ctx, to, message, options, id, extras);
  std::vector<JID> groupParticipants =
      co_await resolveSendRecipients(ctx, to, ownID, options, outcome, extras);
  addSendExtraNodes(options, extras);

  outcome.SenderJID = ownID;
  outcome.RecipientJID = to;

  const auto lockStart = std::chrono::steady_clock::now();
  co_await messageSendLock().lock();
  socket::AsyncLock::Guard sendGuard(messageSendLock());
  outcome.Timings.LockWait = std::chrono::steady_clock::now() - lockStart;

  co_await recordOutgoingMessage(ctx, to, ownID, id, message, options);

  auto waiter = client_.infoQueries().responseWaiters().wait(id);
  socket::Bytes data;
  std::string phash;
  std::exception_ptr pathError;
  try {
    data = co_await sendByRecipientPath(ctx, ownID, to, std::move(groupParticipants), id, message,
                                        options, outcome, extras, phash);
  } catch (...) {
    pathError = current();
  }
  if (pathError) {
    client_.infoQueries().responseWaiters().cancel(id, waiter);
    std::rethrow_exception(pathError);
  }

  Node ack = co_await awaitSendAck(ctx, id, waiter, std::move(data), options, outcome);
  co_await readSendAck(std::move(ack), to, phash, outcome);
  co_return outcome;
}

JID MessageSender::settleSendOptions(const JID& to, const std::shared_ptr<Message>& message,
                                     SendOptions& options, SendOutcome& outcome) {
  if (to.Device > 0 && !options.PeerMessage) throw ErrRecipientADJID;
  const JID ownID = client_.getOwnID();
  if (ownID.IsEmpty()) throw ErrNotLoggedIn;
  if (!message) throw Error("failed to marshal message: no message");
  if (options.Timeout == Duration::zero()) options.Timeout = DefaultSendTimeout;
  if (options.MessageID.empty()) options.MessageID = client_.GenerateMessageID();

  if (to.Server == types::NewsletterServer) {
    if (message->has_editedmessage()) {
      options.MessageID = message->editedmessage().message().protocolmessage().key().id();
    } else if (message->has_protocolmessage() &&
               message->protocolmessage().type() ==
                   WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE) {
      options.MessageID = message->protocolmessage().key().id();
    }
  }
  outcome.MessageID = options.MessageID;
  return ownID;
}

asio::awaitable<void> MessageSender::addSecretAndBotParts(Context ctx, const JID& to,
                                                          std::shared_ptr<Message>& message,
                                                          const SendOptions& options,
                                                          const std::string& id,
                                                          messageNodeExtras& extras) {
  if (!options.InlineBot.IsEmpty() && !options.InlineBot.IsBot()) throw ErrInvalidInlineBotID;
  const bool botMode = !options.InlineBot.IsEmpty() || to.IsBot();
  if (botMode || (client_.SendReportingTokens && !isSecretless(*message))) {
    auto* info = message->mutable_messagecontextinfo();
    if (info->messagesecret().empty()) {
      std::string secret(32, '\0');
      util::keys::SecureRandom(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size());
      info->set_messagesecret(std::move(secret));
    }
  }

  if (botMode) {
    auto* info = message->mutable_messagecontextinfo();
    if (!info->has_botmetadata()) {
      info->mutable_botmetadata()->set_personaid(
          std::string(to == types::MuseJID ? MusePersonaID : DefaultBotPersonaID));
    }
    if (!options.InlineBot.IsEmpty()) {
      auto wrapper = std::make_shared<Message>();
      auto* inner = wrapper->mutable_botinvokemessage()->mutable_message();
      if (message->has_extendedtextmessage())
        *inner->mutable_extendedtextmessage() = message->extendedtextmessage();
      *inner->mutable_messagecontextinfo()->mutable_botmetadata() = info->botmetadata();
      *wrapper->mutable_messagecontextinfo() = *info;
      const std::string& secret = info->messagesecret();
      static constexpr std::string_view botInfo = "Bot Message";
      const auto botKey = util::hkdfutil::SHA256(
          std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()),
          std::nullopt,
          std::span(reinterpret_cast<const std::uint8_t*>(botInfo.data()), botInfo.size()), 32);
      Message botCopy;
      *botCopy.mutable_botinvokemessage() = wrapper->botinvokemessage();
      *botCopy.mutable_messagecontextinfo()->mutable_botmetadata() = info->botmetadata();
      botCopy.mutable_messagecontextinfo()->set_botmessagesecret(
          std::string(botKey.begin(), botKey.end()));
      const MarshalledMessage marshalled = marshalMessage(options.InlineBot, &botCopy);
      std::vector<JID> botDevices{options.InlineBot};
      binary::AttrMap noAttrs;
      EncryptedDevices bot = co_await encryptMessageForDevices(
          ctx, std::move(botDevices), id, *marshalled.plaintext, std::nullopt, std::move(noAttrs));
      extras.BotNode = Node("bot", {}, std::move(bot.nodes));
      message = std::move(wrapper);
    }
  }
}

asio::awaitable<std::vector<JID>> MessageSender::resolveSendRecipients(Context ctx, JID& to,
                                                                       JID& ownID,
                                                                       const SendOptions& options,
                                                                       SendOutcome& outcome,
                                                                       messageNodeExtras& extras) {
  std::vector<JID> groupParticipants;
  if (to.Server == types::GroupServer || to.Server == types::BroadcastServer) {
    Stopwatch watch(outcome.Timings.ParticipantList);
    if (to.Server == types::GroupServer) {
      groupMetaCache cached;
      try {
        cached = co_await client_.groups_->getCachedGroupData(ctx, to);
      } catch (...) {
        throw errorf("failed to get group members: %w", current());
      }
      groupParticipants = cached.Members;
      if (cached.AddressingMode == types::AddressingModeLID) {
        ownID = client_.getOwnLID();
        extras.AddressingMode = "lid";
      } else if (cached.CommunityAnnouncementGroup && options.Meta) {
        ownID = client_.getOwnLID();
        extras.AddressingMode = "pn";
      }
    } else {
      try {
        groupParticipants = co_await client_.users_->getBroadcastListParticipants(ctx, to);
      } catch (...) {
        throw errorf("failed to get broadcast list members: %w", current());
      }
    }
  } else if (to.Server == types::LIDServer) {
    ownID = client_.getOwnLID();
    try {
      extras.PeerRecipientPN = client_.Store->LIDs->GetPNForLID(ctx, to);
    } catch (...) {
      client_.Log->Warnf("Failed to get peer recipient PN for %s: %v", to, current());
    }
  } else if (to.Server == types::BotServer) {
    ownID = client_.getOwnLID();
  } else if (isUserServer(to.Server) && !options.PeerMessage) {
    Stopwatch watch(outcome.Timings.LIDLookup);
    JID lid;
    try {
      lid = client_.Store->LIDs->GetLIDForPN(ctx, to);
    } catch (...) {
      throw errorf("failed to get LID for PN %s: %w", to, current());
    }
    if (lid.IsEmpty()) {
      client_.Log->Debugf("LID for %s not found, fetching user info", to);
      std::map<JID, types::UserInfo> info;
      try {
        std::vector<JID> asked{to};
        info = co_await client_.users_->getUserInfo(ctx, std::move(asked));
      } catch (...) {
        throw errorf("failed to get user info for %s to fill LID cache: %w", to, current());
      }
      if (auto it = info.find(to); it != info.end()) lid = it->second.LID;
      if (lid.IsEmpty())
        throw errorf("%w: no LID found for %s from server", ErrRecipientNotOnWhatsApp, to);
    }
    client_.Log->Debugf("Replacing SendMessage destination with LID %s -> %s", to, lid);
    extras.PeerRecipientPN = to;
    to = lid;
    ownID = client_.getOwnLID();
  }
  co_return groupParticipants;
}

void MessageSender::addSendExtraNodes(const SendOptions& options, messageNodeExtras& extras) {
  if (options.Meta) {
    binary::AttrMap metaAttrs;
    if (options.Meta->DeprecatedLIDSession)
      metaAttrs["deprecated_lid_session"] = *options.Meta->DeprecatedLIDSession;
    if (!options.Meta->ThreadMessageID.empty()) {
      metaAttrs["thread_msg_id"] = options.Meta->ThreadMessageID;
      metaAttrs["thread_msg_sender_jid"] = options.Meta->ThreadMessageSenderJID;
    }
    extras.MetaNode = Node("meta", std::move(metaAttrs));
  }
  if (options.ExtraNodes) extras.ExtraNodes = options.ExtraNodes;
}

asio::awaitable<void> MessageSender::recordOutgoingMessage(Context ctx, const JID& to,
                                                           const JID& ownID, const std::string& id,
                                                           const std::shared_ptr<Message>& message,
                                                           const SendOptions& options) {
  if (!options.PeerMessage) {
    std::shared_ptr<const Message> remembered = std::make_shared<Message>(*message);
    addRecentMessage(ctx, to, id, std::move(remembered));
  }
  if (message->has_messagecontextinfo() && !message->messagecontextinfo().messagesecret().empty()) {
    const std::string& secret = message->messagecontextinfo().messagesecret();
    try {
      client_.Store->MsgSecrets->PutMessageSecret(ctx, to, ownID, id,
                                                  binary::Bytes(secret.begin(), secret.end()));
      client_.Log->Debugf("Stored message secret key for outgoing message %s", id);
    } catch (...) {
      client_.Log->Warnf("Failed to store message secret key for outgoing message %s: %v", id,
                         current());
    }
  }
  if (options.CheckGroupPermission && to.Server == types::GroupServer) {
    groupMetaCache cached = co_await client_.groups_->getCachedGroupData(ctx, to);
    if (!groupMetaCache::CanSend(&cached, ownID, *message)) throw ErrNoPermissionInGroup;
  }
}

asio::awaitable<socket::Bytes> MessageSender::sendByRecipientPath(
    Context ctx, const JID& ownID, const JID& to, std::vector<JID> groupParticipants,
    const std::string& id, const std::shared_ptr<Message>& message, const SendOptions& options,
    SendOutcome& outcome, const messageNodeExtras& extras, std::string& phash) {
  if (to.Server == types::BotServer || to.Server == types::LIDServer || isUserServer(to.Server)) {
    if (options.PeerMessage)
      co_return co_await sendPeerMessage(ctx, to, id, message, outcome.Timings);
    co_return co_await sendDM(ctx, ownID, to, id, message, outcome.Timings, extras, phash);
  }
  if (to.Server == types::GroupServer || to.Server == types::BroadcastServer)
    co_return co_await sendGroup(ctx, ownID, to, std::move(groupParticipants), id, message,
                                 outcome.Timings, extras, phash);
  if (to.Server == types::NewsletterServer)
    co_return co_await sendNewsletter(ctx, to, id, message, options.NewsletterMediaHandle,
                                      outcome.Timings);
  throw errorf("%w %s", ErrUnknownServer, to.Server);
}

asio::awaitable<Node> MessageSender::awaitSendAck(Context ctx, const std::string& id,
                                                  std::shared_ptr<ResponseQueue> waiter,
                                                  socket::Bytes data, const SendOptions& options,
                                                  SendOutcome& outcome) {
  Node ack;
  {
    Stopwatch watch(outcome.Timings.ResponseWait);
    std::exception_ptr waitError;
    try {
      ack = co_await client_.infoQueries().awaitAnswer(ctx, waiter, options.Timeout);
    } catch (...) {
      waitError = current();
    }
    if (waitError) {
      client_.infoQueries().responseWaiters().cancel(id, waiter);
      if (isError(waitError, ErrIQTimedOut)) throw ErrMessageTimedOut;
      std::rethrow_exception(waitError);
    }
  }
  if (ack.Tag == xmlStreamEndNode().Tag || ack.Tag == "stream:error") {
    Stopwatch watch(outcome.Timings.Retry);
    ack = co_await client_.infoQueries().retryFrame(ctx, "message send", id, std::move(data),
                                                    std::move(ack), options.Timeout);
  }
  co_return ack;
}

asio::awaitable<void> MessageSender::readSendAck(Node ack, const JID& to, const std::string& phash,
                                                 SendOutcome& outcome) {
  auto attrs = ack.AttrGetter();
  outcome.ServerID = attrs.OptionalInt("server_id");
  outcome.Timestamp = attrs.UnixTime("t");
  const std::int64_t code = attrs.OptionalInt("error");
  const std::string serverHash = attrs.OptionalString("phash");
  if (!serverHash.empty() && serverHash != phash) {
    client_.Log->Warnf(
        "Server returned different participant list hash (%s != %s) when sending to %s. Some "
        "devices may not have received the message.",
        serverHash, phash, to);
    if (to.Server == types::GroupServer) {
      auto cache = co_await client_.groups_->cache().lock();
      cache.erase(to);
    } else if (to.Server != types::BroadcastServer) {
      auto cache = co_await client_.users_->devicesCache().lock();
      cache.erase(to);
    }
  }
  if (code != 0) throw errorf("%w %d", ErrServerReturnedError, code);
}

asio::awaitable<socket::Bytes> MessageSender::sendDM(Context ctx, JID ownID, JID to, std::string id,
                                                     std::shared_ptr<Message> msg,
                                                     SendTimings& timings,
                                                     const messageNodeExtras& extras,
                                                     std::string& phash) {
  MarshalledMessage marshalled;
  {
    Stopwatch watch(timings.Marshal);
    marshalled = marshalMessage(to, msg.get());
  }
  const binary::Bytes plaintext = *marshalled.plaintext;
  // The AI bot chat gets the message sealed under the chat's secret; the
  // account's own devices still get the plain copy.
  binary::Bytes recipientPlaintext =
      to == types::MuseJID ? encryptWASAMessage(ctx, to, id, *msg) : plaintext;
  std::vector<JID> participants{to, ownID.ToNonAD()};
  PreparedNode prepared = co_await prepareMessageNode(
      ctx, to, id, msg, std::move(participants), std::move(recipientPlaintext),
      std::move(marshalled.ownDevice), timings, extras);
  phash = participantListHashV2(prepared.devices);
  Node node = std::move(prepared.node);
  auto& children = std::get<binary::NodeList>(node.Content);
  if (client_.SendReportingTokens && !isSecretless(*msg) &&
      !msg->messagecontextinfo().messagesecret().empty())
    children.push_back(getMessageReportingToken(plaintext, *msg, ownID, to, id));

  binary::Bytes tcToken;
  try {
    tcToken = co_await client_.privacyTokens_->ensureTCToken(ctx, to);
  } catch (...) {
    client_.Log->Warnf("Failed to get privacy token for %s: %v", to, current());
  }
  if (!tcToken.empty()) {
    children.push_back(Node("tctoken", {}, std::move(tcToken)));
  } else if (binary::Bytes cs = generateCsToken(ctx, to); !cs.empty()) {
    children.push_back(Node("cstoken", {}, std::move(cs)));
  }

  socket::Bytes data = co_await sendMessageNode(client_, ctx, std::move(node), timings);
  if (shouldSendTCTokenInChatAction(to)) {
    const JID storage = client_.privacyTokens_->resolveTCTokenStorageLID(ctx, to);
    if (client_.privacyTokens_->shouldSendNewTCToken(
            client_.privacyTokens_->senderTimes().get(storage))) {
      const Time now = client_.timing_->wallNow();
      auto self = client_.shared_from_this();
      client_.spawn(
          [self, storage, now]() {
            return self->privacyTokens_->issuePrivacyTokenAndSave(storage, now);
          },
          "privacy token issue");
    }
  }
  co_return data;
}

asio::awaitable<socket::Bytes> MessageSender::sendGroup(
    Context ctx, JID ownID, JID to, std::vector<JID> participants, std::string id,
    std::shared_ptr<Message> msg, SendTimings& timings, const messageNodeExtras& extras,
    std::string& phash) {
  MarshalledMessage marshalled;
  {
    Stopwatch watch(timings.Marshal);
    marshalled = marshalMessage(to, msg.get());
  }
  const binary::Bytes plaintext = *marshalled.plaintext;
  const std::string group = to.String();
  const types::SignalAddress sender = client_.getOwnLID().SignalAddress();
  binary::Bytes skdmBytes;
  binary::Bytes ciphertext;
  {
    Stopwatch watch(timings.GroupEncrypt);
    co_await encryptLock().lock();
    socket::AsyncLock::Guard encryptGuard(encryptLock());
    binary::Bytes distribution;
    try {
      distribution = sendsignal::senderKeyDistribution(*client_.Store, ctx, group, sender);
    } catch (...) {
      throw errorf("failed to create sender key distribution message to send %s to %s: %w", id, to,
                   current());
    }
    Message skdm;
    skdm.mutable_senderkeydistributionmessage()->set_groupid(group);
    skdm.mutable_senderkeydistributionmessage()->set_axolotlsenderkeydistributionmessage(
        std::string(distribution.begin(), distribution.end()));
    try {
      skdmBytes = marshalProto(skdm, "failed to marshal message");
    } catch (...) {
      throw errorf("failed to marshal sender key distribution message to send %s to %s: %w", id, to,
                   current());
    }
    try {
      ciphertext =
          sendsignal::groupEncrypt(*client_.Store, ctx, group, sender, padMessage(plaintext));
    } catch (...) {
      throw errorf("failed to encrypt group message to send %s to %s: %w", id, to, current());
    }
  }
  PreparedNode prepared =
      co_await prepareMessageNode(ctx, to, id, msg, std::move(participants), std::move(skdmBytes),
                                  std::nullopt, timings, extras);
  phash = participantListHashV2(prepared.devices);
  Node node = std::move(prepared.node);
  node.Attrs["phash"] = phash;
  auto& children = std::get<binary::NodeList>(node.Content);
  binary::AttrMap encAttrs{{"v", "2"}, {"type", "skmsg"}};
  if (const std::string media = getMediaTypeFromMessage(*msg); !media.empty())
    encAttrs["mediatype"] = media;
  children.push_back(Node("enc", std::move(encAttrs), std::move(ciphertext)));
  if (client_.SendReportingTokens && !isSecretless(*msg) &&
      !msg->messagecontextinfo().messagesecret().empty())
    children.push_back(getMessageReportingToken(plaintext, *msg, ownID, to, id));

  socket::Bytes data = co_await sendMessageNode(client_, ctx, std::move(node), timings);
  co_return data;
}

asio::awaitable<socket::Bytes> MessageSender::sendNewsletter(Context ctx, JID to, std::string id,
                                                             std::shared_ptr<Message> msg,
                                                             std::string mediaHandle,
                                                             SendTimings& timings) {
  binary::AttrMap attrs{{"to", to}, {"id", id}, {"type", getTypeFromMessage(*msg)}};
  if (!mediaHandle.empty()) attrs["media_id"] = mediaHandle;
  const Message* payload = msg.get();
  if (msg->has_editedmessage()) {
    attrs["edit"] = "3";
    payload = &msg->editedmessage().message().protocolmessage().editedmessage();
  } else if (msg->has_protocolmessage() &&
             msg->protocolmessage().type() == WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE) {
    attrs["edit"] = "8";
    payload = nullptr;
  }
  Node plaintext("plaintext");
  {
    Stopwatch watch(timings.Marshal);
    if (payload) {
      plaintext.Content = marshalProto(*payload, "failed to marshal message");
      if (const std::string media = getMediaTypeFromMessage(*payload); !media.empty())
        plaintext.Attrs["mediatype"] = media;
    }
  }
  Node node("message", std::move(attrs), binary::NodeList{std::move(plaintext)});
  socket::Bytes data = co_await sendMessageNode(client_, ctx, std::move(node), timings);
  co_return data;
}

asio::awaitable<socket::Bytes> MessageSender::sendPeerMessage(Context ctx, JID to, std::string id,
                                                              std::shared_ptr<Message> msg,
                                                              SendTimings& timings) {
  Node node = co_await preparePeerMessageNode(ctx, to, id, msg, timings);
  socket::Bytes data = co_await sendMessageNode(client_, ctx, std::move(node), timings);
  co_return data;
}

}  // namespace velmora
