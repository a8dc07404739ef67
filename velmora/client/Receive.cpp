// Incoming message, status, chat-state and call nodes: their sources and
// metadata, and where each goes next.
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waVnameCert/WAWebProtobufsVnameCert.pb.h"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

namespace {

bool onLID(const JID& jid) {
  return jid.Server == types::LIDServer || jid.Server == types::HostedLIDServer;
}

// Hosted accounts are reported as the ordinary accounts they stand for.
JID unhosted(JID jid) {
  if (jid.Server == types::HostedServer) jid.Server = std::string(types::DefaultUserServer);
  if (jid.Server == types::HostedLIDServer) jid.Server = std::string(types::LIDServer);
  return jid;
}

// A bot or meta element may sit one level further down, in a child of the
// same tag.
const Node& innermost(const Node& node, const std::string& tag, Node& holder) {
  auto [inner, found] = node.GetOptionalChildByTag(tag);
  if (!found) return node;
  holder = std::move(inner);
  return holder;
}

// The node's info, or nothing (logged) when its metadata is malformed.
std::optional<types::MessageInfo> parseOrLog(const MessageReceiver& receiver, const Client& client,
                                             const Node& node) {
  try {
    return receiver.parseMessageInfo(node);
  } catch (...) {
    client.Log->Warnf("Failed to parse message: %v", std::current_exception());
    return std::nullopt;
  }
}

}  // namespace

std::pair<types::MessageSource, std::exception_ptr> MessageReceiver::parseMessageSource(
    const Node& node, bool requireParticipant) const {
  types::MessageSource source;
  const JID ownID = client_.getOwnID();
  const JID ownLID = client_.getOwnLID();
  if (ownID.IsEmpty()) return {source, std::make_exception_ptr(ErrNotLoggedIn)};
  auto isOwn = [&](const JID& jid) {
    return !jid.User.empty() && (jid.User == ownID.User || jid.User == ownLID.User);
  };
  auto attrs = node.AttrGetter();
  const JID from = attrs.JID("from");
  source.AddressingMode = attrs.OptionalString("addressing_mode");
  if (from.Server == types::GroupServer || from.Server == types::BroadcastServer) {
    source.IsGroup = true;
    source.Chat = from;
    source.Sender =
        requireParticipant ? attrs.JID("participant") : attrs.OptionalJIDOrEmpty("participant");
    source.SenderAlt = attrs.OptionalJIDOrEmpty("participant_pn");
    if (source.SenderAlt.IsEmpty() && source.AddressingMode != "lid")
      source.SenderAlt = attrs.OptionalJIDOrEmpty("participant_lid");
    source.IsFromMe = isOwn(source.Sender);
    if (from.Server == types::BroadcastServer) {
      source.BroadcastListOwner = attrs.OptionalJIDOrEmpty("recipient");
      auto [participants, found] = node.GetOptionalChildByTag("participants");
      if (found && source.IsFromMe) {
        for (const Node& child : participants.GetChildren()) {
          if (child.Tag != "to") continue;
          auto to = child.AttrGetter();
          const JID jid = to.JID("jid");
          types::BroadcastRecipient recipient;
          if (jid.Server == types::LIDServer) {
            recipient.LID = jid;
            recipient.PN = to.OptionalJIDOrEmpty("peer_recipient_pn");
          } else {
            recipient.PN = jid;
            recipient.LID = to.OptionalJIDOrEmpty("peer_recipient_lid");
          }
          source.BroadcastRecipients.push_back(recipient);
        }
      }
    }
  } else if (from.Server == types::NewsletterServer) {
    source.Chat = from;
    source.Sender = from;
  } else if (isOwn(from)) {
    const JID sender = unhosted(from);
    source.IsFromMe = true;
    source.Sender = sender;
    const JID recipient = attrs.OptionalJIDOrEmpty("recipient");
    source.Chat = recipient.IsEmpty() ? sender.ToNonAD() : recipient;
    source.RecipientAlt =
        attrs.OptionalJIDOrEmpty(onLID(source.Chat) ? "peer_recipient_pn" : "peer_recipient_lid");
  } else if (from.IsBot()) {
    source.Sender = from;
    Node meta;
    auto [metaNode, found] = node.GetOptionalChildByTag("meta");
    const Node& metaSource = found ? (meta = std::move(metaNode), meta) : node;
    auto metaAttrs = metaSource.AttrGetter();
    const JID target = metaAttrs.OptionalJIDOrEmpty("target_chat_jid");
    source.Chat = target.IsEmpty() ? from : target.ToNonAD();
    if (!metaAttrs.OK()) return {source, metaAttrs.Error()};
    return {source, nullptr};
  } else {
    const JID sender = unhosted(from);
    source.Chat = sender.ToNonAD();
    source.Sender = sender;
    source.SenderAlt = attrs.OptionalJIDOrEmpty(onLID(from) ? "sender_pn" : "sender_lid");
  }
  if (!source.SenderAlt.IsEmpty() && source.SenderAlt.Device == 0)
    source.SenderAlt.Device = source.Sender.Device;
  if (!attrs.OK()) return {source, attrs.Error()};
  return {source, nullptr};
}

