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
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

namespace {

// A kept chat by its place in its account's rows: the list sorts these
// small entries, not the rows, and makes a chat's key only for the page.
struct ListedChat {
  double lastActive;
  std::uint32_t account;
  std::uint32_t row;
  Reach reach;
  // Its name when a query needed it, as an index into the names made.
  std::int32_t name;
};

}  // namespace

namespace {

// A chat of the page as read beside the strand.
struct PageChat {
  std::uint32_t account;
  Store::ChatRow row;
  Reach reach;
  std::string reference;
  std::string name;
};

// What the chat list reads from the store, beside the strand.
struct ChatsRead {
  PrivacyDefaults defaults;
  std::vector<std::string> accounts;
  std::vector<PageChat> page;
  std::int64_t total = 0;
  std::int64_t end = 0;
};

}  // namespace

asio::awaitable<Envelope> Engine::listChats(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  auto work = [this, arguments](const ReadScope& scope) -> ChatsRead {
    const auto& who = scope.who;
    ChatsRead read;
    read.defaults = store_->privacyDefaults();
    const auto& defaults = read.defaults;
    auto named = account(arguments, defaults, scope.linked);
    read.accounts = named ? std::vector<std::string>{*named} : knownAccounts(scope.linked);
    const auto& accounts = read.accounts;
    auto query = Store::fold(arguments.string("query"));
    bool unreadOnly = arguments.boolean("unread_only").value_or(false);
    auto limit = arguments.integer("limit").value_or(50);
    auto start = offset(arguments);

    if (!query) {
      // Without a query only the page is named. The total counts every
      // chat in reach, decided from the account's chats as the store keeps
      // them between calls; the page is then read off the recency index,
      // newest first, up to its last chat. A chat with no rule, no hidden
      // person and no grant of the session has the defaults' reach, so only
      // the others are decided one by one.
      struct Account {
        AccountRules rules;
        std::set<std::string, std::less<>> named;
        // The same chats, hashed: looked up once for every chat.
        std::unordered_set<std::string_view> ruled;
        std::optional<Reach> unnamed[2];  // by archive mark
        std::unordered_map<std::string_view, std::int64_t> unread;
        std::vector<std::pair<std::string, std::int64_t>> unreadRows;
      };
      std::vector<Account> of(accounts.size());
      auto decide = [&](std::size_t a, std::string_view jid,
                        bool archived) -> std::optional<Reach> {
        auto& account = of[a];
        if (unreadOnly && !account.unread.contains(jid)) return std::nullopt;
        if (account.ruled.contains(jid)) {
          return reachFor(accounts[a], std::string(jid), archived, who.record, defaults,
                          account.rules);
        }
        return account.unnamed[archived ? 1 : 0];
      };
      for (std::size_t a = 0; a < accounts.size(); ++a) {
        const auto& id = accounts[a];
        auto& account = of[a];
        account.rules = accountRules(id);
        account.named = namedChats(id, account.rules, who.record);
        account.ruled.insert(account.named.begin(), account.named.end());
        for (bool archived : {false, true})
          account.unnamed[archived ? 1 : 0] = unnamedReach(id, archived, who.record, defaults);
        if (unreadOnly) {
          account.unreadRows = store_->unreadCounts(id);
          for (const auto& [jid, count] : account.unreadRows)
            account.unread.emplace(jid, count);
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
        store_->walkChats(accounts,
                          [&](std::size_t a, std::string_view jid, bool archived, double) {
                            auto reach = decide(a, jid, archived);
                            if (!reach) return true;
                            if (seen >= first)
                              listed.push_back(Listed{a, std::string(jid), *reach});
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
        auto name = chatName(ChatKey(accounts[chat.account], chat.jid), row, defaults);
        read.page.push_back(PageChat{static_cast<std::uint32_t>(chat.account), std::move(row),
                                     chat.reach, std::move(references[i]), std::move(name)});
      }
      return read;
    }

    // Under a query every kept chat is named: rules are read once per
    // account, and the names are matched after the reach decides.
    std::vector<std::vector<Store::ChatRow>> rowsOf(accounts.size());
    std::vector<std::string> madeNames;
    std::vector<ListedChat> kept;
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const auto& id = accounts[a];
      auto rules = accountRules(id);
      std::map<std::string, Store::ContactRow> contacts;
      for (auto& contact : store_->contacts(id))
        contacts.insert_or_assign(contact.jid, std::move(contact));
      auto& rows = rowsOf[a];
      rows = store_->chats(id);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto reach = reachFor(id, row.jid, row.archived, who.record, defaults, rules);
        if (!reach) continue;
        if (unreadOnly && row.unreadCount == 0) continue;
        ChatKey key(id, row.jid);
        auto made = chatName(key, row, defaults, [&]() -> std::optional<Store::ContactRow> {
          auto found = contacts.find(key.jid);
          if (found == contacts.end()) return std::nullopt;
          return found->second;
        });
        if (!foldedNames_.holds(made, *query)) continue;
        auto name = static_cast<std::int32_t>(madeNames.size());
        madeNames.push_back(std::move(made));
        kept.push_back(ListedChat{row.lastMessageAt.value_or(0), static_cast<std::uint32_t>(a),
                                  static_cast<std::uint32_t>(i), *reach, name});
      }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ListedChat& a, const ListedChat& b) {
      return a.lastActive > b.lastActive;
    });

    read.total = static_cast<std::int64_t>(kept.size());
    const auto first = std::min(start, read.total);
    read.end = std::min(read.total, first + limit);
    // The page's references in one go, issued in the page's order.
    Store::Keys pageKeys;
    for (auto i = first; i < read.end; ++i) {
      const auto& chat = kept[static_cast<std::size_t>(i)];
      pageKeys.emplace_back(accounts[chat.account], rowsOf[chat.account][chat.row].jid);
    }
    auto references = store_->chatRefs(pageKeys);
    for (auto i = first; i < read.end; ++i) {
      const auto& chat = kept[static_cast<std::size_t>(i)];
      read.page.push_back(PageChat{chat.account, std::move(rowsOf[chat.account][chat.row]),
                                   chat.reach,
                                   std::move(references[static_cast<std::size_t>(i - first)]),
                                   std::move(madeNames[static_cast<std::size_t>(chat.name)])});
    }
    return read;
  };
  auto read = co_await readBeside(std::move(scope), std::move(work));

  const auto& defaults = read.defaults;
  const auto& accounts = read.accounts;
  JSON::Array chats;
  JSONObject names;
  // The page's accounts' references are read from the settings in one go,
  // on the strand: issuing one is a read and a write that must not
  // interleave. Issued in the order the accounts first appear on the page.
  std::vector<std::optional<std::string>> accountRefOf(accounts.size());
  if (accounts.size() > 1) {
    std::vector<std::size_t> shown;
    for (const auto& chat : read.page) {
      if (std::find(shown.begin(), shown.end(), chat.account) == shown.end())
        shown.push_back(chat.account);
    }
    std::vector<std::string> ids;
    for (auto a : shown)
      ids.push_back(accounts[a]);
    auto given = accountRefs(ids);
    for (std::size_t i = 0; i < shown.size(); ++i)
      accountRefOf[shown[i]] = std::move(given[i]);
  }
  for (auto& chat : read.page) {
    const auto& row = chat.row;
    JSONObject object;
    object.set("ref", chat.reference);
    object.set("group", row.isGroup || WhatsAppID::isGroup(row.jid));
    object.set("reach", std::string(rawValue(chat.reach)));
    object.set("unread", row.unreadCount);
    if (row.lastMessageAt) object.set("lastActive", isoTime(*row.lastMessageAt));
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
  JSONObject data;
  data.set("chats", JSON(std::move(chats)));
  data.set("total", total);
  if (read.end < total) data.set("nextCursor", std::to_string(read.end));

  std::string summary;
  if (total > 0) {
    summary = std::to_string(shown) + " of " + std::to_string(total) +
              " chats, most recently active first.";
  } else if (!accounts.empty()) {
    summary = "No chats to show.";
  } else {
    summary = "No WhatsApp account is linked yet.";
  }
  std::optional<JSON> content;
  if (shown > 0) content = JSON(JSONObject{{"names", JSON(std::move(names))}});
  co_return Envelope(std::move(summary), JSON(std::move(data)), std::move(content));
}

}  // namespace parlorix
