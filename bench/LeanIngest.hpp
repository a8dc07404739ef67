// The floor of every ingest row: the least work that stores the same
// messages so that the same lookups find them. Runs on its caller's thread.
//
// "The same result" here: each message row with every column the store
// keeps of it, found by its chat and id (duplicates are ignored, replies and
// changes find their target), a chat's messages by time (a page, the chat's
// newest), and all messages by time (search newest first); a reaction kept
// by its target and sender, an edit or a revocation applied to its target.
// The lean form of that: chats and senders numbered in tables of their own
// (their numbers kept in memory once seen), and the messages keyed by the
// chat's number and naming the sender by its number,
// with a unique (chat, id) and indexes on (chat, timestamp) and (timestamp)
// and nothing else: no triggers, no kept counts, no queue for the text
// index (whose catch-up is measured as a row of its own). What the store
// keeps beyond that (the chat rows' newest time, unread counts, push names,
// the search queue) is work counted against it.
//
// It runs with the store's writer's settings (FloorSettings.hpp: WAL,
// `synchronous = NORMAL`, its page cache, no mutex) and measures only its own transactions: the log
// is folded into the file between batches, outside the measured time, as the store folds it on a
// thread of its own, so the floor holds no fsync.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FloorSettings.hpp"
#include "ParlorixRecords/Wire.hpp"

