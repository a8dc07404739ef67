// What earlier reads found of given messages (their reactions, their media
// readings), kept between reads.
#include <memory>
#include <unordered_map>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

// Messages answered per account before the kept answers are dropped: an
// agent rereads its chats' newest pages, not the whole history.
constexpr std::size_t keptMessages = 4096;

// Chat JIDs and message ids are looked up as they lie in the asker's rows.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
template <class Value>
using ByText = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// What was read of one account's rows about messages at one count: by chat,
// then by message, each message asked about (none: it has no row). An
// answer, once there, is never changed nor removed: the whole is dropped
// instead, so that an answer handed out stays as long as its holder.
template <class Row>
struct MessageAnswers {
  std::int64_t version = 0;
  std::size_t messages = 0;
  ByText<ByText<std::optional<Row>>> chats;
};

// What an answer handed out points into: the kept answers it was found in
// or put into, and the rows of a snapshot older than the kept count.
template <class Answers, class Row>
struct AnswerHolder {
  std::shared_ptr<const Answers> found;
  std::shared_ptr<const Answers> added;
  std::vector<Row> own;
};

// The rows `read` gives for the messages (a map by message id, messages
// without rows absent), answering those asked about before at the account's
// count of `table` from `kept` and reading only the others, inside the
// caller's read: the count and the rows are of one snapshot, and what is
// kept at a count is what any snapshot of that count holds.
template <class Answers, class Row, class Read>
Store::KeptRows<Row> keptAnswers(Connection& db, std::string_view table, const Account& account,
                                 std::string_view chat,
                                 const std::vector<std::string_view>& messageIDs, std::mutex& mutex,
                                 std::map<Account, std::shared_ptr<Answers>>& kept, Read&& read) {
  const auto now = keptlists::version(db, table, account);
  Store::KeptRows<Row> result;
  result.rows.assign(messageIDs.size(), nullptr);
  auto holder = std::make_shared<AnswerHolder<Answers, Row>>();
  std::vector<std::size_t> missing;
  {
    std::lock_guard lock(mutex);
    const ByText<std::optional<Row>>* known = nullptr;
    if (auto found = kept.find(account); found != kept.end() && found->second->version == now) {
      if (auto chatFound = found->second->chats.find(chat);
          chatFound != found->second->chats.end()) {
        holder->found = found->second;
        known = &chatFound->second;
      }
    }
    for (std::size_t i = 0; i < messageIDs.size(); ++i) {
      const std::optional<Row>* row = nullptr;
      if (known) {
        if (auto found = known->find(messageIDs[i]); found != known->end()) row = &found->second;
      }
      if (!row) {
        missing.push_back(i);
      } else if (*row) {
        result.rows[i] = &**row;
      }
    }
  }
  if (!missing.empty()) {
    std::vector<std::string> ids;
    ids.reserve(missing.size());
    for (auto i : missing)
      ids.emplace_back(messageIDs[i]);
    auto fresh = read(ids);
    std::lock_guard lock(mutex);
    auto& answers = kept[account];
    // A reader of an older snapshot leaves a newer count's answers alone.
    if (!answers || answers->version < now || answers->messages > keptMessages) {
      answers = std::make_shared<Answers>();
      answers->version = now;
    }
    ByText<std::optional<Row>>* known = nullptr;
    if (answers->version == now) {
      known = &answers->chats.try_emplace(std::string(chat)).first->second;
      holder->added = answers;
    } else {
      holder->own.reserve(missing.size());
    }
    for (std::size_t at = 0; at < missing.size(); ++at) {
      std::optional<Row> row;
      // Copied: an id asked twice finds the same row twice.
      if (auto found = fresh.find(ids[at]); found != fresh.end()) row = found->second;
      const Row* given = nullptr;
      if (known) {
        auto [place, added] = known->try_emplace(std::move(ids[at]), std::move(row));
        if (added) ++answers->messages;
        if (place->second) given = &*place->second;
      } else if (row) {
        given = &holder->own.emplace_back(std::move(*row));
      }
      result.rows[missing[at]] = given;
    }
  }
  result.holder = std::move(holder);
  return result;
}

// A kept answer as a map by message id, for the callers that ask by name.
template <class Row>
std::map<std::string, Row> byMessage(const std::vector<std::string>& messageIDs,
                                     const Store::KeptRows<Row>& kept) {
  std::map<std::string, Row> result;
  for (std::size_t i = 0; i < messageIDs.size(); ++i) {
    if (kept.rows[i]) result.emplace(messageIDs[i], *kept.rows[i]);
  }
  return result;
}

std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace

struct Store::ReactionsRead : MessageAnswers<std::vector<ReactionRow>> {};
struct Store::MediaTextsRead : MessageAnswers<MediaTextRow> {};

Store::KeptRows<std::vector<Store::ReactionRow>> Store::keptReactions(
    const Account& account, std::string_view chat,
    const std::vector<std::string_view>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read([&](Connection& db) {
    return keptAnswers<ReactionsRead, std::vector<ReactionRow>>(
        db, "wa_reaction", account, chat, messageIDs, keptMutex_, keptReactions_,
        [&](const std::vector<std::string>& ids) {
          return readReactions(db, account, std::string(chat), ids);
        });
  });
}

Store::KeptRows<Store::MediaTextRow> Store::keptMediaTexts(
    const Account& account, std::string_view chat,
    const std::vector<std::string_view>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read([&](Connection& db) {
    return keptAnswers<MediaTextsRead, MediaTextRow>(
        db, "rx_media_text", account, chat, messageIDs, keptMutex_, keptMediaTexts_,
        [&](const std::vector<std::string>& ids) {
          return readMediaTexts(db, account, std::string(chat), ids);
        });
  });
}

std::map<std::string, std::vector<Store::ReactionRow>> Store::keptReactions(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  return byMessage(messageIDs, keptReactions(account, std::string_view(chat), views(messageIDs)));
}

std::map<std::string, Store::MediaTextRow> Store::keptMediaTexts(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  return byMessage(messageIDs, keptMediaTexts(account, std::string_view(chat), views(messageIDs)));
}

}  // namespace parlorix
