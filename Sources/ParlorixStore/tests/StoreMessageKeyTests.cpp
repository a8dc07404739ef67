// Message rows keyed by numbered accounts, chats and senders: a file whose
// rows carry the texts (the committed fixtures, written by the builds before
// the numbers and before the senders' numbers) moves with every row, rowid
// and count intact, also when the moving process is killed at any step; and
// every statement the store runs on the messages finds its rows through an
// index.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "ParlorixStore/MessageKeys.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

namespace fs = std::filesystem;

const Account second{"+15559999"};
const std::string lidChat = "777000111@lid";

// Every stored column of every message, by rowid, with the account and chat
// as texts; `from` gives the rows with `account` and `chat` columns.
std::vector<std::string> messageRows(Connection& db, const std::string& from) {
  std::string columns;
  for (const char* name : {"rowid",     "account",  "chat",     "id",        "sender",  "rawChat",
                           "rawSender", "pushName", "fromMe",   "timestamp", "kind",    "text",
                           "quotedId",  "mimeType", "fileName", "fileSize",  "seconds", "width",
                           "height",    "mediaRaw", "isEdited", "isDeleted", "isRead",  "status"}) {
    columns += (columns.empty() ? "quote(" : " || '|' || quote(") + std::string(name) + ")";
  }
  auto select = db.prepare("SELECT " + columns + " FROM " + from + " ORDER BY rowid");
  std::vector<std::string> rows;
  while (select.step())
    rows.push_back(select.text(0));
  return rows;
}

std::vector<std::string> lines(Connection& db, const std::string& query) {
  auto select = db.prepare(query);
  std::vector<std::string> out;
  while (select.step()) {
    std::string line;
    for (int i = 0; i < select.columnCount(); ++i)
      line += (i ? "|" : "") + (select.isNull(i) ? std::string("NULL") : select.text(i));
    out.push_back(line);
  }
  return out;
}

// The layouts a file's messages may have: the texts of all three, numbered
// accounts and chats, and everything numbered (this build's).
enum class Layout { texts, chatKeys, senderKeys };

// What must survive the move, read with plain statements.
struct Contents {
  std::vector<std::string> messages, queue, unread, senderPush, chatPush, reactions, parked,
      trigramRows;
};

Contents contents(const std::string& path, Layout layout) {
  Connection db(path, true);
  Contents c;
  switch (layout) {
    case Layout::texts:
      c.messages = messageRows(db, "wa_message");
      break;
    case Layout::chatKeys:
      c.messages =
          messageRows(db,
                      "(SELECT m.rowid AS rowid, k.account AS account, k.jid AS chat, m.* "
                      "FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey "
                      "JOIN wa_account_key a ON a.key = m.accountKey AND a.account = k.account)");
      break;
    case Layout::senderKeys:
      // The sender's number names the row's own account.
      c.messages = messageRows(
          db,
          "(SELECT m.rowid AS rowid, k.account AS account, k.jid AS chat, s.jid AS sender, m.* "
          "FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey "
          "JOIN wa_account_key a ON a.key = m.accountKey AND a.account = k.account "
          "JOIN wa_sender_key s ON s.key = m.senderKey AND s.account = k.account)");
      break;
  }
  c.queue = lines(db, "SELECT message, indexed FROM wa_message_trigrams_queue ORDER BY message");
  c.unread = lines(db, "SELECT * FROM rx_unread ORDER BY account, chat");
  c.senderPush = lines(db, "SELECT * FROM wa_sender_push ORDER BY account, sender");
  c.chatPush = lines(db, "SELECT * FROM wa_chat_push ORDER BY account, chat");
  c.reactions = lines(db, "SELECT * FROM wa_reaction ORDER BY rowid");
  c.parked = lines(db, "SELECT * FROM wa_pending_change ORDER BY rowid");
  // The search index is keyed by rowid and not rewritten.
  c.trigramRows = lines(
      db, "SELECT rowid FROM wa_message_trigrams WHERE wa_message_trigrams MATCH 'ine' ORDER BY 1");
  return c;
}

