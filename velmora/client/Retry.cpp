// Resending on request: the ring of recently sent messages, and the answer
// to a retry receipt, which encrypts the message afresh for the one device
// that could not decrypt it.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/SendSignal.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"

#include "velmora/proto/armadilloutil/Unmarshal.hpp"
#include "waConsumerApplication/WAConsumerApplication.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waMsgApplication/WAMsgApplication.pb.h"
#include "waMsgTransport/WAMsgTransport.pb.h"

namespace velmora {

namespace asio = boost::asio;
using util::errorf;
using WAWebProtobufsE2E::Message;

namespace {

// The purge has no timer of its own: it runs as part of remembering a message, so a client that
// sends nothing purges nothing.
constexpr auto RetryStorePurgeInterval = std::chrono::hours(12);
// Taken over from the receipt by resendNode, and only those that the receipt has.
constexpr std::array<std::string_view, 3> CopiedResendAttrs{"participant", "recipient", "edit"};

// Call it inside a catch block; anywhere else it gives a null pointer.
std::exception_ptr current() {
  return std::current_exception();
}

}  // namespace

// Remembers a message in the ring and, with UseRetryMessageStore on, in the store first. A store
// failure throws before the ring is touched, so the caller hears of it instead of ending up with a
// message held in memory alone.
void MessageSender::addRecentMessage(
    const Context& ctx, JID to, std::string id, std::shared_ptr<const Message> wa,
    std::shared_ptr<const WAMsgApplication::MessageApplication> fb) {
  if (client_.UseRetryMessageStore) {
    std::string data;
    // The tag that parseRecentMessage later picks the message type by, so both must use the same
    // two names.
    const char* format = wa ? "wa" : "fb";
    // With neither message given this is false, and the call throws rather than storing an empty
    // record.
    const bool ok = wa ? wa->SerializeToString(&data) : fb && fb->SerializeToString(&data);
    if (!ok)
      throw errorf("failed to marshal message for retry store: %w",
                   Error("protobuf encoding failed"));
    try {
      client_.Store->EventBuffer->AddOutgoingEvent(ctx, to, id, format,
                                                   binary::Bytes(data.begin(), data.end()));
    } catch (...) {
      throw errorf("failed to add message to retry store: %w", current());
    }
    const Time now = client_.timing_->wallNow();
    // Strictly more than twelve hours: after a purge at 08:00, a message at 20:00 leaves the store
    // alone and one at 20:01 purges it.
    if (now - lastRetryStoreClear_ > RetryStorePurgeInterval) {
      try {
        client_.Store->EventBuffer->DeleteOldOutgoingEvents(ctx);
      } catch (...) {
        throw errorf("failed to clear old messages from retry store: %w", current());
      }
      // Moved forward only after a purge that worked, so a failed one is tried again with the next
      // message.
      lastRetryStoreClear_ = now;
    }
  }
  // The arguments are moved only here, because the store call above still needs to and id.
  recentMessages_.add(recentMessageKey{std::move(to), std::move(id)},
                      RecentMessage{std::move(wa), std::move(fb)});
}

// The reverse of the encoding in addRecentMessage. The result has exactly one of its two pointers
// set, and a format other than the two known ones throws.
RecentMessage MessageSender::parseRecentMessage(const std::string& format,
                                                const binary::Bytes& data) {
  if (format == "wa") {
    auto msg = std::make_shared<Message>();
    if (!msg->ParseFromArray(data.data(), static_cast<int>(data.size())))
      throw Error("invalid protobuf encoding of a message");
    return RecentMessage{std::move(msg), nullptr};
  }
  if (format == "fb") {
    auto msg = std::make_shared<WAMsgApplication::MessageApplication>();
    if (!msg->ParseFromArray(data.data(), static_cast<int>(data.size())))
      throw Error("invalid protobuf encoding of a message application");
    return RecentMessage{nullptr, std::move(msg)};
  }
  throw errorf("unknown format in retry store: %s", format);
}

// Looks in the ring under the chat's JID, then under its alternate JID, and last in either the
// store or the GetMessageForRetry callback. An empty result means that no source had the message;
// findRemembered turns that into an error.
RecentMessage MessageSender::getMessageForRetry(const Context& ctx,
                                                const types::events::Receipt& receipt,
                                                const std::string& id) {
  if (RecentMessage found = recentMessages_.get(receipt.Chat, id); !found.IsEmpty()) return found;
  JID alt;
  try {
    alt = client_.Store->GetAltJID(ctx, receipt.Chat);
  } catch (...) {
    throw errorf("failed to get alternate JID for %s: %w", receipt.Chat, current());
  }
  // The same chat may have been remembered under its other address, for example sent to the phone
  // number while the receipt names the LID.
  if (!alt.IsEmpty()) {
    if (RecentMessage found = recentMessages_.get(alt, id); !found.IsEmpty()) return found;
  }
  // The callback is asked only when the store is off, and it can supply only the wa kind of
  // message.
  if (!client_.UseRetryMessageStore) {
    if (!client_.GetMessageForRetry) return {};
    auto msg = client_.GetMessageForRetry(receipt.Sender, receipt.Chat, id);
    if (!msg) return {};
    return RecentMessage{std::move(msg), nullptr};
  }
  std::pair<std::string, binary::Bytes> stored;
  try {
    stored = client_.Store->EventBuffer->GetOutgoingEvent(ctx, receipt.Chat, alt, id);
  } catch (...) {
    throw errorf("failed to get message from retry store: %w", current());
  }
  try {
    return parseRecentMessage(stored.first, stored.second);
  } catch (...) {
    throw errorf("failed to unmarshal payload in retry store: %w", current());
  }
}

// Gives the reason for a new session and whether to make one. The decision rests on whether a
// session exists, the retry count and the current time.
std::pair<std::string, bool> MessageSender::shouldRecreateSession(const Context& ctx,
                                                                  int retryCount, const JID& jid) {
  bool hasSession = false;
  try {
    hasSession = client_.Store->ContainsSession(ctx, jid.SignalAddress());
  } catch (...) {
    // When the store can't tell whether there is a session, the answer is no, and the resend goes
    // on without fetching a bundle.
    return {"", false};
  }
  return sessionRecreations_.decide(jid, hasSession, retryCount, client_.timing_->wallNow());
}

// True when the requester's user takes part in the chat and the requester's device is in that
// user's device list. Both must hold: a member's unknown device is refused, and so is a known
// device of someone outside the chat.
asio::awaitable<bool> MessageSender::isRetryRecipient(Context ctx, JID chat, JID requester) {
  const JID user = requester.ToNonAD();
  JID alt;
  try {
    alt = client_.Store->GetAltJID(ctx, user);
  } catch (...) {
    // Not fatal here, unlike in getMessageForRetry: alt stays empty and only the requester's own
    // address is compared.
    client_.Log->Warnf("Failed to get alternate JID for %s: %v", user, current());
  }
  const bool groupChat = chat.Server == types::GroupServer;
  std::vector<JID> users;
  if (groupChat) {
    users = (co_await client_.groups_->getCachedGroupData(ctx, chat)).Members;
  } else if (chat.Server == types::BroadcastServer) {
    users = co_await client_.users_->getBroadcastListParticipants(ctx, chat);
  } else {
    // In a direct chat the own account counts too, under both of its addresses, since its other
    // devices may ask for a message this one sent.
    users = {chat.ToNonAD(), client_.getOwnID().ToNonAD(), client_.getOwnLID().ToNonAD()};
    try {
      users.push_back(client_.Store->GetAltJID(ctx, chat.ToNonAD()));
    } catch (...) {
      client_.Log->Warnf("Failed to get alternate JID for %s: %v", chat, current());
    }
  }
  // Devices are stripped from both sides, so this compares people only. The list may hold empty
  // JIDs, which must not count as a match.
  const bool member = std::any_of(users.begin(), users.end(), [&](const JID& u) {
    return !u.IsEmpty() && (u.ToNonAD() == user || (!alt.IsEmpty() && u.ToNonAD() == alt));
  });
  if (!member) co_return false;
  // The device must be in the list messages to that person are encrypted
  // for (a group's fan-out leaves hosted devices out).
  std::vector<JID> asked{user};
  const std::vector<JID> devices = co_await client_.users_->getUserDevices(ctx, std::move(asked));
  // Equal device numbers are required: if the list has devices 0 and 2, a request from device 3
  // fails. Hosted devices are turned down for groups but accepted in direct and broadcast chats.
  co_return std::any_of(devices.begin(), devices.end(), [&](const JID& d) {
    const bool hosted = d.Server == types::HostedServer || d.Server == types::HostedLIDServer;
    return d.User == user.User && d.Device == requester.Device && (!groupChat || !hosted);
  });
}

// Runs the handler and acknowledges the receipt whatever came of it. Errors end here in the log
// and don't reach the caller.
asio::awaitable<void> MessageSender::tryHandleRetryReceipt(Context ctx,
                                                           types::events::Receipt receipt,
                                                           Node node) {
  Client::AckFunction ack = client_.maybeDeferredAck(ctx, node);
  bool failed = false;
  // The exception is carried out of the handler because C++ doesn't allow co_await inside a catch
  // block, and the ack has to be awaited.
  std::exception_ptr failure;
  try {
    co_await handleRetryReceipt(ctx, receipt, node);
  } catch (...) {
    failure = current();
  }
  if (failure) {
    const std::string first = receipt.MessageIDs.empty() ? "" : receipt.MessageIDs.front();
    client_.Log->Errorf("Failed to handle retry receipt for %s/%s from %s: %v", receipt.Chat, first,
                        receipt.Sender, failure);
    // Only a cancelled, timed out or disconnected attempt is reported to the ack as failed. Other
    // errors, such as a message that can't be found, are logged and acknowledged like a success.
    failed = isError(failure, ErrCanceled) || isError(failure, ErrDeadlineExceeded) ||
             isError(failure, ErrNotConnected);
  }
  co_await ack(failed);
}

// One resend being built: the message as remembered and the copy that goes
// out, the parts added for the requester, and the encrypted result. Each
// step is one stage of answering a retry receipt, in the order run.
struct MessageSender::RetryResend {
  RetryResend(MessageSender& sender, Client& client, const Context& ctx,
              const types::events::Receipt& receipt, const Node& node)
      : sender(sender), client(client), ctx(ctx), receipt(receipt), node(node) {}

