// The phone's history sync of the account's past messages, as it sends one
// to a newly linked companion: the messages in chunks, each chunk a history
// blob compressed with zlib, sealed under a fresh media key with the history
// media keys and stored on the media host, and announced by a protocol
// message that the phone's own device encrypts to the companion. Built from
// the fake side's own tables and crypto calls (FakeMediaHost's sealing, a
// FakePeer for the phone's device). Runs on its caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::testsupport {

class FakeMediaHost;

struct HistoryShape {
  int messages = 0;
  int chats = 50;
  // Messages per chunk: a phone sends its history in chunks of a few
  // thousand messages, each blob well under a megabyte.
  int perChunk = 5'000;
  // Each message's id starts with this, so that a run's messages are told
  // apart from any others.
  std::string idPrefix = "HS";
  std::int64_t firstTimestamp = 1'700'000'000;
};

// The k-th message of a history (0 <= k < messages): its chat (a contact's
// phone-number JID), id, whether the account sent it, its time (one second
// apart) and its text.
struct HistoryMessage {
  std::string chat;
  std::string id;
  bool fromMe = false;
  std::int64_t timestamp = 0;
  std::string text;
};
HistoryMessage historyMessage(const HistoryShape& shape, int k);

// Stores every chunk's blob on the host and gives the protocol messages
// that announce them, first chunk to last (the first an initial bootstrap,
// the rest full syncs; the last says 100 % progress).
std::vector<WAWebProtobufsE2E::Message> historyNotices(FakeMediaHost& host,
                                                       const HistoryShape& shape);

}  // namespace velmora::testsupport
