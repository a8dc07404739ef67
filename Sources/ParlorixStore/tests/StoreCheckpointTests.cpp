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

struct LogFigures {
  std::uintmax_t largestLog = 0;  // bytes of the -wal file, at its largest after a batch
  std::int64_t largestBatch = 0;  // the most pages one batch added
  std::int64_t pages = 0;         // in the database at the end
};

// Ingests at least `batches` batches, and on until the file holds more than
// `pastPages` and two batches' pages; waits for the checkpointer after each
// batch when asked.
LogFigures ingest(const std::string& path, int batches, std::int64_t pastPages, bool wait) {
  Store store(path, {}, Store::TextIndexing::manual);
  LogFigures figures;
  figures.pages = pages(path);
  for (int b = 0; b < batches || figures.pages <= pastPages + 2 * figures.largestBatch; ++b) {
    store.ingest(Account("acct"), batch(b, batchSize, longText), "history");
    figures.largestLog = std::max(figures.largestLog, std::filesystem::file_size(path + "-wal"));
    if (wait) store.waitForCheckpoint();
    std::int64_t after = pages(path);
    figures.largestBatch = std::max(figures.largestBatch, after - figures.pages);
    figures.pages = after;
  }
  return figures;
}

// At most `frames` and one batch with the pages it changed.
std::uintmax_t logBytes(std::int64_t frames, const LogFigures& figures) {
  return headerBytes +
         static_cast<std::uintmax_t>(frames + figures.largestBatch + changedPages) * frameBytes;
}

// The store's checkpointer folds the log each time it passes its wake point,
// so the log starts over instead of growing: five batches' pages would make
// a log of five batches.
TEST(StoreCheckpoint, FoldedLogStartsOverPastItsWakePoint) {
  TempFolder folder;
  auto figures = ingest((folder.path() / "parlorix.db").string(), 5, 0, true);
  EXPECT_LE(figures.largestLog, logBytes(Checkpointer::wakeFrames, figures));
}

// History arriving without a pause keeps the checkpointer folding while the
// writer appends, so the log may never be wholly folded between writes: at
// its hard bound the writer folds it in its commit, the thread busy or not.
// Every page of the file went through the log, more than its bound.
TEST(StoreCheckpoint, UnbrokenIngestKeepsTheLogUnderItsHardBound) {
  TempFolder folder;
  auto figures =
      ingest((folder.path() / "parlorix.db").string(), 0, Checkpointer::boundFrames, false);
  EXPECT_LE(figures.largestLog, logBytes(Checkpointer::boundFrames, figures));
}

// A reader that holds an older snapshot keeps the log from starting over, so
// the log stays past the wake point while it reads. Small commits then wake
// the thread once per wake point's worth of new frames, not at each commit
// (each of those rounds would sync the log and the file).
TEST(StoreCheckpoint, PinnedLogWakesTheThreadPerWakePointOfNewFrames) {
  TempFolder folder;
  const auto path = (folder.path() / "log.db").string();
  Connection writer(path, false);
  writer.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER, body TEXT)");
  Checkpointer checkpointer(writer, path);
  Connection reader(path, true);
  reader.execute("BEGIN");
  reader.execute("SELECT COUNT(*) FROM t");  // its snapshot: the empty table

  // Past the wake point in one commit, then small commits of a few frames.
  writer.execute("BEGIN");
  auto insert = writer.prepare("INSERT INTO t VALUES (?, ?)");
  const std::string page(4000, 'x');
  for (int i = 0; i < Checkpointer::wakeFrames + 100; ++i) {
    insert.reset();
    insert.with(i, page).run();
  }
  writer.execute("COMMIT");
  checkpointer.waitUntilIdle();
  const auto afterBigCommit = checkpointer.rounds();
  EXPECT_GE(afterBigCommit, 1u);

  constexpr int smallCommits = 200;  // a few frames each, far under a wake point's worth
  for (int i = 0; i < smallCommits; ++i) {
    insert.reset();
    insert.with(-i, std::string("small")).run();
    checkpointer.waitUntilIdle();
  }
  EXPECT_LE(checkpointer.rounds() - afterBigCommit, 1u);

  // Once a wake point's worth more has come, the thread folds again.
  writer.execute("BEGIN");
  for (int i = 0; i < Checkpointer::wakeFrames; ++i) {
    insert.reset();
    insert.with(i, page).run();
  }
  writer.execute("COMMIT");
  checkpointer.waitUntilIdle();
  EXPECT_GT(checkpointer.rounds(), afterBigCommit);
  reader.execute("COMMIT");
}

}  // namespace
}  // namespace parlorix::testing
