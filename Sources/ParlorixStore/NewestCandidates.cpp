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
    sqlite3_result_int(context, candidates->mayHold(sqlite3_value_int64(arguments[1])) ? 1 : 0);
  } catch (const std::exception& failure) {
    sqlite3_result_error(context, failure.what(), -1);
  }
}

}  // namespace

NewestCandidates::NewestCandidates(Connection& db, std::string match, std::int64_t first,
                                   std::int64_t plainRows, std::int64_t mostMedia)
    : db_(db),
      match_(std::move(match)),
      first_(first),
      plainRows_(plainRows),
      mostMedia_(mostMedia) {}

Pointer NewestCandidates::parameter() {
  return Pointer{this, pointerType};
}

bool NewestCandidates::mayHold(std::int64_t row) {
  if (row < first_) return true;
  // A text found in many rows fills the page among the walk's first rows,
  // before any candidate is read. Past them, a row that is no candidate of
  // the index makes SQLite list the media texts that hold the text, each
  // joined to its message: about what reading two rows costs, so with many
  // such media texts the walk first reads on for half as many rows (the
  // media index's count, which a phrase's check of each text only lowers).
  if (met_ < plainRows_) {
    ++met_;
    return true;
  }
  if (!mediaCounted_ && plainRows_ > 0) {
    mediaCounted_ = true;
    auto count = db_.prepare(
        "SELECT COUNT(*) FROM (SELECT 1 FROM rx_media_text_trigrams "
        "WHERE rx_media_text_trigrams MATCH ? LIMIT ?)");
    count.with(match_, mostMedia_);
    if (count.step()) plainRows_ = std::max(plainRows_, count.int64(0) / 2);
    if (met_ < plainRows_) {
      ++met_;
      return true;
    }
  }
  if (!index_) {
    // Read from the newest row down, the index starts at the end of each
    // trigram's list; read from a row on, it would seek through every list
    // from its start.
    index_.emplace(
        db_.prepare("SELECT rowid FROM wa_message_trigrams WHERE wa_message_trigrams MATCH ? "
                    "AND rowid >= ? ORDER BY rowid DESC"));
    index_->with(match_, first_);
  }
  // The walk goes newest first by time, nearly the storing order, so the
  // index is read on a few rows at a time; a row stored out of order reads
  // it on to that row at once.
  while (!done_ && (read_.empty() || read_.back() > row)) {
    if (index_->step()) {
      read_.push_back(index_->int64(0));
    } else {
      done_ = true;
    }
  }
  return std::binary_search(read_.begin(), read_.end(), row, std::greater<>());
}

void NewestCandidates::addFunction(sqlite3* connection) {
  sqlite3_create_function_v2(connection, "parlorix_candidate", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                             nullptr, &candidateFunction, nullptr, nullptr, nullptr);
}

}  // namespace parlorix
