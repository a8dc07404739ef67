/*
 * Generates a made-up message history and packs it the way a phone delivers one. `historyMessage`
 * computes a message from its index alone, and `historyNotices` walks the indexes chunk by chunk:
 * it groups messages by chat in a protobuf blob, compresses and seals the blob, puts it in the
 * media host's `files`, and returns a notice holding the path, key and hashes needed to fetch and
 * open it. Because messages depend on nothing but the shape and the index, a test can call
 * `historyMessage` again to learn what should have arrived.
 */
#include "velmora/testsupport/FakeHistory.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "velmora/testsupport/FakeMediaHost.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace velmora::testsupport {

namespace {

// The HKDF info of history blobs, as the phone seals them.
constexpr const char* historyKeys = "WhatsApp History Keys";

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Gives two hex digits per byte, so 8 bytes make 16 characters; `digits` has a third place for
// snprintf's terminating zero.
std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  std::string out;
  char digits[3];
  for (auto byte : random) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

}  // namespace

HistoryMessage historyMessage(const HistoryShape& shape, int k) {
  HistoryMessage m;
  char chat[48];
  // Messages go round the chats in turn: with 50 chats, k = 53 lands in chat 3, written 0003.
  // `shape.chats` must not be zero here; `historyNotices` checks that before it calls.
  std::snprintf(chat, sizeof chat, "1555020%04d@s.whatsapp.net", k % shape.chats);
  m.chat = chat;
  m.id = shape.idPrefix + std::to_string(k);
  m.fromMe = k % 4 == 0;
  m.timestamp = shape.firstTimestamp + k;
  m.text = "History message " + std::to_string(k) + ", as it was written then";
  return m;
}

std::vector<WAWebProtobufsE2E::Message> historyNotices(FakeMediaHost& host,
                                                       const HistoryShape& shape) {
  if (shape.messages < 1 || shape.chats < 1 || shape.perChunk < 1)
    throw std::runtime_error("a history needs messages, chats and a chunk size");
  std::vector<WAWebProtobufsE2E::Message> notices;
  // Rounds up so that a partial last chunk counts: 12,000 messages at 5,000 per chunk give 16,999
  // / 5,000 = 3 chunks, with progress 41, 83 and 100. The 100LL below keeps that product from
  // overflowing an int.
  const int chunks = (shape.messages + shape.perChunk - 1) / shape.perChunk;
  for (int chunk = 0; chunk < chunks; ++chunk) {
    const int first = chunk * shape.perChunk;
    const int end = std::min(shape.messages, first + shape.perChunk);
    const auto type = chunk == 0 ? WAWebProtobufsHistorySync::HistorySync::INITIAL_BOOTSTRAP
                                 : WAWebProtobufsHistorySync::HistorySync::FULL;
    const auto progress = static_cast<std::uint32_t>(100LL * end / shape.messages);

    WAWebProtobufsHistorySync::HistorySync blob;
    blob.set_synctype(type);
    blob.set_chunkorder(static_cast<std::uint32_t>(chunk));
    blob.set_progress(progress);
    // The blob owns the conversations and this map finds them by chat. It starts empty for each
    // chunk, so a chat that spans chunks appears in each of their blobs.
    std::map<std::string, WAWebProtobufsHistorySync::Conversation*> conversations;
    std::int64_t oldest = 0;
    for (int k = first; k < end; ++k) {
      const auto m = historyMessage(shape, k);
      auto*& conversation = conversations[m.chat];
      if (!conversation) {
        conversation = blob.add_conversations();
        conversation->set_id(m.chat);
      }
      auto* entry = conversation->add_messages();
      entry->set_msgorderid(static_cast<std::uint64_t>(k));
      auto* info = entry->mutable_message();
      info->mutable_key()->set_remotejid(m.chat);
      info->mutable_key()->set_fromme(m.fromMe);
      info->mutable_key()->set_id(m.id);
      info->set_messagetimestamp(static_cast<std::uint64_t>(m.timestamp));
      info->mutable_message()->set_conversation(m.text);
      oldest = oldest == 0 ? m.timestamp : std::min(oldest, m.timestamp);
    }
    for (auto& [chat, conversation] : conversations) {
      // Messages were added in rising k, and so in rising time, which makes the last one the
      // newest.
      const auto& newest = conversation->messages(conversation->messages_size() - 1).message();
      conversation->set_conversationtimestamp(newest.messagetimestamp());
    }

    // Compression comes before sealing, so the notice's file hash and length describe the
    // compressed bytes, not the raw protobuf.
    const auto compressed = zlibCompress(blob.SerializeAsString());
    const auto sealed = sealMedia(compressed, historyKeys);
    const std::string path = "/v/t62.36145-24/history-" + randomHex(8) + ".enc";
    host.files[path] = sealed.stored;

    WAWebProtobufsE2E::Message notice;
    auto* protocol = notice.mutable_protocolmessage();
    protocol->set_type(WAWebProtobufsE2E::ProtocolMessage::HISTORY_SYNC_NOTIFICATION);
    auto* n = protocol->mutable_historysyncnotification();
    // The stored key has no query part; the host cuts "?ccb=9-4" off the request target before it
    // looks the file up.
    n->set_directpath(path + "?ccb=9-4");
    n->set_mediakey(text(sealed.mediaKey));
    n->set_filesha256(text(sealed.fileSHA256));
    n->set_fileencsha256(text(sealed.fileEncSHA256));
    n->set_filelength(compressed.size());
    n->set_synctype(static_cast<WAWebProtobufsE2E::HistorySyncType>(type));
    n->set_chunkorder(static_cast<std::uint32_t>(chunk));
    n->set_progress(progress);
    n->set_oldestmsginchunktimestampsec(oldest);
    notices.push_back(std::move(notice));
  }
  return notices;
}

}  // namespace velmora::testsupport
