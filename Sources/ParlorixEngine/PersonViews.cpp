/*
 * Builds the lists the person's windows show by joining store rows with rules, contacts, reactions
 * and media texts. Each awaitable view moves its arguments into a closure and hands it to
 * `viewBeside`, so the several store reads behind one list see the same snapshot. The `...Now`
 * bodies do the joining and start no read of their own kind, which lets one view call another's
 * body inside its own snapshot, as the chat names do with the chat list. Nothing is kept between
 * calls: the lookup maps live for one view.
 */
#include "ParlorixEngine/PersonViews.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/ReachRules.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// Keeps the fraction of a second as far as Date can hold it; the cast cuts off the rest toward
// zero.
Date fromUnixSeconds(double seconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

// Each word's first letter upper case, the rest lower case (ASCII letters; a
// kind is a service word).
std::string capitalised(std::string_view text) {
  std::string result(text);
  bool wordStart = true;
  for (auto& c : result) {
    // The ctype functions are undefined for negative values, which a plain char can hold.
    auto byte = static_cast<unsigned char>(c);
    if (std::isspace(byte)) {
      wordStart = true;
      continue;
    }
    // Only white space starts a new word: "live LOCATION" becomes "Live Location", but
    // "live_location" becomes "Live_location".
    c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
    wordStart = false;
  }
  return result;
}

std::string kindWord(const MessageKind& kind) {
  static const std::map<MessageKind::Case, std::string> words = {
      {MessageKind::image, "Photo"},
      {MessageKind::video, "Video"},
      {MessageKind::gif, "GIF"},
      {MessageKind::audio, "Audio"},
      {MessageKind::voice, "Voice message"},
      {MessageKind::document, "Document"},
      {MessageKind::sticker, "Sticker"},
      {MessageKind::location, "Location"},
      {MessageKind::contact, "Contact"},
      {MessageKind::poll, "Poll"}};
  // A kind without an entry is shown by its own name, capitalised, so a new kind still gets a
  // label.
  if (auto found = words.find(kind.value()); found != words.end()) return found->second;
  return capitalised(kind.name());
}

}  // namespace

// `store_` is a reference and not a share of ownership, so the context must outlive this object.
PersonViews::PersonViews(EngineContext& context, const ReachRules& reach)
    : context_(context), store_(context.store()), reach_(reach) {}

bool operator==(const PersonViews::PersonMessage& a, const PersonViews::PersonMessage& b) {
  // Differences in other fields, such as the sender's name, the file name or the media text's
  // detail, do not make two messages unequal. Comparing the reaction counts here also keeps the
  // loop below within both lists.
  if (a.id != b.id || a.text != b.text || a.status != b.status || a.edited != b.edited ||
      a.deleted != b.deleted || a.unread != b.unread || a.mediaText != b.mediaText ||
      a.mediaTextKind != b.mediaTextKind || a.reactions.size() != b.reactions.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.reactions.size(); ++i) {
    if (a.reactions[i].emoji != b.reactions[i].emoji) return false;
  }
  return true;
}

std::optional<std::string> PersonViews::preview(const Store::ChatRow& row) {
  // Deletion wins over any text still stored, and carries no "You: ". Otherwise empty text counts
  // as none and falls through to the kind: the person's own photo without a caption gives "You:
  // Photo".
  if (row.lastDeleted) return "This message was deleted";
  std::string you = row.lastFromMe ? "You: " : "";
  if (row.lastText && !row.lastText->empty()) return you + *row.lastText;
  if (!row.lastKind) return std::nullopt;
  return you + kindWord(*row.lastKind);
}

// ---- Chats ----

asio::awaitable<std::vector<PersonViews::PersonChat>> PersonViews::personChats(Account account) {
  auto work = [this, account = std::move(account)] { return personChatsNow(account); };
  co_return co_await viewBeside(std::move(work));
}

