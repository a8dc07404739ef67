// The store against bare SQLite on the same rows: ingesting 100,000
// messages in batches of 500 against the lean floor (LeanIngest.hpp),
// reading the newest 50 messages of one chat out of 100,000 against one
// prepared statement on the store's own file, and writing 100,000 tool
// calls' activity rows through the store's bookkeeping against bare inserts
// of the same rows in the same batches. After the runs it prints each
// figure as a ratio to its baseline.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FloorSettings.hpp"
#include "LeanIngest.hpp"
#include "ParlorixStore/Store.hpp"
#include "RatioReporter.hpp"

namespace {

using parlorix::Store;
namespace Wire = parlorix::Wire;

constexpr int messageCount = 100'000;
constexpr int batchSize = 500;
constexpr int chatCount = 40;
const parlorix::Account account{"+15550001"};

class Random {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 11);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

const char* const words[] = {"hello",  "meeting", "tomorrow", "at",    "the", "café",
                             "thanks", "Grüße",   "ok",       "see",   "you", "soon",
                             "50%",    "photo",   "dinner",   "where", "are", "Ñandú"};

std::string chatJid(int n) {
  std::string jid = "4915112345";
  jid += std::to_string(n);
  jid += "@s.whatsapp.net";
  return jid;
}

// The same rows every run: one account, 40 chats, mostly incoming text with
// some own messages and some photos.
const std::vector<Wire::Message>& corpus() {
  static const std::vector<Wire::Message> messages = [] {
    Random random;
    std::vector<Wire::Message> all;
    all.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
      Wire::Message m;
      m.id = "3EB0";
      m.id += std::to_string(0x5A3C0000ULL + static_cast<unsigned long long>(i) * 7919ULL);
      int chat = static_cast<int>(random.below(chatCount));
      m.chat = chatJid(chat);
      m.fromMe = random.below(4) == 0;
      m.sender = m.fromMe ? "15550001@s.whatsapp.net" : m.chat;
      m.timestamp = 1'700'000'000 + i;
      if (!m.fromMe && random.below(3) == 0) m.pushName = "Contact";
      std::string text;
      int length = 3 + static_cast<int>(random.below(12));
      for (int w = 0; w < length; ++w) {
        if (w > 0) text += ' ';
        text += words[random.below(sizeof words / sizeof *words)];
      }
      if (random.below(10) == 0) {
        m.kind = "image";
        m.media = Wire::Message::Media{};
        m.media->mimeType = "image/jpeg";
        m.media->fileSize = 123456;
        m.media->width = 1280;
        m.media->height = 960;
        m.media->raw = Wire::Message::Media{}.raw;
        m.media->raw.assign(64, 0x5A);
      } else {
        m.kind = "text";
      }
      m.text = std::move(text);
      all.push_back(std::move(m));
    }
    return all;
  }();
  return messages;
}

class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string path() const { return (folder_ / "parlorix.db").string(); }

 private:
  std::filesystem::path folder_;
};

void check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// ---- ingest ----

// The corpus in the batches it is ingested in, made once outside the timed
// part, as the bare insert reads its rows in place.
const std::vector<std::vector<Wire::Message>>& batches() {
  static const std::vector<std::vector<Wire::Message>> all = [] {
    const auto& messages = corpus();
    std::vector<std::vector<Wire::Message>> split;
    for (int start = 0; start < messageCount; start += batchSize) {
      split.emplace_back(messages.begin() + start, messages.begin() + start + batchSize);
    }
    return split;
  }();
  return all;
}

// The search index is brought up to date by hand, never: its indexer's
// writes are work of their own beside the ingest, which the bare insert
// does not do either.
void storeIngest(benchmark::State& state) {
  const auto& split = batches();
  for (auto _ : state) {
    state.PauseTiming();
    auto file = std::make_unique<TempFile>();
    auto store = std::make_unique<Store>(file->path(), Store::Clock{}, Store::TextIndexing::manual);
    state.ResumeTiming();
    for (const auto& batch : split) {
      benchmark::DoNotOptimize(store->ingest(account, batch, "live"));
    }
    state.PauseTiming();
    store.reset();
    file.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messageCount);
}

