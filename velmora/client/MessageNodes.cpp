// The message node as it leaves: attributes read from the message, the
// per-device fan-out with one Signal session each, and the children around
// it.
#include <algorithm>
#include <set>

#include "velmora/client/Client.hpp"
#include "velmora/client/MessagePadding.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/SendSignal.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
using util::errorf;
using WAWebProtobufsE2E::Message;

namespace {

// Meant for use inside a catch block, where it hands the active exception to errorf as the cause;
// outside one the pointer is null.
std::exception_ptr current() {
  return std::current_exception();
}

// The message inside the first wrapper that holds one, repeatedly.
const Message& unwrap(const Message& msg, bool buttonsOnly) {
  // The walk copies nothing: the result refers into the message passed in, which must outlive it.
  // With buttonsOnly set, just the two view-once forms and the ephemeral wrapper are opened, and
  // content in the other three stays wrapped.
  const Message* m = &msg;
  for (;;) {
    const WAWebProtobufsE2E::FutureProofMessage* inner = nullptr;
    if (m->has_viewoncemessage())
      inner = &m->viewoncemessage();
    else if (m->has_viewoncemessagev2())
      inner = &m->viewoncemessagev2();
    else if (!buttonsOnly && m->has_viewoncemessagev2extension())
      inner = &m->viewoncemessagev2extension();
    else if (!buttonsOnly && m->has_lottiestickermessage())
      inner = &m->lottiestickermessage();
    else if (m->has_ephemeralmessage())
      inner = &m->ephemeralmessage();
    else if (!buttonsOnly && m->has_documentwithcaptionmessage())
      inner = &m->documentwithcaptionmessage();
    // A wrapper that holds no message ends the walk, and the message carrying that wrapper is
    // returned as it is.
    if (!inner || !inner->has_message()) return *m;
    m = &inner->message();
  }
}

}  // namespace

// The first match decides. A text message counts as media only if its title field is present, and
// then gives "url". Audio and video split on a flag: a voice note is "ptt" instead of "audio", a
// looping clip "gif" instead of "video".
std::string getMediaTypeFromMessage(const Message& original) {
  const Message& msg = unwrap(original, false);
  if (msg.has_extendedtextmessage() && msg.extendedtextmessage().has_title()) return "url";
  if (msg.has_imagemessage()) return "image";
  if (msg.has_stickermessage()) return "sticker";
  if (msg.has_documentmessage()) return "document";
  if (msg.has_audiomessage()) return msg.audiomessage().ptt() ? "ptt" : "audio";
  if (msg.has_videomessage()) return msg.videomessage().gifplayback() ? "gif" : "video";
  if (msg.has_contactmessage()) return "vcard";
  if (msg.has_contactsarraymessage()) return "contact_array";
  if (msg.has_listmessage()) return "list";
  if (msg.has_listresponsemessage()) return "list_response";
  if (msg.has_buttonsresponsemessage()) return "buttons_response";
  if (msg.has_ordermessage()) return "order";
  if (msg.has_productmessage()) return "product";
  if (msg.has_interactiveresponsemessage()) return "native_flow_response";
  return {};
}

// Reactions and polls are tested before media, and whatever matches nothing is "text". The media
// test covers more than files: a titled text message, a contact or a list makes the type "media"
// too.
std::string getTypeFromMessage(const Message& original) {
  const Message& msg = unwrap(original, false);
  if (msg.has_reactionmessage() || msg.has_encreactionmessage()) return "reaction";
  if (msg.has_pollcreationmessage() || msg.has_pollupdatemessage()) return "poll";
  if (!getMediaTypeFromMessage(msg).empty()) return "media";
  return "text";
}

// Names the child placed inside the "biz" node; empty means no such node is added. The names are
// separate from the media types: an interactive response is "interactive_response" here but
// "native_flow_response" there.
std::string getButtonTypeFromMessage(const Message& original) {
  const Message& msg = unwrap(original, true);
  if (msg.has_buttonsmessage()) return "buttons";
  if (msg.has_buttonsresponsemessage()) return "buttons_response";
  if (msg.has_listmessage()) return "list";
  if (msg.has_listresponsemessage()) return "list_response";
  if (msg.has_interactiveresponsemessage()) return "interactive_response";
  return {};
}

