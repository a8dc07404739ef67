// The read tools at one heavy user's scale. Fills a store file with the
// made-up heavy user (through `Store::ingest`), then calls each tool through
// `Engine::call` over a fake WhatsApp service. Prints, per tool, the median
// and max of the runs beside the statement the store first ran for it (bare,
// on its own SQLite connection to the same file); then the rows whose target
// is a ratio to their floor, each floor the least work that gives what the
// tool gives (prepared once, each column read in its own type, the tool's
// limit and order; text search through FTS5 itself, on an index of the same
// folded texts with positions, as the store once kept it); then ingest
// against the lean floor (LeanIngest.hpp), the peak RSS, the database size
// per million messages and the start time on the filled file. A ratio that
// beats its floor is printed as the floor's fault.
//
//   tools_bench [--messages N] [--runs R] [--keep] [--ingest-only] [--floors-only]
//               [--search-only] [--profile-rare SECONDS] [--profile rare|phrase|read|chat SECONDS]
//               [--reuse DIR]
//
// --reuse keeps the filled file (and the floor's index) in DIR and, when it
// is there, measures on a copy of it instead of filling again (a million
// messages take minutes to fill); the ingest figures are then not measured.
// --floors-only measures only the rows against their floors (for profiling
// the read tools); --search-only only the search tool's rows, with their
// floors (for profiling the search); --profile-rare loops only the rare
// word's search for that long, each call followed by its floor, for `perf
// record` and for a ratio taken call by call; --profile does the same for
// the rare word, the phrase, the read page or the common word in one big
// chat (set against the page).
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FloorSettings.hpp"
#include "HubletJSON/JSON.hpp"
#include "LeanIngest.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreFold.hpp"
#include "ParlorixStore/corpus/HeavyUser.hpp"
#include "ParlorixStore/corpus/Reference.hpp"
#include "RatioReporter.hpp"
#include "RunOnThisThread.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using hublet::JSON;
using hublet::JSONObject;
using parlorix::Engine;
using parlorix::Envelope;
using parlorix::Store;
using parlorix::corpus::HeavyUser;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0;
  double max = 0;
};

Figures measure(int runs, const std::function<void()>& once) {
  once();  // warm the caches: every figure is of a warm store
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    once();
    times.push_back(millisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return Figures{times[times.size() / 2], times.back()};
}

// The figures of a tool and its floor from runs taken in turn, each run of
// the one followed by a run of the other, after one warm-up of each: the
// load of a shared machine, and the first calls of a fresh process (kept
// lists made, memory first touched), then move both sides alike, where all
// runs of one side and then all of the other met them apart.
std::pair<Figures, Figures> measurePaired(int runs, const std::function<void()>& tool,
                                          const std::function<void()>& floor) {
  tool();
  floor();
  std::vector<double> tools;
  std::vector<double> floors;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    tool();
    tools.push_back(millisecondsSince(start));
    start = Clock::now();
    floor();
    floors.push_back(millisecondsSince(start));
  }
  auto figures = [](std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times.back()};
  };
  return {figures(tools), figures(floors)};
}

long peakRSSKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// An engine over the store and a fake service, with the heavy user's
// accounts linked.
std::shared_ptr<Engine> benchEngine(asio::any_io_executor executor, std::shared_ptr<Store> store,
                                    const fs::path& root, const std::string& sessionFile,
                                    std::optional<asio::any_io_executor> blocking = std::nullopt) {
  auto engine = std::make_shared<Engine>(std::move(executor), std::move(store),
                                         std::make_shared<parlorix::testing::FakeWhatsAppEngine>(),
                                         std::make_shared<parlorix::testing::FakePerson>(),
                                         (root / sessionFile).string(), root / "Downloads",
                                         std::vector<fs::path>{}, std::string("Linux"), nullptr,
                                         std::nullopt, nullptr, std::move(blocking));
  for (const auto& account : HeavyUser::accounts()) {
    parlorix::EngineAccountStatus status;
    status.account = account.text();
    status.state = parlorix::ConnectionState::connected;
    engine->linking().accounts()[account] = status;
  }
  return engine;
}

class Tools {
 public:
  Tools(std::shared_ptr<Store> store, const fs::path& root)
      : engine_(benchEngine(io_.get_executor(), std::move(store), root, "session.db")) {}

  Envelope call(const std::string& name, JSONObject arguments) {
    return bench::runOnThisThread(io_, engine_->call(name, JSON(std::move(arguments)), "Bench"));
  }

 private:
  asio::io_context io_;
  std::shared_ptr<Engine> engine_;
};

// ---- Live ingest beside a reading agent ----
// The engine as the application runs it, over the same store: its strand on
// an io_context of one thread, its blocking store work on a pool of four.
// Live messages arrive one per event through the engine's event handling,
// as the WhatsApp service delivers them, while an agent may loop a read
// tool from a thread of its own.
class Live {
 public:
  Live(std::shared_ptr<Store> store, const fs::path& root)
      : engine_(benchEngine(io_.get_executor(), std::move(store), root, "live-session.db",
                            blocking_.get_executor())) {}
  ~Live() {
    engine_.reset();
    work_.reset();
    runner_.join();
    blocking_.join();
  }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  Envelope call(const std::string& name, JSONObject arguments) {
    auto future = asio::co_spawn(
        io_, optional(engine_->call(name, JSON(std::move(arguments)), "Bench")), asio::use_future);
    return *future.get();
  }

