// Takes a table of a store on disk away (or gives it back) through a second
// connection, so that the store's own statements on it fail while
// everything else still works.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace parlorix::testing {

inline void renameTable(const std::string& path, const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The store writes its bookkeeping on a thread of its own; wait for it as
  // the store's own connections wait for each other.
  sqlite3_busy_timeout(db, 10000);
  const std::string sql = "ALTER TABLE " + from + " RENAME TO " + to;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

}  // namespace parlorix::testing
