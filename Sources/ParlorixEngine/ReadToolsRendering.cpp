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

// A page's answers of one kind, one store read per chat of the page (a page
// has one chat or a few), each row's answer found by its place.
template <class Answer, class Wanted, class Read>
void answersByRow(const std::vector<Store::MessageView>& rows, Wanted&& wanted, Read&& read,
                  std::vector<const Answer*>& byRow,
                  std::vector<std::shared_ptr<const void>>& held) {
  byRow.assign(rows.size(), nullptr);
  // The rows of each chat, in the order the chats first occur.
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> chats;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!wanted(rows[i])) continue;
    auto chat = chats.begin();
    while (chat != chats.end() && chat->first != rows[i].chat)
      ++chat;
    if (chat == chats.end())
      chat = chats.emplace(chats.end(), rows[i].chat, std::vector<std::size_t>{});
    chat->second.push_back(i);
  }
  std::vector<std::string_view> ids;
  for (const auto& [chat, at] : chats) {
    ids.clear();
    for (auto i : at)
      ids.push_back(rows[i].id);
    auto kept = read(chat, ids);
    for (std::size_t k = 0; k < at.size(); ++k)
      byRow[at[k]] = kept.rows[k];
    held.push_back(std::move(kept.holder));
  }
}

bool hasMedia(const Store::MessageView& row) {
  return row.hasMediaRaw || row.mimeType;
}

}  // namespace

ReadTools::Rendered::Rendered() {
  messages_.beginArray();
  content_.beginArray();
}

hublet::JSON ReadTools::Rendered::takeMessages() {
  messages_.endArray();
  return messages_.finish();
}

hublet::JSON ReadTools::Rendered::takeContent() {
  content_.endArray();
  return content_.finish();
}

void ReadTools::render(const Store::MessagePage& page, const Account& account,
                       const PrivacyDefaults& defaults, bool withChatRef, Rendered& into) const {
  render(page.rows(), account, defaults, withChatRef, reach_.accountRules(account)->hiddenPeople,
         into);
}

void ReadTools::render(const std::vector<Store::MessageRow>& rows, const Account& account,
                       const PrivacyDefaults& defaults, bool withChatRef,
                       const std::set<std::string>& hidden, Rendered& into) const {
  std::vector<Store::MessageView> views;
  views.reserve(rows.size());
  for (const auto& row : rows)
    views.push_back(row.view());
  render(views, account, defaults, withChatRef, hidden, into);
}