  struct Rates {
    double messages = 0;  // stored per second
    double calls = 0;     // of the agent, per second
  };

  // Live messages stored per second over the window, one per event and
  // each handled before the next, as the engine's event pump handles them;
  // while `agent`, if given, is called in a loop on a thread of its own
  // (from its first call's end to the window's end).
  Rates ingestRate(double seconds, const std::function<void()>& agent) {
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> calls{0};
    std::thread reader;
    if (agent) {
      reader = std::thread([&] {
        while (!stop) {
          agent();
          calls += 1;
        }
      });
      while (calls == 0)
        std::this_thread::yield();
    }
    auto start = Clock::now();
    auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto firstCalls = calls.load();
    auto stored = asio::co_spawn(engine_->executor(), feed(deadline), asio::use_future).get();
    const double elapsed = millisecondsSince(start) / 1000.0;
    const auto agentCalls = calls.load() - firstCalls;
    stop = true;
    if (reader.joinable()) reader.join();
    return Rates{static_cast<double>(stored) / elapsed, static_cast<double>(agentCalls) / elapsed};
  }

 private:
  static asio::awaitable<std::optional<Envelope>> optional(asio::awaitable<Envelope> call) {
    co_return co_await std::move(call);
  }

  // Runs on the engine's strand, as the pump does.
  asio::awaitable<std::int64_t> feed(Clock::time_point deadline) {
    const auto account = parlorix::WhatsAppID::serviceAccount(HeavyUser::accounts()[0].text());
    std::int64_t count = 0;
    while (Clock::now() < deadline) {
      const auto n = next_++;
      parlorix::Wire::Message message;
      message.chat = HeavyUser::person(0, static_cast<int>(n % 100));
      message.sender = message.chat;
      // Unique per run: a reused file keeps the messages of earlier runs.
      message.id = "LIVE" + std::to_string(::getpid()) + "-" + std::to_string(n);
      message.timestamp = 2'000'000'000 + n;
      message.kind = "text";
      message.text = "Arriving now, number " + std::to_string(n);
      parlorix::Wire::Event event = parlorix::Wire::Event::Messages{account, "live", {message}};
      co_await engine_->handle(std::move(event));
      ++count;
    }
    co_return count;
  }

  asio::thread_pool blocking_{4};
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread runner_{[this] { io_.run(); }};
  std::shared_ptr<Engine> engine_;
  std::int64_t next_ = 0;
};

// A bare connection to the same file for the floors. Each statement is
// prepared once, at its first run, and kept for the connection's life.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    if (bench::openLikeTheStore(path.c_str(), &db_, true) != SQLITE_OK)
      throw std::runtime_error("cannot open the database bare");
    sqlite3_exec(db_, bench::readerSettings, nullptr, nullptr, nullptr);
    parlorix::fold::addFunction(db_);  // the search fold, as the store matches texts
  }
  void attach(const std::string& path, const char* name) {
    auto sql = "ATTACH DATABASE '" + path + "' AS " + name;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~Bare() {
    for (auto& [sql, statement] : prepared_)
      sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  // Runs the statement with text parameters and steps through every row,
  // reading each column in the type it is stored in (no conversion to
  // text). Returns the row count.
  int run(const char* sql, const std::vector<std::optional<std::string>>& parameters) {
    sqlite3_stmt* statement = bound(sql, parameters);
    int rows = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c)
        read(statement, c);
    }
    sqlite3_reset(statement);
    return rows;
  }

  // `run` for a statement whose column `senderColumn` is a sender's number,
  // each named by its JID from a map kept for the connection's life (a
  // number names its JID for good, as the store keeps them): a JID is read
  // only at its number's first meeting. `types` gives each column's type
  // when the schema fixes it ('t' text, 'i' integer, 'r' real, never
  // NULL), read without asking, as the store reads them; '?' a column that
  // may be NULL, asked.
  int runNamingSenders(const char* sql, const std::vector<std::optional<std::string>>& parameters,
                       int senderColumn, std::string_view types) {
    sqlite3_stmt* statement = bound(sql, parameters);
    int rows = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c) {
        if (c != senderColumn) {
          readAs(statement, c, static_cast<std::size_t>(c) < types.size() ? types[c] : '?');
          continue;
        }
        const auto key = sqlite3_column_int64(statement, c);
        auto [at, added] = senders_.try_emplace(key);
        if (added) {
          sqlite3_stmt* jid =
              bound("SELECT jid FROM wa_sender_key WHERE key = ?", {std::to_string(key)});
          if (sqlite3_step(jid) == SQLITE_ROW)
            at->second = reinterpret_cast<const char*>(sqlite3_column_text(jid, 0));
          sqlite3_reset(jid);
        }
        const auto& name = at->second;
        sink_ += name.empty() ? 0 : name.front() + name.back() + name.size();
      }
    }
    sqlite3_reset(statement);
    return rows;
  }

  // The first column of every row, as integers (row ids), after a run of
  // the statement: for checking that two statements give the same rows.
  std::vector<std::int64_t> ids(const char* sql,
                                const std::vector<std::optional<std::string>>& parameters) {
    sqlite3_stmt* statement = bound(sql, parameters);
    std::vector<std::int64_t> found;
    while (sqlite3_step(statement) == SQLITE_ROW)
      found.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
    return found;
  }

 private:
  // The statement, prepared at its first use, with the parameters bound
  // (none: NULL).
  sqlite3_stmt* bound(const char* sql, const std::vector<std::optional<std::string>>& parameters) {
    auto& statement = prepared_[sql];
    if (!statement && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (parameters[i]) {
        sqlite3_bind_text(statement, static_cast<int>(i) + 1, parameters[i]->data(),
                          static_cast<int>(parameters[i]->size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(statement, static_cast<int>(i) + 1);
      }
    }
    return statement;
  }

  // A value of a type the schema fixes, read as that type without asking.
  void readAs(sqlite3_stmt* statement, int column, char type) {
    switch (type) {
      case 'i':
        sink_ += static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
        break;
      case 'r':
        sink_ += static_cast<std::uint64_t>(sqlite3_column_double(statement, column));
        break;
      case 't': {
        const auto* text = sqlite3_column_text(statement, column);
        const auto bytes = sqlite3_column_bytes(statement, column);
        sink_ += bytes > 0 ? text[0] + text[bytes - 1] + static_cast<std::uint64_t>(bytes) : 0;
        break;
      }
      default:
        read(statement, column);
    }
  }

  // A value read as what it is, its bytes touched as the store's copy
  // would touch them.
  void read(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        sink_ += static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
        break;
      case SQLITE_FLOAT:
        sink_ += static_cast<std::uint64_t>(sqlite3_column_double(statement, column));
        break;
      case SQLITE_TEXT: {
        const auto* text = sqlite3_column_text(statement, column);
        const auto bytes = sqlite3_column_bytes(statement, column);
        sink_ += bytes > 0 ? text[0] + text[bytes - 1] + static_cast<std::uint64_t>(bytes) : 0;
        break;
      }
      case SQLITE_BLOB: {
        const auto* blob =
            static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        const auto bytes = sqlite3_column_bytes(statement, column);
        sink_ += bytes > 0 ? blob[0] + static_cast<std::uint64_t>(bytes) : 0;
        break;
      }
      default:
        break;
    }
  }

  sqlite3* db_ = nullptr;
  // By the statement's text: every statement is a constant of this file.
  std::unordered_map<const char*, sqlite3_stmt*> prepared_;
  std::uint64_t sink_ = 0;  // what was read, kept so that no read is left out
  std::unordered_map<std::int64_t, std::string> senders_;  // JIDs by number
};

