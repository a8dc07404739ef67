// History sync: the queue of notices from the phone, the loop that
// downloads and decodes their blobs, and the side data the blobs carry.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora/client/Client.hpp"
#include "velmora/client/HistoryBlob.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using WAWebProtobufsHistorySync::HistorySync;

MessageReceiver::MessageReceiver(Client& client)
    : client_(client),
      unsyncedBursts_(client.executor(), client.Log),
      historyNotices_(client.executor()) {}

std::shared_ptr<HistoryNotices::Queue> MessageReceiver::historyQueue() {
  return historyNotices_.queue();
}

void MessageReceiver::startHistorySyncLoop() {
  if (!historyNotices_.claimLoop()) return;
  auto self = client_.shared_from_this();
  client_.spawn([self] { return self->receiver_->handleHistorySyncNotificationLoop(); },
                "history sync loop");
}

asio::awaitable<void> MessageReceiver::handleHistorySyncNotificationLoop() {
  auto queue = historyQueue();
  std::exception_ptr fault;
  try {
    for (;;) {
      asio::steady_timer idle(client_.executor_,
                              client_.timing_->realDelay(client_.historySyncIdle_));
      auto next = queue->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                  idle.async_wait(asio::as_tuple(asio::use_awaitable));
      auto got = co_await std::move(next);
      if (got.index() == 1) break;
      auto [error, notice] = std::get<0>(std::move(got));
      if (error || !notice) break;
      std::shared_ptr<HistorySync> data;
      try {
        data = co_await downloadHistorySync(client_.BackgroundEventCtx, notice, false);
      } catch (...) {
        client_.Log->Errorf("Failed to download history sync: %v", std::current_exception());
        continue;
      }
      types::events::HistorySync event{data, notice};
      client_.dispatchEvent(event);
      try {
        const std::string& hash = notice->fileencsha256();
        co_await client_.DeleteMedia(client_.BackgroundEventCtx, MediaHistory, notice->directpath(),
                                     binary::Bytes(hash.begin(), hash.end()), notice->enchandle());
      } catch (...) {
        client_.Log->Warnf("Failed to delete history sync media from server: %v",
                           std::current_exception());
      }
    }
  } catch (...) {
    fault = std::current_exception();
  }
  const bool again = historyNotices_.loopEnded();
  if (fault) client_.Log->Errorf("History sync handler panicked: %v\n%s", fault, "");
  // A notice queued after the wait ended but before the loop was marked
  // ended would otherwise wait for the next one.
  if (again) {
    client_.Log->Warnf(
        "New history sync notifications appeared after loop stopped, restarting loop...");
    auto self = client_.shared_from_this();
    client_.spawn([self] { return self->receiver_->handleHistorySyncNotificationLoop(); },
                  "history sync loop");
  }
}

asio::awaitable<std::shared_ptr<HistorySync>> MessageReceiver::downloadHistorySync(
    Context ctx, std::shared_ptr<const WAWebProtobufsE2E::HistorySyncNotification> notif,
    bool synchronousStorage) {
  binary::Bytes compressed;
  if (notif->has_initialhistbootstrapinlinepayload()) {
    const std::string& inline_ = notif->initialhistbootstrapinlinepayload();
    compressed.assign(inline_.begin(), inline_.end());
  } else {
    try {
      compressed = co_await client_.Download(ctx, *notif);
    } catch (...) {
      throw util::errorf("failed to download: %w", std::current_exception());
    }
  }
  auto data = ParseHistorySyncBlob(compressed, client_.MaxHistorySyncBytes,
                                   client_.MaxHistorySyncParsedBytes);
  binary::Bytes().swap(compressed);
  client_.Log->Debugf("Received history sync (type %s, chunk %d, progress %d)",
                      HistorySync::HistorySyncType_Name(data->synctype()), data->chunkorder(),
                      data->progress());
  if (synchronousStorage) {
    storeHistorySideData(ctx, data);
  } else {
    // Storage goes on even if the caller's context ends, and the blob is
    // handed back at once.
    auto self = client_.shared_from_this();
    client_.spawn(
        [self, data]() -> asio::awaitable<void> {
          self->receiver_->storeHistorySideData(Context(), data);
          co_return;
        },
        "history sync storage");
  }
  co_return data;
}

void MessageReceiver::storeHistorySideData(const Context& ctx,
                                           const std::shared_ptr<HistorySync>& data) {
  if (data->has_nctsalt()) {
    try {
      const std::string& salt = data->nctsalt();
      client_.sender_->storeNCTSalt(ctx, binary::Bytes(salt.begin(), salt.end()));
    } catch (...) {
      client_.Log->Warnf("Failed to store NCT salt from history sync: %v",
                         std::current_exception());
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
    client_.users_->handleHistoricalPushNames(ctx, names);
  } else if (data->conversations_size() > 0) {
    std::vector<WAWebProtobufsHistorySync::Conversation> conversations(
        data->conversations().begin(), data->conversations().end());
    storeHistoricalMessageSecrets(ctx, conversations);
  }
  if (data->has_globalsettings()) storeGlobalSettings(ctx, data->globalsettings());
  if (data->has_companionmetanonce()) storeCompanionMetaNonce(ctx, data->companionmetanonce());
}

void MessageReceiver::storeHistoricalPNLIDMappings(
    const Context& ctx,
    const std::vector<WAWebProtobufsHistorySync::PhoneNumberToLIDMapping>& mappings) {
  std::vector<store::LIDMapping> pairs;
  for (const auto& mapping : mappings) {
    JID pn;
    JID lid;
    try {
      pn = types::ParseJID(mapping.pnjid());
    } catch (...) {
      client_.Log->Errorf(
          "Failed to parse phone number from history sync (pn_jid=%s, lid_jid=%s): %v",
          mapping.pnjid(), mapping.lidjid(), std::current_exception());
      continue;
    }
    if (pn.Server == types::LegacyUserServer) pn.Server = std::string(types::DefaultUserServer);
    try {
      lid = types::ParseJID(mapping.lidjid());
    } catch (...) {
      client_.Log->Errorf("Failed to parse LID from history sync (pn_jid=%s, lid_jid=%s): %v",
                          mapping.pnjid(), mapping.lidjid(), std::current_exception());
      continue;
    }
    pairs.push_back({lid, pn});
  }
  client_.storeLIDPairs(ctx, pairs, "history sync");
}

void MessageReceiver::storeGlobalSettings(
    const Context& ctx, const WAWebProtobufsHistorySync::GlobalSettings& settings) {
  if (client_.Store->LIDMigrationTimestamp == 0 && settings.chatdblidmigrationtimestamp() > 0)
    saveLIDMigrationTimestamp(ctx, settings.chatdblidmigrationtimestamp());
}

}  // namespace velmora
