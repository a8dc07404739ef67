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
  // JIDs are looked up as they lie in the asker's keys.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view jid) const noexcept {
      return std::hash<std::string_view>{}(jid);
    }
  };
  std::int64_t version = 0;
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> ids;
};

std::map<Account, std::int64_t> Store::knownRefs(
    Connection& db, std::string_view table, const KeyViews& keys,
    std::vector<std::optional<std::int64_t>>& known) const {
  std::map<Account, std::int64_t> counts;
  const Account* last = nullptr;
  for (const auto& key : keys) {
    if (last && *last == *key.account) continue;
    last = key.account;
    if (!counts.contains(*key.account))
      counts.emplace(*key.account, keptlists::version(db, table, *key.account));
  }
  std::lock_guard lock(keptMutex_);
  // The keys come account by account (a page's people are of one): each
  // account's kept references are found once per run of it.
  last = nullptr;
  const KnownRefs* kept = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& account = *keys[i].account;
    const auto jid = keys[i].jid;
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

void Store::keepRefs(std::string_view table, const KeyViews& keys,
                     const std::vector<std::optional<std::int64_t>>& read,
                     const std::map<Account, std::int64_t>& counts) const {
  std::lock_guard lock(keptMutex_);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!read[i]) continue;
    const auto& account = *keys[i].account;
    const auto jid = keys[i].jid;
    const auto now = counts.at(account);
    auto& kept = knownRefs_[{std::string(table), account}];
    // A reader of an older snapshot leaves a newer count's references alone.
    if (!kept || kept->version < now || kept->ids.size() >= keptRefs) {
      kept = std::make_shared<KnownRefs>();
      kept->version = now;
    }
    if (kept->version == now) kept->ids.emplace(std::string(jid), *read[i]);
  }
}

}  // namespace parlorix