// What the store reads of a message row, and only that, each name after
// `prefix`.
// The chat's JID first: the one asked for when the rows are of one chat
// (`?2`), else looked up by the row's number; the sender's JID is looked up
// by its number.
std::string messageColumns(const std::string& prefix, const std::string& chat = {}) {
  std::string list = chat.empty()
                         ? "(SELECT jid FROM wa_chat_key WHERE key = " + prefix + "chatKey) AS chat"
                         : chat;
  list += ", " + prefix + "id, (SELECT jid FROM wa_sender_key WHERE key = " + prefix +
          "senderKey) AS sender";
  for (const char* name :
       {"rawChat", "rawSender", "pushName", "fromMe", "timestamp", "kind", "text", "quotedId",
        "mimeType", "fileName", "fileSize", "seconds", "width", "height", "mediaRaw", "isEdited",
        "isDeleted", "isRead", "status"})
    list += ", " + prefix + name;
  return list;
}

// The statements the store first ran, as the floors of the rows with a
// target in milliseconds.
const std::string chatListSQL = parlorix::corpus::reference::chatListSQL;
// The message rows name their account and chat by number.
const char* const searchAllSQL =
    "SELECT *, (SELECT jid FROM wa_chat_key WHERE key = chatKey) AS chat, "
    "(SELECT jid FROM wa_sender_key WHERE key = senderKey) AS sender FROM wa_message "
    "WHERE accountKey = (SELECT key FROM wa_account_key WHERE account = ?1) "
    "AND (parlorix_fold(text) LIKE ?2 ESCAPE '\\' OR EXISTS "
    "(SELECT 1 FROM rx_media_text t WHERE t.account = ?1 AND t.chat = "
    "(SELECT jid FROM wa_chat_key WHERE key = wa_message.chatKey) AND t.messageId = wa_message.id "
    "AND t.foldedText LIKE ?3 ESCAPE '\\')) ORDER BY timestamp DESC, rowid DESC LIMIT 60";
const char* const searchChatSQL =
    "SELECT *, ?2 AS chat, (SELECT jid FROM wa_sender_key WHERE key = senderKey) AS sender "
    "FROM wa_message WHERE chatKey = (SELECT key FROM wa_chat_key WHERE account = ?1 AND jid = ?2) "
    "AND (parlorix_fold(text) LIKE ?3 ESCAPE '\\' OR EXISTS "
    "(SELECT 1 FROM rx_media_text t WHERE t.account = ?1 AND t.chat = ?2 "
    "AND t.messageId = wa_message.id AND t.foldedText LIKE ?4 ESCAPE '\\')) "
    "ORDER BY timestamp DESC, rowid DESC LIMIT 60";
const char* const contactsSQL =
    "SELECT * FROM rx_contact WHERE account = ? ORDER BY COALESCE(name, pushName, jid)";

