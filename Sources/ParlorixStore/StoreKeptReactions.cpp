// The reactions of messages read before, kept between reads.
#include <unordered_map>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

// Messages answered per account before the kept answers are dropped: an
// agent rereads its chats' newest pages, not the whole history.
constexpr std::size_t keptMessages = 4096;

}  // namespace

// What was read of one account's reactions at one count: by chat, then by
// message, each message asked about (with no reactions too).
struct Store::ReactionsRead {
  std::int64_t version = 0;
  std::size_t messages = 0;
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<ReactionRow>>> chats;
};

std::map<std::string, std::vector<Store::ReactionRow>> Store::keptReactions(
    const std::string& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read([&](Connection& db) {
    // The count and the rows of one snapshot: what is kept at a count is
    // what any snapshot of that count holds.
    const auto now = keptlists::version(db, "wa_reaction", account);
    std::map<std::string, std::vector<ReactionRow>> result;
    std::vector<std::string> missing;
    {
      std::lock_guard lock(keptMutex_);
      const ReactionsRead* kept = nullptr;
      if (auto found = keptReactions_.find(account);
          found != keptReactions_.end() && found->second->version == now) {
        kept = found->second.get();
      }
      const std::unordered_map<std::string, std::vector<ReactionRow>>* known = nullptr;
      if (kept) {
        if (auto found = kept->chats.find(chat); found != kept->chats.end()) known = &found->second;
      }
      for (const auto& id : messageIDs) {
        const std::vector<ReactionRow>* rows = nullptr;
        if (known) {
          if (auto found = known->find(id); found != known->end()) rows = &found->second;
        }
        if (!rows) {
          missing.push_back(id);
        } else if (!rows->empty()) {
          result.emplace(id, *rows);
        }
      }
    }
    if (missing.empty()) return result;
    auto read = readReactions(db, account, chat, missing);
    std::lock_guard lock(keptMutex_);
    auto& kept = keptReactions_[account];
    // A reader of an older snapshot leaves a newer count's answers alone.
    if (!kept || kept->version < now || kept->messages > keptMessages) {
      kept = std::make_shared<ReactionsRead>();
      kept->version = now;
    }
    auto* known = kept->version == now ? &kept->chats[chat] : nullptr;
    for (auto& id : missing) {
      auto found = read.find(id);
      std::vector<ReactionRow> rows;
      if (found != read.end()) rows = std::move(found->second);
      if (known && known->emplace(id, rows).second) ++kept->messages;
      if (!rows.empty()) result.emplace(std::move(id), std::move(rows));
    }
    return result;
  });
}

}  // namespace parlorix
