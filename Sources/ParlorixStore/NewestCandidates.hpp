// Which of the newest stored messages a search's walk must read: the trigram
// index's candidates, read newest first and only as far as the walk gets,
// after a first few rows that it reads all of. Belongs to one search on the
// connection it reads with (the caller's thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixStore/SQLite.hpp"

struct sqlite3;

namespace parlorix {

class NewestCandidates {
 public:
  // `match` is the index query of every trigram of the folded text. Rows
  // before `first` are never looked up. The walk reads the first
  // `plainRows` rows it meets, and more when the media index finds the
  // text in many media texts (up to `mostMedia` counted).
  NewestCandidates(Connection& db, std::string match, std::int64_t first, std::int64_t plainRows,
                   std::int64_t mostMedia);

  // Whether the walk must read the row (the next it meets) for its text
  // condition to decide it: among its first rows and before `first`,
  // always; else only if the index has it.
  bool mayHold(std::int64_t row);

  // This object as a statement's parameter of `parlorix_candidate(?, rowid)`.
  Pointer parameter();

  // Gives the connection `parlorix_candidate(candidates, row)`: `mayHold` of
  // the bound object. It reads the index as the walk asks, so it is neither
  // deterministic nor for use outside the store's own statements.
  static void addFunction(sqlite3* connection);

 private:
  Connection& db_;
  std::string match_;
  std::int64_t first_;
  std::int64_t plainRows_;
  std::int64_t mostMedia_;
  bool mediaCounted_ = false;
  std::int64_t met_ = 0;            // rows of the window asked about so far
  std::optional<Statement> index_;  // the index's rows from the newest down to `first`
  std::vector<std::int64_t> read_;  // what it gave so far, newest first
  bool done_ = false;
};

}  // namespace parlorix