// The floors of the rows whose target is a ratio: each the least work that
// gives what the tool gives, through the store's own index or the
// reference index.
//
// parlorix_read of 50 asks the store for 51 (the 51st says whether there
// is more): the same page, by the same index, with the columns the tool
// shows (whether there is media, not its keys) and the senders by number,
// named from the JIDs the floor keeps (`Bare::runNamingSenders`).
// The chat is the one asked for, not read back per row, and the columns
// the schema keeps from NULL are read in their type without asking, as
// the store reads its page.
const std::string pageSQL =
    "SELECT id, senderKey, rawSender, pushName, fromMe, timestamp, kind, text, "
    "quotedId, mimeType, fileName, fileSize, seconds, width, height, mediaRaw IS NOT NULL, "
    "isEdited, isDeleted, isRead, status FROM wa_message WHERE chatKey = (SELECT key FROM "
    "wa_chat_key WHERE account = ?1 AND jid = ?2) ORDER BY timestamp DESC, rowid DESC LIMIT 51";
constexpr int pageSenderColumn = 1;
constexpr std::string_view pageColumnTypes = "ti??irt????????iiii?";
// The same page as the store first read it, every sender's JID looked up.
const std::string firstPageSQL =
    "SELECT " + messageColumns("", "?2") +
    " FROM wa_message WHERE chatKey = (SELECT key FROM wa_chat_key WHERE account = ?1 AND "
    "jid = ?2) ORDER BY timestamp DESC, rowid DESC LIMIT 51";
// parlorix_search with no limit gives the newest 20 of all accounts'
// chats. The rare word's rows through the reference index: its few row ids,
// then their rows, newest 20 by time. The senders' JIDs are looked up for
// the 20 only, as the store does (the OFFSET keeps SQLite from merging the
// two selects, which would look them up for every row sorted).
std::string newestTwentyOf(const std::string& rows) {
  return "SELECT " + messageColumns("r.", "r.chat") +
         " FROM (SELECT (SELECT jid FROM wa_chat_key WHERE key = m.chatKey) AS chat, m.* " + rows +
         " ORDER BY m.timestamp DESC, m.rowid DESC LIMIT 20 OFFSET 0) r";
}
const std::string rareSQL = newestTwentyOf(
    "FROM (SELECT rowid AS found FROM reference.texts WHERE texts MATCH ?) f "
    "CROSS JOIN wa_message m ON m.rowid = f.found");
// The store's share of the rare word's search asks each account for 20 (the
// tool's limit; it reads on a page at a time when its rules leave rows out):
// the reference index asked once for both, as the store asks its own, and
// the newest 20 rows of each account.
const std::string rareEachAccountSQL =
    "SELECT " + messageColumns("r.", "r.chat") +
    " FROM (SELECT (SELECT jid FROM wa_chat_key WHERE key = m.chatKey) AS chat, m.*, "
    "ROW_NUMBER() OVER (PARTITION BY m.accountKey ORDER BY m.timestamp DESC, m.rowid DESC) "
    "AS newest FROM (SELECT rowid AS found FROM reference.texts WHERE texts MATCH ?) f "
    "CROSS JOIN wa_message m ON m.rowid = f.found) r WHERE r.newest <= 20";
// A phrase (thousands of rows hold it) through the reference index walked
// newest row first, stopping at the 20th: the index is keyed by row id, and
// rows are stored about in time order. That these are the newest 20 by
// time is checked once against `phraseByTimeSQL`, outside the measured time.
const std::string phraseSQL =
    "SELECT m.rowid, " + messageColumns("m.") +
    " FROM (SELECT rowid AS found FROM reference.texts WHERE texts MATCH ? "
    "ORDER BY rowid DESC LIMIT 20) f CROSS JOIN wa_message m ON m.rowid = f.found";
const char* const phraseByTimeSQL =
    "SELECT m.rowid FROM (SELECT rowid AS found FROM reference.texts WHERE texts MATCH ?) f "
    "CROSS JOIN wa_message m ON m.rowid = f.found "
    "ORDER BY m.timestamp DESC, m.rowid DESC LIMIT 20";
std::string rareMatch() {
  return std::string("\"") + parlorix::corpus::rareWord + "\"";
}

// History ingest's target: this share of the bare insert's rate.
constexpr double ingestTarget = 0.8;

// The floor of ingest is `bench::LeanIngest` (LeanIngest.hpp says what it
// keeps and why that is the same result). It takes each batch right after
// the store did, so that the two sides meet the machine in the same state
// (run one after the other, the load of a shared machine moved the floor
// alone by half).

// The floor of text search: the folded texts of the store's messages in an
// FTS5 trigram index with positions (the store's own index before it kept
// only which rows hold each trigram), in a file of its own. Made once per
// filled file.
void referenceIndex(const std::string& store, const std::string& path) {
  if (fs::exists(path)) return;
  const auto building = path + ".building";
  fs::remove(building);
  sqlite3* db = nullptr;
  sqlite3_open(building.c_str(), &db);
  parlorix::fold::addFunction(db);
  const auto attach = "ATTACH DATABASE '" + store + "' AS store";
  char* error = nullptr;
  int result = sqlite3_exec(
      db,
      (attach + "; CREATE VIRTUAL TABLE texts USING fts5(text, content = '', tokenize = 'trigram');"
                "BEGIN; INSERT INTO texts (rowid, text) SELECT rowid, parlorix_fold(text) FROM "
                "store.wa_message WHERE text IS NOT NULL; COMMIT;")
          .c_str(),
      nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (result != SQLITE_OK) throw std::runtime_error("reference index: " + message);
  fs::rename(building, path);
}

// A row whose target is a ratio to its floor.
void ratioRow(const char* name, const Figures& tool, const Figures& floor, double target) {
  const double ratio = floor.median > 0 ? tool.median / floor.median : 0.0;
  std::printf("%-46s %9.2f %9.2f %9.2f %8.2f %9.2f %s %s\n", name, tool.median, tool.max,
              floor.median, ratio, target, ratio <= target ? "met" : "MISSED", floorVerdict(ratio));
}

int pageSizeOf(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &select, nullptr);
  int size = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int(select, 0) : 4096;
  sqlite3_finalize(select);
  sqlite3_close(db);
  return size;
}

