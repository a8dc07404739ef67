// What earlier reads found of given messages (their reactions, their media
// readings), kept between reads.
#include <unordered_map>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

// Messages answered per account before the kept answers are dropped: an
// agent rereads its chats' newest pages, not the whole history.
constexpr std::size_t keptMessages = 4096;

// What was read of one account's rows about messages at one count: by chat,
// then by message, each message asked about (none: it has no row).
template <class Row>
struct MessageAnswers {
  std::int64_t version = 0;
  std::size_t messages = 0;
  std::unordered_map<std::string, std::unordered_map<std::string, std::optional<Row>>> chats;
};

// The rows `read` gives for the messages (a map by message id, messages
// without rows absent), answering those asked about before at the account's
// count of `table` from `kept` and reading only the others, inside the
// caller's read: the count and the rows are of one snapshot, and what is
// kept at a count is what any snapshot of that count holds.
template <class Answers, class Row, class Read>
std::map<std::string, Row> keptAnswers(Connection& db, std::string_view table,
                                       const Account& account, const std::string& chat,
                                       const std::vector<std::string>& messageIDs,
                                       std::mutex& mutex,
                                       std::map<Account, std::shared_ptr<Answers>>& kept,
                                       Read&& read) {
  const auto now = keptlists::version(db, table, account);
  std::map<std::string, Row> result;
  std::vector<std::string> missing;
  {
    std::lock_guard lock(mutex);
    const std::unordered_map<std::string, std::optional<Row>>* known = nullptr;
    if (auto found = kept.find(account); found != kept.end() && found->second->version == now) {
      if (auto chatFound = found->second->chats.find(chat);
          chatFound != found->second->chats.end()) {
        known = &chatFound->second;
      }
    }
    for (const auto& id : messageIDs) {
      const std::optional<Row>* row = nullptr;
      if (known) {
        if (auto found = known->find(id); found != known->end()) row = &found->second;
      }
      if (!row) {
        missing.push_back(id);
      } else if (*row) {
        result.emplace(id, **row);
      }
    }
  }
  if (missing.empty()) return result;
  auto fresh = read(missing);
  std::lock_guard lock(mutex);
  auto& answers = kept[account];
  // A reader of an older snapshot leaves a newer count's answers alone.
  if (!answers || answers->version < now || answers->messages > keptMessages) {
    answers = std::make_shared<Answers>();
    answers->version = now;
  }
  auto* known = answers->version == now ? &answers->chats[chat] : nullptr;
  for (auto& id : missing) {
    std::optional<Row> row;
    if (auto found = fresh.find(id); found != fresh.end()) row = std::move(found->second);
    if (known && known->emplace(id, row).second) ++answers->messages;
    if (row) result.emplace(std::move(id), std::move(*row));
  }
  return result;
}

}  // namespace

struct Store::ReactionsRead : MessageAnswers<std::vector<ReactionRow>> {};
struct Store::MediaTextsRead : MessageAnswers<MediaTextRow> {};

std::map<std::string, std::vector<Store::ReactionRow>> Store::keptReactions(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read([&](Connection& db) {
    return keptAnswers<ReactionsRead, std::vector<ReactionRow>>(
        db, "wa_reaction", account, chat, messageIDs, keptMutex_, keptReactions_,
        [&](const std::vector<std::string>& ids) { return readReactions(db, account, chat, ids); });
  });
}

std::map<std::string, Store::MediaTextRow> Store::keptMediaTexts(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read([&](Connection& db) {
    return keptAnswers<MediaTextsRead, MediaTextRow>(
        db, "rx_media_text", account, chat, messageIDs, keptMutex_, keptMediaTexts_,
        [&](const std::vector<std::string>& ids) {
          return readMediaTexts(db, account, chat, ids);
        });
  });
}

}  // namespace parlorix