  // These references point into the coroutine frame of handleRetryReceipt, so the object must not
  // outlive that call.
  MessageSender& sender;
  Client& client;
  const Context& ctx;
  const types::events::Receipt& receipt;
  const Node& node;
  std::string id;
  std::int64_t timestamp = 0;
  std::int64_t retryCount = 0;
  RecentMessage remembered;
  // Set only for an fb message with a consumer payload; messageTypes reads the node and media
  // types from it.
  std::shared_ptr<WAConsumerApplication::ConsumerApplication> consumer;
  // The resend works on a copy; the remembered message stays as it was sent.
  std::shared_ptr<Message> msg;
  // Kept apart from the message, since an fb message takes these parts as separate arguments of
  // the encryption. Its plaintext, and so its franking tag, stays unaffected by them.
  std::optional<WAMsgTransport::MessageTransport_Protocol_Ancillary_SenderKeyDistributionMessage>
      fbSKDM;
  std::optional<WAMsgTransport::MessageTransport_Protocol_Integral_DeviceSentMessage> fbDSM;
  binary::Bytes plaintext;
  binary::Bytes frankingTag;
  std::optional<PreKeyBundle> bundle;
  EncryptedNode enc;

  const JID& requester() const { return receipt.Sender; }
  const JID& chat() const { return receipt.Chat; }
  // Broadcast lists count as groups here, while isRetryRecipient uses the word for real groups
  // alone.
  bool groupChat() const {
    return chat().Server == types::GroupServer || chat().Server == types::BroadcastServer;
  }