// The same batches into the lean floor (LeanIngest.hpp), which times its
// own transactions and folds its log between batches outside them.
void bareIngest(benchmark::State& state) {
  const auto& split = batches();
  for (auto _ : state) {
    TempFile file;
    bench::LeanIngest lean(file.path());
    for (const auto& batch : split)
      lean.take(account.text(), "live", batch);
    state.SetIterationTime(lean.seconds());
  }
  state.SetItemsProcessed(state.iterations() * messageCount);
}

// ---- newest 50 of one chat ----

struct Filled {
  TempFile file;
  std::unique_ptr<Store> store;
  std::string chat = chatJid(7);
  Filled() : store(std::make_unique<Store>(file.path())) {
    const auto& messages = corpus();
    for (int start = 0; start < messageCount; start += batchSize) {
      store->ingest(account,
                    std::vector<Wire::Message>(messages.begin() + start,
                                               messages.begin() + start + batchSize),
                    "history");
    }
  }
};

Filled& filled() {
  static Filled instance;
  return instance;
}

void storeNewest(benchmark::State& state) {
  auto& data = filled();
  Store::MessageQuery query{.chat = data.chat, .limit = 50};
  for (auto _ : state) {
    auto rows = data.store->messages(account, query);
    if (rows.size() != 50) throw std::runtime_error("expected 50 rows");
    benchmark::DoNotOptimize(rows);
  }
}

