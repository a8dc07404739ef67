#include <algorithm>
#include <cstdint>
#include <map>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

using hublet::JSON;
using hublet::JSONObject;

namespace {

struct ListedChat {
  ChatKey key;
  Store::ChatRow row;
  Reach reach;
  std::optional<std::string> name;
};

bool contains(const std::optional<std::string>& folded, const std::string& query) {
  return folded && folded->find(query) != std::string::npos;
}

}  // namespace

Envelope Engine::listChats(const Arguments& arguments) {
  auto who = caller(arguments);
  auto defaults = store_->privacyDefaults();
  auto named = account(arguments, defaults);
  auto accounts = named ? std::vector<std::string>{*named} : knownAccounts();
  auto query = Store::fold(arguments.string("query"));
  bool unreadOnly = arguments.boolean("unread_only").value_or(false);
  auto limit = arguments.integer("limit").value_or(50);
  auto start = offset(arguments);

  // Rules are read once per account; names only where they decide
  // something: for every chat under a query, else for the page alone.
  std::vector<ListedChat> kept;
  for (const auto& id : accounts) {
    auto rules = accountRules(id);
    std::map<std::string, Store::ContactRow> contacts;
    if (query) {
      for (auto& contact : store_->contacts(id))
        contacts.insert_or_assign(contact.jid, std::move(contact));
    }
    // Without a query only the page is named: its rows are read in full
    // then, the others need only their counts.
    for (auto& row : query ? store_->chats(id) : store_->chatCounts(id)) {
      ChatKey key(id, row.jid);
      auto reach = reachFor(key, row.archived, who.record, defaults, rules);
      if (!reach) continue;
      if (unreadOnly && row.unreadCount == 0) continue;
      std::optional<std::string> name;
      if (query) {
        name = chatName(key, row, defaults, [&]() -> std::optional<Store::ContactRow> {
          auto found = contacts.find(key.jid);
          if (found == contacts.end()) return std::nullopt;
          return found->second;
        });
        if (!contains(foldedName(*name), *query)) continue;
      }
      kept.push_back(ListedChat{std::move(key), std::move(row), *reach, std::move(name)});
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ListedChat& a, const ListedChat& b) {
    return a.row.lastMessageAt.value_or(0) > b.row.lastMessageAt.value_or(0);
  });

  const auto total = static_cast<std::int64_t>(kept.size());
  const auto first = std::min(start, total);
  const auto end = std::min(total, first + limit);
  JSON::Array chats;
  JSONObject names;
  for (auto i = first; i < end; ++i) {
    const auto& chat = kept[static_cast<std::size_t>(i)];
    auto reference = store_->chatRef(chat.key.account, chat.key.jid);
    JSONObject object;
    object.set("ref", reference);
    object.set("group", chat.row.isGroup || WhatsAppID::isGroup(chat.key.jid));
    object.set("reach", std::string(rawValue(chat.reach)));
    object.set("unread", chat.row.unreadCount);
    if (chat.row.lastMessageAt) object.set("lastActive", isoTime(*chat.row.lastMessageAt));
    if (chat.row.archived) object.set("archived", true);
    if (accounts.size() > 1) object.set("account", accountRef(chat.key.account));
    if (defaults.showPhoneNumbers) {
      if (auto number = WhatsAppID::phone(chat.key.jid)) object.set("number", *number);
    }
    chats.emplace_back(std::move(object));
    if (chat.name) {
      names.set(reference, *chat.name);
    } else {
      auto full = store_->chat(chat.key.account, chat.key.jid);
      names.set(reference, chatName(chat.key, full ? full : chat.row, defaults));
    }
  }

  const auto shown = end - first;
  JSONObject data;
  data.set("chats", JSON(std::move(chats)));
  data.set("total", total);
  if (end < total) data.set("nextCursor", std::to_string(end));

  std::string summary;
  if (total > 0) {
    summary = std::to_string(shown) + " of " + std::to_string(total) +
              " chats, most recently active first.";
  } else if (!knownAccounts().empty()) {
    summary = "No chats to show.";
  } else {
    summary = "No WhatsApp account is linked yet.";
  }
  std::optional<JSON> content;
  if (shown > 0) content = JSON(JSONObject{{"names", JSON(std::move(names))}});
  return Envelope(std::move(summary), JSON(std::move(data)), std::move(content));
}

}  // namespace parlorix
