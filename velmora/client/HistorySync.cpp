// History sync: the queue of notices from the phone, the loop that
// downloads and decodes their blobs, and the side data the blobs carry.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora/client/Client.hpp"
#include "velmora/client/HistoryBlob.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using WAWebProtobufsHistorySync::HistorySync;

std::shared_ptr<Client::HistorySyncQueue> Client::historyQueue() {
  return historyNotices_.queue();
}

void Client::startHistorySyncLoop() {
  if (!historyNotices_.claimLoop()) return;
  auto self = shared_from_this();
  spawn([self] { return self->handleHistorySyncNotificationLoop(); }, "history sync loop");
}

asio::awaitable<void> Client::handleHistorySyncNotificationLoop() {
  auto queue = historyQueue();
  std::exception_ptr fault;
  try {
    for (;;) {
      asio::steady_timer idle(executor_, timing_->realDelay(historySyncIdle));
      auto next = queue->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                  idle.async_wait(asio::as_tuple(asio::use_awaitable));
      auto got = co_await std::move(next);
      if (got.index() == 1) break;
      auto [error, notice] = std::get<0>(std::move(got));
      if (error || !notice) break;
      std::shared_ptr<HistorySync> data;
      try {
        data = co_await DownloadHistorySync(BackgroundEventCtx, notice, false);
      } catch (...) {
        Log->Errorf("Failed to download history sync: %v", std::current_exception());
        continue;
      }
      types::events::HistorySync event{data, notice};
      dispatchEvent(event);
      try {
        const std::string& hash = notice->fileencsha256();
        co_await DeleteMedia(BackgroundEventCtx, MediaHistory, notice->directpath(),
                             binary::Bytes(hash.begin(), hash.end()), notice->enchandle());
      } catch (...) {
        Log->Warnf("Failed to delete history sync media from server: %v", std::current_exception());
      }
    }
  } catch (...) {
    fault = std::current_exception();
  }
  const bool again = historyNotices_.loopEnded();
  if (fault) Log->Errorf("History sync handler panicked: %v\n%s", fault, "");
  // A notice queued after the wait ended but before the loop was marked
  // ended would otherwise wait for the next one.
  if (again) {
    Log->Warnf("New history sync notifications appeared after loop stopped, restarting loop...");
    auto self = shared_from_this();
    spawn([self] { return self->handleHistorySyncNotificationLoop(); }, "history sync loop");
  }
}

asio::awaitable<std::shared_ptr<HistorySync>> Client::DownloadHistorySync(
    Context ctx, std::shared_ptr<const WAWebProtobufsE2E::HistorySyncNotification> notif,
    bool synchronousStorage) {
  binary::Bytes compressed;
  if (notif->has_initialhistbootstrapinlinepayload()) {
    const std::string& inline_ = notif->initialhistbootstrapinlinepayload();
    compressed.assign(inline_.begin(), inline_.end());
  } else {
    try {
      compressed = co_await Download(ctx, *notif);
    } catch (...) {
      throw util::errorf("failed to download: %w", std::current_exception());
    }
  }
  auto data = ParseHistorySyncBlob(compressed, MaxHistorySyncBytes, MaxHistorySyncParsedBytes);
  binary::Bytes().swap(compressed);
  Log->Debugf("Received history sync (type %s, chunk %d, progress %d)",
              HistorySync::HistorySyncType_Name(data->synctype()), data->chunkorder(),
              data->progress());
  if (synchronousStorage) {
    storeHistorySideData(ctx, data);
  } else {
    // Storage goes on even if the caller's context ends, and the blob is
    // handed back at once.
    auto self = shared_from_this();
    spawn(
        [self, data]() -> asio::awaitable<void> {
          self->storeHistorySideData(Context(), data);
          co_return;
        },
        "history sync storage");
  }
  co_return data;
}

void Client::storeHistorySideData(const Context& ctx, const std::shared_ptr<HistorySync>& data) {
  if (data->has_nctsalt()) {
    try {
      const std::string& salt = data->nctsalt();
      sender_->storeNCTSalt(ctx, binary::Bytes(salt.begin(), salt.end()));
    } catch (...) {
      Log->Warnf("Failed to store NCT salt from history sync: %v", std::current_exception());
    }
  }
  if (data->phonenumbertolidmappings_size() > 0) {
    std::vector<WAWebProtobufsHistorySync::PhoneNumberToLIDMapping> mappings(
        data->phonenumbertolidmappings().begin(), data->phonenumbertolidmappings().end());
    storeHistoricalPNLIDMappings(ctx, mappings);
  }
  if (data->synctype() == HistorySync::PUSH_NAME) {
    std::vector<WAWebProtobufsHistorySync::Pushname> names(data->pushnames().begin(),
                                                           data->pushnames().end());
    handleHistoricalPushNames(ctx, names);
  } else if (data->conversations_size() > 0) {
    std::vector<WAWebProtobufsHistorySync::Conversation> conversations(
        data->conversations().begin(), data->conversations().end());
    storeHistoricalMessageSecrets(ctx, conversations);
  }
  if (data->has_globalsettings()) storeGlobalSettings(ctx, data->globalsettings());
  if (data->has_companionmetanonce()) storeCompanionMetaNonce(ctx, data->companionmetanonce());
}

void Client::storeHistoricalPNLIDMappings(
    const Context& ctx,
    const std::vector<WAWebProtobufsHistorySync::PhoneNumberToLIDMapping>& mappings) {
  std::vector<store::LIDMapping> pairs;
  for (const auto& mapping : mappings) {
    JID pn;
    JID lid;
    try {
      pn = types::ParseJID(mapping.pnjid());
    } catch (...) {
      Log->Errorf("Failed to parse phone number from history sync (pn_jid=%s, lid_jid=%s): %v",
                  mapping.pnjid(), mapping.lidjid(), std::current_exception());
      continue;
    }
    if (pn.Server == types::LegacyUserServer) pn.Server = std::string(types::DefaultUserServer);
    try {
      lid = types::ParseJID(mapping.lidjid());
    } catch (...) {
      Log->Errorf("Failed to parse LID from history sync (pn_jid=%s, lid_jid=%s): %v",
                  mapping.pnjid(), mapping.lidjid(), std::current_exception());
      continue;
    }
    pairs.push_back({lid, pn});
  }
  storeLIDPairs(ctx, pairs, "history sync");
}

void Client::storeGlobalSettings(const Context& ctx,
                                 const WAWebProtobufsHistorySync::GlobalSettings& settings) {
  if (Store->LIDMigrationTimestamp == 0 && settings.chatdblidmigrationtimestamp() > 0)
    saveLIDMigrationTimestamp(ctx, settings.chatdblidmigrationtimestamp());
}

}  // namespace velmora
