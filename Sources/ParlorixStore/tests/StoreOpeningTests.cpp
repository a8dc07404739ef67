/*
 * Checks what opening a store does to its file and what holds once it is open. The fixture-based
 * tests start from a fresh store and look past it with plain SQL, while the migration tests build
 * a file by hand, open a store on it and inspect the result. The migrations table links the two:
 * an identifier recorded there keeps its migration from running again. The later tests cover
 * message keys, the rollback of a failed batch and use from several threads at once.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

// Ordering by rowid gives the order in which the identifiers were recorded, not their alphabetical
// order, in which v1_catalogue would precede v1_whatsapp.
std::vector<std::string> appliedMigrations(Connection& db) {
  std::vector<std::string> ids;
  auto select = db.prepare("SELECT identifier FROM migrations ORDER BY rowid");
  while (select.step())
    ids.push_back(select.text(0));
  return ids;
}

using StoreOpening = StoreTest;

TEST_F(StoreOpening, NewFileHasEveryTableTheFiveMigrationsAndModeOwnerOnly) {
  EXPECT_EQ(appliedMigrations(raw()),
            (std::vector<std::string>{"v1_whatsapp", "v1_catalogue", "v2_features",
                                      "v3_message_keys", "v4_sender_keys"}));
  for (const char* table :
       {"wa_chat", "wa_message", "wa_reaction", "wa_pending_change", "rx_chat_ref", "rx_person_ref",
        "rx_chat_rule", "rx_person_rule", "rx_contact", "rx_setting", "rx_handle", "rx_activity",
        "rx_media_text", "rx_outbox", "rx_draft", "wa_account_key", "wa_chat_key",
        "wa_sender_key"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                "name = '") +
                    table + "'"),
              1)
        << table;
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits that stat also reports in st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // WAL mode is recorded in the database file itself, so it shows on whichever connection asks.
  auto journal = raw().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal.step());
  EXPECT_EQ(journal.text(0), "wal");
}

TEST_F(StoreOpening, ReopeningRunsNoMigrationAndRestoresTheMode) {
  store().chatRef(account, alice);
  // Were any migration run again, it would fail on the tables that exist or
  // recreate the one dropped here.
  sql("DROP TABLE rx_draft");
  ::chmod(path_.c_str(), 0644);
  reopen();
  EXPECT_EQ(appliedMigrations(raw()).size(), 5u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'rx_draft'"), 0);
  // The number was given out before the reopening, so getting c1 again shows that it was read back
  // from the file.
  EXPECT_EQ(store().chatRef(account, alice), "c1");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

// SQLite's own count of its memory takes one process-wide mutex at every
// allocation of every connection; it must be off before SQLite first starts,
// whichever of the store's connections or file layers comes first.
TEST_F(StoreOpening, SQLiteKeepsNoProcessWideCountOfItsMemory) {
  store().chatRef(account, alice);
  EXPECT_EQ(store().chatRef(account, alice), "c1");
  // Starting at -1 means a call that wrote nothing could not pass for a count of zero.
  sqlite3_int64 current = -1;
  sqlite3_int64 highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0), SQLITE_OK);
  // The high-water mark is checked because it would stay above zero after counted memory had been
  // freed; the current value could fall back.
  EXPECT_EQ(highest, 0);
}

TEST(StoreMigration, AFailingMigrationThrowsAndLeavesNothingOfItself) {
  TempFolder folder;
  std::string path = (folder.path() / "parlorix.db").string();
  {
    // A file that has the mirror and something in the way of the catalogue.
    Connection db(path, false);
    // v1_whatsapp is recorded as done, so the opening goes straight to the next migration, which
    // fails because rx_handle already exists.
    db.execute(
        "CREATE TABLE migrations (identifier TEXT NOT NULL PRIMARY KEY);"
        "INSERT INTO migrations VALUES ('v1_whatsapp');"
        "CREATE TABLE wa_chat (account TEXT, jid TEXT);"
        "CREATE TABLE wa_pending_change (account TEXT, targetId TEXT, kind TEXT, text TEXT, "
        "timestamp DOUBLE, chat TEXT, rawChat TEXT, sender TEXT, rawSender TEXT, fromMe BOOLEAN);"
        "CREATE TABLE rx_handle (x TEXT);");
  }
  try {
    Store store(path);
    FAIL() << "the store opened";
  } catch (const SQLiteError& error) {
    EXPECT_NE(std::string(error.what()).find("rx_handle"), std::string::npos) << error.what();
  }
  // Read through a new connection, so this sees what the failed opening left in the file.
  Connection db(path, false);
  EXPECT_EQ(appliedMigrations(db), std::vector<std::string>{"v1_whatsapp"});
  auto select = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'rx_chat_ref'");
  select.step();
  EXPECT_EQ(select.int64(0), 0);
}

TEST(StoreMigration, AnUnopenableFileThrows) {
  TempFolder folder;
  // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
  EXPECT_THROW(Store((folder.path() / "missing" / "parlorix.db").string()), SQLiteError);
}

TEST(StoreMigration, AFileFromBeforeParkedChangesKeptTheirOriginGetsTheColumns) {
  TempFolder folder;
  std::string path = (folder.path() / "parlorix.db").string();
  { Store store(path); }
  {
    Connection db(path, false);
    // The migrations stay recorded as applied while the table loses its origin columns, so the
    // next opening has to notice the table's shape, not a missing identifier.
    db.execute(
        "DROP TABLE wa_pending_change;"
        "CREATE TABLE wa_pending_change (account TEXT NOT NULL, targetId TEXT NOT NULL, "
        "kind TEXT NOT NULL, text TEXT, timestamp DOUBLE NOT NULL, "
        "PRIMARY KEY (account, targetId, kind));"
        "INSERT INTO wa_pending_change VALUES ('+15550001', 'M1', 'edit', 'forged', 5);");
  }
  Store store(path);
  // New changes park with their origin in the added columns.
  store.ingest(account, {change("edit", "M2", alice, alice, 6, "later")}, "live");
  // The parked edit has time 5 and the message time 4, so the edit is not too old to apply; its
  // missing origin is what rules it out.
  store.ingest(account, {text("M1", alice, alice, 4, "original")}, "live");
  // A change parked without its origin cannot be checked, so it is dropped.
  EXPECT_EQ(store.message(account, alice, "M1")->text, "original");
  EXPECT_FALSE(store.message(account, alice, "M1")->isEdited);
  // M2 follows the same path with an origin: the edit parked at time 6 is applied as soon as the
  // message of time 5 arrives.
  store.ingest(account, {text("M2", alice, alice, 5, "first")}, "live");
  EXPECT_EQ(store.message(account, alice, "M2")->text, "later");
}

TEST(StoreMigration, InMemoryStoreHasTheWholeSchemaAndWorks) {
  Store store(Store::inMemory);
  EXPECT_EQ(store.chatRef(account, alice), "c1");
  store.ingest(account, {text("M1", alice, alice, 1, "hi")}, "live");
  // A plain in-memory database belongs to a single connection, so finding the message shows that
  // reads and writes reach the same database.
  EXPECT_EQ(store.messages(account, {}).size(), 1u);
  store.addScheduled("s1", account, alice, {'{', '}'}, at(10), std::nullopt);
  EXPECT_TRUE(store.claimScheduled("s1"));
}

TEST_F(StoreOpening, MessageKeyIsPerChatAndMessageRowsKnowTheirWireAddresses) {
  store().ingest(account, {text("M1", alice, alice, 1, "a"), text("M1", bob, bob, 2, "b")}, "live");
  EXPECT_EQ(store().messages(account, {}).size(), 2u);
  // The same id was accepted in two chats above; a second M1 within alice's chat is refused by the
  // table itself, even with another timestamp.
  EXPECT_THROW(sql("INSERT INTO wa_message (accountKey, chatKey, id, senderKey, fromMe, "
                   "timestamp, kind) VALUES (" +
                   accountKeyValue(account) + ", " + chatKeyValue(account, alice) + ", 'M1', " +
                   senderKeyValue(account, alice) + ", 0, 3, 'text')"),
               SQLiteError);
  auto row = *store().message(account, alice, "M1");
  EXPECT_EQ(row.wireChat(), alice);
  EXPECT_EQ(row.wireSender(), alice);
  auto lid = text("M2", alice, alice, 3, "c");
  // The message stays filed under alice, while the wire addresses return the LID it came with.
  lid.rawChat = "999@lid";
  lid.rawSender = "999@lid";
  store().ingest(account, {lid}, "live");
  row = *store().message(account, alice, "M2");
  EXPECT_EQ(row.wireChat(), "999@lid");
  EXPECT_EQ(row.wireSender(), "999@lid");
}

TEST_F(StoreOpening, AFailedWriteRollsBackTheWholeCallAndTheStoreStaysUsable) {
  // A trigger that fails on the second message of the batch.
  sql("CREATE TRIGGER refuse AFTER INSERT ON wa_message WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    store().ingest(account, {text("M1", alice, alice, 1, "a"), text("bad", alice, alice, 2, "b")},
                   "live");
    FAIL() << "the batch was stored";
  } catch (const SQLiteError& error) {
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so M1 would
    // survive if the store did not roll back the whole batch.
    EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
    EXPECT_STREQ(error.what(), "refused");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_chat"), 0);
  // The trigger is still in place but does not match M1. One stored message shows that the failed
  // call left neither an open transaction nor a trace of M1.
  EXPECT_EQ(store().ingest(account, {text("M1", alice, alice, 1, "a")}, "live").size(), 1u);
}

TEST_F(StoreOpening, ReadsAndWritesFromManyThreadsAtOnce) {
  constexpr int writers = 4, perWriter = 50;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // The writer's number is captured by value because the loop changes it while threads run; what
    // is captured by reference outlives them through the joins below.
    threads.emplace_back([&, w] {
      try {
        for (int i = 0; i < perWriter; ++i) {
          std::string id = std::to_string(w) + "-" + std::to_string(i);
          store().ingest(account, {text(id, alice, alice, i, "x")}, "live");
          // The four writers ask for the same 50 chats, so they compete to number each one.
          store().chatRef(account, "chat" + std::to_string(i) + "@s.whatsapp.net");
        }
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is turned into a
        // flag checked after the joins.
        failed = true;
      }
    });
    threads.emplace_back([&] {
      try {
        for (int i = 0; i < perWriter; ++i) {
          store().messages(account, {.chat = alice, .limit = 10});
          store().chats(account);
        }
      } catch (...) {
        failed = true;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(failed);
  // Ids run from 0-0 to 3-49 without repeats, making 4 * 50 = 200 messages, well under the limit
  // of 1000.
  EXPECT_EQ(store().messages(account, {.limit = 1000}).size(),
            static_cast<std::size_t>(writers * perWriter));
  // Racing callers for one new chat all got the one number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_chat_ref"), perWriter);
}

}  // namespace
}  // namespace parlorix::testing