std::optional<std::string> columnText(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

std::optional<std::int64_t> columnInt(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

// One prepared SELECT on a bare connection, reading every column into the
// same row values, by position.
void bareNewest(benchmark::State& state) {
  auto& data = filled();
  sqlite3* db = nullptr;
  check(bench::openLikeTheStore(data.file.path().c_str(), &db, true), db);
  check(sqlite3_exec(db, bench::readerSettings, nullptr, nullptr, nullptr), db);
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT ?2, id, (SELECT jid FROM wa_sender_key WHERE key = "
                           "senderKey), rawChat, rawSender, pushName, fromMe, "
                           "timestamp, kind, text, quotedId, mimeType, fileName, fileSize, "
                           "seconds, width, height, mediaRaw, isEdited, isDeleted, isRead, status "
                           "FROM wa_message WHERE chatKey = (SELECT key FROM wa_chat_key "
                           "WHERE account = ?1 AND jid = ?2) "
                           "ORDER BY timestamp DESC, rowid DESC LIMIT ?3 OFFSET ?4",
                           -1, &select, nullptr),
        db);
  for (auto _ : state) {
    sqlite3_bind_text(select, 1, account.text().data(), static_cast<int>(account.text().size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(select, 2, data.chat.data(), static_cast<int>(data.chat.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(select, 3, 50);
    sqlite3_bind_int64(select, 4, 0);
    std::vector<Store::MessageRow> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      Store::MessageRow row;
      row.chat = *columnText(select, 0);
      row.id = *columnText(select, 1);
      row.sender = *columnText(select, 2);
      row.rawChat = columnText(select, 3);
      row.rawSender = columnText(select, 4);
      row.pushName = columnText(select, 5);
      row.fromMe = sqlite3_column_int(select, 6) != 0;
      row.timestamp = sqlite3_column_double(select, 7);
      row.kind = parlorix::MessageKind::fromText(*columnText(select, 8));
      row.text = columnText(select, 9);
      row.quotedId = columnText(select, 10);
      row.mimeType = columnText(select, 11);
      row.fileName = columnText(select, 12);
      row.fileSize = columnInt(select, 13);
      row.seconds = columnInt(select, 14);
      row.width = columnInt(select, 15);
      row.height = columnInt(select, 16);
      if (sqlite3_column_type(select, 17) != SQLITE_NULL) {
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 17));
        row.mediaRaw = parlorix::Bytes(blob, blob + sqlite3_column_bytes(select, 17));
      }
      row.isEdited = sqlite3_column_int(select, 18) != 0;
      row.isDeleted = sqlite3_column_int(select, 19) != 0;
      row.isRead = sqlite3_column_int(select, 20) != 0;
      row.status = columnText(select, 21);
      rows.push_back(std::move(row));
    }
    sqlite3_reset(select);
    if (rows.size() != 50) throw std::runtime_error("expected 50 rows");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// ---- activity rows ----

// The bookkeeping's rows of 100,000 status calls of 50 agents, queued as
// the engine queues them and written in batches of the size that makes the
// bookkeeping thread write at once (many agents' calls fill one well within
// its interval). Timed in the process's CPU time: the rows are written on
// the bookkeeping thread, and the queueing on the calling one.
constexpr int activityCount = 100'000;
constexpr int activityBatch = 512;

struct ActivityRow {
  std::string handle;
  std::string agent;
};

const std::vector<ActivityRow>& activityRows() {
  static const std::vector<ActivityRow> rows = [] {
    std::vector<ActivityRow> made;
    for (int i = 0; i < activityCount; ++i) {
      const int agent = i % 50;
      made.push_back({"rxh_" + std::to_string(100000000 + agent) + "abcdefghijklmnop",
                      "Agent number " + std::to_string(agent)});
    }
    return made;
  }();
  return rows;
}

double processSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void storeActivity(benchmark::State& state) {
  const auto& rows = activityRows();
  for (auto _ : state) {
    TempFile file;
    auto store = std::make_unique<Store>(file.path(), Store::Clock{}, Store::TextIndexing::manual);
    const double start = processSeconds();
    for (int i = 0; i < activityCount; ++i) {
      store->logActivityLater(rows[i].handle, rows[i].agent, "parlorix_status", std::nullopt, "ok",
                              std::nullopt);
      if ((i + 1) % activityBatch == 0) store->flushBookkeeping();
    }
    store->flushBookkeeping();
    state.SetIterationTime(processSeconds() - start);
  }
  state.SetItemsProcessed(state.iterations() * activityCount);
}

// The floor: the same rows into the store's own file, batch by batch, each
// batch one transaction of one prepared INSERT of as many rows as SQLite
// takes well in one statement, bound in place.
void bareActivity(benchmark::State& state) {
  const auto& rows = activityRows();
  constexpr int perStatement = 64;
  static_assert(activityBatch % perStatement == 0);
  std::string text =
      "INSERT INTO rx_activity (at, handle, agent, tool, chat, outcome, detail) VALUES ";
  for (int row = 0; row < perStatement; ++row)
    text += row == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
  for (auto _ : state) {
    TempFile file;
    Store(file.path(), Store::Clock{}, Store::TextIndexing::manual);  // the schema
    sqlite3* db = nullptr;
    check(bench::openLikeTheStore(file.path().c_str(), &db, false), db);
    check(sqlite3_exec(db, bench::writerSettings, nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v3(db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr),
          db);
    const double start = processSeconds();
    for (int first = 0; first < activityCount; first += activityBatch) {
      check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
      const int end = std::min(activityCount, first + activityBatch);
      for (int i = first; i < end; i += perStatement) {
        int index = 0;
        for (int row = i; row < i + perStatement; ++row) {
          timespec now{};
          ::clock_gettime(CLOCK_REALTIME, &now);
          sqlite3_bind_double(insert, ++index, static_cast<double>(now.tv_sec));
          sqlite3_bind_text(insert, ++index, rows[row].handle.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(insert, ++index, rows[row].agent.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(insert, ++index, "parlorix_status", -1, SQLITE_STATIC);
          sqlite3_bind_null(insert, ++index);
          sqlite3_bind_text(insert, ++index, "ok", -1, SQLITE_STATIC);
          sqlite3_bind_null(insert, ++index);
        }
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    state.SetIterationTime(processSeconds() - start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * activityCount);
}

BENCHMARK(storeIngest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bareIngest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(storeNewest)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareNewest)->Unit(benchmark::kMicrosecond);
BENCHMARK(storeActivity)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(bareActivity)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  if (s.count("storeIngest") && s.count("bareIngest")) {
    const double reached = s["bareIngest"] / s["storeIngest"];
    std::printf(
        "ingest: the store reaches %.2f of the lean floor's rate (goal: at least 0.80) %s %s\n",
        reached, reached >= 0.80 ? "met" : "MISSED", floorVerdict(1 / reached));
  }
  if (s.count("storeNewest") && s.count("bareNewest")) {
    const double ratio = s["storeNewest"] / s["bareNewest"];
    std::printf(
        "newest 50: the store takes %.2f times bare SQLite's time (goal: at most 1.50) %s\n", ratio,
        floorVerdict(ratio));
  }
  if (s.count("storeActivity") && s.count("bareActivity")) {
    const double ratio = s["storeActivity"] / s["bareActivity"];
    std::printf(
        "activity rows: the store's bookkeeping takes %.2f times bare SQLite's CPU time %s\n",
        ratio, floorVerdict(ratio));
  }
  benchmark::Shutdown();
  return 0;
}
