#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ParlorixCore/Redactor.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

using hublet::JSON;
using hublet::JSONObject;

namespace {

// A page's answers of one kind, by chat: one store read per chat of the
// page, each row finding its own answer once.
template <class Answer>
struct ByChat {
  std::vector<std::pair<std::string_view, std::map<std::string, Answer>>> chats;

  // The answer for the row's message, or none.
  const Answer* find(const Store::MessageRow& row) const {
    for (const auto& [chat, answers] : chats) {
      if (chat != row.chat) continue;
      auto found = answers.find(row.id);
      return found == answers.end() ? nullptr : &found->second;
    }
    return nullptr;
  }
};

// The rows' message ids grouped by chat, in the order the chats first
// occur (a page has one chat or a few), of the rows `wanted` takes.
template <class Wanted>
std::vector<std::pair<std::string_view, std::vector<std::string>>> idsByChat(
    const std::vector<Store::MessageRow>& rows, Wanted&& wanted) {
  std::vector<std::pair<std::string_view, std::vector<std::string>>> chats;
  for (const auto& row : rows) {
    if (!wanted(row)) continue;
    auto chat = chats.begin();
    while (chat != chats.end() && chat->first != row.chat)
      ++chat;
    if (chat == chats.end())
      chat = chats.emplace(chats.end(), row.chat, std::vector<std::string>{});
    chat->second.push_back(row.id);
  }
  return chats;
}

bool hasMedia(const Store::MessageRow& row) {
  return row.mediaRaw || row.mimeType;
}

}  // namespace

ReadTools::Rendered ReadTools::render(std::vector<Store::MessageRow> rows, const Account& account,
                                      const PrivacyDefaults& defaults, bool withChatRef) const {
  return render(std::move(rows), account, defaults, withChatRef,
                reach_.accountRules(account)->hiddenPeople);
}