// Only a list message has attributes; other button kinds get a node without them. A list type
// outside the two known ones is still sent, as "unknown".
binary::AttrMap getButtonAttributes(const Message& original) {
  const Message& msg = unwrap(original, true);
  if (msg.has_templatemessage() || !msg.has_listmessage()) return {};
  std::string type;
  switch (msg.listmessage().listtype()) {
    case WAWebProtobufsE2E::ListMessage_ListType_SINGLE_SELECT:
      type = "single_select";
      break;
    case WAWebProtobufsE2E::ListMessage_ListType_PRODUCT_LIST:
      type = "product_list";
      break;
    default:
      type = "unknown";
  }
  return {{"v", "2"}, {"type", type}};
}

// Finds the value of the "edit" attribute, empty when the message changes nothing earlier. An edit
// wrapper is opened first by recursion, so the answer comes from the message inside it.
std::string getEditAttribute(const Message& msg) {
  if (msg.has_editedmessage() && msg.editedmessage().has_message())
    return getEditAttribute(msg.editedmessage().message());
  // A protocol message with a key settles the answer here: types other than edit and revoke return
  // empty without reaching the checks below. A revoke gives "7" if the key is marked as from the
  // sender and "8" otherwise.
  if (msg.has_protocolmessage() && msg.protocolmessage().has_key()) {
    const auto& protocol = msg.protocolmessage();
    switch (protocol.type()) {
      case WAWebProtobufsE2E::ProtocolMessage_Type_MESSAGE_EDIT:
        if (protocol.has_editedmessage()) return "1";
        return {};
      case WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE:
        return protocol.key().fromme() ? "7" : "8";
      default:
        return {};
    }
  }
  // A reaction with empty text withdraws an earlier one, so it is marked like a revoke of one's
  // own message.
  if (msg.has_reactionmessage() && msg.reactionmessage().text().empty()) return "7";
  if (msg.has_keepinchatmessage() && msg.keepinchatmessage().key().fromme() &&
      msg.keepinchatmessage().keeptype() == WAWebProtobufsE2E::UNDO_KEEP_FOR_ALL)
    return "7";
  if (msg.has_pininchatmessage()) return "2";
  return {};
}

// The caller's text in what leads the error, which tells apart the several encodings made for one
// send.
binary::Bytes marshalProto(const google::protobuf::MessageLite& msg, std::string_view what) {
  std::string out;
  if (!msg.SerializeToString(&out)) throw errorf("%s: %s", what, "protobuf encoding failed");
  return binary::Bytes(out.begin(), out.end());
}

// A missing message is accepted for newsletters only and gives empty plaintext. The second
// encoding, for the sender's other devices, is made only when the target is neither a group nor a
// newsletter; elsewhere ownDevice stays unset, and later steps read that as a sign.
MarshalledMessage marshalMessage(const JID& to, const Message* msg) {
  MarshalledMessage out;
  if (!msg) {
    if (to.Server == types::NewsletterServer) return out;
    throw Error("failed to marshal message: no message");
  }
  out.plaintext = marshalProto(*msg, "failed to marshal message");
  if (to.Server != types::GroupServer && to.Server != types::NewsletterServer) {
    // The copy for own devices wraps the message together with its destination, which tells them
    // the chat it belongs to. The context info is repeated on the outer message, so it can be read
    // there without opening the wrapper.
    Message own;
    auto* sent = own.mutable_devicesentmessage();
    sent->set_destinationjid(to.String());
    *sent->mutable_message() = *msg;
    if (msg->has_messagecontextinfo())
      *own.mutable_messagecontextinfo() = msg->messagecontextinfo();
    out.ownDevice = marshalProto(own, "failed to marshal message (for own devices)");
  }
  return out;
}

