// What the person's windows show of the store: the chats with their rules
// and reach, a chat's messages, the contacts, which sessions read which
// chats, and chat names by reference. The person is entitled to everything:
// no session, reach, rule, approval or redaction applies here.
//
// Owns nothing: every view reads only the store, on a reader beside the
// engine's strand, in one snapshot (`viewBeside`); the windows reload after
// every tool call, and their reads would otherwise hold the strand that
// answers the calls. The operations may be awaited from any executor; store
// failures are thrown unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class ReachRules;

class PersonViews {
 public:
  PersonViews(EngineContext& context, const ReachRules& reach);
  PersonViews(const PersonViews&) = delete;
  PersonViews& operator=(const PersonViews&) = delete;

  // One chat as the person sees it, with its own rule and the reach every
  // agent starts from.
  struct PersonChat {
    ChatKey key;
    std::string name;
    bool isGroup = false;
    bool archived = false;
    std::int64_t unread = 0;
    std::optional<Date> lastMessageAt;
    std::optional<std::string> preview;
    std::optional<Reach> rule;
    Reach reach = Reach::hidden;

    const ChatKey& id() const { return key; }
    friend bool operator==(const PersonChat&, const PersonChat&) = default;
  };

  struct PersonReaction {
    std::string sender;
    std::string emoji;
    friend bool operator==(const PersonReaction&, const PersonReaction&) = default;
  };

  // One message as the person sees it, unredacted.
  struct PersonMessage {
    std::string id;
    std::string senderJID;
    // None for the person's own messages.
    std::optional<std::string> senderName;
    bool fromMe = false;
    Date at;
    std::string kind;
    std::optional<std::string> text;
    std::optional<std::string> quotedID;
    bool hasMedia = false;
    std::optional<std::string> fileName;
    std::optional<std::string> mimeType;
    std::optional<std::int64_t> fileSize;
    bool edited = false;
    bool deleted = false;
    std::optional<std::string> status;
    bool unread = false;
    // Oldest first.
    std::vector<PersonReaction> reactions;
    std::optional<std::int64_t> seconds;
    std::optional<std::string> mediaText = std::nullopt;
    // "transcript", "imageText" or "failed".
    std::optional<std::string> mediaTextKind = std::nullopt;
    std::optional<std::string> mediaTextDetail = std::nullopt;

    const std::string& identity() const { return id; }
    // Equal when what a conversation view redraws is equal: the id, text,
    // status, edit and deletion marks, unread mark, media text and its kind,
    // and the reactions' emojis in order (not who reacted).
    friend bool operator==(const PersonMessage& a, const PersonMessage& b);
  };

  struct PersonContact {
    ChatKey key;
    std::string name;
    std::optional<std::string> phone;
    std::optional<PersonReach> rule;

    const ChatKey& id() const { return key; }
    friend bool operator==(const PersonContact&, const PersonContact&) = default;
  };

  // One session's latest use of a chat.
  struct ChatRead {
    std::optional<std::string> handle;
    std::string agent;
    Date at;
    friend bool operator==(const ChatRead&, const ChatRead&) = default;
  };

  // The account's chats, newest last message first, names with phone numbers
  // always allowed.
  boost::asio::awaitable<std::vector<PersonChat>> personChats(Account account);
  // One page of the chat: skips the `offset` newest messages and gives the
  // `limit` newest after them, oldest first.
  boost::asio::awaitable<std::vector<PersonMessage>> personMessages(ChatKey chat,
                                                                    std::int64_t limit,
                                                                    std::int64_t offset);
  // The account's named contacts with the person's rule for each.
  boost::asio::awaitable<std::vector<PersonContact>> personContacts(Account account);
  // Which sessions used which chats, from the newest `limit` activity rows:
  // each session once per chat, with its latest successful call, newest first.
  boost::asio::awaitable<std::map<ChatKey, std::vector<ChatRead>>> chatReads(std::int64_t limit);
  // The display names of the chats the references name; references that name
  // no listed chat are left out.
  boost::asio::awaitable<std::map<std::string, std::string>> personChatNames(
      std::set<std::string> refs);
  // The one-line preview of the row's last message; none without one.
  static std::optional<std::string> preview(const Store::ChatRow& row);

  // The bodies of the views of the same names: they touch only the store.
  // Run them inside `viewBeside`.
  std::vector<PersonChat> personChatsNow(const Account& account) const;
  std::vector<PersonMessage> personMessagesNow(const ChatKey& chat, std::int64_t limit,
                                               std::int64_t offset) const;
  std::vector<PersonContact> personContactsNow(const Account& account) const;

  // Runs a view's store reads on a reader beside the strand, all in one
  // snapshot. `work` may touch only the store and what it holds by value.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> viewBeside(F work) {
    return context_.readTogether(std::move(work));
  }

 private:
  EngineContext& context_;
  const std::shared_ptr<Store>& store_;
  const ReachRules& reach_;
};

}  // namespace parlorix
