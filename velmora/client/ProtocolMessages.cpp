// Protocol messages from the account's own devices: history notices, LID
// tables, answers of the phone to peer requests, app-state keys, and the
// receipts the client sends back for them.
#include "velmora/client/AppStateSync.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waLidMigrationSyncPayload/WAWebProtobufLidMigrationSyncPayload.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace velmora {

namespace asio = boost::asio;
using namespace WAWebProtobufsE2E;

namespace {

binary::Bytes bytesOf(const std::string& text) {
  return binary::Bytes(text.begin(), text.end());
}

}  // namespace

asio::awaitable<bool> MessageReceiver::handleProtocolMessage(Context ctx, types::MessageInfo info,
                                                             std::shared_ptr<const Message> msg) {
  // Protocol messages of other people are theirs to mean; the application
  // sees them as ordinary messages.
  if (!info.IsFromMe) co_return true;
  const ProtocolMessage& proto = msg->protocolmessage();
  const std::string id = info.ID;
  auto self = client_.shared_from_this();
  auto receipt = [self, id](types::ReceiptType type) {
    self->spawn(
        [self, id, type]() -> asio::awaitable<void> {
          try {
            co_await self->SendProtocolMessageReceipt(Context(), id, type);
          } catch (...) {
            self->Log->Warnf("Failed to send acknowledgement for protocol message %s: %v", id,
                             std::current_exception());
          }
        },
        "protocol message receipt");
  };

  if (proto.has_historysyncnotification()) {
    if (!client_.ManualHistorySyncDownload) {
      auto notice = std::make_shared<HistorySyncNotification>(proto.historysyncnotification());
      auto queue = historyQueue();
      // Waits only while the queue is full.
      co_await queue->async_send(boost::system::error_code{}, std::move(notice),
                                 asio::use_awaitable);
      startHistorySyncLoop();
    }
    if (!(client_.ManualHistorySyncDownload && client_.DisableManualHistorySyncReceipt))
      receipt("hist_sync");
  }
  if (proto.has_lidmigrationmappingsyncmessage())
    storeLIDSyncMessage(ctx, proto.lidmigrationmappingsyncmessage().encodedmappingpayload());

  bool ok = true;
  if (info.Sender.Device == 0 && proto.has_peerdataoperationrequestresponsemessage()) {
    const auto& response = proto.peerdataoperationrequestresponsemessage();
    switch (response.peerdataoperationrequesttype()) {
      case PeerDataOperationRequestType::PLACEHOLDER_MESSAGE_RESEND:
        ok = handlePlaceholderResendResponse(response);
        break;
      case PeerDataOperationRequestType::COMPANION_SYNCD_SNAPSHOT_FATAL_RECOVERY: {
        std::vector<PeerDataOperationRequestResponseMessage_PeerDataOperationResult> results(
            response.peerdataoperationresult().begin(), response.peerdataoperationresult().end());
        ok = co_await client_.appStateSync_->handleRecovery(ctx, response.stanzaid(),
                                                            std::move(results));
        break;
      }
      default:
        break;
    }
  }
  if (proto.has_appstatesynckeyshare()) {
    auto share = std::make_shared<const AppStateSyncKeyShare>(proto.appstatesynckeyshare());
    // Keys are kept even when the message's own handling is cancelled.
    client_.spawn(
        [self, share]() { return self->receiver_->handleAppStateSyncKeyShare(Context(), share); },
        "app state key share");
  }
  if (info.Category == "peer") receipt("peer_msg");
  co_return ok;
}

asio::awaitable<void> Client::SendProtocolMessageReceipt(Context ctx, std::string id,
                                                         types::ReceiptType msgType) {
  if (id.empty()) co_return;
  Node node("receipt",
            binary::AttrMap{{"id", id}, {"type", msgType}, {"to", getOwnID().ToNonAD()}});
  co_await infoQueries_->sendNode(ctx, std::move(node));
}

asio::awaitable<void> MessageReceiver::handleAppStateSyncKeyShare(
    Context ctx, std::shared_ptr<const AppStateSyncKeyShare> keys) {
  client_.Log->Debugf("Got %d new app state keys", keys->keys_size());
  // Fetching only what was never synced is enough for keys nobody asked for;
  // a key this client asked for may unlock collections synced before.
  bool onlyIfNotSynced = true;
  for (const auto& key : keys->keys()) {
    const std::string& keyID = key.keyid().keyid();
    std::string fingerprint;
    if (!key.keydata().fingerprint().SerializeToString(&fingerprint)) {
      client_.Log->Errorf("Failed to marshal fingerprint of app state sync key %X", bytesOf(keyID));
      continue;
    }
    if (client_.appStateSync_->askedForKey(util::format("%x", keyID))) onlyIfNotSynced = false;
    try {
      store::AppStateSyncKey stored{bytesOf(key.keydata().keydata()), bytesOf(fingerprint),
                                    key.keydata().timestamp()};
      client_.Store->AppStateKeys->PutAppStateSyncKey(ctx, bytesOf(keyID), stored);
      client_.Log->Debugf("Received app state sync key %X (ts: %d)", bytesOf(keyID),
                          key.keydata().timestamp());
    } catch (...) {
      client_.Log->Errorf("Failed to store app state sync key %X: %v", bytesOf(keyID),
                          std::current_exception());
    }
  }
  for (const char* name :
       {"critical_block", "critical_unblock_low", "regular_high", "regular", "regular_low"}) {
    try {
      co_await client_.FetchAppState(ctx, appstate::WAPatchName(name), false, onlyIfNotSynced);
    } catch (...) {
      client_.Log->Errorf("Failed to do initial fetch of app state %s: %v", name,
                          std::current_exception());
    }
  }
}

