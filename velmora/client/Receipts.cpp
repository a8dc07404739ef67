// Receipts in both directions and the acknowledgements every incoming
// stanza gets.
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/PrivacyAndPresence.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

namespace {

// Copies an attribute of the received node, when it has one.
void copyAttr(binary::AttrMap& to, const Node& from, const std::string& key) {
  auto it = from.Attrs.find(key);
  if (it != from.Attrs.end()) to[key] = it->second;
}

}  // namespace

asio::awaitable<void> Client::sendAck(Context ctx, Node node, int code) {
  binary::AttrMap attrs;
  attrs["class"] = node.Tag;
  attrs["id"] = node.Attrs.count("id") ? node.Attrs.at("id") : binary::AttrValue();
  attrs["to"] = node.Attrs.count("from") ? node.Attrs.at("from") : binary::AttrValue();
  copyAttr(attrs, node, "participant");
  copyAttr(attrs, node, "recipient");
  if (node.Tag == "message") {
    if (auto it = node.Attrs.find("recipient"); it != node.Attrs.end() && it->second.jid()) {
      const JID& recipient = *it->second.jid();
      if (recipient.Server == types::BotServer) {
        const auto& bots = types::BotJIDMap();
        if (auto mapped = bots.find(recipient); mapped != bots.end())
          attrs["recipient"] = mapped->second;
      }
    }
  } else {
    copyAttr(attrs, node, "type");
  }
  if (code != 0) attrs["error"] = static_cast<std::int64_t>(code);
  Node ack("ack", std::move(attrs));
  try {
    co_await infoQueries_->sendNode(ctx, std::move(ack));
  } catch (...) {
    Log->Warnf("Failed to send acknowledgement for %s %s: %v", node.Tag,
               node.AttrGetter().OptionalString("id"), std::current_exception());
  }
}

Client::AckFunction Client::maybeDeferredAck(Context ctx, Node node) {
  auto self = shared_from_this();
  if (!SynchronousAck) {
    spawn([self, ctx, node]() -> asio::awaitable<void> { co_await self->sendAck(ctx, node, 0); },
          "acknowledgement");
    return [](bool) -> asio::awaitable<void> { co_return; };
  }
  return [self, ctx, node](bool handlerFailed) -> asio::awaitable<void> {
    if (ctx.cancelled() || handlerFailed) {
      self->Log->Debugf("Not sending ack for node (ctx_err: %v, cancelled: %v, node_tag: %s)",
                        ctx.err(), handlerFailed, node.Tag);
      co_return;
    }
    co_await self->sendAck(ctx, node, 0);
  };
}

asio::awaitable<void> Client::backgroundIfAsyncAck(std::function<asio::awaitable<void>()> fn) {
  if (SynchronousAck) {
    co_await fn();
    co_return;
  }
  spawn(std::move(fn), "acknowledgement work");
}

asio::awaitable<void> Client::sendMessageReceipt(Context ctx, types::MessageInfo info, Node node) {
  binary::AttrMap attrs;
  attrs["id"] = info.ID;
  attrs["to"] = node.Attrs.count("from") ? node.Attrs.at("from") : binary::AttrValue();
  copyAttr(attrs, node, "recipient");
  copyAttr(attrs, node, "participant");
  if (info.IsFromMe) {
    attrs["type"] = info.Type == "peer_msg" ? "peer_msg" : "sender";
  } else if (sendActiveReceipts_.load() == 0) {
    attrs["type"] = "inactive";
  }
  Node receipt("receipt", std::move(attrs));
  try {
    co_await infoQueries_->sendNode(ctx, std::move(receipt));
  } catch (...) {
    Log->Warnf("Failed to send receipt for %s: %v", info.ID, std::current_exception());
  }
}

std::pair<events::Receipt, std::vector<Node>> MessageReceiver::parseReceipt(
    const Node& node) const {
  auto [source, sourceError] = parseMessageSource(node, false);
  if (sourceError) std::rethrow_exception(sourceError);
  auto attrs = node.AttrGetter();
  events::Receipt receipt;
  static_cast<types::MessageSource&>(receipt) = source;
  receipt.Timestamp = attrs.UnixTime("t");
  receipt.Type = attrs.OptionalString("type");
  receipt.MessageSender = attrs.OptionalJIDOrEmpty("recipient");
  if (receipt.IsGroup && receipt.Sender.IsEmpty()) {
    std::vector<Node> participants = node.GetChildrenByTag("participants");
    if (participants.empty()) throw ElementMissingError("participants", "grouped receipt");
    return {receipt, participants};
  }
  const std::string mainID = attrs.String("id");
  if (!attrs.OK()) throw util::errorf("failed to parse read receipt attrs: %+v", attrs.Error());
  receipt.MessageIDs.push_back(mainID);
  const auto children = node.GetChildren();
  if (children.size() == 1 && children[0].Tag == "list") {
    for (const Node& item : children[0].GetChildren()) {
      if (item.Tag != "item") continue;
      auto it = item.Attrs.find("id");
      if (it != item.Attrs.end() && it->second.text())
        receipt.MessageIDs.push_back(*it->second.text());
    }
  }
  return {receipt, {}};
}

