// References given before, kept between reads.
#include <unordered_map>

#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

// References kept per table and account before they are dropped: the people
// and chats that agents were shown, not the whole catalogue.
constexpr std::size_t keptRefs = 65536;

}  // namespace

// The references of one account's (account, JID)s at one count. Only a
// refile or a deletion changes a row, and each moves the count; a reference
// issued since changes none kept, and an older snapshot that lacks it would
// issue the very number the row holds.
struct Store::KnownRefs {
  std::int64_t version = 0;
  std::unordered_map<std::string, std::int64_t> ids;
};

std::map<Account, std::int64_t> Store::knownRefs(
    Connection& db, std::string_view table, const Keys& keys,
    std::vector<std::optional<std::int64_t>>& known) const {
  std::map<Account, std::int64_t> counts;
  for (const auto& [account, jid] : keys) {
    if (!counts.contains(account)) counts.emplace(account, keptlists::version(db, table, account));
  }
  std::lock_guard lock(keptMutex_);
  // The keys come account by account (a page's people are of one): each
  // account's kept references are found once per run of it.
  const Account* last = nullptr;
  const KnownRefs* kept = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [account, jid] = keys[i];
    if (!last || *last != account) {
      last = &account;
      auto found = knownRefs_.find({std::string(table), account});
      kept = found == knownRefs_.end() || found->second->version != counts.at(account)
                 ? nullptr
                 : found->second.get();
    }
    if (!kept) continue;
    if (auto id = kept->ids.find(jid); id != kept->ids.end()) known[i] = id->second;
  }
  return counts;
}

void Store::keepRefs(std::string_view table, const Keys& keys,
                     const std::vector<std::optional<std::int64_t>>& read,
                     const std::map<Account, std::int64_t>& counts) const {
  std::lock_guard lock(keptMutex_);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!read[i]) continue;
    const auto& [account, jid] = keys[i];
    const auto now = counts.at(account);
    auto& kept = knownRefs_[{std::string(table), account}];
    // A reader of an older snapshot leaves a newer count's references alone.
    if (!kept || kept->version < now || kept->ids.size() >= keptRefs) {
      kept = std::make_shared<KnownRefs>();
      kept->version = now;
    }
    if (kept->version == now) kept->ids.emplace(jid, *read[i]);
  }
}

}  // namespace parlorix