// The files of the builds before: the texts of all three (which also moves
// through the second layout), and numbered accounts and chats (the first
// file opened by that build, then a group written by it with a LID sender).
// The store opened as the application opens it, its queued texts left
// queued: the queue is among what a move must keep, and the background
// indexer would empty it at its own pace.
Store keepingTheQueue(const std::string& path) {
  return Store(path, Store::Clock{}, Store::TextIndexing::manual);
}

// Field by field, so that a failure names what differs.
void expectSame(const Contents& after, const Contents& before) {
  EXPECT_EQ(after.messages, before.messages);
  EXPECT_EQ(after.queue, before.queue);
  EXPECT_EQ(after.unread, before.unread);
  EXPECT_EQ(after.senderPush, before.senderPush);
  EXPECT_EQ(after.chatPush, before.chatPush);
  EXPECT_EQ(after.reactions, before.reactions);
  EXPECT_EQ(after.parked, before.parked);
  EXPECT_EQ(after.trigramRows, before.trigramRows);
}

std::string fixture(Layout layout) {
  return std::string(PARLORIX_STORE_FIXTURES) +
         (layout == Layout::texts ? "/text-keyed-messages.db" : "/chat-keyed-messages.db");
}

// The fixture, with `extra` more messages stored as the build that wrote it
// stored them (its own triggers queue them and count the unread ones).
std::string oldFile(const TempFolder& folder, Layout layout, int extra) {
  auto path = (folder.path() / "parlorix.db").string();
  fs::copy_file(fixture(layout), path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  if (extra <= 0) return path;
  Connection db(path, false);
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(extra) + ") ";
  const std::string accountOf =
      "CASE WHEN i % 5 = 0 THEN '" + second.text() + "' ELSE '" + account.text() + "' END";
  const std::string values =
      "'X' || i, (i % 37) || '@s.whatsapp.net', 0, 1700200000 + i, 'text', 'filler line ' || i, "
      "i % 3 != 0 FROM n";
  if (layout == Layout::texts) {
    db.execute(rows +
               "INSERT INTO wa_message (account, chat, id, sender, fromMe, timestamp, kind, text, "
               "isRead) SELECT " +
               accountOf + ", (i % 37) || '@s.whatsapp.net', " + values);
  } else {
    // That build numbered each chat before its first message.
    db.execute(rows + "INSERT OR IGNORE INTO wa_chat_key (account, jid) SELECT " + accountOf +
               ", (i % 37) || '@s.whatsapp.net' FROM n");
    db.execute(rows +
               "INSERT INTO wa_message (accountKey, chatKey, id, sender, fromMe, timestamp, kind, "
               "text, isRead) SELECT a.key, c.key, " +
               values + " JOIN wa_account_key a ON a.account = " + accountOf +
               " JOIN wa_chat_key c ON c.account = a.account "
               "AND c.jid = (i % 37) || '@s.whatsapp.net'");
  }
  return path;
}

// The steps a move of `rows` messages takes in steps of `perStep`: per
// layout moved, the numbers and the table, the rows, the indexes.
int stepsOf(Layout layout, std::int64_t rows, std::int64_t perStep) {
  const int one = 1 + static_cast<int>((rows + perStep - 1) / perStep) + 1;
  return layout == Layout::texts ? 2 * one : one;
}

const std::string group = "120363000000000001@g.us";
const std::string lidSender = "888000111@lid";

TEST(MessageKeys, AFileOfEitherEarlierLayoutMovesWithEveryRowAndAnswersAsBefore) {
  for (const auto layout : {Layout::texts, Layout::chatKeys}) {
    SCOPED_TRACE(layout == Layout::texts ? "texts" : "chat keys");
    const bool written = layout == Layout::chatKeys;  // with the group written by that build
    TempFolder folder;
    auto path = oldFile(folder, layout, 0);
    const auto before = contents(path, layout);
    ASSERT_EQ(before.messages.size(), written ? 172u : 168u);
    ASSERT_FALSE(before.queue.empty());
    ASSERT_FALSE(before.unread.empty());
    ASSERT_FALSE(before.trigramRows.empty());
    {
      Store store = keepingTheQueue(path);
      // Read, searched and written through the store as any file.
      auto alice = store.messages(account, {.chat = "15550002@s.whatsapp.net", .limit = 1000});
      ASSERT_EQ(alice.size(), 46u);
      EXPECT_EQ(alice.front().id, "L5");
      EXPECT_EQ(alice.front().sender, "15550002@s.whatsapp.net");
      EXPECT_EQ(store.message(account, "15550002@s.whatsapp.net", "L1")->text, "the edit");
      EXPECT_EQ(store.messages(account, {.text = std::string("ocarina"), .limit = 100}).size(),
                written ? 19u : 18u);
      EXPECT_EQ(store.messages(account, {.text = std::string("harbour"), .limit = 100}).size(),
                written ? 2u : 1u);
      EXPECT_EQ(store.messages(second, {.limit = 100}).size(), 40u);
      EXPECT_EQ(store.message(account, lidChat, "LID1")->text, "from the lid side");
      EXPECT_EQ(store.reactions(account, "15550002@s.whatsapp.net", {"H3"}).size(), 1u);
      EXPECT_EQ(store.chat(account, "15550002@s.whatsapp.net")->unreadCount, 5);
      if (written) {
        // The group's senders by number: each row's own, the search by
        // sender, the push names and the LIDs known.
        auto rows = store.messages(account, {.chat = group, .limit = 4});
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0].id, "G4");
        EXPECT_EQ(rows[0].sender, lidSender);
        EXPECT_EQ(rows[1].sender, account.text().substr(1) + "@s.whatsapp.net");
        EXPECT_EQ(rows[2].sender, "15550002@s.whatsapp.net");
        EXPECT_EQ(store.messages(account, {.sender = lidSender, .limit = 10}).size(), 2u);
        EXPECT_EQ(store.lastPushName(account, lidSender), "Lidia B");
        auto lids = store.storedLIDs(account);
        EXPECT_NE(std::find(lids.begin(), lids.end(), lidSender), lids.end());
      }
    }
    expectSame(contents(path, Layout::senderKeys), before);
    Connection db(path, true);
    for (const char* old : {"wa_message_texts", "wa_message_senders"})
      EXPECT_FALSE(db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(old).step());
    for (const char* move : {"v3_message_keys", "v4_sender_keys"})
      EXPECT_TRUE(db.prepare("SELECT 1 FROM migrations WHERE identifier = ?").with(move).step());
    EXPECT_EQ(lines(db, "SELECT account FROM wa_account_key ORDER BY key"),
              (std::vector<std::string>{account.text(), second.text()}));
    // One index finds a message by its id, whichever way it is asked.
    EXPECT_EQ(lines(db,
                    "SELECT name FROM sqlite_master WHERE tbl_name = 'wa_message' AND "
                    "type = 'index' AND sql IS NOT NULL AND sql LIKE '%(id%' ORDER BY 1"),
              std::vector<std::string>{"idx_wa_message_key"});
    if (written) {
      Store store(path);
      // The LID's messages are the phone's once refiled, under a number
      // the phone gets as a sender.
      const std::string phone = "15550088@s.whatsapp.net";
      EXPECT_EQ(store.refile(account, {{lidSender, phone}}), 1);
      auto refiled = store.messages(account, {.sender = phone, .limit = 10});
      ASSERT_EQ(refiled.size(), 2u);
      EXPECT_EQ(refiled[0].sender, phone);
      EXPECT_EQ(refiled[0].wireSender(), lidSender);
      EXPECT_EQ(store.lastPushName(account, phone), "Lidia B");
      auto lids = store.storedLIDs(account);
      EXPECT_EQ(std::find(lids.begin(), lids.end(), lidSender), lids.end());
    }
  }
}