// Failure is not reported to the caller: it is logged and the process ends.
Node MessageSender::makeDeviceIdentityNode() const {
  std::string data;
  if (!client_.Store->Account.SerializeToString(&data)) {
    client_.Log->Errorf("failed to marshal device identity: protobuf encoding failed");
    std::abort();
  }
  return Node("device-identity", {}, binary::Bytes(data.begin(), data.end()));
}

// Builds the children in a fixed order: the base node, device identity, poll meta, bot, meta,
// extra nodes, then "biz".
binary::NodeList MessageSender::getMessageContent(Node baseNode, const Message& msg,
                                                  const binary::AttrMap& msgAttrs,
                                                  bool includeIdentity,
                                                  const messageNodeExtras& extras) const {
  binary::NodeList content{std::move(baseNode)};
  if (includeIdentity) content.push_back(makeDeviceIdentityNode());
  // Relies on the "type" that prepareMessageNode took from getTypeFromMessage, so the attributes
  // must be filled in before this call.
  if (auto it = msgAttrs.find("type"); it != msgAttrs.end() && it->second == "poll") {
    content.push_back(
        Node("meta", {{"polltype", msg.has_pollupdatemessage() ? "vote" : "creation"}}));
  }
  if (extras.BotNode) content.push_back(*extras.BotNode);
  if (extras.MetaNode) content.push_back(*extras.MetaNode);
  if (extras.ExtraNodes)
    content.insert(content.end(), extras.ExtraNodes->begin(), extras.ExtraNodes->end());
  if (const std::string button = getButtonTypeFromMessage(msg); !button.empty())
    content.push_back(Node("biz", {}, binary::NodeList{Node(button, getButtonAttributes(msg))}));
  return content;
}

// Made on first use and then kept, so all callers wait on the same lock. The creation has no guard
// of its own, so calls must not run in parallel.
socket::AsyncLock& MessageSender::encryptLock() {
  if (!encryptLock_) encryptLock_.emplace(client_.executor_);
  return *encryptLock_;
}

socket::AsyncLock& MessageSender::messageSendLock() {
  if (!messageSendLock_) messageSendLock_.emplace(client_.executor_);
  return *messageSendLock_;
}

// A session built from a bundle whose identity changed: with auto trust the
// stored identity (and the session under it) goes, then the bundle is tried
// again.
void MessageSender::processBundleTrusting(const Context& ctx, const JID& to,
                                          const PreKeyBundle& bundle) {
  const types::SignalAddress address = to.SignalAddress();
  try {
    sendsignal::processBundle(*client_.Store, ctx, address, bundle);
    return;
  } catch (const Error& e) {
    // Only an untrusted identity with auto trust switched on goes on to the retry below; other
    // failures leave here with their cause wrapped.
    if (!e.is(sendsignal::ErrUntrustedIdentity) || !client_.AutoTrustIdentity)
      throw errorf("failed to process prekey bundle: %w", current());
    client_.Log->Warnf(
        "Got %v error while trying to process prekey bundle for %s, clearing stored identity and "
        "retrying",
        current(), to);
  } catch (...) {
    throw errorf("failed to process prekey bundle: %w", current());
  }
  try {
    client_.receiver_->clearUntrustedIdentity(ctx, to);
  } catch (...) {
    throw errorf("failed to clear untrusted identity: %w", current());
  }
  // The one retry. If the bundle is refused again, the error goes to the caller.
  try {
    sendsignal::processBundle(*client_.Store, ctx, address, bundle);
  } catch (...) {
    throw errorf("failed to process prekey bundle: %w", current());
  }
}