std::vector<PersonViews::PersonChat> PersonViews::personChatsNow(const Account& account) const {
  PrivacyDefaults defaults = store_->privacyDefaults();
  // The person may always see numbers.
  PrivacyDefaults naming = defaults;
  naming.showPhoneNumbers = true;
  // Chat rules are read once for the account and looked up per row; a person's rule is read
  // separately for each chat with a person.
  auto rules = store_->chatRules(account);
  auto rows = store_->chats(account);

  std::vector<PersonChat> chats;
  chats.reserve(rows.size());
  for (const auto& row : rows) {
    PersonChat chat;
    chat.key = ChatKey(account, row.jid);
    chat.name = reach_.chatName(chat.key, row, naming);
    // Either the stored mark or the form of the address is enough to make it a group.
    chat.isGroup = row.isGroup || WhatsAppID::isGroup(row.jid);
    chat.archived = row.archived;
    chat.unread = row.unreadCount;
    if (row.lastMessageAt) chat.lastMessageAt = fromUnixSeconds(*row.lastMessageAt);
    chat.preview = preview(row);
    // Stays none without an own rule, so a window can tell a chosen reach from an inherited one.
    if (auto rule = rules.find(row.jid); rule != rules.end()) chat.rule = rule->second;

    // The same precedence as `ReachRules::currentReach`; change both together, or the window shows
    // another reach than the engine applies. A hidden person beats the chat's own rule, and that
    // rule beats archiving: with `hideArchived` set, an archived chat whose own rule is readable
    // stays readable.
    if (WhatsAppID::isPerson(row.jid) &&
        store_->personRule(account, row.jid) == PersonReach::hidden) {
      chat.reach = Reach::hidden;
    } else if (chat.rule) {
      chat.reach = *chat.rule;
    } else if (defaults.hideArchived && row.archived) {
      chat.reach = Reach::hidden;
    } else {
      chat.reach = defaults.chatReach;
    }
    chats.push_back(std::move(chat));
  }
  return chats;
}

// ---- Messages ----

asio::awaitable<std::vector<PersonViews::PersonMessage>> PersonViews::personMessages(
    ChatKey chat, std::int64_t limit, std::int64_t offset) {
  auto work = [this, chat = std::move(chat), limit, offset] {
    return personMessagesNow(chat, limit, offset);
  };
  co_return co_await viewBeside(std::move(work));
}