std::pair<types::MsgBotInfo, std::exception_ptr> MessageReceiver::parseMsgBotInfo(
    const Node& node) {
  types::MsgBotInfo info;
  Node holder;
  const Node& bot = innermost(node, "bot", holder);
  auto attrs = bot.AttrGetter();
  info.EditType = attrs.OptionalString("edit");
  if (info.EditType == "inner" || info.EditType == "last" || info.EditType == "full") {
    info.EditTargetID = attrs.OptionalString("edit_target_id");
    info.EditSenderTimestampMS = attrs.UnixMilli("sender_timestamp_ms");
  }
  info.ClientThreadID = attrs.OptionalString("client_thread_id");
  return {info, attrs.OK() ? nullptr : attrs.Error()};
}

std::pair<types::MsgMetaInfo, std::exception_ptr> MessageReceiver::parseMsgMetaInfo(
    const Node& node) {
  types::MsgMetaInfo info;
  Node holder;
  const Node& meta = innermost(node, "meta", holder);
  auto attrs = meta.AttrGetter();
  info.TargetID = attrs.OptionalString("target_id");
  info.TargetSender = attrs.OptionalJIDOrEmpty("target_sender_jid");
  info.TargetChat = attrs.OptionalJIDOrEmpty("target_chat_jid");
  if (auto [value, found] = attrs.GetBool("deprecated_lid_session", false); found)
    info.DeprecatedLIDSession = value;
  info.ThreadMessageID = attrs.OptionalString("thread_msg_id");
  info.ThreadMessageSenderJID = attrs.OptionalJIDOrEmpty("thread_msg_sender_jid");
  return {info, attrs.OK() ? nullptr : attrs.Error()};
}

types::MessageInfo MessageReceiver::parseMessageInfo(const Node& node) const {
  auto [source, sourceError] = parseMessageSource(node, true);
  if (sourceError) std::rethrow_exception(sourceError);
  types::MessageInfo info;
  static_cast<types::MessageSource&>(info) = std::move(source);
  auto attrs = node.AttrGetter();
  info.ID = attrs.String("id");
  info.ServerID = attrs.OptionalInt("server_id");
  info.Timestamp = attrs.UnixTime("t");
  info.PushName = attrs.OptionalString("notify");
  info.Category = attrs.OptionalString("category");
  info.Type = attrs.OptionalString("type");
  info.Edit = attrs.OptionalString("edit");
  if (!attrs.OK()) std::rethrow_exception(attrs.Error());
  for (const Node& child : node.GetChildren()) {
    if (child.Tag == "bot") {
      auto [bot, error] = parseMsgBotInfo(child);
      info.MsgBotInfo = bot;
      if (error) client_.Log->Warnf("Failed to parse <bot> node in %s: %v", info.ID, error);
    } else if (child.Tag == "meta") {
      auto [meta, error] = parseMsgMetaInfo(child);
      info.MsgMetaInfo = meta;
      if (error) client_.Log->Warnf("Failed to parse <meta> node in %s: %v", info.ID, error);
    } else if (child.Tag == "multicast") {
      info.Multicast = true;
    } else if (child.Tag == "verified_name") {
      try {
        info.VerifiedName = parseVerifiedNameContent(child);
      } catch (...) {
        client_.Log->Warnf("Failed to parse verified_name node in %s: %v", info.ID,
                           std::current_exception());
      }
    } else if (child.Tag != "trace" && child.Tag != "franking") {
      auto it = child.Attrs.find("mediatype");
      if (it != child.Attrs.end() && it->second.text()) info.MediaType = *it->second.text();
    }
  }
  return info;
}

asio::awaitable<void> MessageReceiver::handleEncryptedMessage(Context ctx, Node node) {
  auto parsed = parseOrLog(*this, client_, node);
  if (!parsed) {
    co_await client_.sendAck(ctx, node, 487);
    co_return;
  }
  types::MessageInfo info = std::move(*parsed);
  noteSender(ctx, info);
  if (info.Sender.Server == types::NewsletterServer) {
    auto ack = client_.maybeDeferredAck(ctx, node);
    const bool failed = handlePlaintextMessage(ctx, info, node);
    co_await ack(failed);
    co_return;
  }
  co_await decryptMessages(ctx, std::move(info), std::move(node));
}