// With a bundle the session is built first; without one it must already exist, or ErrNoSession is
// thrown. Encrypting changes the session's state, so the caller must hold encryptLock. If the
// context came from the session cache, the caller also has to write the cache back.
MessageSender::EncryptedNode MessageSender::encryptMessageForDevice(
    const Context& ctx, const binary::Bytes& plaintext, const JID& to,
    const std::optional<PreKeyBundle>& bundle, const binary::AttrMap& encAttrs,
    const std::map<std::string, bool>* sessions) {
  const types::SignalAddress address = to.SignalAddress();
  if (bundle) {
    client_.Log->Debugf("Processing prekey bundle for %s", to);
    processBundleTrusting(ctx, to, *bundle);
  } else {
    bool known = false;
    bool answered = false;
    // An entry in the prefetched map is final, even when it says there is no session. The store is
    // asked only if the map is absent or lacks the address.
    if (sessions) {
      if (auto it = sessions->find(address.String()); it != sessions->end()) {
        known = it->second;
        answered = true;
      }
    }
    if (!answered) known = client_.Store->ContainsSession(ctx, address);
    if (!known) throw errorf("%w with %s", ErrNoSession, address.String());
  }
  sendsignal::Ciphertext ciphertext;
  try {
    ciphertext = sendsignal::encrypt(*client_.Store, ctx, address, padMessage(plaintext));
  } catch (...) {
    throw errorf("cipher encryption failed: %w", current());
  }
  binary::AttrMap attrs{{"v", "2"}, {"type", ciphertext.preKeyMessage ? "pkmsg" : "msg"}};
  // The caller's attributes go in last and may replace the two above, so the identity test below
  // reads the merged type. A "pkmsg" needs the sender's device identity node beside it unless a
  // messenger configuration is set.
  for (const auto& [key, value] : encAttrs)
    attrs[key] = value;
  const bool identity = attrs["type"] == "pkmsg" && !client_.MessengerConfig;
  return EncryptedNode{Node("enc", std::move(attrs), std::move(ciphertext.data)), identity};
}

