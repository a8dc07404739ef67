// The store folds its write-ahead log back into the file as history arrives,
// so the log stays small however much is ingested.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ParlorixStore/Checkpointer.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

constexpr std::uintmax_t frameBytes = 24 + 4096;  // a frame's header and its page
constexpr std::uintmax_t headerBytes = 32;

// Beside its new pages, a batch of long texts changes a few of the file's
// (index leaves and their parents, the chat row, the indexing queue).
constexpr std::int64_t changedPages = 256;

// Long texts, so that a few batches write more than the log's hard bound.
std::vector<Wire::Message> batch(int number, int size, const std::string& body) {
  std::vector<Wire::Message> messages;
  for (int i = 0; i < size; ++i) {
    std::int64_t n = static_cast<std::int64_t>(number) * size + i;
    messages.push_back(text(numbered("M", n), numbered("+1555", n % 50) + "@s.whatsapp.net",
                            numbered("+1555", n % 50) + "@s.whatsapp.net", 1'700'000'000 + n,
                            body + std::to_string(n)));
  }
  return messages;
}

// Pages in the database as a reader sees it, the log included.
std::int64_t pages(const std::string& path) {
  Connection reader(path, true);
  auto count = reader.prepare("PRAGMA page_count");
  return count.step() ? count.int64(0) : 0;
}

constexpr int batchSize = 600;  // about 3,300 frames a batch
const std::string longText(12'000, 'x');

// The store's checkpointer folds the log each time it passes its wake point,
// so the log starts over instead of growing.
TEST(StoreCheckpoint, FoldedLogStartsOverPastItsWakePoint) {
  TempFolder folder;
  std::string path = (folder.path() / "parlorix.db").string();
  Store store(path, {}, Store::TextIndexing::manual);
  std::uintmax_t largestLog = 0;
  std::int64_t largestBatch = 0;
  std::int64_t before = pages(path);
  for (int b = 0; b < 5; ++b) {
    store.ingest("acct", batch(b, batchSize, longText), "history");
    largestLog = std::max(largestLog, std::filesystem::file_size(path + "-wal"));
    store.waitForCheckpoint();
    std::int64_t after = pages(path);
    largestBatch = std::max(largestBatch, after - before);
    before = after;
  }
  // Five batches' pages would make a log of five batches: it holds at most
  // the wake point and the batch that crossed it, with the pages it changed.
  EXPECT_LE(largestLog, headerBytes + static_cast<std::uintmax_t>(Checkpointer::wakeFrames +
                                                                  largestBatch + changedPages) *
                                          frameBytes);
}

// History arriving without a pause keeps the checkpointer folding while the
// writer appends, so the log may never be wholly folded between writes: at
// its hard bound the writer folds it in its commit, the thread busy or not.
TEST(StoreCheckpoint, UnbrokenIngestKeepsTheLogUnderItsHardBound) {
  TempFolder folder;
  std::string path = (folder.path() / "parlorix.db").string();
  Store store(path, {}, Store::TextIndexing::manual);
  std::uintmax_t largestLog = 0;
  std::int64_t largestBatch = 0;
  std::int64_t before = pages(path);
  for (int b = 0; before <= Checkpointer::boundFrames + 2 * largestBatch; ++b) {
    store.ingest("acct", batch(b, batchSize, longText), "history");
    largestLog = std::max(largestLog, std::filesystem::file_size(path + "-wal"));
    std::int64_t after = pages(path);
    largestBatch = std::max(largestBatch, after - before);
    before = after;
  }
  // Every page of the file went through the log, more than its bound: the
  // commit that crossed the bound was the last one to grow it.
  EXPECT_LE(largestLog, headerBytes + static_cast<std::uintmax_t>(Checkpointer::boundFrames +
                                                                  largestBatch + changedPages) *
                                          frameBytes);
}

}  // namespace
}  // namespace parlorix::testing