  // The id comes from the retry child and not from the receipt's MessageIDs. The getter is asked
  // once at the end whether all three attributes were good.
  void readRequest() {
    auto [retryChild, found] = node.GetOptionalChildByTag("retry");
    if (!found) throw ElementMissingError("retry", "retry receipt");
    auto attrs = retryChild.AttrGetter();
    id = attrs.String("id");
    timestamp = attrs.Int("t");
    retryCount = attrs.Int("count");
    if (!attrs.OK()) std::rethrow_exception(attrs.Error());
  }

  // Afterwards msg is set for a wa message and null for an fb one, and the later steps choose
  // their branch by that.
  void findRemembered() {
    remembered = sender.getMessageForRetry(ctx, receipt, id);
    if (remembered.IsEmpty()) throw errorf("couldn't find message %s", id);
    if (remembered.fb && remembered.fb->payload().has_subprotocol() &&
        remembered.fb->payload().subprotocol().has_consumermessage()) {
      consumer = std::make_shared<WAConsumerApplication::ConsumerApplication>();
      try {
        proto::armadilloutil::Unmarshal(
            *consumer, &remembered.fb->payload().subprotocol().consumermessage(), 1);
      } catch (...) {
        throw errorf("failed to decode consumer message for retry: %w", current());
      }
    }
    if (remembered.wa) msg = std::make_shared<Message>(*remembered.wa);
  }