// Encrypts one copy per device in five steps: find LIDs for phone-number JIDs, prefetch sessions,
// fetch bundles where none exists, encrypt, and save the sessions. One device's failure is logged
// and skipped, while failures of the shared steps end the send.
asio::awaitable<MessageSender::EncryptedDevices> MessageSender::encryptMessageForDevices(
    Context ctx, std::vector<JID> devices, std::string id, binary::Bytes plaintext,
    std::optional<binary::Bytes> ownDevicePlaintext, binary::AttrMap encAttrs) {
  const JID ownID = client_.getOwnID();
  const JID ownLID = client_.getOwnLID();
  // Compares the whole JID, so only the sending device is left out; the account's other devices
  // still get a copy.
  auto isOwn = [&](const JID& d) { return d == ownID || d == ownLID; };

  std::vector<JID> pns;
  for (const auto& d : devices)
    if (d.Server == types::DefaultUserServer && !isOwn(d)) pns.push_back(d.ToNonAD());
  // Several devices of one user give the same bare JID, and one lookup is enough. Sorting comes
  // first because unique removes only neighbouring duplicates.
  std::sort(pns.begin(), pns.end());
  pns.erase(std::unique(pns.begin(), pns.end()), pns.end());
  std::map<JID, JID> lids;
  if (!pns.empty()) {
    try {
      lids = client_.Store->LIDs->GetManyLIDsForPNs(ctx, pns);
    } catch (...) {
      throw errorf("failed to fetch LID mappings: %w", current());
    }
  }

  // Held from the session prefetch to the write-back, so that no other
  // session step (a resend) is overwritten by the batch.
  co_await encryptLock().lock();
  socket::AsyncLock::Guard encryptGuard(encryptLock());

  std::map<JID, JID> encryptionJID;
  std::vector<types::SignalAddress> addresses;
  for (const auto& d : devices) {
    if (isOwn(d)) continue;
    JID target = d;
    if (d.Server == types::DefaultUserServer) {
      // With a known LID the session is kept under it, with the device number carried over: device
      // 3 stays device 3. The migration has to come before the prefetch, which looks under the new
      // address.
      if (auto it = lids.find(d.ToNonAD()); it != lids.end() && !it->second.IsEmpty()) {
        target = it->second.ToNonAD();
        target.Device = d.Device;
        client_.receiver_->migrateSessionStore(ctx, d.ToNonAD(), target.ToNonAD());
      }
    }
    // Keyed by the original JID, which the "to" node will carry; the target serves for sessions
    // and bundles.
    encryptionJID[d] = target;
    addresses.push_back(target.SignalAddress());
  }

  std::map<std::string, bool> known;
  Context sessionCtx = ctx;
  try {
    // Later session reads and writes use the returned context, and PutCachedSessions stores them
    // at the end.
    auto [found, cachedCtx] = client_.Store->WithCachedSessions(ctx, addresses);
    known = std::move(found);
    sessionCtx = std::move(cachedCtx);
  } catch (...) {
    throw errorf("failed to prefetch sessions: %w", current());
  }

  std::vector<JID> missing;
  for (const auto& [device, target] : encryptionJID) {
    auto it = known.find(target.SignalAddress().String());
    if (it == known.end() || !it->second) missing.push_back(target);
  }
  std::optional<std::map<JID, std::optional<PreKeyBundle>>> bundles;
  if (!missing.empty()) bundles = co_await client_.preKeys_->fetchPreKeysNoError(ctx, missing);

  EncryptedDevices out;
  // A send whose every recipient device failed reaches nobody: it fails
  // rather than leaving with an empty fan-out.
  std::size_t recipientDevices = 0, recipientsReached = 0;
  std::exception_ptr lastFailure;
  for (const auto& d : devices) {
    if (isOwn(d)) continue;
    const bool recipient = d.User != ownID.User && d.User != ownLID.User;
    recipientDevices += recipient;
    const JID& target = encryptionJID[d];
    // The account's other devices get the wrapped text when there is one; in a group there is
    // none, and they receive the same plaintext as everybody.
    const binary::Bytes& text =
        ownDevicePlaintext && (d.User == ownID.User || d.User == ownLID.User) ? *ownDevicePlaintext
                                                                              : plaintext;
    std::optional<PreKeyBundle> bundle;
    if (bundles) {
      if (auto it = bundles->find(target); it != bundles->end()) bundle = it->second;
    }
    try {
      EncryptedNode enc =
          encryptMessageForDevice(sessionCtx, text, target, bundle, encAttrs, &known);
      out.nodes.push_back(Node("to", {{"jid", d}}, binary::NodeList{std::move(enc.node)}));
      out.includeIdentity = out.includeIdentity || enc.includeIdentity;
      recipientsReached += recipient;
    } catch (...) {
      // After a cancellation the rest of the devices would be wasted work, so the whole send
      // stops.
      if (ctx.cancelled()) throw;
      client_.Log->Warnf("Failed to encrypt %s for %s: %v", id, d, current());
      if (recipient) lastFailure = current();
    }
  }
  // If all 3 devices of a recipient fail, the last failure is thrown; if one succeeds, the send
  // goes on. A list holding only own devices counts 0 recipients and passes.
  if (recipientDevices > 0 && recipientsReached == 0)
    throw errorf("failed to encrypt %s for any of the recipient's %d devices: %w", id,
                 recipientDevices, lastFailure);
  // Saved before the nodes are returned, so that no ciphertext leaves while the stored session is
  // still behind it.
  try {
    client_.Store->PutCachedSessions(sessionCtx);
  } catch (...) {
    throw errorf("failed to save cached sessions: %w", current());
  }
  co_return out;
}

