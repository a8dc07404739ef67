// Lists the store keeps between reads while their rows are unchanged: a
// count per account and table that triggers move in the same transaction as
// the rows, so a read sees the count of its own snapshot and a kept list is
// used only for exactly the rows it was read from. Private to the store's
// sources.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix::keptlists {

// The counts and their triggers, for the opening of a file.
void addVersions(Connection& connection);

// The account's count for the table ("rx_contact"), in the read's snapshot;
// 0 before its rows first changed. The settings' count ("rx_setting") is
// under no account (`Account()`).
std::int64_t version(Connection& connection, std::string_view table, const Account& account);

// The sum of the account's counts for the tables: a list read from several
// tables is kept by it. Counts only grow and the snapshots of a file follow
// one another, so the sum moves exactly when one of the counts does.
std::int64_t versions(Connection& connection, std::initializer_list<std::string_view> tables,
                      const Account& account);

// The account's list as kept when it is of the read's snapshot (its counts
// `now`), else the list `read` makes (a `List` with `version` set), kept in
// its place unless a reader of a newer snapshot has put back a newer one.
// Read outside the lock: another reader's list need not wait for it.
template <class List, class Read>
std::shared_ptr<const List> keptAt(std::int64_t now, const Account& account, std::mutex& mutex,
                                   std::map<Account, std::shared_ptr<const List>>& kept,
                                   Read&& read) {
  {
    std::lock_guard lock(mutex);
    auto found = kept.find(account);
    if (found != kept.end() && found->second->version == now) return found->second;
  }
  std::shared_ptr<List> list = read();
  list->version = now;
  std::lock_guard lock(mutex);
  auto& place = kept[account];
  if (!place || place->version <= now) place = list;
  return list;
}

// `keptAt` for a list read from one table.
template <class List, class Read>
std::shared_ptr<const List> keptOrRead(Connection& connection, std::string_view table,
                                       const Account& account, std::mutex& mutex,
                                       std::map<Account, std::shared_ptr<const List>>& kept,
                                       Read&& read) {
  return keptAt(version(connection, table, account), account, mutex, kept,
                std::forward<Read>(read));
}

}  // namespace parlorix::keptlists
