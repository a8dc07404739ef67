// Which of the newest stored messages a search's walk must read, and how
// their rows are to be decided: the trigram index's candidates, read newest
// first and only as far as the walk gets, the queued texts and the messages
// whose media text holds the text, after a first few rows that it reads all
// of. The index's candidates, the queue and the media matches are worked
// out once per snapshot for every search of the same text (the searches of
// one tool call, one per account, ask the same). Belongs to the searches on
// the connection they read with (the caller's thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixStore/SQLite.hpp"

struct sqlite3;

namespace parlorix {

// What the walks of one text share within a snapshot: the rows the indexes
// name for it, each list read at its first use.
class TextCandidates {
 public:
  // `every` is the message index's query of every trigram of the folded
  // text, `phrase` the media index's query of the text as a phrase (that
  // index keeps positions), `pattern` the text condition's LIKE pattern.
  TextCandidates(Connection& db, std::string every, std::string phrase, std::string pattern);

  // The candidates of `db` for that text: kept in the snapshot's objects
  // while a read snapshot is open there, else made for this search alone.
  static std::shared_ptr<TextCandidates> of(Connection& db, const std::string& every,
                                            const std::string& phrase, const std::string& pattern);

  // Whether the message index holds the row among the text's candidates,
  // reading the index from the newest row down to it.
  bool indexHolds(std::int64_t row);
  // Whether the row's text waits in the queue, so the index cannot say.
  bool queued(std::int64_t row);
  // The account's messages whose media text holds the text (the media
  // text's own fold decides, as the text condition does), ascending.
  const std::vector<std::int64_t>& mediaMatchesOf(const std::string& account);
  // How many media texts the media index finds for the phrase, up to `most`.
  std::int64_t mediaCount(std::int64_t most);

  // The messages whose media text holds the searched text, of every
  // account, each with its account. Binds the media index's query and the
  // pattern.
  static const std::string& mediaMatches();
  // The same among the media texts of a JSON array of their row ids, in
  // place of the media index's query.
  static const std::string& mediaMatchesAmong();

 private:
  Connection& db_;
  std::string every_;
  std::string phrase_;
  std::string pattern_;
  std::optional<Statement> index_;  // the index's rows from the newest down
  std::vector<std::int64_t> read_;  // what it gave so far, newest first
  bool done_ = false;
  std::optional<std::vector<std::int64_t>> queue_;                         // ascending
  std::optional<std::map<std::string, std::vector<std::int64_t>>> media_;  // by account, ascending
  // The media index's texts for the phrase, when counted, and the bound
  // they were counted to: all of them when fewer.
  std::optional<std::vector<std::int64_t>> mediaFound_;
  std::int64_t mediaCountBound_ = 0;
};

class NewestCandidates {
 public:
  // How the walk decides a row it meets.
  enum Decision : int {
    skip = 0,       // no index or list holds it: it cannot hold the text
    byText = 1,     // its own text or its media text decides (the whole condition)
    byMedia = 2,    // its media text holds the text: it matches
    byOwnText = 3,  // its media text does not hold the text: its own text decides
  };

  // The walk of `account`'s rows for the text. Rows before `first` are
  // never looked up. The walk reads the first `plainRows` rows it meets,
  // and more when the media index finds the text in many media texts (up
  // to `mostMedia` counted).
  NewestCandidates(std::shared_ptr<TextCandidates> candidates, std::string account,
                   std::int64_t first, std::int64_t plainRows, std::int64_t mostMedia);

  // How the walk decides the row (the next it meets): among its first rows
  // and before `first`, by the whole text condition; else by what the
  // indexes hold. Asked again for the same row, it answers the same.
  Decision decide(std::int64_t row);

  // This object as a statement's parameter of `parlorix_candidate(?, rowid)`.
  Pointer parameter();

  // Gives the connection `parlorix_candidate(candidates, row)`: `decide` of
  // the bound object. It reads the indexes as the walk asks, so it is
  // neither deterministic nor for use outside the store's own statements.
  static void addFunction(sqlite3* connection);

 private:
  Decision firstDecision(std::int64_t row);

  std::shared_ptr<TextCandidates> candidates_;
  std::string account_;
  std::int64_t first_;
  std::int64_t plainRows_;
  std::int64_t mostMedia_;
  bool mediaCounted_ = false;
  std::int64_t met_ = 0;                              // rows of the window asked about so far
  const std::vector<std::int64_t>* media_ = nullptr;  // the account's media matches, once listed
  std::optional<std::int64_t> lastRow_;
  Decision lastDecision_ = skip;
};

}  // namespace parlorix
