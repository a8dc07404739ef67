#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

// Built by appending: GCC 12 warns falsely about "a" + std::to_string(n).
std::string Engine::accountReference(std::int64_t number) {
  std::string reference = "a";
  reference += std::to_string(number);
  return reference;
}

namespace {

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The same test on a chat not held as a key: the chat list decides the
// reach of every chat and makes keys only for those it keeps.
bool holds(const std::vector<ChatKey>& keys, const std::string& account, const std::string& jid) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const ChatKey& key) { return key.jid == jid && key.account == account; });
}

Date::duration secondsLong(double seconds) {
  return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string Engine::accountRef(const std::string& account) {
  return accountRefs({account}).front();
}

std::map<std::string, std::int64_t> Engine::storedAccountRefs() const {
  return store_->setting<std::map<std::string, std::int64_t>>("accountRefs")
      .value_or(std::map<std::string, std::int64_t>{});
}

std::optional<std::vector<std::string>> Engine::givenRefs(
    const std::map<std::string, std::int64_t>& given, const std::vector<std::string>& accounts) {
  std::vector<std::string> refs;
  refs.reserve(accounts.size());
  for (const auto& account : accounts) {
    auto found = given.find(account);
    if (found == given.end()) return std::nullopt;
    refs.push_back(accountReference(found->second));
  }
  return refs;
}

std::vector<std::string> Engine::accountRefs(const std::vector<std::string>& accounts) {
  if (accounts.empty()) return {};
  // The status and a chat list of several accounts ask at every call: the
  // store is read (and written) only for an account without a reference
  // yet, not on the strand each time.
  if (auto known = givenRefs(givenAccountRefs_, accounts)) return std::move(*known);
  auto refs = storedAccountRefs();
  std::int64_t greatest = 0;
  for (const auto& [known, number] : refs)
    greatest = std::max(greatest, number);
  bool issued = false;
  std::vector<std::string> given;
  given.reserve(accounts.size());
  for (const auto& account : accounts) {
    auto found = refs.find(account);
    if (found == refs.end()) {
      found = refs.emplace(account, ++greatest).first;
      issued = true;
    }
    given.push_back(accountReference(found->second));
  }
  if (issued) store_->setSetting("accountRefs", refs);
  givenAccountRefs_ = std::move(refs);
  return given;
}

namespace {

// The reach decision from the chat's own rule and whether its person is
// hidden.
std::optional<Reach> decideReach(const std::string& account, const std::string& jid, bool archived,
                                 const HandleRecord& record, const PrivacyDefaults& defaults,
                                 std::optional<Reach> own, bool personHidden) {
  if (record.limitedTo && !holds(*record.limitedTo, account, jid)) return std::nullopt;
  if (personHidden && WhatsAppID::isPerson(jid)) return std::nullopt;
  Reach reach;
  if (own) {
    reach = *own;
  } else {
    reach = defaults.hideArchived && archived ? Reach::hidden : defaults.chatReach;
  }
  if (reach == Reach::hidden) return std::nullopt;
  if (reach == Reach::ask && (holds(record.allowedChats, account, jid) ||
                              (record.limitedTo && holds(*record.limitedTo, account, jid)))) {
    reach = Reach::readable;
  }
  return reach;
}

}  // namespace

std::optional<Reach> Engine::reachFor(const ChatKey& key, const Store::ChatRow& row,
                                      const HandleRecord& record,
                                      const PrivacyDefaults& defaults) const {
  if (record.limitedTo && !holds(*record.limitedTo, key)) return std::nullopt;
  bool personHidden = WhatsAppID::isPerson(key.jid) &&
                      store_->personRule(key.account, key.jid) == PersonReach::hidden;
  if (personHidden) return std::nullopt;
  return decideReach(key.account, key.jid, row.archived, record, defaults,
                     store_->chatRule(key.account, key.jid), false);
}

Engine::AccountRules Engine::accountRules(const std::string& account) const {
  return AccountRules{store_->chatRules(account), store_->hiddenPeople(account)};
}

std::optional<Reach> Engine::reachFor(const std::string& account, const std::string& jid,
                                      bool archived, const HandleRecord& record,
                                      const PrivacyDefaults& defaults,
                                      const AccountRules& rules) const {
  std::optional<Reach> own;
  if (auto found = rules.chats.find(jid); found != rules.chats.end()) own = found->second;
  return decideReach(account, jid, archived, record, defaults, own,
                     rules.hiddenPeople.contains(jid));
}

std::set<std::string, std::less<>> Engine::namedChats(const std::string& account,
                                                      const AccountRules& rules,
                                                      const HandleRecord& record) const {
  std::set<std::string, std::less<>> names;
  for (const auto& [jid, rule] : rules.chats)
    names.insert(jid);
  names.insert(rules.hiddenPeople.begin(), rules.hiddenPeople.end());
  for (const auto& key : record.allowedChats) {
    if (key.account == account) names.insert(key.jid);
  }
  if (record.limitedTo) {
    for (const auto& key : *record.limitedTo) {
      if (key.account == account) names.insert(key.jid);
    }
  }
  return names;
}

std::optional<Reach> Engine::unnamedReach(const std::string& account, bool archived,
                                          const HandleRecord& record,
                                          const PrivacyDefaults& defaults) const {
  // A chat no list names lies outside a limited session's chats and has
  // none of its grants.
  HandleRecord unnamed;
  if (record.limitedTo) unnamed.limitedTo.emplace();
  return reachFor(account, std::string(), archived, unnamed, defaults, AccountRules{});
}

Engine::VisibleChat Engine::visibleChat(const std::string& reference, const Caller& caller,
                                        const PrivacyDefaults& defaults) {
  auto unknown = [&] {
    return ParlorixError(ErrorCode::chatUnknown, "No chat " + Envelope::oneLine(reference) + ".");
  };
  auto target = store_->resolveChatRef(reference);
  if (!target) throw unknown();
  auto row = store_->chat(target->account, target->jid);
  if (!row) throw unknown();
  ChatKey key(target->account, target->jid);
  auto reach = reachFor(key, *row, caller.record, defaults);
  if (!reach) throw unknown();
  return VisibleChat{std::move(key), std::move(*row), *reach};
}

namespace {

// A person's name from what names them; `seen` gives the newest stored push
// name, read only when the earlier sources name no one.
template <class Seen>
std::string namePerson(const std::string& jid, const std::optional<std::string>& given,
                       const std::optional<Store::ContactRow>& contact,
                       const PrivacyDefaults& defaults, Seen&& seen) {
  // An empty stored name still counts: it is what the person saved.
  if (contact && contact->name) return *contact->name;
  if (contact && contact->businessName) return *contact->businessName;
  if (given) return *given;
  if (contact && contact->pushName) return *contact->pushName;
  if (auto pushed = seen()) return *pushed;
  if (defaults.showPhoneNumbers) {
    if (auto phone = WhatsAppID::phone(jid)) return *phone;
    if (contact && contact->phone) return *contact->phone;
  }
  return "Unknown";
}

// A chat's name from its own name, the push name received in it, its
// contact (`contactOf`, read only for a person) and `seen`.
template <class ContactOf, class Seen>
std::string nameChat(const ChatKey& key, const std::optional<std::string>& own,
                     const std::optional<std::string>& pushName, const PrivacyDefaults& defaults,
                     ContactOf&& contactOf, Seen&& seen) {
  if (WhatsAppID::isGroup(key.jid) && own && !own->empty()) return *own;
  if (WhatsAppID::isPerson(key.jid)) {
    auto name = namePerson(key.jid, pushName, contactOf(), defaults, seen);
    if (name != "Unknown") return name;
  }
  if (own && !own->empty()) return *own;
  return WhatsAppID::isGroup(key.jid) ? "Unnamed group" : "Unknown";
}

}  // namespace

std::string Engine::personName(const std::string& account, const std::string& jid,
                               const std::optional<std::string>& given,
                               const std::optional<Store::ContactRow>& contact,
                               const PrivacyDefaults& defaults) const {
  return namePerson(jid, given, contact, defaults,
                    [&] { return store_->lastPushName(account, jid); });
}

std::string Engine::chatName(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                             const PrivacyDefaults& defaults) {
  return chatName(key, row, defaults, [&] { return store_->contact(key.account, key.jid); });
}

std::string Engine::chatName(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                             const PrivacyDefaults& defaults,
                             const std::function<std::optional<Store::ContactRow>()>& contactOf) {
  static const std::optional<std::string> none;
  return nameChat(key, row ? row->name : none, row ? row->pushName : none, defaults, contactOf,
                  [&] { return store_->lastPushName(key.account, key.jid); });
}

std::string Engine::chatName(const ChatKey& key, const Store::ChatNames::Chat& chat,
                             const PrivacyDefaults& defaults) const {
  return nameChat(
      key, chat.name, chat.pushName, defaults, [&] { return chat.contact; },
      [&] { return chat.senderPushName; });
}

std::string Engine::ownCardName(const ChatKey& key, const std::optional<Store::ChatRow>& row) {
  // The card is the person's own: it may name the chat by number.
  PrivacyDefaults naming;
  naming.showPhoneNumbers = true;
  try {
    return chatName(key, row, naming);
  } catch (const std::exception&) {
    return key.jid;
  }
}

asio::awaitable<void> Engine::ensureReadable(VisibleChat chat, std::string reference, Caller caller,
                                             std::optional<std::string> reason) {
  ReadScope scope{caller, {}, 0};
  std::optional<std::string> name;
  // The card's name is read beside the strand. When the session or the
  // rules changed meanwhile the chat is looked up again with the name, and
  // what it is now decides.
  for (bool again = false;; again = true) {
    switch (chat.reach) {
      case Reach::readable:
        co_return;
      case Reach::listed:
        throw ParlorixError(
            ErrorCode::notReadable, "The person keeps " + reference + " to its name only.",
            "Do not ask for it; work with what you can read, or tell the person what you "
            "needed.");
      case Reach::hidden:
        throw ParlorixError(ErrorCode::chatUnknown, "No chat " + reference + ".");
      case Reach::ask:
        break;
    }
    if (name) break;
    rescope(scope);
    struct Card {
      VisibleChat chat;
      std::optional<std::string> name;
    };
    auto naming = [this, chat, reference, again, who = scope.who]() {
      Card card{chat, std::nullopt};
      store_->readTogether([&] {
        if (again) {
          try {
            card.chat = visibleChat(reference, who, store_->privacyDefaults());
          } catch (const ParlorixError&) {
            throw;
          } catch (const std::exception&) {
            // The chat as found before decides.
          }
        }
        if (card.chat.reach != Reach::ask) return;
        std::optional<Store::ChatRow> row;
        try {
          row = store_->chat(card.chat.key.account, card.chat.key.jid);
        } catch (const std::exception&) {
          row.reset();
        }
        card.name = ownCardName(card.chat.key, row);
      });
      if (afterActLookup) afterActLookup();
      return card;
    };
    auto card = co_await blocking(std::move(naming));
    if (!stillDecides(scope)) continue;
    chat = std::move(card.chat);
    name = std::move(card.name);
  }

  ApprovalRequest request;
  request.id = makeRequestID();
  request.kind = ApprovalRequest::ReadKind{};
  request.handle = caller.record.id;
  request.agent = caller.record.label();
  request.client = caller.record.client;
  request.chats = {std::move(*name)};
  request.reason = std::move(reason);
  request.deadline = context_.now() + secondsLong(approvalWindow);

  auto answer = co_await ask(std::move(request));
  if (!answer) {
    throw ParlorixError(
        ErrorCode::needsApproval,
        "Reading " + reference + " waits for the person, who did not answer in time.");
  }
  if (answer->isDeny()) {
    throw ParlorixError(ErrorCode::notReadable,
                        "The person declined to let this session read " + reference + ".",
                        "Do not ask again in a loop; tell the person what you could not do.");
  }
  if (answer->allowed()->always) {
    store_->setChatRule(chat.key.account, chat.key.jid, Reach::readable);
    rulesChanged();
    co_return;
  }
  // The session may have ended or changed while the card was open.
  const bool open = sessions_.update(caller.digest, [&](HandleRecord& record) {
    if (!holds(record.allowedChats, chat.key)) record.allowedChats.push_back(chat.key);
  });
  if (open) publish();
}

}  // namespace parlorix
