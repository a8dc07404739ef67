// History sync: the queue of notices from the phone, the loop that
// downloads and decodes their blobs, and the side data the blobs carry.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <google/protobuf/io/zero_copy_stream.h>

#include <array>

#include "velmora/client/Client.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/Inflate.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using WAWebProtobufsHistorySync::HistorySync;

namespace {

constexpr std::size_t HistoryQueueCapacity = 32;

// The output of an inflating stream as the parser's input, one piece at a
// time, so that a blob is never held inflated beside its parsed form.
class InflatedInput : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit InflatedInput(util::Inflater& inflater) : inflater_(inflater) {}

  bool Next(const void** data, int* size) override {
    if (backedUp_ > 0) {
      *data = piece_.data() + (length_ - backedUp_);
      *size = static_cast<int>(backedUp_);
      count_ += static_cast<std::int64_t>(backedUp_);
      backedUp_ = 0;
      return true;
    }
    if (failure_) return false;
    try {
      length_ = inflater_.read(piece_.data(), piece_.size());
    } catch (...) {
      // The parser is not ours to unwind through; the error is raised once
      // it has stopped.
      failure_ = std::current_exception();
      return false;
    }
    if (length_ == 0) return false;
    *data = piece_.data();
    *size = static_cast<int>(length_);
    count_ += static_cast<std::int64_t>(length_);
    return true;
  }
  void BackUp(int count) override {
    backedUp_ = static_cast<std::size_t>(count);
    count_ -= count;
  }
  bool Skip(int count) override {
    const void* data = nullptr;
    int size = 0;
    while (count > 0) {
      if (!Next(&data, &size)) return false;
      if (size > count) {
        BackUp(size - count);
        return true;
      }
      count -= size;
    }
    return true;
  }
  std::int64_t ByteCount() const override { return count_; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  util::Inflater& inflater_;
  std::array<std::uint8_t, 64 * 1024> piece_;
  std::size_t length_ = 0;
  std::size_t backedUp_ = 0;
  std::int64_t count_ = 0;
  std::exception_ptr failure_;
};

// Inflates and parses a blob, refusing one that inflates past the limit: the
// blob comes from outside and a small one may claim to hold gigabytes. Its
// size is counted first, keeping nothing, and only a blob within the limit
// is inflated again into the parser.
std::shared_ptr<HistorySync> parseHistory(const binary::Bytes& compressed, std::size_t limit) {
  if (compressed.size() < 2 || (compressed[0] & 0x0f) != 8 ||
      ((compressed[0] << 8) | compressed[1]) % 31 != 0)
    throw util::errorf("failed to prepare to decompress: %w", Error("zlib: invalid header"));
  using util::InflateError;
  auto data = std::make_shared<HistorySync>();
  bool parsed = false;
  try {
    util::InflatedSize(compressed, limit, util::Compression::Zlib);
    util::Inflater inflater(compressed, util::Compression::Zlib, limit);
    InflatedInput input(inflater);
    parsed = data->ParseFromZeroCopyStream(&input);
    if (input.failure()) std::rethrow_exception(input.failure());
  } catch (const InflateError& e) {
    switch (e.kind) {
      case InflateError::Kind::TooLarge:
        throw util::errorf("failed to decompress: %w",
                           Error(util::format("history sync blob is larger than %d bytes", limit)));
      case InflateError::Kind::NoMemory:
        throw util::errorf("failed to prepare to decompress: %w",
                           Error(std::string("zlib: ") + e.what()));
      case InflateError::Kind::Truncated:
      case InflateError::Kind::Corrupt:
        break;
    }
    throw util::errorf("failed to decompress: %w", Error(std::string("zlib: ") + e.what()));
  }
  if (!parsed)
    throw util::errorf("failed to unmarshal: %w",
                       Error("proto: cannot parse invalid wire-format data"));
  return data;
}

}  // namespace

std::shared_ptr<Client::HistorySyncQueue> Client::historyQueue() {
  if (!historySyncNotifications)
    historySyncNotifications = std::make_shared<HistorySyncQueue>(executor_, HistoryQueueCapacity);
  return historySyncNotifications;
}

void Client::startHistorySyncLoop() {
  bool expected = false;
  if (!historySyncHandlerStarted.compare_exchange_strong(expected, true)) return;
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
  historySyncHandlerStarted.store(false);
  if (fault) Log->Errorf("History sync handler panicked: %v\n%s", fault, "");
  // A notice queued after the wait ended but before the flag was cleared
  // would otherwise wait for the next one.
  if (queue->ready()) {
    bool expected = false;
    if (historySyncHandlerStarted.compare_exchange_strong(expected, true)) {
      Log->Warnf("New history sync notifications appeared after loop stopped, restarting loop...");
      auto self = shared_from_this();
      spawn([self] { return self->handleHistorySyncNotificationLoop(); }, "history sync loop");
    }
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
  auto data = parseHistory(compressed, MaxHistorySyncBytes);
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
      storeNCTSalt(ctx, binary::Bytes(salt.begin(), salt.end()));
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
