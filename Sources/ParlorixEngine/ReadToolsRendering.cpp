#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ParlorixCore/Redactor.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

using hublet::JSON;
using hublet::JSONObject;

namespace {

// Rows of one chat, by id.
template <class T>
using ByChat = std::map<std::string, std::map<std::string, T>>;

}  // namespace

ReadTools::Rendered ReadTools::render(const std::vector<Store::MessageRow>& rows,
                                      const Account& account, const PrivacyDefaults& defaults,
                                      bool withChatRef) const {
  return render(rows, account, defaults, withChatRef, reach_.accountRules(account)->hiddenPeople);
}

ReadTools::Rendered ReadTools::render(const std::vector<Store::MessageRow>& rows,
                                      const Account& account, const PrivacyDefaults& defaults,
                                      bool withChatRef, const std::set<std::string>& hidden) const {
  Rendered rendered;

  // One reactions query per chat, and one media-text query per chat that
  // has messages with media.
  std::map<std::string, std::vector<std::string>> idsByChat;
  std::map<std::string, std::vector<std::string>> mediaIDsByChat;
  auto hasMedia = [](const Store::MessageRow& row) { return row.mediaRaw || row.mimeType; };
  for (const auto& row : rows) {
    idsByChat[row.chat].push_back(row.id);
    if (hasMedia(row)) mediaIDsByChat[row.chat].push_back(row.id);
  }
  ByChat<std::vector<Store::ReactionRow>> reactions;
  for (const auto& [chat, ids] : idsByChat)
    reactions[chat] = store_->keptReactions(account, chat, ids);
  ByChat<Store::MediaTextRow> mediaTexts;
  for (const auto& [chat, ids] : mediaIDsByChat)
    mediaTexts[chat] = store_->keptMediaTexts(account, chat, ids);

  // The chats and the people named, each in the order they first occur
  // (a row's chat and sender, then those who reacted to it), so that their
  // references are read in one go each and any new ones are issued in that
  // order, as one by one.
  std::map<std::string_view, std::size_t> chatAt;
  Store::Keys chats;
  std::map<std::string_view, std::size_t> personAt;
  Store::Keys people;
  auto occurs = [&](auto& at, Store::Keys& keys, const std::string& jid) {
    if (at.emplace(jid, keys.size()).second) keys.emplace_back(account, jid);
  };
  for (const auto& row : rows) {
    if (withChatRef) occurs(chatAt, chats, row.chat);
    if (!row.fromMe) {
      // A hidden person's row shows neither them nor its reactions.
      if (sentByHidden(hidden, row)) continue;
      occurs(personAt, people, row.sender);
    }
    if (auto chat = reactions.find(row.chat); chat != reactions.end()) {
      if (auto found = chat->second.find(row.id); found != chat->second.end()) {
        for (const auto& reaction : found->second) {
          if (!hidden.contains(reaction.sender)) occurs(personAt, people, reaction.sender);
        }
      }
    }
  }
  const auto chatRefs = store_->chatRefs(chats);
  auto chatRef = [&](const std::string& jid) -> const std::string& {
    return chatRefs[chatAt.at(jid)];
  };
  const auto personRefs = store_->personRefs(people);
  // Contact rows from the account's kept index: the rows a read per person
  // would give, in the same snapshot.
  std::shared_ptr<const ContactIndex> contacts;
  if (!people.empty()) contacts = contactIndex(account);
  // A person's name is decided by the first row or reaction they occur in.
  std::vector<bool> nameDecided(people.size(), false);
  auto named = [&](const std::string& jid,
                   const std::optional<std::string>& given) -> const std::string& {
    const auto at = personAt.at(jid);
    const auto& reference = personRefs[at];
    if (!nameDecided[at]) {
      nameDecided[at] = true;
      std::optional<Store::ContactRow> contact;
      if (auto found = contacts->byJID.find(jid); found != contacts->byJID.end())
        contact = *found->second;
      rendered.names.set(reference, reach_.personName(account, jid, given, contact, defaults));
    }
    return reference;
  };
  auto hideCodes = [&](const std::string& text) {
    auto result = Redactor::hideCodes(text);
    if (result.changed) rendered.redacted = true;
    return std::move(result.text);
  };

  rendered.messages.reserve(rows.size());
  rendered.content.reserve(rows.size());
  for (const auto& row : rows) {
    const Store::MediaTextRow* mediaText = nullptr;
    if (!row.isDeleted) {
      if (auto chat = mediaTexts.find(row.chat); chat != mediaTexts.end()) {
        if (auto found = chat->second.find(row.id); found != chat->second.end()) {
          mediaText = &found->second;
        }
      }
    }

    // Room for every key a row may have: the keys are set one at a time.
    JSONObject meta;
    meta.reserve(10);
    meta.set("id", row.id);
    if (withChatRef) meta.set("chat", chatRef(row.chat));
    meta.set("at", ReachRules::isoTime(row.timestamp));
    if (row.fromMe) {
      meta.set("from", "me");
    } else if (sentByHidden(hidden, row)) {
      meta.set("hidden", true);
      rendered.messages.emplace_back(std::move(meta));
      continue;
    } else {
      meta.set("from", named(row.sender, row.pushName));
    }
    meta.set("type", std::string(row.kind.name()));
    if (row.quotedId) meta.set("replyTo", *row.quotedId);
    if (row.isDeleted) meta.set("deleted", true);
    if (row.isEdited) meta.set("edited", true);
    if (row.fromMe) {
      if (row.status) meta.set("status", *row.status);
    } else if (!row.isRead) {
      meta.set("unread", true);
    }
    if (!row.isDeleted && hasMedia(row)) {
      JSONObject media;
      if (row.mimeType) media.set("mimeType", *row.mimeType);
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
    content.set("id", row.id);
    if (row.text) content.set("text", hideCodes(*row.text));
    if (row.fileName) content.set("fileName", *row.fileName);
    if (mediaText && mediaText->done && mediaText->text) {
      content.set(mediaText->kind == Store::MediaTextKind::imageText ? "imageText" : "transcript",
                  hideCodes(*mediaText->text));
    }
    JSON::Array reactionList;
    if (auto chat = reactions.find(row.chat); chat != reactions.end()) {
      if (auto found = chat->second.find(row.id); found != chat->second.end()) {
        for (const auto& reaction : found->second) {
          if (hidden.contains(reaction.sender)) continue;
          JSONObject entry;
          entry.set("from", named(reaction.sender, std::nullopt));
          entry.set("emoji", reaction.emoji);
          reactionList.emplace_back(std::move(entry));
        }
      }
    }
    if (!reactionList.empty()) content.set("reactions", JSON(std::move(reactionList)));
    if (content.count() > 1) rendered.content.emplace_back(std::move(content));
  }
  return rendered;
}

}  // namespace parlorix
