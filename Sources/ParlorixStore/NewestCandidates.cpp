#include "ParlorixStore/NewestCandidates.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace parlorix {

namespace {

constexpr const char* pointerType = "parlorix-newest-candidates";

void candidateFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto* candidates =
      static_cast<NewestCandidates*>(sqlite3_value_pointer(arguments[0], pointerType));
  if (candidates == nullptr) {
    sqlite3_result_error(context, "parlorix_candidate: no candidates bound", -1);
    return;
  }
  try {
    sqlite3_result_int(context, candidates->decide(sqlite3_value_int64(arguments[1])));
  } catch (const std::exception& failure) {
    sqlite3_result_error(context, failure.what(), -1);
  }
}

bool holds(const std::vector<std::int64_t>& ascending, std::int64_t row) {
  return std::binary_search(ascending.begin(), ascending.end(), row);
}

}  // namespace

// TextCandidates

TextCandidates::TextCandidates(Connection& db, std::string every, std::string phrase,
                               std::string pattern)
    : db_(db), every_(std::move(every)), phrase_(std::move(phrase)), pattern_(std::move(pattern)) {}

std::shared_ptr<TextCandidates> TextCandidates::of(Connection& db, const std::string& every,
                                                   const std::string& phrase,
                                                   const std::string& pattern) {
  if (!db.inReadSnapshot()) return std::make_shared<TextCandidates>(db, every, phrase, pattern);
  auto& kept = db.snapshotObjects()["newestCandidates\n" + every + "\n" + pattern];
  if (!kept) kept = std::make_shared<TextCandidates>(db, every, phrase, pattern);
  return std::static_pointer_cast<TextCandidates>(kept);
}

bool TextCandidates::indexHolds(std::int64_t row) {
  if (!index_) {
    // Read from the newest row down, the index starts at the end of each
    // trigram's list; read from a row on, it would seek through every list
    // from its start. Asked again below the rows read, it would pay that
    // start again, so one statement serves every walk of the snapshot.
    index_.emplace(
        db_.prepare("SELECT rowid FROM wa_message_trigrams WHERE wa_message_trigrams MATCH ? "
                    "ORDER BY rowid DESC"));
    index_->with(every_);
  }
  // A walk goes newest first by time, nearly the storing order, so the
  // index is read on a few rows at a time; a row stored out of order reads
  // it on to that row at once.
  while (!done_ && (read_.empty() || read_.back() > row)) {
    if (index_->step()) {
      read_.push_back(index_->int64(0));
    } else {
      done_ = true;
      index_.reset();
    }
  }
  return std::binary_search(read_.begin(), read_.end(), row, std::greater<>());
}

bool TextCandidates::queued(std::int64_t row) {
  if (!queue_) {
    queue_.emplace();
    auto select = db_.prepare("SELECT message FROM wa_message_trigrams_queue ORDER BY message");
    while (select.step())
      queue_->push_back(select.int64(0));
  }
  return holds(*queue_, row);
}

const std::vector<std::int64_t>& TextCandidates::mediaMatchesOf(const std::string& account) {
  if (!media_) {
    // Every account's at once: the media index holds no account. When the
    // count found every text of the phrase, those are joined without asking
    // the index again.
    media_.emplace();
    const bool counted =
        mediaFound_ && static_cast<std::int64_t>(mediaFound_->size()) < mediaCountBound_;
    std::string found = "[";
    if (counted) {
      for (auto row : *mediaFound_)
        found += (found.size() > 1 ? "," : "") + std::to_string(row);
    }
    found += "]";
    auto select = db_.prepare(counted ? mediaMatchesAmong() : mediaMatches());
    select.with(counted ? found : phrase_, pattern_);
    while (select.step())
      (*media_)[select.text(1)].push_back(select.int64(0));
    for (auto& [of, rows] : *media_)
      std::sort(rows.begin(), rows.end());
  }
  static const std::vector<std::int64_t> none;
  auto of = media_->find(account);
  return of == media_->end() ? none : of->second;
}