bool MessageReceiver::handlePlaceholderResendResponse(
    const PeerDataOperationRequestResponseMessage& msg) {
  const std::string& reqID = msg.stanzaid();
  client_.Log->Debugf("Handling response to placeholder resend request %s with %d items", reqID,
                      msg.peerdataoperationresult_size());
  bool ok = true;
  int index = 0;
  for (const auto& item : msg.peerdataoperationresult()) {
    ++index;
    if (!item.has_placeholdermessageresendresponse()) {
      client_.Log->Warnf("Missing response in item #%d of response to %s", index, reqID);
      continue;
    }
    WAWebProtobufsWeb::WebMessageInfo web;
    if (!web.ParseFromString(item.placeholdermessageresendresponse().webmessageinfobytes())) {
      client_.Log->Warnf(
          "Failed to unmarshal protobuf web message in item #%d of response to %s: %v", index,
          reqID, "proto: cannot parse invalid wire-format data");
      continue;
    }
    types::events::Message event;
    try {
      event = client_.ParseWebMessage(JID(), web);
    } catch (...) {
      client_.Log->Warnf("Failed to parse web message info in item #%d of response to %s: %v",
                         index, reqID, std::current_exception());
      continue;
    }
    event.UnavailableRequestID = reqID;
    if (client_.dispatchEvent(event)) ok = false;
  }
  return ok;
}

void MessageReceiver::storeLIDSyncMessage(const Context& ctx, const std::string& payload) {
  WAWebProtobufLidMigrationSyncPayload::LIDMigrationMappingSyncPayload decoded;
  if (!decoded.ParseFromString(payload)) {
    client_.Log->Errorf("Failed to unmarshal LID migration mapping sync payload");
    return;
  }
  if (client_.Store->LIDMigrationTimestamp == 0 && decoded.chatdbmigrationtimestamp() != 0)
    saveLIDMigrationTimestamp(ctx, static_cast<std::int64_t>(decoded.chatdbmigrationtimestamp()));
  std::vector<store::LIDMapping> pairs;
  for (const auto& mapping : decoded.pntolidmappings())
    pairs.push_back({types::NewJID(std::to_string(mapping.assignedlid()), types::LIDServer),
                     types::NewJID(std::to_string(mapping.pn()), types::DefaultUserServer)});
  client_.storeLIDPairs(ctx, pairs, "sync message");
}

void Client::storeLIDPairs(const Context& ctx, const std::vector<store::LIDMapping>& pairs,
                           std::string_view source) {
  try {
    Store->LIDs->PutManyLIDMappings(ctx, pairs);
    Log->Debugf("Stored PN-LID mappings from %s (pair_count=%d)", source, pairs.size());
  } catch (...) {
    Log->Errorf("Failed to store phone number to LID mappings from %s (pair_count=%d): %v", source,
                pairs.size(), std::current_exception());
  }
}

void MessageReceiver::saveLIDMigrationTimestamp(const Context& ctx, std::int64_t timestamp) {
  client_.Store->LIDMigrationTimestamp = timestamp;
  try {
    client_.Store->Save(ctx);
    client_.Log->Infof("Saved chat DB LID migration timestamp (lid_migration_timestamp=%d)",
                       timestamp);
  } catch (...) {
    client_.Log->Errorf(
        "Failed to save chat DB LID migration timestamp (lid_migration_timestamp=%d): %v",
        timestamp, std::current_exception());
  }
}

void MessageReceiver::storeCompanionMetaNonce(const Context& ctx, const std::string& nonce) {
  if (nonce.empty() || nonce == client_.Store->CompanionMetaNonce) return;
  client_.Store->CompanionMetaNonce = nonce;
  try {
    client_.Store->Save(ctx);
    client_.Log->Infof("Saved companion meta nonce");
  } catch (...) {
    client_.Log->Errorf("Failed to save companion meta nonce: %v", std::current_exception());
  }
}

}  // namespace velmora
