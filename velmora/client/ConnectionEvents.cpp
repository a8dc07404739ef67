#include "velmora/client/Client.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/keys/WAVersionContainer.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

asio::awaitable<void> Client::handleConnectSuccess(Context ctx, Node node) {
  if (!paired_) {
    Log->Warnf("Received connect success without pairing, ignoring");
    co_return;
  }
  Log->Infof("Successfully authenticated");
  LastSuccessfulConnect = timing_->wallNow();
  AutoReconnectErrors = 0;
  isLoggedIn_ = true;

  auto attrs = node.AttrGetter();
  const JID lid = attrs.OptionalJIDOrEmpty("lid");
  const Time serverTime = attrs.OptionalUnixTime("t");
  if (!IsZero(serverTime)) {
    const auto local = std::chrono::round<std::chrono::seconds>(timing_->wallNow());
    serverTimeOffset_ = std::chrono::duration_cast<Duration>(serverTime - local).count();
  }
  if (!Store->LID.IsEmpty() && !lid.IsEmpty() && Store->LID != lid) {
    Log->Warnf("Stored LID doesn't match one in connect success: %s != %s", Store->LID.String(),
               lid.String());
    Store->LID = types::EmptyJID;
  }
  if (Store->LID.IsEmpty() && !lid.IsEmpty()) {
    Store->LID = lid;
    try {
      Store->Save(ctx);
      Log->Infof("Updated LID to %s", lid.String());
    } catch (...) {
      Log->Warnf("Failed to save device after updating LID: %v", std::current_exception());
    }
    StoreLIDPNMapping(ctx, Store->GetLID(), Store->GetJID());
  }
  privacyTokens_->deleteExpiredPrivacyTokens();
  auto self = shared_from_this();
  spawn([self, ctx]() { return self->postConnectSteps(ctx); }, "post-connect steps");
}