bool Client::handleGroupedReceipt(events::Receipt receipt, const Node& participants) {
  receipt.MessageIDs = {participants.AttrGetter().OptionalString("key")};
  bool failed = false;
  for (const Node& child : participants.GetChildren()) {
    if (child.Tag != "user") {
      Log->Warnf("Unexpected node in grouped receipt participants: %s", child.String());
      continue;
    }
    auto attrs = child.AttrGetter();
    events::Receipt copy = receipt;
    copy.Timestamp = attrs.UnixTime("t");
    copy.Sender = attrs.JID("jid");
    if (!attrs.OK()) {
      Log->Warnf("Failed to parse user node %s in grouped receipt: %v", child.String(),
                 attrs.Error());
      continue;
    }
    failed = dispatchEvent(copy) || failed;
  }
  return failed;
}

asio::awaitable<void> Client::handleReceipt(Context ctx, Node node) {
  events::Receipt receipt;
  std::vector<Node> participants;
  try {
    std::tie(receipt, participants) = receiver_->parseReceipt(node);
  } catch (...) {
    Log->Warnf("Failed to parse receipt: %v", std::current_exception());
    auto self = shared_from_this();
    spawn([self, ctx, node]() -> asio::awaitable<void> { co_await self->sendAck(ctx, node, 487); },
          "acknowledgement");
    co_return;
  }
  if (!participants.empty()) {
    auto ack = maybeDeferredAck(ctx, node);
    bool failed = false;
    for (const Node& group : participants)
      failed = handleGroupedReceipt(receipt, group);
    co_await ack(failed);
    co_return;
  }
  if (receipt.Type == "retry") {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> retry = [self, ctx, receipt,
                                                    node]() -> asio::awaitable<void> {
      co_await self->sender_->tryHandleRetryReceipt(ctx, receipt, node);
    };
    co_await backgroundIfAsyncAck(std::move(retry));
    dispatchEvent(receipt);
    co_return;
  }
  auto ack = maybeDeferredAck(ctx, node);
  const bool failed = dispatchEvent(receipt);
  co_await ack(failed);
}

asio::awaitable<void> Client::MarkRead(Context ctx, std::vector<std::string> ids, Time timestamp,
                                       JID chat, JID sender,
                                       std::vector<types::ReceiptType> receiptTypes) {
  if (ids.empty()) throw Error("no message IDs specified");
  // A caller fault, but one that must not end the process: it is the
  // caller's error like any other.
  if (receiptTypes.size() > 1) throw Error("too many receipt types specified");
  types::ReceiptType type = receiptTypes.empty() ? types::ReceiptTypeRead : receiptTypes[0];
  if (type == types::ReceiptTypeRead) {
    if (chat.Server == types::NewsletterServer) {
      type = types::ReceiptTypeReadSelf;
    } else {
      const types::PrivacySettings settings = co_await presence_->getPrivacySettings(ctx);
      if (settings.ReadReceipts == "none") type = types::ReceiptTypeReadSelf;
    }
  }
  binary::AttrMap attrs{{"id", ids[0]}, {"type", type}, {"to", chat}, {"t", Unix(timestamp)}};
  if (!sender.IsEmpty() && chat.Server != types::DefaultUserServer &&
      chat.Server != types::LIDServer && chat.Server != types::MessengerServer)
    attrs["participant"] = sender.ToNonAD();
  Node receipt("receipt", std::move(attrs));
  if (ids.size() > 1) {
    binary::NodeList items;
    for (std::size_t i = 1; i < ids.size(); ++i)
      items.emplace_back("item", binary::AttrMap{{"id", ids[i]}});
    receipt.Content = binary::NodeList{Node("list", {}, std::move(items))};
  }
  co_await infoQueries_->sendNode(ctx, std::move(receipt));
}

}  // namespace velmora