  // The receipt names its requester and may bring the keys to encrypt for,
  // so anyone able to put a receipt on the wire could otherwise have the
  // plaintext sent to a device of their choosing.
  asio::awaitable<bool> requesterMayHaveIt() {
    if (!co_await sender.isRetryRecipient(ctx, chat(), requester())) {
      client.Log->Warnf(
          "Ignoring retry receipt for %s/%s from %s: not a device of the message's recipients",
          chat(), id, requester());
      co_return false;
    }
    // Counted per requester and message, and only after the recipient check, so requests from
    // outsiders don't add to the count.
    if (const int counter = sender.incomingRetryCounts_.next(requester(), id);
        counter > MaxIncomingRetries) {
      client.Log->Warnf("Dropping retry request from %s for %s: internal retry counter is %d", id,
                        requester(), counter);
      co_return false;
    }
    co_return true;
  }

  // A group member gets the sender key again; the own account's other
  // device gets the message wrapped as sent by this one.
  asio::awaitable<void> addRequesterParts() {
    // The group case comes first: there the own account's devices also get the sender key and not
    // the wrapper.
    if (groupChat()) {
      co_await addSenderKey();
    } else if (receipt.IsFromMe) {
      if (msg) {
        // The wrapper is filled from the remembered message and then replaces msg, so the
        // callback, the type lookup and the serialization all see the wrapped form.
        auto wrapped = std::make_shared<Message>();
        auto* sent = wrapped->mutable_devicesentmessage();
        sent->set_destinationjid(chat().String());
        *sent->mutable_message() = *remembered.wa;
        msg = std::move(wrapped);
      } else {
        fbDSM.emplace();
        fbDSM->set_destinationjid(chat().String());
      }
    }
  }

  asio::awaitable<void> addSenderKey() {
    const std::string group = chat().String();
    binary::Bytes distribution;
    std::exception_ptr skdmFailure;
    {
      // The lock covers only the making of the distribution message, as the inner block ends
      // before the result is used. encrypt takes the same lock again later, so it must be free by
      // then.
      co_await sender.encryptLock().lock();
      socket::AsyncLock::Guard encryptGuard(sender.encryptLock());
      try {
        distribution = sendsignal::senderKeyDistribution(*client.Store, ctx, group,
                                                         client.getOwnLID().SignalAddress());
      } catch (...) {
        skdmFailure = current();
      }
    }
    // A missing sender key doesn't stop the resend: the message itself still goes out, encrypted
    // for the requester's device.
    if (skdmFailure) {
      client.Log->Warnf(
          "Failed to create sender key distribution message to include in retry of %s in %s to "
          "%s: %v",
          id, chat(), requester(), skdmFailure);
    } else if (msg) {
      auto* skdm = msg->mutable_senderkeydistributionmessage();
      skdm->set_groupid(group);
      skdm->set_axolotlsenderkeydistributionmessage(
          std::string(distribution.begin(), distribution.end()));
    } else {
      fbSKDM.emplace();
      fbSKDM->set_groupid(group);
      fbSKDM->set_axolotlsenderkeydistributionmessage(
          std::string(distribution.begin(), distribution.end()));
    }
  }

  // The callback sees the copy with the requester's parts already added, or null for an fb
  // message. A refusal ends the resend without an error, so the receipt is still acknowledged as
  // handled.
  bool allowedByCallback() const {
    if (client.PreRetryCallback &&
        !client.PreRetryCallback(receipt, id, static_cast<int>(retryCount), msg)) {
      client.Log->Debugf("Cancelled retry receipt in PreRetryCallback");
      return false;
    }
    return true;
  }