void ReadTools::render(const std::vector<Store::MessageView>& rows, const Account& account,
                       const PrivacyDefaults& defaults, bool withChatRef,
                       const std::set<std::string>& hidden, Rendered& into) const {
  // One reactions read per chat, and one media-text read per chat that
  // has messages with media; the answers are the kept rows themselves.
  std::vector<std::shared_ptr<const void>> held;
  std::vector<const std::vector<Store::ReactionRow>*> reactions;
  answersByRow(
      rows, [](const auto&) { return true; },
      [&](std::string_view chat, const std::vector<std::string_view>& ids) {
        return store_->keptReactions(account, chat, ids);
      },
      reactions, held);
  std::vector<const Store::MediaTextRow*> mediaTexts;
  answersByRow(
      rows, hasMedia,
      [&](std::string_view chat, const std::vector<std::string_view>& ids) {
        return store_->keptMediaTexts(account, chat, ids);
      },
      mediaTexts, held);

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
  std::vector<std::string_view> chats;
  std::vector<std::string_view> people;
  // Each address met, looked up once a page: whether the rules hide it,
  // and its place among the people once it is named.
  constexpr std::size_t unnamed = static_cast<std::size_t>(-1);
  struct Met {
    bool hidden = false;
    std::size_t person = unnamed;
  };
  std::unordered_map<std::string_view, Met> met;
  auto meet = [&](std::string_view jid) -> Met& {
    auto [at, added] = met.try_emplace(jid);
    if (added) at->second.hidden = !hidden.empty() && hiddensender::holds(hidden, jid);
    return at->second;
  };
  auto isHidden = [&](std::string_view jid) { return meet(jid).hidden; };
  auto placeOf = [&](std::string_view jid, Met& person) {
    if (person.person == unnamed) {
      person.person = people.size();
      people.push_back(jid);
    }
    return person.person;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto& facts = shown[i];
    if (withChatRef) {
      auto [at, added] = chatAt.emplace(row.chat, chats.size());
      if (added) chats.push_back(row.chat);
      facts.chat = at->second;
    }
    if (!row.fromMe) {
      // A hidden person's row shows neither them nor its reactions; the
      // sender's own answer is at hand for the rule.
      Met& sender = meet(row.sender);
      if (sentByHiddenOf(row, [&](const auto& jid) {
            return &jid == &row.sender ? sender.hidden : isHidden(jid);
          })) {
        facts.hidden = true;
        continue;
      }
      facts.sender = placeOf(row.sender, sender);
    }
    facts.reactions = reactions[i];
    if (facts.reactions) {
      for (const auto& reaction : *facts.reactions) {
        Met& who = meet(reaction.sender);
        if (!who.hidden) placeOf(reaction.sender, who);
      }
    }
    if (!row.isDeleted) facts.mediaText = mediaTexts[i];
  }
  const auto chatRefs = store_->chatRefs(account, chats);
  const auto personRefs = store_->personRefs(account, people);
  // Contact rows from the account's kept index: the rows a read per person
  // would give, in the same snapshot.
  std::shared_ptr<const ContactIndex> contacts;
  if (!people.empty()) contacts = contactIndex(account);
  // A person's name is decided by the first row or reaction they occur in,
  // on this page or on what was rendered into it before.
  std::vector<bool> nameDecided(people.size(), false);
  // Every person of the page may be new to the names: room for them all,
  // so that naming them moves none named before.
  into.names.reserve(into.names.count() + people.size());
  auto named = [&](std::size_t at, std::string_view jid,
                   const std::optional<std::string_view>& given) -> const std::string& {
    const auto& reference = personRefs[at];
    if (!nameDecided[at]) {
      nameDecided[at] = true;
      if (!into.names.has(reference)) {
        const Store::ContactRow* contact = nullptr;
        if (auto found = contacts->byJID.find(jid); found != contacts->byJID.end())
          contact = found->second;
        into.names.set(reference, reach_.personName(account, jid, given, contact, defaults));
      }
    }
    return reference;
  };
  // A text as the agent may see it, its codes hidden: copied only when it
  // holds any.
  auto writeText = [&](hublet::JSONTextWriter& writer, std::string_view name,
                       std::string_view text) {
    if (auto hidden = Redactor::hiddenCodes(text)) {
      into.redacted = true;
      writer.member(name, *hidden);
    } else {
      writer.member(name, text);
    }
  };

  auto& meta = into.messages_;
  auto& content = into.content_;
  // About what a row's facts and a short text take, so that a page's text
  // is not moved as it grows.
  meta.reserve(rows.size() * 128);
  content.reserve(rows.size() * 128);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& facts = shown[i];
    ++into.messageCount;

    meta.beginObject();
    meta.member("id", row.id);
    if (withChatRef) meta.member("chat", chatRefs[facts.chat]);
    meta.member("at", ReachRules::isoTimeText(row.timestamp).view());
    if (row.fromMe) {
      meta.member("from", "me");
    } else if (facts.hidden) {
      meta.member("hidden", true);
      meta.endObject();
      continue;
    } else {
      meta.member("from", named(facts.sender, row.sender, row.pushName));
    }
    meta.member("type", row.kind.name());
    if (row.quotedId) meta.member("replyTo", *row.quotedId);
    if (row.isDeleted) meta.member("deleted", true);
    if (row.isEdited) meta.member("edited", true);
    if (row.fromMe) {
      if (row.status) meta.member("status", *row.status);
    } else if (!row.isRead) {
      meta.member("unread", true);
    }
    const auto* mediaText = facts.mediaText;
    if (!row.isDeleted && hasMedia(row)) {
      meta.key("media");
      meta.beginObject();
      if (row.mimeType) meta.member("mimeType", *row.mimeType);
      if (row.fileSize) meta.member("size", *row.fileSize);
      if (row.seconds) meta.member("seconds", *row.seconds);
      if (row.width && row.height) {
        meta.member("width", *row.width);
        meta.member("height", *row.height);
      }
      if (mediaText) {
        if (!mediaText->done) {
          meta.member("read", "failed");
        } else {
          meta.member("read", mediaText->kind == Store::MediaTextKind::imageText ? "imageText"
                                                                                 : "transcript");
        }
      }
      meta.endObject();
    }
    meta.endObject();

    // A row has content when people wrote anything in it beside its id.
    const bool readText = mediaText && mediaText->done && mediaText->text;
    bool reacted = false;
    if (facts.reactions) {
      for (const auto& reaction : *facts.reactions)
        reacted = reacted || !isHidden(reaction.sender);
    }
    if (!row.text && !row.fileName && !readText && !reacted) continue;
    ++into.contentCount;
    content.beginObject();
    content.member("id", row.id);
    if (row.text) writeText(content, "text", *row.text);
    if (row.fileName) content.member("fileName", *row.fileName);
    if (readText) {
      writeText(content,
                mediaText->kind == Store::MediaTextKind::imageText ? "imageText" : "transcript",
                *mediaText->text);
    }
    if (reacted) {
      content.key("reactions");
      content.beginArray();
      for (const auto& reaction : *facts.reactions) {
        if (isHidden(reaction.sender)) continue;
        content.beginObject();
        content.member(
            "from", named(met.find(reaction.sender)->second.person, reaction.sender, std::nullopt));
        content.member("emoji", reaction.emoji);
        content.endObject();
      }
      content.endArray();
    }
    content.endObject();
  }
}

}  // namespace parlorix