void MessageReceiver::noteSender(const Context& ctx, const types::MessageInfo& info) {
  if (!info.SenderAlt.IsEmpty())
    client_.StoreLIDPNMapping(ctx, info.SenderAlt, info.Sender);
  else if (!info.RecipientAlt.IsEmpty())
    client_.StoreLIDPNMapping(ctx, info.RecipientAlt, info.Chat);
  auto self = client_.shared_from_this();
  if (info.VerifiedName && info.VerifiedName->Details &&
      !info.VerifiedName->Details->verifiedname().empty()) {
    const std::string name = info.VerifiedName->Details->verifiedname();
    client_.spawn(
        [self, ctx, info, name]() -> asio::awaitable<void> {
          co_await self->users_->updateBusinessName(ctx, info.Sender, info.SenderAlt, info, name);
        },
        "business name update");
  }
  if (!info.PushName.empty() && info.PushName != "-" &&
      !(client_.MessengerConfig && info.PushName == "username")) {
    client_.spawn(
        [self, ctx, info]() -> asio::awaitable<void> {
          co_await self->users_->updatePushName(ctx, info.Sender, info.SenderAlt, info,
                                                info.PushName);
        },
        "push name update");
  }
}

asio::awaitable<void> MessageReceiver::handleUnencryptedMessage(Context ctx, Node node) {
  auto parsed = parseOrLog(*this, client_, node);
  if (!parsed) {
    co_await client_.sendAck(ctx, node, 487);
    co_return;
  }
  types::MessageInfo info = std::move(*parsed);
  if (info.Sender.Server != types::NewsletterServer) {
    co_await client_.sendAck(ctx, node, 0);
    co_return;
  }
  info.IsNewsletterStatus = true;
  auto ack = client_.maybeDeferredAck(ctx, node);
  const bool failed = handlePlaintextMessage(ctx, info, node);
  co_await ack(failed);
}

bool MessageReceiver::handlePlaintextMessage(const Context& ctx, const types::MessageInfo& info,
                                             const Node& node) {
  auto [plaintext, found] = node.GetOptionalChildByTag("plaintext");
  if (!found) return false;
  const binary::Bytes* bytes = plaintext.contentBytes();
  if (!bytes) {
    client_.Log->Warnf("Plaintext message from %s doesn't have byte content", info.SourceString());
    return false;
  }
  auto message = std::make_shared<WAWebProtobufsE2E::Message>();
  if (!message->ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) {
    client_.Log->Warnf("Error unmarshaling plaintext message from %s: %v", info.SourceString(),
                       "cannot parse protobuf");
    return false;
  }
  storeMessageSecret(ctx, info, *message);
  events::Message event;
  event.Info = info;
  event.RawMessage = message;
  if (auto [meta, hasMeta] = node.GetOptionalChildByTag("meta"); hasMeta) {
    auto attrs = meta.AttrGetter();
    events::NewsletterMessageMeta newsletter;
    if (auto [t, ok] = attrs.GetUnixMilli("msg_edit_t", false); ok) newsletter.EditTS = t;
    if (auto [t, ok] = attrs.GetUnixTime("original_msg_t", false); ok) newsletter.OriginalTS = t;
    event.NewsletterMeta = newsletter;
  }
  return client_.dispatchEvent(std::move(event.UnwrapRaw()));
}

asio::awaitable<void> Client::handleChatState(Context, Node node) {
  auto [source, error] = receiver_->parseMessageSource(node, true);
  if (error) {
    Log->Warnf("Failed to parse chat state update: %v", error);
    co_return;
  }
  const auto children = node.GetChildren();
  if (children.size() != 1) {
    Log->Warnf("Failed to parse chat state update: unexpected number of children in element (%d)",
               children.size());
    co_return;
  }
  const Node& child = children[0];
  if (child.Tag != "composing" && child.Tag != "paused")
    Log->Warnf("Unrecognized chat presence state %s", child.Tag);
  events::ChatPresence event;
  static_cast<types::MessageSource&>(event) = source;
  event.State = child.Tag;
  event.Media = child.AttrGetter().OptionalString("media");
  dispatchEvent(event);
}

asio::awaitable<void> Client::handleCallEvent(Context ctx, Node node) {
  // Every call node is acknowledged, whatever the event handlers say.
  auto ack = maybeDeferredAck(ctx, node);
  dispatchEvent(parseCallEvent(node));
  co_await ack(false);
}

}  // namespace velmora
