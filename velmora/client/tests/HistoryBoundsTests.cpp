// What a history blob may cost the service in memory: a bomb is refused
// without being kept, and an honest blob near the limit is held only in its
// parsed form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "HeapPeak.hpp"
#include "velmora/client/HistoryBlob.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeMediaHost.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
using WAWebProtobufsHistorySync::HistorySync;

constexpr std::size_t MiB = 1024 * 1024;

// The process's peak resident memory since reset(): Linux lowers the
// high-water mark to the current size when "5" is written to clear_refs.
class PeakMemory {
 public:
  bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    if (!clear) return false;
    start_ = field("VmRSS:");
    return start_ > 0;
  }
  // Bytes the peak rose above the size at reset().
  std::size_t growth() const {
    const std::size_t peak = field("VmHWM:");
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  static std::size_t field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kib = 0;
    while (status >> key) {
      if (key == name && status >> kib) return kib * 1024;
      status.ignore(1 << 12, '\n');
    }
    return 0;
  }
  std::size_t start_ = 0;
};

// A zlib stream of `mebibytes` MiB of zeros, cut off before its end: one
// MiB compressed and fully flushed, repeated (a full flush leaves the
// stream as its start found it). The end never comes into play: the limit
// is reached long before.
std::string zeroBomb(std::size_t mebibytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  std::vector<std::uint8_t> zeros(MiB, 0);
  std::vector<std::uint8_t> out(64 * 1024);
  auto flushed = [&] {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    return std::string(out.begin(), out.end() - z.avail_out);
  };
  std::string first = flushed();  // the two header bytes, then one piece
  const std::string piece = flushed();
  deflateEnd(&z);
  EXPECT_EQ(first.substr(2), piece);
  std::string bomb = first;
  for (std::size_t i = 1; i < mebibytes; ++i)
    bomb += piece;
  return bomb;
}

std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> inlineNotice(std::string blob) {
  auto notice = std::make_shared<WAWebProtobufsE2E::HistorySyncNotification>();
  notice->set_initialhistbootstrapinlinepayload(std::move(blob));
  return notice;
}

TEST(HistorySyncBounds, BombIsRefusedWithoutGrowingMemory) {
  if (!PeakMemory().reset()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, DefaultTestDeviceID);
    const std::size_t limit = w.client->MaxHistorySyncBytes;
    // About 1 MB that inflates to four times the limit.
    auto bomb = inlineNotice(zeroBomb(4 * limit / MiB));
    EXPECT_LT(bomb->initialhistbootstrapinlinepayload().size(), 2 * MiB);
    PeakMemory peak;
    CO_REQUIRE(peak.reset());
    const auto failure = co_await failureOf(w.client->DownloadHistorySync(Context(), bomb, true));
    EXPECT_EQ(errorText(failure), "failed to decompress: history sync blob is larger than " +
                                      std::to_string(limit) + " bytes");
    // Nothing of it is kept, let alone the limit's worth.
    EXPECT_LT(peak.growth(), 16 * MiB);
    co_await w.shutdown();
  });
}

TEST(HistorySyncBounds, BlobNearTheLimitIsHeldOnlyParsed) {
  if (!PeakMemory().reset()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  runWorld(
      [](asio::any_io_executor ex) -> awaitable<void> {
        ClientWorld w(ex, DefaultTestDeviceID);
        w.client->MaxHistorySyncBytes = 64 * MiB;
        std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> notice;
        std::size_t size = 0;
        {
          HistorySync blob;
          blob.set_synctype(HistorySync::INITIAL_STATUS_V3);
          for (int i = 0; i < 7; ++i)
            blob.add_recentstickers()->set_url(std::string(8 * MiB, static_cast<char>('a' + i)));
          size = blob.ByteSizeLong();
          const auto compressed = zlibCompress(blob.SerializeAsString());
          notice = inlineNotice(std::string(compressed.begin(), compressed.end()));
        }
        PeakMemory peak;
        CO_REQUIRE(peak.reset());
        auto data = co_await w.client->DownloadHistorySync(Context(), notice, true);
        CO_REQUIRE(data);
        EXPECT_EQ(data->recentstickers_size(), 7);
        EXPECT_EQ(data->recentstickers(6).url()[0], 'g');
        // 56 MiB parsed; the inflated blob beside it would make 112.
        EXPECT_LE(peak.growth(), w.client->MaxHistorySyncBytes * 5 / 4);
        data.reset();

        // One byte over the limit is refused.
        w.client->MaxHistorySyncBytes = size - 1;
        const auto failure =
            co_await failureOf(w.client->DownloadHistorySync(Context(), notice, true));
        EXPECT_NE(errorText(failure).find("history sync blob is larger than"), std::string::npos);
        co_await w.shutdown();
        // Inflating and parsing 56 MiB twice: a loaded machine took longer than
        // the default 20 s; the limit is only for a test that would never end.
      },
      std::chrono::seconds(100));
}

// The wire format of a HistorySync holding `count` conversations that have
// only a nine-digit id, the same one or each its own, written directly:
// built as objects, they would take the test what the blob is refused for.
std::string tinyConversations(std::size_t count, bool distinct) {
  std::string wire = std::string("\x08\x00", 2);  // syncType
  wire.reserve(count * 14);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(100000000 + (distinct ? i : 0));
    wire += '\x12';  // conversations, length-delimited
    wire += static_cast<char>(id.size() + 2);
    wire += '\x0a';  // id
    wire += static_cast<char>(id.size());
    wire += id;
  }
  return wire;
}

