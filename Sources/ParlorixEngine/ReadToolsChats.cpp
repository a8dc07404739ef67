#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

// The chats' names of one account and their folds, in the order of the
// store's list they were made from.
struct ReadTools::ChatNameList {
  std::shared_ptr<const Store::ChatNames> source;
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> folded;
};

std::shared_ptr<const ReadTools::ChatNameList> ReadTools::chatNameList(
    const Account& account, const PrivacyDefaults& defaults) {
  auto source = store_->chatNames(account);
  auto make = [&](const Store::ChatNames& chats) {
    auto list = std::make_shared<ChatNameList>();
    list->source = source;
    list->names.reserve(chats.chats.size());
    list->folded.reserve(chats.chats.size());
    for (const auto& chat : chats.chats) {
      auto name = reach_.chatName(ChatKey(account, chat.jid), chat, defaults);
      list->folded.push_back(foldedNames_.fold(name));
      list->names.push_back(std::move(name));
    }
    return list;
  };
  return chatNameLists_.get({account, defaults.showPhoneNumbers}, source, make);
}

std::shared_ptr<const ReadTools::ChatIndex> ReadTools::chatIndex(const Account& account) {
  auto source = store_->chatSet(account);
  auto make = [&](const Store::ChatSet& chats) {
    auto index = std::make_shared<ChatIndex>();
    index->source = source;
    index->archived.reserve(chats.chats.size());
    for (const auto& chat : chats.chats) {
      index->archived.emplace(chats.jid(chat), chat.archived);
      if (chat.archived) ++index->archivedChats;
    }
    return index;
  };
  return chatIndexes_.get(account, source, make);
}

std::shared_ptr<const ReadTools::ContactIndex> ReadTools::contactIndex(
    const Account& account) const {
  // The rows are read in the caller's snapshot, the one the kept list is of.
  auto make = [&](const Store::ContactList&) {
    auto index = std::make_shared<ContactIndex>();
    index->rows = store_->contacts(account);
    index->byJID.reserve(index->rows.size());
    for (const auto& row : index->rows)
      index->byJID.emplace(row.jid, &row);
    return index;
  };
  return contactIndexes_.get(account, store_->contactList(account), make);
}

namespace {

// A chat of the page as read beside the strand.
struct PageChat {
  std::uint32_t account;
  Store::ChatRow row;
  Reach reach;
  std::string reference;
  std::string name;
};

// The chat list's answer, made from its read.
struct ChatsAnswer {
  JSONObject data;
  std::optional<JSON> content;
  std::string summary;
};

// What the chat list reads from the store, beside the strand, and its
// answer when it could be made there.
struct ChatsRead {
  PrivacyDefaults defaults;
  std::vector<Account> accounts;
  std::vector<PageChat> page;
  std::int64_t total = 0;
  std::int64_t end = 0;
  std::optional<ChatsAnswer> answer;
};

// The accounts on the page in the order they first appear, when the list
// is of several accounts (none otherwise: no chat names its account).
std::vector<std::size_t> accountsShown(const ChatsRead& read) {
  std::vector<std::size_t> shown;
  if (read.accounts.size() < 2) return shown;
  for (const auto& chat : read.page) {
    if (std::find(shown.begin(), shown.end(), chat.account) == shown.end())
      shown.push_back(chat.account);
  }
  return shown;
}

std::vector<Account> idsOf(const ChatsRead& read, const std::vector<std::size_t>& shown) {
  std::vector<Account> ids;
  ids.reserve(shown.size());
  for (auto a : shown)
    ids.push_back(read.accounts[a]);
  return ids;
}

// `refs`: the references of the accounts `onPage`, in that order.
ChatsAnswer answerChats(ChatsRead& read, const std::vector<std::size_t>& onPage,
                        std::vector<std::string> refs) {
  const auto& defaults = read.defaults;
  const auto& accounts = read.accounts;
  std::vector<std::optional<std::string>> accountRefOf(accounts.size());
  for (std::size_t i = 0; i < onPage.size(); ++i)
    accountRefOf[onPage[i]] = std::move(refs[i]);
  JSON::Array chats;
  JSONObject names;
  for (auto& chat : read.page) {
    const auto& row = chat.row;
    JSONObject object;
    object.set("ref", chat.reference);
    object.set("group", row.isGroup || WhatsAppID::isGroup(row.jid));
    object.set("reach", std::string(rawValue(chat.reach)));
    object.set("unread", row.unreadCount);
    if (row.lastMessageAt) object.set("lastActive", ReachRules::isoTime(*row.lastMessageAt));
    if (row.archived) object.set("archived", true);
    if (accounts.size() > 1) {
      object.set("account", *accountRefOf[chat.account]);
    }
    if (defaults.showPhoneNumbers) {
      if (auto number = WhatsAppID::phone(row.jid)) object.set("number", *number);
    }
    chats.emplace_back(std::move(object));
    names.set(chat.reference, std::move(chat.name));
  }

  const auto shown = static_cast<std::int64_t>(read.page.size());
  const auto total = read.total;
  ChatsAnswer answer;
  answer.data.set("chats", JSON(std::move(chats)));
  answer.data.set("total", total);
  if (read.end < total) answer.data.set("nextCursor", std::to_string(read.end));

  if (total > 0) {
    answer.summary = std::to_string(shown) + " of " + std::to_string(total) +
                     " chats, most recently active first.";
  } else if (!accounts.empty()) {
    answer.summary = "No chats to show.";
  } else {
    answer.summary = "No WhatsApp account is linked yet.";
  }
  if (shown > 0) answer.content = JSON(JSONObject{{"names", JSON(std::move(names))}});
  return answer;
}

}  // namespace