// A row whose target is in milliseconds, beside the statement the store
// first ran for it: a tool faster than that statement says the statement is
// no floor.
void row(const char* name, const Figures& tool, const Figures& floor, double target) {
  const double ratio = floor.median > 0 ? tool.median / floor.median : 0.0;
  std::printf("%-46s %9.2f %9.2f %9.2f %8.2f %9.0f %s %s\n", name, tool.median, tool.max,
              floor.median, ratio, target, tool.median <= target ? "met" : "MISSED",
              floorVerdict(ratio));
}

std::string pattern(const std::string& word) {
  return "%" + word + "%";
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 10'000;
  int runs = 5;
  bool keep = false;
  bool ingestOnly = false;  // history ingest and its floor, for profiling the fill
  bool floorsOnly = false;
  bool searchOnly = false;
  double profileSeconds = 0;
  std::string profiled = "rare";  // what --profile loops: rare, phrase or read
  std::optional<fs::path> reuse;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--messages") && i + 1 < argc) {
      messages = std::atoll(argv[++i]);
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(5, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--keep")) {
      keep = true;
    } else if (!std::strcmp(argv[i], "--ingest-only")) {
      ingestOnly = true;
    } else if (!std::strcmp(argv[i], "--floors-only")) {
      floorsOnly = true;
    } else if (!std::strcmp(argv[i], "--search-only")) {
      searchOnly = true;
    } else if (!std::strcmp(argv[i], "--profile-rare") && i + 1 < argc) {
      profileSeconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--profile") && i + 2 < argc &&
               (!std::strcmp(argv[i + 1], "rare") || !std::strcmp(argv[i + 1], "phrase") ||
                !std::strcmp(argv[i + 1], "read") || !std::strcmp(argv[i + 1], "chat"))) {
      profiled = argv[++i];
      profileSeconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--reuse") && i + 1 < argc) {
      reuse = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--messages N] [--runs R (at least 5)] [--keep] [--ingest-only] "
                   "[--floors-only] [--search-only] [--profile-rare SECONDS] "
                   "[--profile rare|phrase|read|chat SECONDS] [--reuse DIR]\n",
                   argv[0]);
      return 2;
    }
  }

  parlorix::corpus::Shape shape;
  shape.messages = messages;
  HeavyUser user(shape);
  auto root =
      reuse ? *reuse
            : fs::temp_directory_path() / ("parlorix-tools-bench-" + std::to_string(::getpid()));
  if (reuse) keep = true;
  fs::create_directories(root);
  const auto path = (root / "parlorix.db").string();
  // Runs change the file (live ingest, references): a reused file is kept
  // as filled and each run works on a copy.
  const auto kept = (root / "filled.db").string();
  const bool reused = reuse && fs::exists(kept) && !ingestOnly;
  if (reused) {
    fs::remove(path + "-wal");  // a log left by an earlier run belongs to its copy
    fs::remove(path + "-shm");
    fs::copy_file(kept, path, fs::copy_options::overwrite_existing);
  }

  std::printf("heavy user: %lld messages, %d chats and %d people in each of 2 accounts\n",
              static_cast<long long>(messages), shape.chatsPerAccount, shape.peoplePerAccount);

  double ingestRate = 0;
  double ingestFrames = 0;  // log frames per ingest batch
  double indexRate = 0;
  double floorFrames = 0;
  double floorRate = 0;
  double floorBytes = 0;  // the lean floor's file, its log folded in
  if (reused) {
    // A file of an earlier run (of any build): whatever its opening queued
    // is indexed before any tool is measured.
    Store store(path, Store::Clock{}, Store::TextIndexing::manual);
    while (store.indexQueuedTexts()) {
    }
  } else {
    // Indexed by hand here, so that the catch-up is measured on its own and
    // no tool is measured while the indexer runs.
    auto store = std::make_shared<Store>(path, Store::Clock{}, Store::TextIndexing::manual);
    bench::LeanIngest floor(root / "lean.db");
    auto filled = user.fillMeasured(*store, [&](const HeavyUser::Batch& batch) {
      floor.take(HeavyUser::accounts()[static_cast<std::size_t>(batch.account)].text(),
                 batch.source, batch.messages);
    });
    ingestRate = static_cast<double>(messages) / filled.seconds;
    ingestFrames = static_cast<double>(filled.frames) / static_cast<double>(filled.batches);
    floorRate = floor.messagesPerSecond();
    floorFrames = floor.framesPerBatch();
    floorBytes = floor.fileBytes();
    if (!ingestOnly) {
      auto queued = store->queuedTexts(messages);
      auto started = Clock::now();
      while (store->indexQueuedTexts()) {
      }
      indexRate = static_cast<double>(queued) / (millisecondsSince(started) / 1000.0);
    }
  }
  // History ingest against its floor: a rate, so the floor's rate over the
  // store's is the cost ratio.
  auto ingestLines = [&] {
    std::printf(
        "history ingest through Store::ingest: %.0f messages/s; lean floor %.0f messages/s; "
        "ratio %.2f of the floor; target at least %.2f %s %s\n",
        ingestRate, floorRate, ingestRate / floorRate, ingestTarget,
        ingestRate >= ingestTarget * floorRate ? "met" : "MISSED",
        floorVerdict(floorRate / ingestRate));
    std::printf(
        "log frames per ingest batch (500 messages): %.0f; lean floor %.0f (pages of %d bytes); "
        "lean floor's file %.1f MB per million messages\n",
        ingestFrames, floorFrames, pageSizeOf(path),
        floorBytes / 1e6 / (static_cast<double>(messages) / 1e6));
  };
  if (ingestOnly) {
    ingestLines();
    fs::remove_all(root);
    return 0;
  }
  {
    // Fold the log into the file, so that its size is the stored size.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto bytes = static_cast<double>(fs::file_size(path));
  if (reuse && !reused) fs::copy_file(path, kept, fs::copy_options::overwrite_existing);

  // Start: opening the filled store (its migrations) and building the engine.
  auto start = measure(runs, [&] {
    auto store = std::make_shared<Store>(path);
    Tools tools(store, root);
  });

  auto store = std::make_shared<Store>(path);
  Tools tools(store, root);
  Bare bare(path);
  const auto& accounts = HeavyUser::accounts();
  auto session = tools.call("parlorix_session_create", {{"purpose", "Measure the read tools"}});
  if (!session.ok) throw std::runtime_error(session.summary);
  auto token = *(*session.data)["session"]->stringValue();
  auto big = store->chatRef(accounts[0], user.bigGroup());
  auto pageFloor = [&] {
    bare.runNamingSenders(pageSQL.c_str(), {accounts[0].text(), user.bigGroup()}, pageSenderColumn,
                          pageColumnTypes);
  };

  auto expectOk = [](const Envelope& result) {
    if (!result.ok) throw std::runtime_error(result.summary);
  };
  auto searchAll = [&](const std::string& word) {
    return measure(runs, [&] {
      expectOk(tools.call("parlorix_search", {{"session", token}, {"text", word}}));
    });
  };
  if (profileSeconds > 0) {
    // Each call alternates with its floor, so that both meet the machine as
    // it is then.
    const auto reference = (root / "reference-index.db").string();
    referenceIndex(reuse ? kept : path, reference);
    bare.attach(reference, "reference");
    std::function<void()> tool;
    std::function<void()> floor;
    // The last call's answer, which the agent gets as the JSON of a reply
    // line; written after the call, outside its ratio.
    std::optional<Envelope> answer;
    auto hold = [&](Envelope result) {
      expectOk(result);
      answer = std::move(result);
    };
    if (profiled == "phrase") {
      tool = [&] {
        hold(tools.call("parlorix_search", {{"session", token}, {"text", std::string("see you")}}));
      };
      floor = [&] { bare.run(phraseSQL.c_str(), {std::string("\"see you\"")}); };
    } else if (profiled == "chat") {
      tool = [&] {
        hold(tools.call("parlorix_search", {{"session", token},
                                            {"text", std::string(parlorix::corpus::commonWord)},
                                            {"chat", big}}));
      };
      floor = [&] { pageFloor(); };
    } else if (profiled == "read") {
      tool = [&] {
        hold(tools.call("parlorix_read", {{"session", token}, {"chat", big}, {"limit", 50}}));
      };
      floor = [&] { pageFloor(); };
    } else {
      tool = [&] {
        hold(tools.call("parlorix_search",
                        {{"session", token}, {"text", std::string(parlorix::corpus::rareWord)}}));
      };
      floor = [&] { bare.run(rareSQL.c_str(), {rareMatch()}); };
    }
    std::vector<double> times;
    std::vector<double> floors;
    std::vector<double> ratios;
    std::vector<double> lines;
    std::size_t lineBytes = 0;
    const auto started = Clock::now();
    while (millisecondsSince(started) < profileSeconds * 1000) {
      auto call = Clock::now();
      tool();
      times.push_back(millisecondsSince(call));
      call = Clock::now();
      floor();
      floors.push_back(millisecondsSince(call));
      ratios.push_back(times.back() / floors.back());
      call = Clock::now();
      lineBytes = answer->json().stringified().size();
      lines.push_back(millisecondsSince(call));
    }
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    std::printf(
        "%s: %zu calls, median %.3f ms, floor %.3f ms, ratio of the medians %.2f, median ratio "
        "of a call to the floor after it %.2f\n",
        profiled.c_str(), times.size(), median(times), median(floors),
        median(times) / median(floors), median(ratios));
    std::printf(
        "  the answer's JSON text (%zu bytes), written after each call, not in the ratio: "
        "median %.3f ms\n",
        lineBytes, median(lines));
    if (!keep) fs::remove_all(root);
    return 0;
  }
  if (!floorsOnly) {
    // Beside each tool, the statement the store first ran for it: no floor
    // (the rows under "against the floor" have those).
    std::printf("\n%-46s %9s %9s %9s %8s %9s\n", "at this size", "median ms", "max ms", "first SQL",
                "ratio", "target ms");
  }
  if (!floorsOnly && !searchOnly) {
    auto chatList = [&] {
      return measure(runs, [&] {
        for (const auto& account : accounts)
          bare.run(chatListSQL.c_str(), {account.text(), std::nullopt, std::nullopt});
      });
    };
    row("parlorix_chats, first page of 50",
        measure(runs,
                [&] {
                  expectOk(tools.call("parlorix_chats", {{"session", token}}));
                }),
        chatList(), 20);
    row("parlorix_chats, a later page",
        measure(runs,
                [&] {
                  expectOk(tools.call("parlorix_chats",
                                      {{"session", token}, {"cursor", std::string("5000")}}));
                }),
        chatList(), 20);
    // The chat list under its filters; the store first ran the same list for them.
    for (const auto& [name, filter] : std::vector<std::pair<const char*, hublet::JSONObject>>{
             {"parlorix_chats, a common name fragment", {{"query", std::string("mar")}}},
             {"parlorix_chats, a rare name fragment", {{"query", std::string("GROUP 4240")}}},
             {"parlorix_chats, unread only", {{"unread_only", true}}}}) {
      auto arguments = filter;
      arguments.set("session", token);
      row(name, measure(runs, [&] { expectOk(tools.call("parlorix_chats", arguments)); }),
          chatList(), 20);
    }
    row("parlorix_read, newest 50 of the big group",
        measure(runs,
                [&] {
                  expectOk(tools.call("parlorix_read",
                                      {{"session", token}, {"chat", big}, {"limit", 50}}));
                }),
        measure(runs,
                [&] {
                  bare.run(firstPageSQL.c_str(), {accounts[0].text(), user.bigGroup()});
                }),
        5);
  }
  if (!floorsOnly) {
    auto bareAll = [&](const std::string& word) {
      return measure(runs, [&] {
        for (const auto& account : accounts)
          bare.run(searchAllSQL, {account.text(), pattern(word), pattern(word)});
      });
    };
    row("parlorix_search, a rare word across all chats", searchAll(parlorix::corpus::rareWord),
        bareAll(parlorix::corpus::rareWord), 50);
    row("parlorix_search, a common word across all chats", searchAll(parlorix::corpus::commonWord),
        bareAll(parlorix::corpus::commonWord), 50);
    // The heavy user's words other than the common one are each in about a
    // quarter of the texts.
    row("parlorix_search, a word in 1 of 4 texts", searchAll("coffee"), bareAll("coffee"), 50);
    row("parlorix_search, a common word in one big chat",
        measure(runs,
                [&] {
                  expectOk(tools.call(
                      "parlorix_search",
                      {{"session", token}, {"text", parlorix::corpus::commonWord}, {"chat", big}}));
                }),
        measure(runs,
                [&] {
                  bare.run(searchChatSQL, {accounts[0].text(), user.bigGroup(),
                                           pattern(parlorix::corpus::commonWord),
                                           pattern(parlorix::corpus::commonWord)});
                }),
        10);
  }
  if (!floorsOnly && !searchOnly) {
    row("parlorix_people, a name prefix",
        measure(runs,
                [&] {
                  expectOk(tools.call("parlorix_people",
                                      {{"session", token}, {"query", std::string("mar")}}));
                }),
        measure(runs,
                [&] {
                  for (const auto& account : accounts)
                    bare.run(contactsSQL, {account.text()});
                }),
        10);
  }

  {
    // Text search against FTS5 itself on the same folded texts, and the
    // read page against its bare statement: targets are ratios.
    const auto reference = (root / "reference-index.db").string();
    referenceIndex(reuse ? kept : path, reference);
    bare.attach(reference, "reference");
    std::printf("\n%-46s %9s %9s %9s %8s %9s\n", "against the floor", "median ms", "max ms",
                "floor ms", "ratio", "target");
    // Each row takes its tool's and its floor's runs in turn.
    auto paired = [&](const char* name, const std::function<void()>& tool,
                      const std::function<void()>& floor, double target) {
      auto [toolFigures, floorFigures] = measurePaired(runs, tool, floor);
      ratioRow(name, toolFigures, floorFigures, target);
    };
    auto searchCall = [&](std::string word) -> std::function<void()> {
      return [&, word] {
        expectOk(tools.call("parlorix_search", {{"session", token}, {"text", word}}));
      };
    };
    auto page = [&] { pageFloor(); };
    if (!searchOnly) {
      paired(
          "parlorix_read, newest 50 of the big group",
          [&] {
            expectOk(
                tools.call("parlorix_read", {{"session", token}, {"chat", big}, {"limit", 50}}));
          },
          page, 2);
    }
    const auto rare = rareMatch();
    paired(
        "parlorix_search, a rare word across all chats", searchCall(parlorix::corpus::rareWord),
        [&] { bare.run(rareSQL.c_str(), {rare}); }, 2);
    // The store's share of the two: its statement for the page, and its
    // search of each account's chats (every chat searched, none decided)
    // in one snapshot, as the tool reads.
    if (!searchOnly) {
      paired(
          "  of which Store::chatPage, the page",
          [&] { store->chatPage(accounts[0], user.bigGroup(), {.limit = 51}); }, page, 2);
    }
    paired(
        "  of which Store::messages, the rare word",
        [&] {
          store->readTogether([&] {
            for (const auto& account : accounts) {
              Store::MessageQuery found;
              found.text = std::string(parlorix::corpus::rareWord);
              found.limit = 20;
              store->messages(account, found, [](const std::string&, bool) { return true; });
            }
          });
        },
        [&] { bare.run(rareEachAccountSQL.c_str(), {rare}); }, 2);
    // The phrase through FTS5, positions checked, newest row first.
    const std::string phrase = "\"see you\"";
    auto rowsOf = [&](const std::string& sql) {
      auto ids = bare.ids(sql.c_str(), {phrase});
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    const bool sameRows = rowsOf(phraseSQL) == rowsOf(phraseByTimeSQL);
    paired(
        "parlorix_search, \"see you\" across all chats", searchCall("see you"),
        [&] { bare.run(phraseSQL.c_str(), {phrase}); }, 1.5);
    if (!sameRows)
      std::printf(
          "  (NOT THE SAME ROWS: the floor's newest 20 by row id are not the newest "
          "20 by time in this file)\n");
  }

  if (!floorsOnly && !searchOnly) {
    // Live ingest with no agent, then while one agent loops each read tool.
    Live live(store, root);
    auto agentSession = live.call("parlorix_session_create", {{"purpose", "Read in a loop"}});
    if (!agentSession.ok) throw std::runtime_error(agentSession.summary);
    auto agent = *(*agentSession.data)["session"]->stringValue();
    // A window holds a few hundred messages: at 0.1 s one search-index
    // merge or stalled log write (10-45 ms, alone as often as beside an
    // agent) moved a window's rate by up to 40 %, and the median of three
    // such ratios ranged 0.57-1.15 between runs of one build.
    const double window = messages >= 100'000 ? 0.25 : 0.2;
    const int rounds = messages >= 100'000 ? 9 : 7;
    live.ingestRate(window, nullptr);  // warm: the first messages of a run are slower
    // The machine's other work drifts from window to window: windows alone
    // and beside each agent alternate, each agent's window is set against
    // the mean of the alone windows on either side of it, and the median of
    // those ratios is the figure.
    struct Agent {
      const char* name;
      std::string tool;
      JSONObject arguments;
      std::vector<double> rates;
      std::vector<double> ratios;
      std::vector<double> callRates;
    };
    std::vector<Agent> agents{
        {"while an agent loops parlorix_chats", "parlorix_chats", {{"session", agent}}, {}, {}, {}},
        {"while an agent loops parlorix_read",
         "parlorix_read",
         {{"session", agent}, {"chat", big}, {"limit", 50}},
         {},
         {},
         {}},
        {"while an agent loops parlorix_search",
         "parlorix_search",
         {{"session", agent}, {"text", std::string(parlorix::corpus::rareWord)}},
         {},
         {},
         {}},
        {"while an agent loops parlorix_people",
         "parlorix_people",
         {{"session", agent}, {"query", std::string("mar")}},
         {},
         {},
         {}},
    };
    std::vector<double> alone{live.ingestRate(window, nullptr).messages};
    for (int round = 0; round < rounds; ++round) {
      for (auto& each : agents) {
        auto beside =
            live.ingestRate(window, [&] { expectOk(live.call(each.tool, each.arguments)); });
        const double before = alone.back();
        alone.push_back(live.ingestRate(window, nullptr).messages);
        each.rates.push_back(beside.messages);
        each.ratios.push_back(beside.messages / ((before + alone.back()) / 2));
        each.callRates.push_back(beside.calls);
      }
    }
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };

    std::printf("\n%-46s %12s %8s %8s %8s\n", "live ingest, one message per event", "messages/s",
                "ratio", "target", "calls/s");
    std::printf("%-46s %12.0f\n", "no agent", median(alone));
    for (const auto& each : agents) {
      const double ratio = median(each.ratios);
      std::printf("%-46s %12.0f %8.2f %8.2f %8.0f %s\n", each.name, median(each.rates), ratio, 0.8,
                  median(each.callRates), ratio >= 0.8 ? "met" : "MISSED");
    }
    std::printf(
        "(windows of %.2f s, alone and beside each agent in turn, %d per agent; ratio: the "
        "median over an agent's windows of its rate against the alone windows either side)\n",
        window, rounds);
  }

  if (reused) {
    std::printf("\n(a reused file: history ingest and its floor not measured)\n");
  } else {
    std::printf("\n");
    ingestLines();
    std::printf("search index catch-up after ingest (in the background): %.0f texts/s\n",
                indexRate);
  }
  std::printf("start on the filled file (store and engine): median %.2f ms, max %.2f ms\n",
              start.median, start.max);
  const double perMillion = bytes / 1e6 / (static_cast<double>(messages) / 1e6);
  // The contacts and chats weigh on a small store; the target is at a million.
  constexpr double targetPerMillion = 420;
  std::printf("database: %.1f MB, %.1f MB per million messages; target %.0f MB at a million %s\n",
              bytes / 1e6, perMillion, targetPerMillion,
              messages < 1'000'000             ? ""
              : perMillion <= targetPerMillion ? "met"
                                               : "MISSED");
  std::printf("peak RSS: %.1f MB\n", static_cast<double>(peakRSSKilobytes()) / 1024.0);

  if (!keep) fs::remove_all(root);
  return 0;
}