std::vector<std::uint8_t> compressed(const std::string& wire) {
  return zlibCompress(wire);
}

// Three million tiny conversations, about 75 KB compressed and 39 MB inflated,
// parse to gigabytes: refused before any is built, holding next to nothing.
TEST(HistorySyncBounds, ABlobOfMillionsOfTinyRecordsIsRefusedHoldingNextToNothing) {
  const auto blob = compressed(tinyConversations(3'000'000, false));
  EXPECT_LT(blob.size(), 100'000u);
  const std::size_t limit = std::size_t(256) << 20, parsedLimit = std::size_t(1) << 30;
  std::string failure;
  std::size_t held = 0;
  {
    parlorix::testing::HeapPeak peak;
    try {
      ParseHistorySyncBlob(blob, limit, parsedLimit);
    } catch (const Error& e) {
      failure = e.what();
    }
    held = peak.bytes();
  }
  EXPECT_EQ(failure,
            "failed to unmarshal: history sync blob would take more than 1073741824 bytes parsed");
  // The inflater's buffers and the walk's table of object sizes.
  EXPECT_LT(held, 2 * MiB);
}

// What the walk works out is never less than what parsing then holds, and
// not far more: a blob admitted under a parsed limit holds at most that.
TEST(HistorySyncBounds, TheParsedLimitBoundsWhatParsingHolds) {
  HistorySync messages;
  messages.set_synctype(HistorySync::RECENT);
  for (int c = 0; c < 200; ++c) {
    auto* chat = messages.add_conversations();
    chat->set_id(std::to_string(31600000000LL + c) + "@s.whatsapp.net");
    for (int m = 0; m < 50; ++m) {
      auto* entry = chat->add_messages()->mutable_message();
      entry->mutable_key()->set_remotejid(chat->id());
      entry->mutable_key()->set_id("3EB0" + std::to_string(c * 100 + m));
      entry->mutable_key()->set_fromme(m % 2 == 0);
      entry->set_messagetimestamp(1700000000 + m);
      entry->mutable_message()->set_conversation("message number " + std::to_string(m));
    }
  }
  HistorySync stickers;
  stickers.set_synctype(HistorySync::INITIAL_STATUS_V3);
  for (int i = 0; i < 4; ++i)
    stickers.add_recentstickers()->set_url(std::string(MiB, static_cast<char>('a' + i)));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"tiny conversations", tinyConversations(100'000, true)},
      {"text messages", messages.SerializeAsString()},
      {"large strings", stickers.SerializeAsString()},
  };
  for (const auto& [name, wire] : cases) {
    SCOPED_TRACE(name);
    const auto blob = compressed(wire);
    const std::size_t limit = 64 * MiB;
    std::size_t held = 0;
    {
      parlorix::testing::HeapPeak peak;
      auto data = ParseHistorySyncBlob(blob, limit, std::size_t(1) << 30);
      held = peak.bytes();
    }
    EXPECT_NO_THROW(ParseHistorySyncBlob(blob, limit, 3 * held));
    try {
      ParseHistorySyncBlob(blob, limit, held - 1);
      ADD_FAILURE() << "admitted under " << held - 1 << " bytes, and held " << held;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("would take more than"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmora
