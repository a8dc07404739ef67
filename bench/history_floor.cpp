// The floor of the history-sync driver (history_bench.mjs): the same
// history's rows as the fake world's phone sends them (FakeHistory.hpp),
// stored in the lean table (LeanIngest.hpp) in the batches the service hands
// the application, one per chat and chunk, as history. That is the least
// work that leaves the same rows found by the same lookups; everything the
// path does besides (the transport, the Signal session, the blob's download,
// decryption, inflation and parsing, the hand-off between the service and
// the application, the store's own indexes and kept counts) is its cost.
// Prints one JSON line: {"messages", "seconds"}.
//
//   history_floor --messages N [--chats C] [--folder DIR]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "LeanIngest.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "velmora/testsupport/FakeHistory.hpp"

int main(int argc, char** argv) {
  velmora::testsupport::HistoryShape shape;
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--messages")) {
      shape.messages = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--chats")) {
      shape.chats = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--folder")) {
      folder = argv[i + 1];
    }
  }
  if (shape.messages < 1 || shape.chats < 1) {
    std::fprintf(stderr, "usage: %s --messages N [--chats C] [--folder DIR]\n", argv[0]);
    return 2;
  }
  try {
    bench::LeanIngest lean(folder / ("history-floor-" + std::to_string(::getpid()) + ".db"));
    const std::string account = "15550001111";
    for (int first = 0; first < shape.messages; first += shape.perChunk) {
      const int end = std::min(shape.messages, first + shape.perChunk);
      // A chunk's chats in the order they first appear in it, as its blob
      // lists them.
      std::vector<std::pair<std::string, std::vector<parlorix::Wire::Message>>> chats;
      for (int k = first; k < end; ++k) {
        auto m = velmora::testsupport::historyMessage(shape, k);
        auto found = std::find_if(chats.begin(), chats.end(),
                                  [&](const auto& chat) { return chat.first == m.chat; });
        if (found == chats.end()) found = chats.insert(chats.end(), {m.chat, {}});
        parlorix::Wire::Message message;
        message.id = std::move(m.id);
        message.chat = m.chat;
        message.sender = m.fromMe ? account + "@s.whatsapp.net" : m.chat;
        message.fromMe = m.fromMe;
        message.timestamp = m.timestamp;
        message.kind = "text";
        message.text = std::move(m.text);
        found->second.push_back(std::move(message));
      }
      for (const auto& [chat, batch] : chats)
        lean.take(account, "history", batch);
    }
    std::printf("{\"messages\": %lld, \"seconds\": %.6f}\n", static_cast<long long>(lean.count()),
                lean.seconds());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "history_floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