TEST(MessageKeys, TheMovedFileGoesOnAsAnyOther) {
  TempFolder folder;
  auto path = oldFile(folder, Layout::texts, 0);
  { Store store(path); }
  Store store(path);
  const std::string alice = "15550002@s.whatsapp.net";
  // A message it had is not stored twice; its parked edit meets its target.
  EXPECT_TRUE(store.ingest(account, {text("H0", alice, alice, 5, "again")}, "history").empty());
  EXPECT_EQ(
      store.ingest(account, {text("NOTYET", alice, alice, 1'700'100'000, "first")}, "live").size(),
      1u);
  EXPECT_EQ(store.message(account, alice, "NOTYET")->text, "parked edit");
  // A LID's messages join the phone chat, which gets a number of its own.
  EXPECT_EQ(store.refile(account, {{lidChat, "15550077@s.whatsapp.net"}}), 1);
  EXPECT_EQ(store.message(account, "15550077@s.whatsapp.net", "LID1")->text, "from the lid side");
  EXPECT_FALSE(store.message(account, lidChat, "LID1"));
  store.deleteAccount(second);
  EXPECT_TRUE(store.messages(second, {.limit = 10}).empty());
  // Batches that store no message number nothing.
  store.ingest(second, {}, "live");
  store.ingest(second, {change("edit", "B1", alice, alice, 8, "gone")}, "live");
  {
    Connection db(path, true);
    EXPECT_EQ(
        lines(db, "SELECT COUNT(*) FROM wa_account_key WHERE account = '" + second.text() + "'"),
        std::vector<std::string>{"0"});
  }
  // A new chat of the deleted account is numbered afresh, never with an
  // old number.
  store.ingest(second, {text("N1", alice, alice, 9, "back")}, "live");
  EXPECT_EQ(store.messages(second, {.limit = 10}).size(), 1u);
  Connection db(path, true);
  EXPECT_EQ(lines(db, "SELECT COUNT(*) FROM wa_chat_key WHERE account = '" + second.text() + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(lines(db,
                  "SELECT COUNT(*) FROM wa_message m LEFT JOIN wa_chat_key k "
                  "ON k.key = m.chatKey WHERE k.key IS NULL"),
            std::vector<std::string>{"0"});
}

// The move in a child process killed with SIGKILL; true when it was.
template <class Body>
bool killedChild(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(MessageKeys, AMoveKilledAfterAnyStepFinishesAtTheNextOpeningAndLosesNothing) {
  constexpr int extra = 2'500;
  constexpr std::int64_t rowsPerStep = 400;
  for (const auto layout : {Layout::texts, Layout::chatKeys}) {
    const int steps = stepsOf(layout, (layout == Layout::texts ? 168 : 172) + extra, rowsPerStep);
    std::optional<Contents> before;
    for (int killedAfter = 1; killedAfter < steps; ++killedAfter) {
      SCOPED_TRACE((layout == Layout::texts ? "texts, killed after " : "chat keys, killed after ") +
                   std::to_string(killedAfter));
      TempFolder folder;
      auto path = oldFile(folder, layout, extra);
      if (!before) before = contents(path, layout);
      EXPECT_TRUE(killedChild([&] {
        Connection db(path, false);
        messagekeys::migrate(db, {rowsPerStep, [&](int done) {
                                    if (done == killedAfter) ::kill(::getpid(), SIGKILL);
                                  }});
      }));
      {
        Store store = keepingTheQueue(path);
        EXPECT_EQ(
            store.messages(account, {.text = std::string("filler line 2499"), .limit = 5}).size(),
            1u);
      }
      expectSame(contents(path, Layout::senderKeys), *before);
      Connection db(path, true);
      EXPECT_EQ(lines(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
  }
}

TEST(MessageKeys, AnOpeningKilledAtRandomPointsFinishesTheMoveLaterAndLosesNothing) {
  for (const auto layout : {Layout::texts, Layout::chatKeys}) {
    SCOPED_TRACE(layout == Layout::texts ? "texts" : "chat keys");
    TempFolder folder;
    auto path = oldFile(folder, layout, 30'000);
    const auto before = contents(path, layout);
    // How long a whole opening takes here, so that the kills fall inside it.
    std::chrono::microseconds whole{};
    {
      TempFolder other;
      auto copy = (other.path() / "parlorix.db").string();
      fs::copy_file(path, copy);
      auto start = std::chrono::steady_clock::now();
      { Store store = keepingTheQueue(copy); }
      whole = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    }
    // The file as the build before left it, to start over from while no
    // kill has yet fallen inside a move.
    const auto original = (folder.path() / "original.db").string();
    fs::copy_file(path, original);
    std::mt19937 random(std::random_device{}());
    std::int64_t span = whole.count();
    int killed = 0;
    // On a busy machine an opening may take far less than the one measured;
    // should a move finish before any kill, it starts again from the old file
    // with the kills sooner, so that some kill always falls inside a move.
    for (int attempt = 0; attempt < 12 || (killed == 0 && attempt < 60); ++attempt) {
      std::uniform_int_distribution<std::int64_t> point(0, span);
      pid_t child = ::fork();
      if (child == 0) {
        { Store store = keepingTheQueue(path); }
        ::_exit(0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(point(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) {
        ++killed;
      } else if (killed == 0) {
        for (const char* end : {"-wal", "-shm"})
          fs::remove(path + end);
        fs::copy_file(original, path, fs::copy_options::overwrite_existing);
        span = std::max<std::int64_t>(span / 2, 1);
      }
    }
    EXPECT_GT(killed, 0);
    { Store store = keepingTheQueue(path); }
    expectSame(contents(path, Layout::senderKeys), before);
    Connection db(path, true);
    EXPECT_EQ(lines(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// Every statement the store's connections finish, gathered through a trace
// each connection gets as SQLite opens it.
std::mutex traced;
std::set<std::string>* statements = nullptr;

int onStatement(unsigned, void*, void* statement, void*) {
  const char* sql = ::sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  std::lock_guard lock(traced);
  if (statements && sql) statements->insert(sql);
  return 0;
}

int traceConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  ::sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, onStatement, nullptr);
  return SQLITE_OK;
}

using MessageIndexes = StoreTest;

TEST_F(MessageIndexes, EveryStatementOnTheMessagesFindsItsRowsThroughAnIndex) {
  std::set<std::string> seen;
  {
    std::lock_guard lock(traced);
    statements = &seen;
  }
  ::sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
  reopen();
  {
    std::lock_guard lock(traced);
    seen.clear();  // opening's own statements walk whole tables once, by design
  }
  auto m = text("M1", alice, alice, 10, "hello there");
  m.pushName = "Alice";
  store().ingest(account,
                 {m, text("M2", group, bob, 11, "see you"), text("M3", bob, me, 12, "ok", true)},
                 "live");
  store().ingest(account,
                 {change("edit", "M1", alice, alice, 13, "hello again"),
                  change("revoke", "M2", group, bob, 14)},
                 "live");
  auto reaction = change("reaction", "M3", bob, bob, 15, "👍");
  store().ingest(account, {reaction, change("edit", "LATER", alice, alice, 16, "soon")}, "live");
  store().ingest(account, {text("LATER", alice, alice, 9, "first")}, "history");
  // A word in more rows than the trigram index is asked for: searched by a
  // walk of the newest messages.
  std::vector<Wire::Message> many;
  for (int i = 0; i < 1'200; ++i)
    many.push_back(text(numbered("H", i), i % 2 ? alice : bob, alice, 100 + i, "hello crowd"));
  store().ingest(account, many, "history");
  store().upsertChats(account, {Wire::Chat{alice, std::string("Alice"), false, 1, std::nullopt}});
  store().applyReceipt(account, {"M3"}, "read", false);
  store().applyReceipt(account, {"M1"}, "read-self", true);
  store().markRead(account, alice, {"M1"});
  store().saveMediaText(account, alice, "M1", Store::MediaTextKind::imageText,
                        std::string("harbour sign"), std::nullopt, std::nullopt);
  store().chats(account);
  store().chat(account, alice);
  store().message(account, alice, "M1");
  store().messages(account, {.limit = 50});
  store().messages(account, {.chat = alice, .limit = 50});
  store().messages(account, {.chats = std::vector<std::string>{alice, bob}, .limit = 50});
  store().messages(account, {.chat = alice, .unreadOnly = true, .limit = 50});
  for (const char* word : {"hello", "harbour", "see you", "zzz"}) {
    store().messages(account, {.text = std::string(word), .limit = 20});
    store().messages(account, {.chat = alice, .text = std::string(word), .limit = 20});
    store().messages(
        account,
        {.chats = std::vector<std::string>{alice, bob}, .text = std::string(word), .limit = 20});
    store().messages(account, {.text = std::string(word), .limit = 20},
                     Store::SearchedKnownChat([](const std::string&) { return true; }));
  }
  store().lastPushName(account, alice);
  store().storedLIDs(account);
  store().refile(account, {{"777@lid", alice}});
  store().deleteAccount(Account{"+19990000"});
  while (store().indexQueuedTexts()) {
  }
  store_.reset();
  ::sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
  {
    std::lock_guard lock(traced);
    statements = nullptr;
  }

  int onMessages = 0;
  for (const auto& sql : seen) {
    if (sql.find("wa_message ") == std::string::npos &&
        sql.find("wa_message\n") == std::string::npos && !sql.ends_with("wa_message")) {
      continue;
    }
    ++onMessages;
    auto plan = raw().prepare("EXPLAIN QUERY PLAN " + sql);
    while (plan.step()) {
      // A walk of the whole message table or of a whole index of it, under
      // its name or an alias the statement gives it.
      const auto detail = plan.text(3);
      if (!detail.starts_with("SCAN ")) continue;
      const auto name = detail.substr(5, detail.find(' ', 5) - 5);
      const bool messages =
          name == "wa_message" || sql.find("wa_message " + name + " ") != std::string::npos;
      EXPECT_FALSE(messages) << detail << "\n  in: " << sql;
    }
  }
  EXPECT_GT(onMessages, 25);

  // A message asked for by its id (a receipt's, a change's target, one
  // chat's message) is found through the index of ids, never by a walk of
  // its account's or chat's messages by time.
  int byId = 0;
  for (const auto& sql : seen) {
    if (sql.find("wa_message") == std::string::npos ||
        (sql.find(" id = ?") == std::string::npos && sql.find(" id IN (") == std::string::npos)) {
      continue;
    }
    ++byId;
    auto plan = raw().prepare("EXPLAIN QUERY PLAN " + sql);
    while (plan.step()) {
      const auto detail = plan.text(3);
      if (!detail.starts_with("SEARCH wa_message ")) continue;
      EXPECT_NE(detail.find("idx_wa_message_key"), std::string::npos)
          << detail << "\n  in: " << sql;
    }
  }
  EXPECT_GE(byId, 4);

  // A search's walk asks whether a row may hold the text before it reads
  // the row: SQLite puts a condition holding a correlated subquery after the
  // row is read, so the candidate check must hold none.
  int walks = 0;
  for (const auto& sql : seen) {
    if (sql.find("parlorix_candidate") == std::string::npos) continue;
    ++walks;
    auto program = raw().prepare("EXPLAIN " + sql);
    int candidate = -1, fold = -1;
    while (program.step()) {
      if (program.text(1) != "Function") continue;
      const auto function = program.text(5);
      if (candidate < 0 && function.starts_with("parlorix_candidate")) candidate = program.int64(0);
      if (fold < 0 && function.starts_with("parlorix_holds")) fold = program.int64(0);
    }
    EXPECT_GE(candidate, 0) << sql;
    EXPECT_LT(candidate, fold) << sql;
  }
  EXPECT_GT(walks, 0);
}

}  // namespace
}  // namespace parlorix::testing