asio::awaitable<MessageSender::PreparedNode> MessageSender::prepareMessageNode(
    Context ctx, JID to, std::string id, std::shared_ptr<const Message> msg,
    std::vector<JID> participants, binary::Bytes plaintext,
    std::optional<binary::Bytes> ownDevicePlaintext, SendTimings& timings,
    const messageNodeExtras& extras) {
  std::vector<JID> devices;
  {
    Stopwatch watch(timings.DeviceList);
    try {
      devices = co_await client_.users_->getUserDevices(ctx, participants);
    } catch (...) {
      throw errorf("failed to get device list: %w", current());
    }
  }
  if (to.Server == types::GroupServer) {
    // Hosted devices take no part in group sends, so they are removed before encryption and are
    // missing from the returned list too.
    std::erase_if(devices, [](const JID& d) {
      return d.Server == types::HostedServer || d.Server == types::HostedLIDServer;
    });
  }

  binary::AttrMap attrs{{"id", id}, {"type", getTypeFromMessage(*msg)}, {"to", to}};
  if (!extras.PeerRecipientPN.IsEmpty()) attrs["peer_recipient_pn"] = extras.PeerRecipientPN;
  if (!extras.AddressingMode.empty()) attrs["addressing_mode"] = extras.AddressingMode;
  const std::string edit = getEditAttribute(*msg);
  if (!edit.empty()) attrs["edit"] = edit;

  binary::AttrMap encAttrs;
  // Only a send with a separate text for own devices names the media type here. The check has to
  // stay ahead of the call below, which moves that text away.
  if (const std::string media = getMediaTypeFromMessage(*msg); ownDevicePlaintext && !media.empty())
    encAttrs["mediatype"] = media;
  // Edits, revokes, reactions and poll votes act on an earlier message, so a device that cannot
  // decrypt one is told to hide the failure.
  if (!edit.empty() || attrs["type"] == "reaction" || msg->has_pollupdatemessage())
    encAttrs["decrypt-fail"] = "hide";

  EncryptedDevices encrypted;
  {
    Stopwatch watch(timings.DeviceEncrypt);
    encrypted = co_await encryptMessageForDevices(ctx, devices, id, std::move(plaintext),
                                                  std::move(ownDevicePlaintext), encAttrs);
  }
  Node participantsNode("participants", {}, std::move(encrypted.nodes));
  binary::NodeList content = getMessageContent(std::move(participantsNode), *msg, attrs,
                                               encrypted.includeIdentity, extras);
  // The list was passed on by copy, so it is still complete here and includes devices whose
  // encryption failed.
  co_return PreparedNode{Node("message", std::move(attrs), std::move(content)), std::move(devices)};
}

// Builds a message for a single peer device: the "enc" node is a direct child with no
// "participants" around it, and the plaintext is encrypted without the wrapper used for own
// devices.
asio::awaitable<Node> MessageSender::preparePeerMessageNode(Context ctx, JID to, std::string id,
                                                            std::shared_ptr<const Message> msg,
                                                            SendTimings& timings) {
  binary::AttrMap attrs{{"id", id}, {"type", "text"}, {"category", "peer"}, {"to", to}};
  if (msg->has_protocolmessage()) {
    const auto& protocol = msg->protocolmessage();
    if (protocol.type() == WAWebProtobufsE2E::ProtocolMessage_Type_APP_STATE_SYNC_KEY_REQUEST) {
      attrs["push_priority"] = "high";
    } else if (protocol.peerdataoperationrequestmessage().peerdataoperationrequesttype() ==
               WAWebProtobufsE2E::HISTORY_SYNC_ON_DEMAND) {
      attrs["push_priority"] = "high_force";
      attrs["privacy_sensitive"] = "1";
    }
  }
  binary::Bytes plaintext;
  {
    Stopwatch watch(timings.Marshal);
    plaintext = marshalProto(*msg, "failed to marshal message");
  }
  // Only the session moves to the LID; the "to" attribute set above keeps the address the caller
  // gave.
  JID target = to;
  if (to.Server == types::DefaultUserServer) {
    try {
      target = client_.Store->LIDs->GetLIDForPN(ctx, to);
    } catch (...) {
      throw errorf("failed to get LID for PN %s: %w", to, current());
    }
  }
  EncryptedNode enc;
  {
    Stopwatch watch(timings.DeviceEncrypt);
    co_await encryptLock().lock();
    socket::AsyncLock::Guard encryptGuard(encryptLock());
    try {
      // No bundle is fetched on this path: with neither bundle nor map, the store is asked
      // directly, and a missing session fails the send.
      enc = encryptMessageForDevice(ctx, plaintext, target, std::nullopt, {}, nullptr);
    } catch (...) {
      throw errorf("failed to encrypt peer message for %s: %v", target, current());
    }
  }
  binary::NodeList content{Node("meta", {{"appdata", "default"}}), std::move(enc.node)};
  if (enc.includeIdentity) content.push_back(makeDeviceIdentityNode());
  co_return Node("message", std::move(attrs), std::move(content));
}

}  // namespace velmora