namespace bench {

class LeanIngest {
 public:
  explicit LeanIngest(std::filesystem::path path) : path_(std::move(path)) {
    removeFiles();
    check(openLikeTheStore(path_.c_str(), &db_, false));
    exec(writerSettings);
    exec(
        "PRAGMA wal_autocheckpoint = 0;"
        "CREATE TABLE chat (id INTEGER PRIMARY KEY, account TEXT NOT NULL, jid TEXT NOT NULL, "
        "  UNIQUE (account, jid));"
        "CREATE TABLE sender (id INTEGER PRIMARY KEY, account TEXT NOT NULL, jid TEXT NOT NULL, "
        "  UNIQUE (account, jid));"
        "CREATE TABLE message (chat INTEGER NOT NULL, id TEXT NOT NULL, sender INTEGER NOT NULL, "
        "  rawChat TEXT, rawSender TEXT, pushName TEXT, fromMe BOOLEAN NOT NULL, "
        "  timestamp DOUBLE NOT NULL, kind TEXT NOT NULL, text TEXT, quotedId TEXT, "
        "  mimeType TEXT, fileName TEXT, fileSize INTEGER, seconds INTEGER, width INTEGER, "
        "  height INTEGER, mediaRaw BLOB, isEdited BOOLEAN NOT NULL DEFAULT 0, "
        "  isDeleted BOOLEAN NOT NULL DEFAULT 0, isRead BOOLEAN NOT NULL DEFAULT 1, status TEXT, "
        "  UNIQUE (chat, id));"
        "CREATE INDEX message_chat_time ON message (chat, timestamp);"
        "CREATE INDEX message_time ON message (timestamp);"
        "CREATE TABLE reaction (chat INTEGER NOT NULL, messageId TEXT NOT NULL, "
        "  sender INTEGER NOT NULL, emoji TEXT NOT NULL, timestamp DOUBLE NOT NULL, "
        "  PRIMARY KEY (chat, messageId, sender)) WITHOUT ROWID;");
    sqlite3_wal_hook(
        db_,
        [](void* count, sqlite3*, const char*, int n) {
          *static_cast<int*>(count) = n;
          return SQLITE_OK;
        },
        &frames_);
    insert_ = prepare(
        "INSERT OR IGNORE INTO message (chat, id, sender, rawChat, rawSender, pushName, fromMe, "
        "timestamp, kind, text, quotedId, mimeType, fileName, fileSize, seconds, width, height, "
        "mediaRaw, isRead, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    addChat_ = prepare("INSERT INTO chat (account, jid) VALUES (?, ?)");
    addSender_ = prepare("INSERT INTO sender (account, jid) VALUES (?, ?)");
    react_ = prepare("INSERT OR REPLACE INTO reaction VALUES (?, ?, ?, ?, ?)");
    unreact_ = prepare("DELETE FROM reaction WHERE chat = ? AND messageId = ? AND sender = ?");
    edit_ = prepare("UPDATE message SET text = ?, isEdited = 1 WHERE chat = ? AND id = ?");
    revoke_ = prepare(
        "UPDATE message SET text = NULL, isDeleted = 1, mediaRaw = NULL, fileName = NULL "
        "WHERE chat = ? AND id = ?");
  }
  ~LeanIngest() {
    for (auto* statement : {insert_, addChat_, addSender_, react_, unreact_, edit_, revoke_})
      sqlite3_finalize(statement);
    sqlite3_close(db_);
    removeFiles();
  }
  LeanIngest(const LeanIngest&) = delete;
  LeanIngest& operator=(const LeanIngest&) = delete;

  // One batch of one account in one transaction, as the store takes a
  // batch. "live" messages from others arrive unread; own ones not from
  // history are sent.
  void take(const std::string& account, const std::string& source,
            const std::vector<parlorix::Wire::Message>& messages) {
    const int before = frames_;
    const auto start = std::chrono::steady_clock::now();
    exec("BEGIN IMMEDIATE");
    for (const auto& m : messages) {
      const std::int64_t chat = number(chats_, addChat_, account, m.chat);
      if (m.kind == "reaction") {
        react(chat, number(senders_, addSender_, account, m.sender), m);
      } else if (m.kind == "edit" || m.kind == "revoke") {
        change(chat, m);
      } else {
        insert(chat, number(senders_, addSender_, account, m.sender), m, source);
      }
      ++count_;
    }
    exec("COMMIT");
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    appended_ += frames_ >= before ? frames_ - before : frames_;
    ++batches_;
    if (frames_ >= 1000) {
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      frames_ = 0;
    }
  }

  // The file's size with its log folded in.
  double fileBytes() {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return static_cast<double>(std::filesystem::file_size(path_));
  }

  double seconds() const { return seconds_; }
  std::int64_t count() const { return count_; }
  double messagesPerSecond() const { return static_cast<double>(count_) / seconds_; }
  double framesPerBatch() const {
    return batches_ ? static_cast<double>(appended_) / static_cast<double>(batches_) : 0.0;
  }

 private:
  using Numbers = std::map<std::pair<std::string, std::string>, std::int64_t>;

  // The number of an account's chat or sender, given once in `add`'s table.
  std::int64_t number(Numbers& numbers, sqlite3_stmt* add, const std::string& account,
                      const std::string& jid) {
    auto key = std::make_pair(account, jid);
    auto found = numbers.find(key);
    if (found != numbers.end()) return found->second;
    text(add, 1, account);
    text(add, 2, jid);
    step(add);
    const auto given = sqlite3_last_insert_rowid(db_);
    numbers.emplace(std::move(key), given);
    return given;
  }

  void insert(std::int64_t chat, std::int64_t sender, const parlorix::Wire::Message& m,
              const std::string& source) {
    sqlite3_bind_int64(insert_, 1, chat);
    text(insert_, 2, m.id);
    sqlite3_bind_int64(insert_, 3, sender);
    optionalText(insert_, 4, m.rawChat);
    optionalText(insert_, 5, m.rawSender);
    optionalText(insert_, 6, m.pushName);
    sqlite3_bind_int(insert_, 7, m.fromMe ? 1 : 0);
    sqlite3_bind_double(insert_, 8, static_cast<double>(m.timestamp));
    text(insert_, 9, m.kind);
    optionalText(insert_, 10, m.text);
    optionalText(insert_, 11, m.quotedId);
    if (m.media) {
      optionalText(insert_, 12, m.media->mimeType);
      optionalText(insert_, 13, m.media->fileName);
      optionalInt(insert_, 14, m.media->fileSize);
      optionalInt(insert_, 15, m.media->seconds);
      optionalInt(insert_, 16, m.media->width);
      optionalInt(insert_, 17, m.media->height);
      sqlite3_bind_blob(insert_, 18, m.media->raw.data(), static_cast<int>(m.media->raw.size()),
                        SQLITE_STATIC);
    } else {
      for (int column = 12; column <= 18; ++column)
        sqlite3_bind_null(insert_, column);
    }
    sqlite3_bind_int(insert_, 19, source == "live" && !m.fromMe ? 0 : 1);
    if (m.fromMe && source != "history") {
      sqlite3_bind_text(insert_, 20, "sent", 4, SQLITE_STATIC);
    } else {
      sqlite3_bind_null(insert_, 20);
    }
    step(insert_);
  }

  void react(std::int64_t chat, std::int64_t sender, const parlorix::Wire::Message& m) {
    if (!m.targetId || m.targetId->empty()) return;
    sqlite3_stmt* statement = m.text && !m.text->empty() ? react_ : unreact_;
    sqlite3_bind_int64(statement, 1, chat);
    text(statement, 2, *m.targetId);
    sqlite3_bind_int64(statement, 3, sender);
    if (statement == react_) {
      text(statement, 4, *m.text);
      sqlite3_bind_double(statement, 5, static_cast<double>(m.timestamp));
    }
    step(statement);
  }

  void change(std::int64_t chat, const parlorix::Wire::Message& m) {
    if (!m.targetId || m.targetId->empty()) return;
    sqlite3_stmt* statement = m.kind == "edit" ? edit_ : revoke_;
    int at = 1;
    if (statement == edit_) optionalText(statement, at++, m.text);
    sqlite3_bind_int64(statement, at++, chat);
    text(statement, at, *m.targetId);
    step(statement);
  }

  static void text(sqlite3_stmt* statement, int index, const std::string& value) {
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_STATIC);
  }
  // None or an empty text is stored as NULL, as the store stores them.
  static void optionalText(sqlite3_stmt* statement, int index,
                           const std::optional<std::string>& value) {
    if (value && !value->empty()) {
      text(statement, index, *value);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  static void optionalInt(sqlite3_stmt* statement, int index,
                          const std::optional<std::int64_t>& value) {
    if (value) {
      sqlite3_bind_int64(statement, index, *value);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }

  void step(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) check(result);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr));
    return statement;
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  void check(int result) const {
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
      throw std::runtime_error(std::string("lean ingest: ") + sqlite3_errmsg(db_));
  }
  void removeFiles() const {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path_.string() + suffix, ignored);
  }

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* addChat_ = nullptr;
  sqlite3_stmt* addSender_ = nullptr;
  sqlite3_stmt* react_ = nullptr;
  sqlite3_stmt* unreact_ = nullptr;
  sqlite3_stmt* edit_ = nullptr;
  sqlite3_stmt* revoke_ = nullptr;
  Numbers chats_;
  Numbers senders_;
  int frames_ = 0;
  std::int64_t count_ = 0;
  std::int64_t batches_ = 0;
  std::int64_t appended_ = 0;
  double seconds_ = 0;
};

}  // namespace bench
