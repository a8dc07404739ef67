/*
 * Turns a scheduled message into the bytes stored in its outbox row and back, joins a row and its
 * record into the person's view, and draws new message ids. Reading comes in two forms: one throws
 * on a bad record, the other gives none so that a caller can pass over it.
 */
#include "ParlorixEngine/ScheduledMessage.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace parlorix {

// Works on a copy, so the caller's value keeps its empty text. A record with the text "" therefore
// reads back without any text and compares unequal to the one written.
Bytes ScheduledSend::encoded() const {
  ScheduledSend stored = *this;
  if (stored.text && stored.text->empty()) stored.text.reset();
  std::string text = encodeJSON(stored);
  return Bytes(text.begin(), text.end());
}

ScheduledSend ScheduledSend::decode(const Bytes& record) {
  return decodeJSON<ScheduledSend>(std::string(record.begin(), record.end()));
}

// Only the two decoding failures become none; any other exception still reaches the caller.
std::optional<ScheduledSend> ScheduledSend::decoded(const Bytes& record) {
  try {
    return decode(record);
  } catch (const DecodingError&) {
  } catch (const hublet::JSONParseError&) {
  }
  return std::nullopt;
}

ScheduledItem ScheduledItem::make(const Store::OutboxRow& row, const ScheduledSend& record,
                                  bool paused) {
  ScheduledItem item;
  item.id = row.id;
  item.key = ChatKey(row.account, row.chat);
  item.label = record.label;
  item.text = record.text;
  if (record.file) item.fileName = record.file->fileName;
  item.sendAt = row.sendAt;
  item.sendBy = row.sendBy;
  item.state = row.state;
  item.detail = row.detail;
  item.agent = record.agent;
  item.handleID = record.handleID;
  item.createdAt = row.createdAt;
  // The person's own messages carry no digest, so they are not marked as held even while agents
  // are stopped; neither is a message already in the sending state.
  item.heldByStop =
      row.state == Store::ScheduledState::scheduled && record.handleDigest.has_value() && paused;
  return item;
}

std::string makeScheduledID() {
  const std::string_view alphabet = HandleToken::alphabet();
  // 248 is the largest multiple of 62 that fits a byte: drawing again above
  // it keeps every character equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string id = "s";
  while (id.size() < 11) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      throw std::runtime_error("the secure random source failed");
    }
    for (unsigned char byte : bytes) {
      if (id.size() == 11) break;
      // With 62 characters, byte 130 picks index 130 % 62 = 6, while byte 250 is dropped. If too
      // many of the 16 are dropped, the outer loop draws another batch.
      if (byte < limit) id += alphabet[byte % alphabet.size()];
    }
  }
  return id;
}

}  // namespace parlorix