std::int64_t TextCandidates::mediaCount(std::int64_t most) {
  // Counted below its bound, the count is exact and serves any bound.
  const bool known =
      mediaFound_ && (static_cast<std::int64_t>(mediaFound_->size()) < mediaCountBound_ ||
                      most <= mediaCountBound_);
  if (!known) {
    auto select = db_.prepare(
        "SELECT rowid FROM rx_media_text_trigrams WHERE rx_media_text_trigrams MATCH ? LIMIT ?");
    select.with(phrase_, most);
    mediaFound_.emplace();
    while (select.step())
      mediaFound_->push_back(select.int64(0));
    mediaCountBound_ = most;
  }
  return std::min(static_cast<std::int64_t>(mediaFound_->size()), most);
}

// Media texts keep their fold, so the text condition is tested before a text
// is joined to its message: a common word is in nearly every media text, and
// joining each (a lookup by chat and message ID) was most of a search's
// time. `found` names the media texts' rows in its column `row`.
static std::string mediaMatchesSQL(const char* found, const char* row, const char* condition) {
  return std::string("SELECT m.rowid, t.account FROM ") + found +
         " f JOIN rx_media_text t ON t.rowid = f." + row +
         " JOIN wa_chat_key k ON k.account = t.account AND k.jid = t.chat "
         "JOIN wa_message m ON m.chatKey = k.key AND m.id = t.messageId WHERE " +
         condition + "t.foldedText LIKE +? ESCAPE '\\'";
}

const std::string& TextCandidates::mediaMatches() {
  static const std::string sql =
      mediaMatchesSQL("rx_media_text_trigrams", "rowid", "rx_media_text_trigrams MATCH ? AND ");
  return sql;
}

const std::string& TextCandidates::mediaMatchesAmong() {
  static const std::string sql = mediaMatchesSQL("json_each(?)", "value", "");
  return sql;
}

// NewestCandidates

NewestCandidates::NewestCandidates(std::shared_ptr<TextCandidates> candidates, std::string account,
                                   std::int64_t first, std::int64_t plainRows,
                                   std::int64_t mostMedia)
    : candidates_(std::move(candidates)),
      account_(std::move(account)),
      first_(first),
      plainRows_(plainRows),
      mostMedia_(mostMedia) {}

Pointer NewestCandidates::parameter() {
  return Pointer{this, pointerType};
}

NewestCandidates::Decision NewestCandidates::decide(std::int64_t row) {
  // The statement asks first whether to read the row at all, then how to
  // decide it once read.
  if (lastRow_ == row) return lastDecision_;
  lastDecision_ = firstDecision(row);
  lastRow_ = row;
  return lastDecision_;
}

NewestCandidates::Decision NewestCandidates::firstDecision(std::int64_t row) {
  if (row < first_) return byText;
  // A text found in many rows fills the page among the walk's first rows,
  // before any candidate is read. Past them, the walk lists the messages
  // whose media text holds the text, each joined to its message: about what
  // reading two rows costs, so with many such media texts the walk first
  // reads on for half as many rows (the media index's count of texts
  // holding the phrase, which the check of each text only lowers).
  if (met_ < plainRows_) {
    ++met_;
    return byText;
  }
  if (!mediaCounted_ && plainRows_ > 0) {
    mediaCounted_ = true;
    plainRows_ = std::max(plainRows_, candidates_->mediaCount(mostMedia_) / 2);
    if (met_ < plainRows_) {
      ++met_;
      return byText;
    }
  }
  if (!media_) media_ = &candidates_->mediaMatchesOf(account_);
  if (holds(*media_, row)) return byMedia;
  if (candidates_->indexHolds(row) || candidates_->queued(row)) return byOwnText;
  return skip;
}

void NewestCandidates::addFunction(sqlite3* connection) {
  sqlite3_create_function_v2(connection, "parlorix_candidate", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                             nullptr, &candidateFunction, nullptr, nullptr, nullptr);
}

}  // namespace parlorix
