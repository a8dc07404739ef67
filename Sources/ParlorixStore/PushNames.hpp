// The newest push name seen per sender and per chat, in two small tables
// the ingest keeps once per batch. Private to the store's sources.
//
// "Newest" orders messages by time and, for messages of one time, by the
// order they were stored in (their rowid): a message stored later always
// has the larger rowid, so of two at one time the later stored wins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix::pushnames {

// The two tables and their backfill, for the opening of a file.
void addTables(Connection& connection);

// The newest push names of one ingest batch, written once at its end.
class Batch {
 public:
  // A message the batch stored (`message` is its rowid).
  void stored(const std::string& chat, const std::string& sender, bool fromMe,
              const std::optional<std::string>& pushName, double timestamp, std::int64_t message);
  // Upserts each key's newest where it is newer than what is stored.
  void write(Connection& connection, const Account& account);

 private:
  struct Newest {
    std::string pushName;
    double timestamp = 0;
    std::int64_t message = 0;
  };
  static void keep(std::map<std::string, Newest>& newest, const std::string& key,
                   const std::string& pushName, double timestamp, std::int64_t message);

  // Ordered by key, so that the upserts walk each table's pages in order.
  std::map<std::string, Newest> senders_;
  std::map<std::string, Newest> chats_;
};

// Refiling a LID's messages under a phone JID, in refile's transaction.
// Before the LID chat's leftover messages are deleted: the senders whose
// newest push name is one of them.
std::set<std::string> sendersInChat(Connection& connection, const Account& account,
                                    const std::string& chat);
// After the messages moved: the LID's keys join the phone's, and the senders
// found before are looked up again.
void refiled(Connection& connection, const Account& account, const std::string& lid,
             const std::string& phone, const std::set<std::string>& orphaned);

}  // namespace parlorix::pushnames
