/*
 * Answers two questions about people: which contacts match a query, and who takes part in a group.
 * The contact search does all its store work in one hop beside the strand and returns a finished
 * envelope. The group answer takes three steps: the chat is looked up beside the strand, the live
 * member list is asked of WhatsApp, and the members are then matched against the store in a second
 * hop. In both, hidden people are dropped before a reference is asked for them, and display names
 * go into the content, keyed by the reference the data carries.
 */
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

asio::awaitable<Envelope> ReadTools::people(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  auto work = [this, arguments](const ReadScope& scope) -> std::optional<Envelope> {
    const auto& who = scope.who;
    auto defaults = store_->privacyDefaults();
    auto query = Store::fold(arguments.string("query"));
    // Digits of the folded query, for matching phone numbers; empty without a query.
    auto queryDigits = query ? WhatsAppID::digits(*query) : std::string();
    auto limit = arguments.integer("limit").value_or(50);
    auto named = reach_.account(arguments, defaults, scope.linked);
    auto accounts = named ? std::vector<Account>{*named} : reach_.knownAccounts(scope.linked);

    // The page's people are gathered first and their references, chats and
    // reach are read in one go per account; references are issued in the
    // order listed, as they would be one by one.
    struct Listed {
      std::string jid;
      std::optional<std::string> phone;
      std::string name;
    };
    JSON::Array people;
    JSONObject names;
    std::int64_t total = 0;
    for (const auto& id : accounts) {
      auto rules = reach_.accountRules(id);
      // The contacts as kept between calls: each is decided here from its
      // folded name, without reading the others again.
      auto list = store_->contactList(id);
      // The views point into `rules`, which stays alive for the whole turn of the loop.
      std::unordered_set<std::string_view> hidden(rules->hiddenPeople.begin(),
                                                  rules->hiddenPeople.end());
      std::vector<Listed> page;
      for (const auto& contact : list->contacts) {
        // Known only by an address: nothing to list them by.
        if (!contact.shownName) continue;
        // A contact whose name does not hold the query can still match by number, but only while
        // the person shows numbers; otherwise a search by digits would reveal whose number it is.
        // The empty check matters because finding an empty string always succeeds, so a query
        // without digits would match everyone.
        if (query &&
            (!contact.foldedName || contact.foldedName->find(*query) == std::string::npos)) {
          if (!defaults.showPhoneNumbers || queryDigits.empty()) continue;
          auto number = WhatsAppID::digits(contact.phone ? *contact.phone : contact.jid);
          if (number.find(queryDigits) == std::string::npos) continue;
        }
        // Skipped before the count, so the total does not give away that someone hidden matched.
        if (hidden.contains(contact.jid)) continue;
        ++total;
        // A full page ends the listing but not the count, and the limit spans all accounts. With a
        // limit of 50, 48 people from the first account and 5 matches in the second, 2 more are
        // listed and the summary says "50 of 53 people."
        if (static_cast<std::int64_t>(people.size() + page.size()) >= limit) continue;
        page.push_back(Listed{contact.jid, contact.phone, *contact.shownName});
      }
      if (page.empty()) continue;

      Store::Keys keys;
      std::vector<std::string> jids;
      for (const auto& listed : page) {
        keys.emplace_back(id, listed.jid);
        jids.push_back(listed.jid);
      }
      // The answer is used by position: `references[i]` belongs to `page[i]`.
      auto references = store_->personRefs(keys);
      auto archived = store_->chatsArchived(id, jids);
      std::vector<bool> reachable(page.size(), false);
      Store::Keys reachableKeys;
      for (std::size_t i = 0; i < page.size(); ++i) {
        auto found = archived.find(page[i].jid);
        // No archive mark was found for this contact's chat, so the person is listed without a
        // chat reference.
        if (found == archived.end()) continue;
        if (reach_.reachFor(id, page[i].jid, found->second, who.record, defaults, *rules)) {
          reachable[i] = true;
          reachableKeys.emplace_back(id, page[i].jid);
        }
      }
      // Asked only for chats the session can reach, so this list can be shorter than the page.
      // `nextChat` moves on only at reachable people: if the first and third of three are
      // reachable, they take entries 0 and 1.
      auto chatReferences = store_->chatRefs(reachableKeys);
      std::size_t nextChat = 0;
      for (std::size_t i = 0; i < page.size(); ++i) {
        const auto& listed = page[i];
        JSONObject person;
        person.set("ref", references[i]);
        if (reachable[i]) person.set("chat", chatReferences[nextChat++]);
        if (defaults.showPhoneNumbers) {
          auto number = listed.phone ? listed.phone : WhatsAppID::phone(listed.jid);
          if (number) person.set("number", *number);
        }
        people.emplace_back(std::move(person));
        names.set(references[i], listed.name);
      }
    }

    const auto listed = people.size();
    std::optional<JSON> content;
    if (listed > 0) content = JSON(JSONObject{{"names", JSON(std::move(names))}});
    std::string summary =
        listed == 0 ? "No one found."
                    : std::to_string(listed) + " of " + std::to_string(total) + " people.";
    return Envelope(std::move(summary), JSON(JSONObject{{"people", JSON(std::move(people))}}),
                    std::move(content));
  };
  auto result = co_await scopes_.readBeside(std::move(scope), std::move(work));
  // Each path through the work returns an envelope or throws, so the optional holds a value here.
  co_return std::move(*result);
}