  // A Messenger message also carries the franking tag of its plaintext.
  void makePlaintext() {
    if (msg) {
      try {
        plaintext = chat().ToNonAD() == types::MuseJID
                        ? sender.encryptWASAMessage(ctx, types::MuseJID, id, *msg)
                        : marshalProto(*msg, "failed to marshal message");
      } catch (...) {
        throw errorf("failed to prepare message for retry: %w", current());
      }
      return;
    }
    try {
      plaintext = marshalProto(*remembered.fb, "protobuf encoding failed");
    } catch (...) {
      throw errorf("failed to marshal consumer message: %w", current());
    }
    const std::string& key = remembered.fb->metadata().frankingkey();
    // HMAC writes into the buffer directly, so it needs the full 32 bytes of a SHA-256 result
    // beforehand; the resize below then fits it to the length reported.
    frankingTag.resize(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), plaintext.data(), plaintext.size(),
         frankingTag.data(), &length);
    frankingTag.resize(length);
  }

  // The bundle the receipt brought, or a fresh one when the session should
  // be made anew; none keeps the session there is.
  asio::awaitable<void> findBundle() {
    // Keys in the receipt win outright: neither the session check nor a fetch from the server
    // takes place.
    if (auto [keys, hasKeys] = node.GetOptionalChildByTag("keys"); hasKeys) {
      try {
        bundle = nodeToPreKeyBundle(requester().Device, node);
      } catch (...) {
        throw errorf("failed to read prekey bundle in retry receipt: %w", current());
      }
      co_return;
    }
    auto [reason, recreate] =
        sender.shouldRecreateSession(ctx, static_cast<int>(retryCount), requester());
    if (!recreate) co_return;
    client.Log->Debugf(
        "Fetching prekeys for %s for handling retry receipt with no prekey bundle: %s", requester(),
        reason);
    std::vector<JID> asked{requester()};
    std::map<JID, PreKeyResp> fetched =
        co_await client.preKeys_->fetchPreKeys(ctx, std::move(asked));
    // Three outcomes are told apart: an error for this device, no entry or an entry without a
    // bundle, and a usable bundle. The first two throw.
    auto it = fetched.find(requester());
    if (it != fetched.end() && it->second.err)
      throw errorf("failed to fetch prekeys: %w", it->second.err);
    if (it == fetched.end() || !it->second.bundle)
      throw errorf("didn't get prekey bundle for %s (response size: %d)", requester(),
                   fetched.size());
    bundle = it->second.bundle;
  }

  // (node type, media type)
  std::pair<std::string, std::string> messageTypes() const {
    if (msg) return {getTypeFromMessage(*msg), getMediaTypeFromMessage(*msg)};
    if (consumer) {
      const fbMessageAttributes fb = getAttrsFromFBMessage(consumer.get());
      return {fb.NodeType, fb.NodeMediaType};
    }
    // An fb message without a consumer payload is sent as plain text type with no media type.
    return {"text", ""};
  }

  // A phone-number requester is encrypted for at its LID once one is known,
  // its sessions moved there first.
  JID encryptionTarget() const {
    // A requester at any other server, a LID included, is used as it stands.
    if (requester().Server != types::DefaultUserServer) return requester();
    JID lid;
    try {
      lid = client.Store->LIDs->GetLIDForPN(ctx, requester().ToNonAD());
    } catch (...) {
      // After a failed lookup lid is still empty, so the phone-number address is used.
      client.Log->Warnf("Failed to get LID for %s: %v", requester(), current());
    }
    if (lid.IsEmpty()) return requester();
    client.receiver_->migrateSessionStore(ctx, requester().ToNonAD(), lid.ToNonAD());
    JID target = lid.ToNonAD();
    // The LID is known per person, so the device is put back: device 3 of the number becomes
    // device 3 of the LID.
    target.Device = requester().Device;
    return target;
  }

