// Asking again for a message this device could not decrypt: a retry
// receipt to its sender and, after a delay, a request to the own phone.
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/ReceiveInternal.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
using binary::Bytes;

namespace {

Bytes bigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

asio::awaitable<void> MessageReceiver::sendRetryReceipt(Context ctx, Node node,
                                                        types::MessageInfo info,
                                                        bool forceIncludeIdentity) {
  auto attrs = node.AttrGetter();
  const std::string id = attrs.OptionalString("id");
  std::int64_t encCount = 0;
  if (const auto children = node.GetChildren(); children.size() == 1 && children[0].Tag == "enc")
    encCount = children[0].AttrGetter().OptionalInt("count");
  const int retryCount = messageRetries_.next(id, encCount);
  if (retryCount >= MaxRetryReceipts) {
    client_.Log->Warnf("Not sending any more retry receipts for %s", id);
    co_return;
  }
  if (retryCount == 1) {
    if (client_.SynchronousAck) {
      co_await immediateRequestMessageFromPhone(ctx, info);
    } else {
      auto self = client_.shared_from_this();
      client_.spawn(
          [self, info]() -> asio::awaitable<void> {
            co_await self->receiver_->delayedRequestMessageFromPhone(info);
          },
          "request to phone");
    }
  }

  binary::AttrMap receiptAttrs{{"id", info.ID}, {"type", "retry"}};
  receiptAttrs["to"] = node.Attrs.count("from") ? node.Attrs.at("from") : binary::AttrValue();
  for (const char* key : {"recipient", "participant"})
    if (auto it = node.Attrs.find(key); it != node.Attrs.end()) receiptAttrs[key] = it->second;
  if (info.Type == "peer_msg" && info.IsFromMe) receiptAttrs["category"] = "peer";
  binary::AttrMap retryAttrs{{"count", static_cast<std::int64_t>(retryCount)},
                             {"id", id},
                             {"v", static_cast<std::int64_t>(1)}};
  retryAttrs["t"] = node.Attrs.count("t") ? node.Attrs.at("t") : binary::AttrValue();
  binary::NodeList children{Node("retry", std::move(retryAttrs)),
                            Node("registration", {}, bigEndian32(client_.Store->RegistrationID))};
  if (retryCount > 1 || forceIncludeIdentity) {
    std::optional<util::keys::PreKey> key;
    try {
      key = client_.Store->PreKeys->GenOnePreKey(ctx);
    } catch (...) {
      client_.Log->Errorf("Failed to get prekey for retry receipt: %v", std::current_exception());
    }
    if (key) {
      std::string identity;
      if (!client_.Store->Account.SerializeToString(&identity)) {
        client_.Log->Errorf("Failed to marshal account info: %v",
                            "cannot serialize device identity");
        co_return;
      }
      const auto& pub = client_.Store->IdentityKey.Pub;
      children.push_back(Node(
          "keys", {},
          binary::NodeList{Node("type", {}, Bytes{5}),
                           Node("identity", {}, Bytes(pub.begin(), pub.end())), preKeyToNode(*key),
                           preKeyToNode(client_.Store->SignedPreKey),
                           Node("device-identity", {}, Bytes(identity.begin(), identity.end()))}));
    }
  }
  Node receipt("receipt", std::move(receiptAttrs), std::move(children));
  try {
    co_await client_.infoQueries().sendNode(ctx, std::move(receipt));
  } catch (...) {
    client_.Log->Errorf("Failed to send retry receipt for %s: %v", id, std::current_exception());
  }
}

asio::awaitable<void> MessageReceiver::delayedRequestMessageFromPhone(types::MessageInfo info) {
  if (!client_.AutomaticMessageRerequestFromPhone || client_.MessengerConfig) co_return;
  if (pendingPhoneRerequests_.pending(info.ID)) co_return;
  auto [ctx, cancel] = client_.BackgroundEventCtx.withCancel();
  pendingPhoneRerequests_.begin(info.ID, cancel);
  const Context requestCtx = ctx;
  const bool waited =
      co_await sleepFor(client_.timing()->realDelay(RequestFromPhoneDelay), requestCtx);
  if (waited)
    co_await immediateRequestMessageFromPhone(requestCtx, info);
  else
    client_.Log->Debugf("Cancelled delayed request for message %s from phone", info.ID);
  pendingPhoneRerequests_.end(info.ID);
  cancel();
}

asio::awaitable<void> MessageReceiver::immediateRequestMessageFromPhone(Context ctx,
                                                                        types::MessageInfo info) {
  try {
    WAWebProtobufsE2E::Message request =
        client_.BuildUnavailableMessageRequest(info.Chat, info.Sender, info.ID);
    co_await client_.SendPeerMessage(ctx, std::move(request));
    client_.Log->Debugf("Requested message %s from phone", info.ID);
  } catch (...) {
    client_.Log->Warnf("Failed to send request for unavailable message %s to phone: %v", info.ID,
                       std::current_exception());
  }
}

void MessageReceiver::cancelDelayedRequestFromPhone(const std::string& id) {
  if (!client_.AutomaticMessageRerequestFromPhone || client_.MessengerConfig) return;
  pendingPhoneRerequests_.cancel(id);
}

void MessageReceiver::clearDelayedMessageRequests() {
  // Each waiting request removes its own entry once it wakes.
  pendingPhoneRerequests_.cancelAll();
}

}  // namespace velmora