asio::awaitable<Envelope> ReadTools::group(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  auto reference = arguments.requireString("chat");
  auto lookup = co_await visibleChatBeside(scope, reference);
  const auto defaults = lookup.defaults;
  const auto& chat = lookup.chat;
  // Checked on the address the reference resolved to, before anything is asked of WhatsApp.
  if (!WhatsAppID::isGroup(chat.key.jid)) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        reference + " is a chat with one person, not a group.");
  }
  // A chat can be known from the store while its account is no longer linked, and the call below
  // needs the live account.
  linking_.requireLinked(chat.key.account);

  JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(chat.key.account.text()));
  request.set("jid", chat.key.jid);
  auto info = co_await context_.whatsApp()->call<Wire::Group>("group_info", std::move(request));

  // Read after the reply, beside the strand: someone hidden meanwhile is
  // left out.
  struct Listed {
    JSON::Array participants;
    JSONObject names;
    std::int64_t othersNotShown = 0;
  };
  // Everything is captured by value, since this runs beside the strand after the reply. The
  // settings are those of the first lookup, while hidden people are read anew.
  auto list = [this, account = chat.key.account, defaults,
               members = info.participants.value_or(std::vector<Wire::Group::Participant>{})] {
    Listed listed;
    auto hidden = store_->hiddenPeople(account);
    for (const auto& participant : members) {
      // The address built from the phone number is preferred, and the reference, contact and name
      // below all go by it.
      auto jid = participant.phone ? WhatsAppID::chat(*participant.phone) : participant.jid;
      // A person may have been hidden under any of the addresses they are known by, so each one is
      // checked; missing one would show them.
      if (hidden.contains(participant.jid) || hidden.contains(jid) ||
          (participant.lid && hidden.contains(*participant.lid))) {
        ++listed.othersNotShown;
        continue;
      }
      auto personReference = store_->personRef(account, jid);
      JSONObject entry;
      entry.set("ref", personReference);
      // Tested before the admin mark, so someone with both is reported as owner. Plain members get
      // no role.
      if (participant.isSuperAdmin) {
        entry.set("role", "owner");
      } else if (participant.isAdmin) {
        entry.set("role", "admin");
      }
      if (defaults.showPhoneNumbers) {
        if (auto number = WhatsAppID::phone(jid)) entry.set("number", *number);
      }
      listed.participants.emplace_back(std::move(entry));
      auto contact = store_->contact(account, jid);
      // Without a contact row the name is worked out from the address and the display name
      // WhatsApp sent.
      listed.names.set(personReference, reach_.personName(account, jid, participant.displayName,
                                                          contact ? &*contact : nullptr, defaults));
    }
    return listed;
  };
  // One snapshot for the participants' reads, as a read tool's.
  auto together = [this, list = std::move(list)] {
    Listed listed;
    store_->readTogether([&] { listed = list(); });
    return listed;
  };
  auto listed = co_await context_.blocking(std::move(together));
  auto& participants = listed.participants;
  auto& names = listed.names;
  const auto othersNotShown = listed.othersNotShown;

  JSONObject data;
  data.set("ref", reference);
  // The count comes from WhatsApp's reply, not from the entries listed, so it can be larger than
  // the list when people are hidden.
  data.set("participantCount", info.participantCount);
  data.set("participants", JSON(std::move(participants)));
  data.set("onlyAdminsSend", info.isAnnounce);
  data.set("onlyAdminsEdit", info.isLocked);
  if (othersNotShown > 0) data.set("othersNotShown", othersNotShown);
  if (info.created) data.set("created", ReachRules::isoTime(static_cast<double>(*info.created)));

  JSONObject content;
  // The group's name and topic are text people wrote, so they go into the content and not among
  // the facts in `data`.
  content.set("name", info.name);
  if (info.topic && !info.topic->empty()) content.set("topic", *info.topic);
  if (!names.isEmpty()) content.set("names", JSON(std::move(names)));

  std::string summary =
      "Group " + reference + ": " + std::to_string(info.participantCount) + " participants.";
  co_return Envelope(std::move(summary), JSON(std::move(data)), JSON(std::move(content)));
}

}  // namespace parlorix