ReadTools::Rendered ReadTools::render(std::vector<Store::MessageRow> rows, const Account& account,
                                      const PrivacyDefaults& defaults, bool withChatRef,
                                      const std::set<std::string>& hidden) const {
  Rendered rendered;

  // One reactions read per chat, and one media-text read per chat that
  // has messages with media.
  ByChat<std::vector<Store::ReactionRow>> reactions;
  for (auto& [chat, ids] : idsByChat(rows, [](const auto&) { return true; }))
    reactions.chats.emplace_back(chat, store_->keptReactions(account, std::string(chat), ids));
  ByChat<Store::MediaTextRow> mediaTexts;
  for (auto& [chat, ids] : idsByChat(rows, hasMedia))
    mediaTexts.chats.emplace_back(chat, store_->keptMediaTexts(account, std::string(chat), ids));

  // What each row shows, worked out once: whether a hidden person sent it,
  // its reactions and its reading, and where its chat and sender stand
  // among the page's references.
  struct Shown {
    bool hidden = false;
    const std::vector<Store::ReactionRow>* reactions = nullptr;
    const Store::MediaTextRow* mediaText = nullptr;
    std::size_t chat = 0;
    std::size_t sender = 0;
  };
  std::vector<Shown> shown(rows.size());

  // The chats and the people named, each in the order they first occur
  // (a row's chat and sender, then those who reacted to it), so that their
  // references are read in one go each and any new ones are issued in that
  // order, as one by one.
  std::unordered_map<std::string_view, std::size_t> chatAt;
  Store::Keys chats;
  std::unordered_map<std::string_view, std::size_t> personAt;
  Store::Keys people;
  auto occurs = [&](auto& at, Store::Keys& keys, const std::string& jid) {
    auto [found, added] = at.emplace(jid, keys.size());
    if (added) keys.emplace_back(account, jid);
    return found->second;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto& facts = shown[i];
    if (withChatRef) facts.chat = occurs(chatAt, chats, row.chat);
    if (!row.fromMe) {
      // A hidden person's row shows neither them nor its reactions.
      if (sentByHidden(hidden, row)) {
        facts.hidden = true;
        continue;
      }
      facts.sender = occurs(personAt, people, row.sender);
    }
    facts.reactions = reactions.find(row);
    if (facts.reactions) {
      for (const auto& reaction : *facts.reactions) {
        if (!hidden.contains(reaction.sender)) occurs(personAt, people, reaction.sender);
      }
    }
    if (!row.isDeleted) facts.mediaText = mediaTexts.find(row);
  }
  const auto chatRefs = store_->chatRefs(chats);
  const auto personRefs = store_->personRefs(people);
  // Contact rows from the account's kept index: the rows a read per person
  // would give, in the same snapshot.
  std::shared_ptr<const ContactIndex> contacts;
  if (!people.empty()) contacts = contactIndex(account);
  // A person's name is decided by the first row or reaction they occur in.
  std::vector<bool> nameDecided(people.size(), false);
  auto named = [&](std::size_t at, const std::string& jid,
                   const std::optional<std::string>& given) -> const std::string& {
    const auto& reference = personRefs[at];
    if (!nameDecided[at]) {
      nameDecided[at] = true;
      const Store::ContactRow* contact = nullptr;
      if (auto found = contacts->byJID.find(jid); found != contacts->byJID.end())
        contact = found->second;
      rendered.names.set(reference, reach_.personName(account, jid, given, contact, defaults));
    }
    return reference;
  };
  auto hideCodes = [&](std::string text) {
    auto result = Redactor::hideCodes(std::move(text));
    if (result.changed) rendered.redacted = true;
    return std::move(result.text);
  };

  rendered.messages.reserve(rows.size());
  rendered.content.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = rows[i];
    const auto& facts = shown[i];

    // Room for every key a row may have: the keys are set one at a time.
    JSONObject meta;
    meta.reserve(10);
    meta.set("id", row.id);
    if (withChatRef) meta.set("chat", chatRefs[facts.chat]);
    meta.set("at", ReachRules::isoTime(row.timestamp));
    if (row.fromMe) {
      meta.set("from", "me");
    } else if (facts.hidden) {
      meta.set("hidden", true);
      rendered.messages.emplace_back(std::move(meta));
      continue;
    } else {
      meta.set("from", named(facts.sender, row.sender, row.pushName));
    }
    meta.set("type", std::string(row.kind.name()));
    if (row.quotedId) meta.set("replyTo", std::move(*row.quotedId));
    if (row.isDeleted) meta.set("deleted", true);
    if (row.isEdited) meta.set("edited", true);
    if (row.fromMe) {
      if (row.status) meta.set("status", std::move(*row.status));
    } else if (!row.isRead) {
      meta.set("unread", true);
    }
    const auto* mediaText = facts.mediaText;
    if (!row.isDeleted && hasMedia(row)) {
      JSONObject media;
      media.reserve(6);
      if (row.mimeType) media.set("mimeType", std::move(*row.mimeType));
      if (row.fileSize) media.set("size", *row.fileSize);
      if (row.seconds) media.set("seconds", *row.seconds);
      if (row.width && row.height) {
        media.set("width", *row.width);
        media.set("height", *row.height);
      }
      if (mediaText) {
        if (!mediaText->done) {
          media.set("read", "failed");
        } else {
          media.set("read", mediaText->kind == Store::MediaTextKind::imageText ? "imageText"
                                                                               : "transcript");
        }
      }
      meta.set("media", std::move(media));
    }
    rendered.messages.emplace_back(std::move(meta));

    JSONObject content;
    content.reserve(5);
    content.set("id", std::move(row.id));
    if (row.text) content.set("text", hideCodes(std::move(*row.text)));
    if (row.fileName) content.set("fileName", std::move(*row.fileName));
    if (mediaText && mediaText->done && mediaText->text) {
      content.set(mediaText->kind == Store::MediaTextKind::imageText ? "imageText" : "transcript",
                  hideCodes(*mediaText->text));
    }
    if (facts.reactions) {
      JSON::Array reactionList;
      for (const auto& reaction : *facts.reactions) {
        if (hidden.contains(reaction.sender)) continue;
        JSONObject entry;
        entry.reserve(2);
        entry.set("from",
                  named(personAt.find(reaction.sender)->second, reaction.sender, std::nullopt));
        entry.set("emoji", reaction.emoji);
        reactionList.emplace_back(std::move(entry));
      }
      if (!reactionList.empty()) content.set("reactions", JSON(std::move(reactionList)));
    }
    if (content.count() > 1) rendered.content.emplace_back(std::move(content));
  }
  return rendered;
}

}  // namespace parlorix