std::vector<PersonViews::PersonMessage> PersonViews::personMessagesNow(const ChatKey& chat,
                                                                       std::int64_t limit,
                                                                       std::int64_t offset) const {
  Store::MessageQuery query;
  query.chat = chat.jid;
  query.limit = limit;
  query.offset = offset;
  auto rows = store_->messages(chat.account, query);

  std::vector<std::string> ids;
  std::vector<std::string> withMedia;
  // Gathers the page's ids so that reactions and media texts take one read each instead of one per
  // message.
  for (const auto& row : rows) {
    ids.push_back(row.id);
    if (row.mediaRaw) withMedia.push_back(row.id);
  }
  // An empty page, or one without media, skips the read.
  auto reactions = ids.empty() ? std::map<std::string, std::vector<Store::ReactionRow>>()
                               : store_->reactions(chat.account, chat.jid, ids);
  auto mediaTexts = withMedia.empty() ? std::map<std::string, Store::MediaTextRow>()
                                      : store_->mediaTexts(chat.account, chat.jid, withMedia);

  // Senders repeat within a page; each contact is read once.
  std::map<std::string, std::optional<Store::ContactRow>> contacts;
  // Takes names in the order `ReachRules::personName` does, but always allows numbers. The tests
  // ask whether a name is present, not whether it has text, so an empty saved name is still used.
  auto senderName = [&](const Store::MessageRow& row) -> std::string {
    auto known = contacts.find(row.sender);
    if (known == contacts.end()) {
      // A sender without a contact is remembered too, as none, and is not looked up again.
      known = contacts.emplace(row.sender, store_->contact(chat.account, row.sender)).first;
    }
    const auto& contact = known->second;
    if (contact && contact->name) return *contact->name;
    if (contact && contact->businessName) return *contact->businessName;
    if (row.pushName) return *row.pushName;
    if (contact && contact->pushName) return *contact->pushName;
    if (auto seen = store_->lastPushName(chat.account, row.sender)) return *seen;
    if (auto phone = WhatsAppID::phone(row.sender)) return *phone;
    if (contact && contact->phone) return *contact->phone;
    return "Unknown";
  };

  std::vector<PersonMessage> messages;
  messages.reserve(rows.size());
  // The rows come newest first; walking them backwards puts the oldest at the top of the page.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    PersonMessage message;
    message.id = row->id;
    message.senderJID = row->sender;
    if (!row->fromMe) message.senderName = senderName(*row);
    message.fromMe = row->fromMe;
    message.at = fromUnixSeconds(row->timestamp);
    message.kind = std::string(row->kind.name());
    message.text = row->text;
    message.quotedID = row->quotedId;
    message.hasMedia = row->mediaRaw.has_value();
    message.fileName = row->fileName;
    message.mimeType = row->mimeType;
    message.fileSize = row->fileSize;
    message.edited = row->isEdited;
    message.deleted = row->isDeleted;
    message.status = row->status;
    message.unread = !row->isRead;
    message.seconds = row->seconds;
    if (auto found = reactions.find(row->id); found != reactions.end()) {
      for (const auto& reaction : found->second)
        message.reactions.push_back(PersonReaction{reaction.sender, reaction.emoji});
    }
    // A deleted message shows no media text, even where one is still stored.
    if (!row->isDeleted) {
      if (auto found = mediaTexts.find(row->id); found != mediaTexts.end()) {
        const auto& text = found->second;
        message.mediaText = text.text;
        message.mediaTextDetail = text.detail;
        // Tested before the kind, so an unfinished image text reads "failed" and not "imageText";
        // the detail goes along either way.
        if (!text.done) {
          message.mediaTextKind = "failed";
        } else if (text.kind == Store::MediaTextKind::imageText) {
          message.mediaTextKind = "imageText";
        } else {
          message.mediaTextKind = "transcript";
        }
      }
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

// ---- Contacts ----

asio::awaitable<std::vector<PersonViews::PersonContact>> PersonViews::personContacts(
    Account account) {
  auto work = [this, account = std::move(account)] { return personContactsNow(account); };
  co_return co_await viewBeside(std::move(work));
}

std::vector<PersonViews::PersonContact> PersonViews::personContactsNow(
    const Account& account) const {
  std::vector<PersonContact> contacts;
  for (const auto& row : store_->contacts(account)) {
    // The first name present wins: saved, then business, then push name.
    std::optional<std::string> name = row.name           ? row.name
                                      : row.businessName ? row.businessName
                                                         : row.pushName;
    // Known only by its address: nothing the person could pick it by.
    if (!name) continue;
    PersonContact contact;
    contact.key = ChatKey(account, row.jid);
    contact.name = std::move(*name);
    // The stored number comes first; otherwise it is taken from the address, and may be none.
    contact.phone = row.phone ? row.phone : WhatsAppID::phone(row.jid);
    contact.rule = store_->personRule(account, row.jid);
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

// ---- Sessions and chats ----

asio::awaitable<std::map<ChatKey, std::vector<PersonViews::ChatRead>>> PersonViews::chatReads(
    std::int64_t limit) {
  auto work = [this, limit] {
    std::map<ChatKey, std::vector<ChatRead>> reads;
    // Keyed by reference and holding failures as none, so each reference is resolved once however
    // many rows use it.
    std::map<std::string, std::optional<ChatKey>> resolved;
    for (const auto& row : store_->activity(limit, std::nullopt)) {
      // Skipped rows still count towards `limit`: of 50 rows with 20 skipped here, at most 30 can
      // add a read.
      if (row.outcome != "ok" || !row.chat) continue;
      auto known = resolved.find(*row.chat);
      if (known == resolved.end()) {
        std::optional<ChatKey> key;
        if (auto target = store_->resolveChatRef(*row.chat)) {
          key = ChatKey(target->account, target->jid);
        }
        known = resolved.emplace(*row.chat, std::move(key)).first;
      }
      if (!known->second) continue;
      // Creates the list on first use, so it must follow the check above. Keyed by chat, it joins
      // rows that reached one chat through different references.
      auto& list = reads[*known->second];
      // Rows come newest first: the first row of a session is its latest.
      bool listed = std::any_of(list.begin(), list.end(),
                                [&](const ChatRead& read) { return read.handle == row.handle; });
      // For rows of sessions A at 10:05, B at 10:03 and A at 10:01 the list holds A at 10:05 and B
      // at 10:03. Two handles that are none compare equal and share one entry.
      if (!listed) list.push_back(ChatRead{row.handle, row.agent.value_or("An agent"), row.at});
    }
    return reads;
  };
  co_return co_await viewBeside(std::move(work));
}

asio::awaitable<std::map<std::string, std::string>> PersonViews::personChatNames(
    std::set<std::string> refs) {
  auto work = [this, refs = std::move(refs)] {
    std::map<std::string, ChatKey> keys;
    for (const auto& ref : refs) {
      // A reference that resolves to nothing gets no key, and so no name in the result.
      if (auto target = store_->resolveChatRef(ref)) {
        keys.emplace(ref, ChatKey(target->account, target->jid));
      }
    }
    std::map<Account, std::map<std::string, std::string>> namesByAccount;
    for (const auto& [ref, key] : keys) {
      // Building an account's chat list is the costly step, so it is done once however many
      // references fall in that account.
      if (namesByAccount.contains(key.account)) continue;
      auto& names = namesByAccount[key.account];
      // Calls the body directly because this already runs inside `viewBeside`. The list is a
      // temporary owned by the loop, so its names can be moved out.
      for (auto& chat : personChatsNow(key.account))
        names.emplace(chat.key.jid, std::move(chat.name));
    }
    std::map<std::string, std::string> result;
    for (const auto& [ref, key] : keys) {
      const auto& names = namesByAccount[key.account];
      // A chat that resolves but is not in the account's list is left out. Several references to
      // one chat each get its name.
      if (auto found = names.find(key.jid); found != names.end())
        result.emplace(ref, found->second);
    }
    return result;
  };
  co_return co_await viewBeside(std::move(work));
}

}  // namespace parlorix