asio::awaitable<void> Client::postConnectSteps(Context ctx) {
  std::exception_ptr failure;
  int dbCount = 0;
  std::int64_t serverCount = 0;
  // A count that cannot be had skips the upload, never the steps after it.
  bool counted = true;
  try {
    dbCount = Store->PreKeys->UploadedPreKeyCount(ctx);
  } catch (...) {
    Log->Errorf("Failed to get number of prekeys in database: %v", std::current_exception());
    counted = false;
  }
  if (counted) {
    try {
      serverCount = co_await preKeys_->getServerPreKeyCount(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      Log->Warnf("Failed to get number of prekeys on server: %v", failure);
      counted = false;
    }
  }
  if (counted) {
    Log->Debugf("Database has %d prekeys, server says we have %d", dbCount, serverCount);
    if (serverCount < WantedPreKeyMinimum || dbCount < WantedPreKeyMinimum) {
      co_await preKeys_->uploadPreKeys(ctx, dbCount == 0 && serverCount == 0);
      failure = nullptr;
      try {
        const auto after = co_await preKeys_->getServerPreKeyCount(ctx);
        Log->Debugf("Prekey count after upload: %d", after);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) Log->Warnf("Failed to get number of prekeys on server: %v", failure);
    }
  }
  failure = nullptr;
  try {
    co_await SetPassive(ctx, false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log->Warnf("Failed to send post-connect passive IQ: %v", failure);
  dispatchEvent(events::Connected{});
  closeSocketWaitChan();
  if (UnifiedSessionInterval > Duration::zero()) co_await sendUnifiedSession(true);
}

asio::awaitable<bool> Client::refreshCAT(Context ctx) {
  std::exception_ptr failure;
  try {
    co_await RefreshCAT(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  Log->Errorf("Failed to refresh CAT: %v", failure);
  expectDisconnect();
  dispatchInTask(events::CATRefreshError{failure});
  co_return false;
}

asio::awaitable<void> Client::handleConnectFailure(Context ctx, Node node) {
  auto attrs = node.AttrGetter();
  const events::ConnectFailureReason reason(attrs.Int("reason"));
  const std::string message = attrs.OptionalString("message");
  const auto code = reason.code();
  const bool catReason = code == 413 || code == 414;
  const bool willAutoReconnect = catReason || code == 500 || code == 503;
  if (!willAutoReconnect) expectDisconnect();
  std::optional<socket::AsyncLock::Guard> holdSocket;
  if (catReason) {
    // A reconnect must not replace the socket before the token is fresh.
    co_await socketLock_.lock();
    holdSocket.emplace(socketLock_);
  }
  if (code == 403)
    Log->Debugf("Message for 403 connect failure: %s / %s",
                attrs.OptionalString("logout_message_header"),
                attrs.OptionalString("logout_message_subtext"));
  if (reason.IsLoggedOut()) {
    Log->Infof("Got %s connect failure, sending LoggedOut event and deleting session",
               reason.String());
    dispatchInTask(events::LoggedOut{true, reason});
    try {
      Store->Delete(ctx);
    } catch (...) {
      Log->Warnf("Failed to delete store after %d failure: %v", code, std::current_exception());
    }
  } else if (code == 402) {
    Log->Warnf("Temporary ban connect failure: %s", node.String());
    events::TemporaryBan ban;
    ban.Code = events::TempBanReason(attrs.OptionalInt("code"));
    ban.Expire = std::chrono::seconds(attrs.OptionalInt("expire"));
    dispatchInTask(ban);
  } else if (code == 405) {
    Log->Errorf("Client outdated (405) connect failure (client version: %s)",
                util::keys::CurrentVersion().String());
    dispatchInTask(events::ClientOutdated{});
  } else if (catReason && RefreshCAT) {
    Log->Infof("Got %d/%s connect failure, refreshing CAT before reconnecting...", code, message);
    co_await refreshCAT(ctx);
  } else if (willAutoReconnect) {
    Log->Warnf("Got %d/%s connect failure, assuming automatic reconnect will handle it", code,
               message);
  } else {
    Log->Warnf("Unknown connect failure: %s", node.String());
    dispatchInTask(events::ConnectFailure{reason, message, node});
  }
}

asio::awaitable<void> Client::handleStreamError(Context ctx, Node node) {
  isLoggedIn_ = false;
  infoQueries_->responseWaiters().answerAll(node);
  const auto codeAttr = node.Attrs.find("code");
  const std::string code =
      codeAttr != node.Attrs.end() && codeAttr->second.text() ? *codeAttr->second.text() : "";
  // Without a conflict child the lookup stays on the stream error itself.
  const Node conflict = node.GetChildByTag("conflict");
  const auto typeAttr = conflict.Attrs.find("type");
  const std::string conflictType =
      typeAttr != conflict.Attrs.end() && typeAttr->second.text() ? *typeAttr->second.text() : "";

  if (code == "515") {
    if (DisableLoginAutoReconnect) {
      Log->Infof("Got 515 code, but login autoreconnect is disabled, not reconnecting");
      dispatchEvent(events::ManualLoginReconnect{});
      co_return;
    }
    Log->Infof("Got 515 code, reconnecting...");
    auto self = shared_from_this();
    spawn([self, ctx]() { return self->reconnectAfter515(ctx); }, "reconnect after 515");
  } else if (code == "401" && conflictType == "device_removed") {
    expectDisconnect();
    Log->Infof("Got device removed stream error, sending LoggedOut event and deleting session");
    dispatchInTask(events::LoggedOut{false, events::ConnectFailureLoggedOut});
    try {
      Store->Delete(ctx);
    } catch (...) {
      Log->Warnf("Failed to delete store after device_removed error: %v", std::current_exception());
    }
  } else if (conflictType == "replaced") {
    expectDisconnect();
    Log->Infof("Got replaced stream error, sending StreamReplaced event");
    dispatchInTask(events::StreamReplaced{});
  } else if (code == "503") {
    Log->Warnf("Got 503 stream error, assuming automatic reconnect will handle it");
  } else if (RefreshCAT && (code == "414" || code == "413")) {
    Log->Infof("Got %s stream error, refreshing CAT before reconnecting...", code);
    co_await socketLock_.lock();
    socket::AsyncLock::Guard guard(socketLock_);
    co_await refreshCAT(ctx);
  } else {
    Log->Errorf("Unknown stream error: %s", node.String());
    dispatchInTask(events::StreamError{code, node});
  }
}

asio::awaitable<void> Client::reconnectAfter515(Context ctx) {
  std::exception_ptr failure;
  try {
    co_await Disconnect();
    co_await connect(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log->Errorf("Failed to reconnect after 515 code: %v", failure);
}

asio::awaitable<void> Client::handleIB(Context, Node node) {
  for (const Node& child : node.GetChildren()) {
    auto attrs = child.AttrGetter();
    if (child.Tag == "downgrade_webclient") {
      dispatchInTask(events::QRScannedWithoutMultidevice{});
    } else if (child.Tag == "offline_preview") {
      events::OfflineSyncPreview preview;
      preview.Total = attrs.OptionalInt("count");
      preview.AppDataChanges = attrs.OptionalInt("appdata");
      preview.Messages = attrs.OptionalInt("message");
      preview.Notifications = attrs.OptionalInt("notification");
      preview.Receipts = attrs.OptionalInt("receipt");
      dispatchEvent(preview);
    } else if (child.Tag == "offline") {
      dispatchEvent(events::OfflineSyncCompleted{attrs.OptionalInt("count")});
    }
  }
  co_return;
}

asio::awaitable<void> Client::SetPassive(Context ctx, bool passive) {
  InfoQuery query;
  query.Namespace = "passive";
  query.Type = "set";
  query.To = types::ServerJID;
  query.Content = binary::NodeList{Node(passive ? "passive" : "active")};
  co_await infoQueries_->sendIQ(std::move(ctx), std::move(query));
}

void Client::StoreLIDPNMapping(const Context& ctx, const JID& first, const JID& second) {
  JID lid, pn;
  if (first.Server == types::LIDServer && second.Server == types::DefaultUserServer) {
    lid = first;
    pn = second;
  } else if (first.Server == types::DefaultUserServer && second.Server == types::LIDServer) {
    lid = second;
    pn = first;
  } else {
    return;
  }
  try {
    Store->LIDs->PutLIDMapping(ctx, lid, pn);
  } catch (...) {
    Log->Errorf("Failed to store LID-PN mapping for %s -> %s: %v", lid.String(), pn.String(),
                std::current_exception());
  }
}

std::string unifiedSessionID(Time serverNow) {
  using namespace std::chrono;
  const auto now = serverNow + hours(72);
  const std::int64_t week = 604'800'000;
  std::int64_t id = UnixMilli(now) % week;
  if (id < 0) id += week;
  return std::to_string(id);
}

asio::awaitable<void> Client::sendUnifiedSession(bool checkInterval) {
  const Time now = timing_->wallNow();
  if (checkInterval && now - lastUnifiedSessionSend_ < UnifiedSessionInterval) co_return;
  lastUnifiedSessionSend_ = now;
  const std::string id = unifiedSessionID(now + Duration(serverTimeOffset_.load()));
  Node node("ib", {}, binary::NodeList{Node("unified_session", {{"id", id}})});
  std::exception_ptr failure;
  try {
    co_await infoQueries_->sendNode(BackgroundEventCtx, std::move(node));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Log->Debugf("Failed to send unified_session telemetry: %v", failure);
}

}  // namespace velmora