  // Encrypts for the single requesting device and leaves the result in enc. The lock is held until
  // the coroutine ends, so no other holder can encrypt in between. Only the wa branch maps the
  // requester to its LID.
  asio::awaitable<void> encrypt(const std::string& mediaType) {
    // The requester's own count is sent back with the ciphertext.
    binary::AttrMap encAttrs{{"count", retryCount}};
    if (!mediaType.empty()) encAttrs["mediatype"] = mediaType;
    if (msg) {
      const JID target = encryptionTarget();
      co_await sender.encryptLock().lock();
      socket::AsyncLock::Guard encryptGuard(sender.encryptLock());
      try {
        enc = sender.encryptMessageForDevice(ctx, plaintext, target, bundle, encAttrs, nullptr);
      } catch (...) {
        throw errorf("failed to encrypt message for retry: %w", current());
      }
      co_return;
    }
    WAMsgTransport::MessageTransport_Payload payload;
    payload.mutable_applicationpayload()->set_payload(
        std::string(plaintext.begin(), plaintext.end()));
    payload.mutable_applicationpayload()->set_version(2);
    payload.set_futureproof(WACommon::PLACEHOLDER);
    co_await sender.encryptLock().lock();
    socket::AsyncLock::Guard encryptGuard(sender.encryptLock());
    try {
      enc.node = sender.encryptMessageForDeviceV3(ctx, payload, fbSKDM ? &*fbSKDM : nullptr,
                                                  fbDSM ? &*fbDSM : nullptr, requester(), bundle,
                                                  encAttrs);
    } catch (...) {
      throw errorf("failed to encrypt message for retry: %w", current());
    }
  }

  // Moves the encrypted node and the franking tag out of the object, so it can be called only
  // once, after encrypt.
  Node resendNode(const std::string& nodeType) {
    // Keeps the id and time given in the request, so that the resend stands for the old message
    // and not a new one.
    binary::AttrMap msgAttrs{{"type", nodeType}, {"id", id}, {"t", timestamp}};
    // The reply goes back to where the receipt came from.
    if (auto it = node.Attrs.find("from"); it != node.Attrs.end()) msgAttrs["to"] = it->second;
    if (!groupChat()) msgAttrs["device_fanout"] = false;
    for (std::string_view key : CopiedResendAttrs) {
      if (auto it = node.Attrs.find(key); it != node.Attrs.end())
        msgAttrs[std::string(key)] = it->second;
    }
    binary::NodeList content;
    if (msg) {
      // The content is built while msgAttrs is still whole; the attributes are moved into the node
      // only at the end.
      content =
          sender.getMessageContent(std::move(enc.node), *msg, msgAttrs, enc.includeIdentity, {});
    } else {
      content.push_back(std::move(enc.node));
      content.push_back(
          Node("franking", {}, binary::NodeList{Node("franking_tag", {}, std::move(frankingTag))}));
    }
    return Node("message", std::move(msgAttrs), std::move(content));
  }

  asio::awaitable<void> send(Node resend) {
    std::exception_ptr sendFailure;
    try {
      co_await client.infoQueries().sendNode(ctx, std::move(resend));
    } catch (...) {
      sendFailure = current();
    }
    // Wrapping with %w keeps the cause, which tryHandleRetryReceipt needs to recognise a lost
    // connection.
    if (sendFailure) throw errorf("failed to send retry message: %w", sendFailure);
    client.Log->Debugf("Sent retry #%d for %s/%s to %s", retryCount, chat(), id, requester());
  }
};

asio::awaitable<void> MessageSender::handleRetryReceipt(Context ctx, types::events::Receipt receipt,
                                                        Node node) {
  // The order below matters. The requester is checked before anything is prepared for it, its
  // parts must be in msg before the plaintext is made, and the bundle must be there before
  // encryption.
  RetryResend resend{*this, client_, ctx, receipt, node};
  resend.readRequest();
  resend.findRemembered();
  // Returning here is not a failure: the warning is already logged and the receipt gets its normal
  // ack.
  if (!co_await resend.requesterMayHaveIt()) co_return;
  co_await resend.addRequesterParts();
  if (!resend.allowedByCallback()) co_return;
  resend.makePlaintext();
  co_await resend.findBundle();
  auto [nodeType, mediaType] = resend.messageTypes();
  co_await resend.encrypt(mediaType);
  co_await resend.send(resend.resendNode(nodeType));
}

}  // namespace velmora