asio::awaitable<Envelope> ReadTools::listChats(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  auto work = [this, arguments](const ReadScope& scope) -> ChatsRead {
    const auto& who = scope.who;
    ChatsRead read;
    read.defaults = store_->privacyDefaults();
    const auto& defaults = read.defaults;
    auto named = reach_.account(arguments, defaults, scope.linked);
    read.accounts = named ? std::vector<Account>{*named} : reach_.knownAccounts(scope.linked);
    const auto& accounts = read.accounts;
    auto query = Store::fold(arguments.string("query"));
    bool unreadOnly = arguments.boolean("unread_only").value_or(false);
    auto limit = arguments.integer("limit").value_or(50);
    auto start = ReachRules::offset(arguments);

    // The total counts every chat in reach, decided from the account's
    // chats as the store keeps them between calls (under a query, its kept
    // names; under the unread filter, its kept chats with unread messages);
    // the page is then read off the recency index, newest first, up
    // to its last chat. A chat with no rule, no hidden person and no grant
    // of the session has the defaults' reach, so only the others are
    // decided one by one. Only the page is read in full.
    struct Account {
      std::shared_ptr<const AccountRules> rules;
      std::set<std::string, std::less<>> named;
      // The same chats, hashed: looked up once for every chat.
      std::unordered_set<std::string_view> ruled;
      std::optional<Reach> unnamed[2];                   // by archive mark
      std::shared_ptr<const Store::UnreadChats> unread;  // under the unread filter
      // Under a query: the names, and the chats whose name holds it.
      std::shared_ptr<const ChatNameList> names;
      std::unordered_map<std::string_view, std::size_t> matched;
    };
    std::vector<Account> of(accounts.size());
    auto decide = [&](std::size_t a, std::string_view jid, bool archived) -> std::optional<Reach> {
      auto& account = of[a];
      if (query && !account.matched.contains(jid)) return std::nullopt;
      if (unreadOnly && !account.unread->jids.contains(jid)) return std::nullopt;
      if (account.ruled.contains(jid)) {
        return reach_.reachFor(accounts[a], std::string(jid), archived, who.record, defaults,
                               *account.rules);
      }
      return account.unnamed[archived ? 1 : 0];
    };
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const auto& id = accounts[a];
      auto& account = of[a];
      account.rules = reach_.accountRules(id);
      account.named = reach_.namedChats(id, *account.rules, who.record);
      account.ruled.insert(account.named.begin(), account.named.end());
      for (bool archived : {false, true})
        account.unnamed[archived ? 1 : 0] = reach_.unnamedReach(id, archived, who.record, defaults);
      if (unreadOnly) account.unread = store_->unreadChats(id);
      if (query) {
        account.names = chatNameList(id, defaults);
        const auto& chats = account.names->source->chats;
        for (std::size_t i = 0; i < chats.size(); ++i) {
          const auto& folded = account.names->folded[i];
          if (!folded || folded->find(*query) == std::string::npos) continue;
          account.matched.emplace(chats[i].jid, i);
        }
        for (const auto& [jid, i] : account.matched) {
          if (decide(a, jid, chats[i].archived)) ++read.total;
        }
        continue;
      }
      if (unreadOnly) {
        for (const auto& [jid, archived] : account.unread->chats) {
          if (decide(a, jid, archived)) ++read.total;
        }
        continue;
      }
      auto set = store_->chatSet(id);
      for (const auto& chat : set->chats) {
        if (decide(a, set->jid(chat), chat.archived)) ++read.total;
      }
    }
    const auto first = std::min(start, read.total);
    read.end = std::min(read.total, first + limit);

    struct Listed {
      std::size_t account;
      std::string jid;
      Reach reach;
    };
    std::vector<Listed> listed;
    std::int64_t seen = 0;
    if (first < read.end) {
      store_->walkChats(accounts, [&](std::size_t a, std::string_view jid, bool archived, double) {
        auto reach = decide(a, jid, archived);
        if (!reach) return true;
        if (seen >= first) listed.push_back(Listed{a, std::string(jid), *reach});
        return ++seen < read.end;
      });
    }

    // The page's full rows in one read per account, then its references
    // in one go, issued in the page's order.
    std::vector<std::vector<std::string>> pageJids(accounts.size());
    for (const auto& chat : listed)
      pageJids[chat.account].push_back(chat.jid);
    std::vector<std::map<std::string, Store::ChatRow>> fullRows(accounts.size());
    for (std::size_t a = 0; a < accounts.size(); ++a)
      fullRows[a] = store_->chats(accounts[a], pageJids[a]);
    Store::Keys pageKeys;
    for (const auto& chat : listed)
      pageKeys.emplace_back(accounts[chat.account], chat.jid);
    auto references = store_->chatRefs(pageKeys);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      auto& chat = listed[i];
      Store::ChatRow row;
      if (auto found = fullRows[chat.account].find(chat.jid);
          found != fullRows[chat.account].end()) {
        row = std::move(found->second);
      } else {
        row.jid = chat.jid;  // read in the same snapshot: not reached
      }
      const auto& account = of[chat.account];
      auto name = query ? account.names->names[account.matched.at(chat.jid)]
                        : reach_.chatName(ChatKey(accounts[chat.account], chat.jid), row, defaults);
      read.page.push_back(PageChat{static_cast<std::uint32_t>(chat.account), std::move(row),
                                   chat.reach, std::move(references[i]), std::move(name)});
    }
    // The answer is made here when every account on the page has its
    // reference already (a reference never changes once given); giving
    // one is a read and a write that must not interleave, on the strand.
    auto shown = accountsShown(read);
    std::vector<std::string> refs;
    if (!shown.empty()) {
      auto given = ReachRules::givenRefs(reach_.storedAccountRefs(), idsOf(read, shown));
      if (!given) return read;
      refs = std::move(*given);
    }
    read.answer = answerChats(read, shown, std::move(refs));
    return read;
  };
  auto read = co_await scopes_.readBeside(std::move(scope), std::move(work));
  if (!read.answer) {
    // Issued in the order the accounts first appear on the page.
    auto shown = accountsShown(read);
    read.answer = answerChats(read, shown, reach_.accountRefs(idsOf(read, shown)));
  }
  auto& answer = *read.answer;
  co_return Envelope(std::move(answer.summary), JSON(std::move(answer.data)),
                     std::move(answer.content));
}

}  // namespace parlorix
